// Inserting rows as a spreadsheet program does.
//
// An insertion is first recorded in workbook::pending. A following insertion that
// lands inside or right below the pending block only makes it bigger: every new row
// takes the formats of the row above the block, so one block of N rows is the same as
// N single rows inserted there one after another. The block is applied when anything
// else reads or changes the workbook, in one pass over everything that refers to rows:
// the sheet's own rows, merges, hyperlinks and views; the formulas of every sheet;
// defined names; conditional formats, data validations, autofilters and page breaks
// kept as XML; and the parts that hang off the sheet (tables, pivot tables, drawings, comments) or
// refer to it by name (charts, pivot caches).
#include <algorithm>
#include <charconv>
#include <functional>

#include <pugixml.hpp>

#include "rtl/text.h"
#include "spreadsheet/engine.h"
#include "spreadsheet/formula/references.h"
#include "spreadsheet/xlsx/namespaces.h"
#include "spreadsheet/xlsx/xml_reader.h"
#include "spreadsheet/xlsx/xml_writer.h"
#include "spreadsheet/xml_edit.h"

namespace sheet {

namespace {

struct shift {
    std::int32_t at;
    std::int32_t count;

    // The new number of a row, or 0 when it leaves the sheet.
    std::int32_t row(std::int32_t r) const noexcept {
        if (r < at) return r;
        const std::int64_t moved = std::int64_t(r) + count;
        return moved > max_rows ? 0 : std::int32_t(moved);
    }
    // A range moved or grown; nullopt when it leaves the sheet entirely.
    std::optional<range_ref> range(range_ref r) const noexcept {
        const auto first = row(r.first.row);
        if (!first) return std::nullopt;
        const auto last = row(r.last.row);
        r.first.row = first;
        r.last.row = last ? last : max_rows;
        return r;
    }
    std::optional<cell_ref> cell(cell_ref c) const noexcept {
        const auto r = row(c.row);
        if (!r) return std::nullopt;
        c.row = r;
        return c;
    }
};

// Formula text shifted; the text itself when the reference tools refuse it.
std::string shift_formula(std::string_view text, std::string_view host, std::string_view target, const shift& s) {
    if (text.find_first_of("0123456789") == std::string_view::npos) return std::string(text);
    try {
        return formula::shift_rows(text, host, target, s.at, s.count);
    } catch (const Exception&) {
        return std::string(text);
    }
}

std::string shift_sqref_text(std::string_view sqref, const shift& s) {
    try {
        return formula::shift_sqref(sqref, s.at, s.count);
    } catch (const Exception&) {
        return std::string(sqref);
    }
}

std::string shift_range_text(std::string_view ref, const shift& s) {
    try {
        return formula::shift_range(ref, s.at, s.count);
    } catch (const Exception&) {
        return std::string(ref);
    }
}

void set_text(pugi::xml_node n, const std::string& value) {
    n.text().set(value.c_str());
}

// The formulas inside kept worksheet XML (conditional formats, validations): <formula>,
// <formula1>, <formula2>, the extension forms <xm:f>, and the val of a colour scale's,
// data bar's or icon set's <cfvo>, which is a formula when it is not a plain number.
bool shift_formulas_in(pugi::xml_node root, std::string_view host, std::string_view target, const shift& s) {
    bool changed = false;
    walk(root, [&](pugi::xml_node n) {
        const auto name = xlsx::local_name(n);
        if (name == "formula" || name == "formula1" || name == "formula2" || name == "f") {
            const std::string before = n.text().get();
            if (before.empty()) return;
            const std::string after = shift_formula(before, host, target, s);
            if (after != before) {
                set_text(n, after);
                changed = true;
            }
        } else if (name == "cfvo") {
            pugi::xml_attribute val = n.attribute("val");
            const std::string before = val.value();
            if (before.empty()) return;
            const std::string after = shift_formula(before, host, target, s);
            if (after != before) {
                val.set_value(after.c_str());
                changed = true;
            }
        }
    });
    return changed;
}

// The ranges inside kept XML of the target sheet: sqref and ref attributes, <xm:sqref>.
bool shift_ranges_in(pugi::xml_node root, const shift& s) {
    bool changed = false;
    auto fix_attr = [&](pugi::xml_node n, const char* name, bool list) {
        pugi::xml_attribute a = n.attribute(name);
        if (!a) return;
        const std::string before = a.value();
        const std::string after = list ? shift_sqref_text(before, s) : shift_range_text(before, s);
        if (after != before && !after.empty()) {
            a.set_value(after.c_str());
            changed = true;
        }
    };
    auto visit = [&](pugi::xml_node n) {
        const auto name = xlsx::local_name(n);
        fix_attr(n, "sqref", true);
        if (name == "autoFilter" || name == "sortState" || name == "sortCondition" || name == "protectedRange" ||
            name == "ignoredError" || name == "dataRef" || name == "inputCells")
            fix_attr(n, "ref", name != "autoFilter" && name != "sortState" && name != "sortCondition");
        if (name == "sqref") {
            const std::string before = n.text().get();
            const std::string after = shift_sqref_text(before, s);
            if (after != before && !after.empty()) {
                set_text(n, after);
                changed = true;
            }
        }
        if (name == "brk" && xlsx::local_name(n.parent()) == "rowBreaks") {
            const auto id = n.attribute("id").as_llong(0);
            if (id >= s.at) {
                n.attribute("id").set_value(std::to_string(std::min<long long>(id + s.count, max_rows)).c_str());
                changed = true;
            }
        }
    };
    visit(root);
    walk(root, visit);
    return changed;
}

// Moves the rows at and below the insertion point and makes the new rows, which take
// the formats of the row above.
void move_rows(worksheet& ws, const shift& s) {
    auto& rows = ws.rows;
    // Rows pushed off the sheet go (only blank rows can be: see insert_rows).
    rows.shift(s.at, s.count);

    if (s.at <= 1) return;
    auto above = rows.find(s.at - 1);
    if (above == rows.end()) return;
    row pattern;
    pattern.props.height = above->second.props.height;
    pattern.props.custom_height = above->second.props.custom_height;
    pattern.props.custom_format = above->second.props.custom_format;
    pattern.props.style = above->second.props.style;
    for (const auto& c : above->second.cells) {
        if (c.style == 0) continue;
        cell blank;
        blank.column = c.column;
        blank.style = c.style;
        pattern.cells.push_back(blank);
    }
    if (pattern.cells.empty() && pattern.props.is_default()) return;
    auto hint = rows.lower_bound(s.at);
    const std::int32_t end = std::min<std::int64_t>(std::int64_t(s.at) + s.count - 1, max_rows);
    for (std::int32_t r = s.at; r <= end; ++r) hint = std::next(rows.emplace_hint(hint, r, pattern));
}

void shift_target_sheet(worksheet& ws, const shift& s) {
    move_rows(ws, s);

    std::vector<range_ref> merges;
    for (const auto& m : ws.merges)
        if (auto r = s.range(m)) merges.push_back(*r);
    ws.merges = std::move(merges);

    std::vector<hyperlink> links;
    for (auto& h : ws.hyperlinks)
        if (auto r = s.range(h.ref)) {
            h.ref = *r;
            links.push_back(std::move(h));
        }
    ws.hyperlinks = std::move(links);

    for (auto& f : ws.formulas)
        if (f.array)
            if (auto r = s.range(*f.array)) f.array = *r;

    // The selection stays on the cells it was on; where the view is scrolled to (its and
    // its panes' top-left cells) is the user's and stays, so frozen rows stay frozen.
    for (auto& v : ws.views) {
        for (auto& sel : v.selections) {
            if (sel.active_cell) sel.active_cell = s.cell(*sel.active_cell);
            if (!sel.sqref.empty()) sel.sqref = shift_sqref_text(sel.sqref, s);
        }
    }

    for (auto& e : ws.extra_elements)
        edit_xml(e.xml, false, [&](pugi::xml_document& doc) { return shift_ranges_in(doc.document_element(), s); });
}

// Anchors of pictures, shapes and charts in a drawing part (rows counted from 0 there).
bool shift_drawing(pugi::xml_document& doc, const shift& s) {
    bool changed = false;
    auto move_marker = [&](pugi::xml_node marker) {
        pugi::xml_node r = xlsx::child(marker, "row");
        if (!r) return;
        const long long zero_based = r.text().as_llong(-1);
        if (zero_based < 0) return;
        const std::int32_t moved = s.row(std::int32_t(zero_based + 1));
        const long long value = moved ? moved - 1 : max_rows - 1;
        if (value != zero_based) {
            r.text().set(value);
            changed = true;
        }
    };
    walk(doc, [&](pugi::xml_node n) {
        const auto name = xlsx::local_name(n);
        if (name != "twoCellAnchor" && name != "oneCellAnchor") return;
        pugi::xml_node from = xlsx::child(n, "from"), to = xlsx::child(n, "to");
        const std::string_view edit_as = xlsx::attr(n, "editAs");
        if (edit_as == "absolute") return;
        if (name == "twoCellAnchor" && edit_as == "oneCell" && from && to) {
            // Moves with its top-left cell but keeps its size.
            const long long top = xlsx::child(from, "row").text().as_llong(-1);
            if (top + 1 >= s.at) {
                move_marker(from);
                pugi::xml_node r = xlsx::child(to, "row");
                r.text().set(std::min<long long>(r.text().as_llong(0) + s.count, max_rows - 1));
                changed = true;
            }
            return;
        }
        if (from) move_marker(from);
        if (to) move_marker(to);
    });
    return changed;
}

// Legacy drawing (VML) of comments: <x:Row> and the rows of <x:Anchor>, counted from 0.
bool shift_vml(pugi::xml_document& doc, const shift& s) {
    bool changed = false;
    walk(doc, [&](pugi::xml_node n) {
        const auto name = xlsx::local_name(n);
        if (name == "Row") {
            const long long r = n.text().as_llong(-1);
            if (r < 0 || r >= max_rows) return;
            const std::int32_t moved = s.row(std::int32_t(r + 1));
            if (moved && moved - 1 != r) {
                n.text().set(moved - 1);
                changed = true;
            }
        } else if (name == "Anchor") {
            std::string text = n.text().get();
            std::vector<long long> v;
            std::size_t i = 0;
            while (i < text.size()) {
                while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\n' || text[i] == '\r')) ++i;
                std::size_t j = i;
                while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
                if (j == i) break;
                // A number too large for a row or a position leaves the anchor as it is.
                long long value = 0;
                const auto [end, ec] = std::from_chars(text.data() + i, text.data() + j, value);
                if (ec != std::errc() || end != text.data() + j || value >= max_rows) return;
                v.push_back(value);
                i = j;
            }
            if (v.size() != 8) return;
            for (int k : {2, 6}) {
                const std::int32_t moved = s.row(std::int32_t(v[k] + 1));
                v[std::size_t(k)] = moved ? moved - 1 : max_rows - 1;
            }
            std::string out;
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (k) out += ", ";
                out += std::to_string(v[k]);
            }
            if (out != text) {
                n.text().set(out.c_str());
                changed = true;
            }
        }
    });
    return changed;
}

// Comment and threaded comment parts: the ref of each comment.
bool shift_comments(pugi::xml_document& doc, const shift& s) {
    bool changed = false;
    walk(doc, [&](pugi::xml_node n) {
        const auto name = xlsx::local_name(n);
        if (name != "comment" && name != "threadedComment") return;
        pugi::xml_attribute a = n.attribute("ref");
        if (!a) return;
        const std::string before = a.value();
        const std::string after = shift_range_text(before, s);
        if (!after.empty() && after != before) {
            a.set_value(after.c_str());
            changed = true;
        }
    });
    return changed;
}

// A pivot table part: where it lies on the sheet (its location's ref).
bool shift_pivot_table(pugi::xml_document& doc, const shift& s) {
    bool changed = false;
    walk(doc, [&](pugi::xml_node n) {
        if (xlsx::local_name(n) != "location") return;
        pugi::xml_attribute a = n.attribute("ref");
        if (!a) return;
        const std::string before = a.value();
        const std::string after = shift_range_text(before, s);
        if (!after.empty() && after != before) {
            a.set_value(after.c_str());
            changed = true;
        }
    });
    return changed;
}

// A table part: its range, its autofilter and sort ranges, calculated column formulas.
bool shift_table(pugi::xml_document& doc, std::string_view sheet_name, const shift& s) {
    bool changed = shift_ranges_in(doc, s);
    pugi::xml_node table = doc.document_element();
    if (pugi::xml_attribute a = table.attribute("ref")) {
        const std::string before = a.value();
        const std::string after = shift_range_text(before, s);
        if (!after.empty() && after != before) {
            a.set_value(after.c_str());
            changed = true;
        }
    }
    walk(doc, [&](pugi::xml_node n) {
        const auto name = xlsx::local_name(n);
        if (name != "calculatedColumnFormula" && name != "totalsRowFormula") return;
        const std::string before = n.text().get();
        const std::string after = shift_formula(before, sheet_name, sheet_name, s);
        if (after != before) {
            set_text(n, after);
            changed = true;
        }
    });
    return changed;
}

// Chart parts: series and label references (<c:f>), which always name their sheet.
bool shift_chart(pugi::xml_document& doc, std::string_view target, const shift& s) {
    bool changed = false;
    walk(doc, [&](pugi::xml_node n) {
        if (xlsx::local_name(n) != "f") return;
        const std::string before = n.text().get();
        const std::string after = shift_formula(before, "", target, s);
        if (after != before) {
            set_text(n, after);
            changed = true;
        }
    });
    return changed;
}

// Pivot cache definitions whose source range lies on the target sheet.
bool shift_pivot_source(pugi::xml_document& doc, std::string_view target, const shift& s) {
    bool changed = false;
    walk(doc, [&](pugi::xml_node n) {
        if (xlsx::local_name(n) != "worksheetSource") return;
        if (!text::SameText(xlsx::attr(n, "sheet"), target)) return;
        pugi::xml_attribute a = n.attribute("ref");
        if (!a) return;
        const std::string after = shift_range_text(a.value(), s);
        if (!after.empty() && after != a.value()) {
            a.set_value(after.c_str());
            changed = true;
        }
    });
    return changed;
}

void apply(workbook& book, const pending_insert& p) {
    worksheet& target = book.sheets[std::size_t(p.sheet)];
    const shift s{p.at, p.count};
    const std::string target_name = target.name;

    shift_target_sheet(target, s);

    // Formulas of every sheet, and the formulas in their kept XML, that refer to the sheet.
    for (auto& ws : book.sheets) {
        for (auto& f : ws.formulas) {
            if (f.text.empty()) continue;
            std::string after = shift_formula(f.text, ws.name, target_name, s);
            if (after != f.text) f.text = std::move(after);
        }
        for (auto& e : ws.extra_elements)
            edit_xml(e.xml, false, [&](pugi::xml_document& doc) {
                return shift_formulas_in(doc.document_element(), ws.name, target_name, s);
            });
        if (&ws != &target)
            for (auto& h : ws.hyperlinks)
                if (!h.location.empty()) h.location = shift_formula(h.location, ws.name, target_name, s);
    }
    for (auto& h : target.hyperlinks)
        if (!h.location.empty()) h.location = shift_formula(h.location, target_name, target_name, s);

    // Defined names, print areas and print titles among them.
    for (auto& n : book.names) n.formula = shift_formula(n.formula, "", target_name, s);

    // Parts that belong to the sheet.
    for (const auto& rel : target.relationships) {
        if (rel.external) continue;
        package_part* part = book.find_part(rel.target);
        if (!part) continue;
        if (xlsx::ns::is_rel(rel.type, "drawing")) {
            edit_xml(part->data, true, [&](pugi::xml_document& d) { return shift_drawing(d, s); });
        } else if (xlsx::ns::is_rel(rel.type, "vmlDrawing")) {
            edit_xml(part->data, true, [&](pugi::xml_document& d) { return shift_vml(d, s); });
        } else if (xlsx::ns::is_rel(rel.type, "comments") || xlsx::ns::is_rel(rel.type, "threadedComment")) {
            edit_xml(part->data, true, [&](pugi::xml_document& d) { return shift_comments(d, s); });
        } else if (xlsx::ns::is_rel(rel.type, "table")) {
            edit_xml(part->data, true, [&](pugi::xml_document& d) { return shift_table(d, target_name, s); });
        } else if (xlsx::ns::is_rel(rel.type, "pivotTable")) {
            edit_xml(part->data, true, [&](pugi::xml_document& d) { return shift_pivot_table(d, s); });
        }
    }
    // Parts anywhere that name the sheet.
    for (auto& part : book.parts) {
        if (part.content_type == xlsx::ns::ct_chart || part.content_type.find("drawingml.chart") != std::string::npos ||
            part.content_type.find("chartex") != std::string::npos) {
            edit_xml(part.data, true, [&](pugi::xml_document& d) { return shift_chart(d, target_name, s); });
        } else if (part.content_type.find("pivotCacheDefinition") != std::string::npos) {
            edit_xml(part.data, true, [&](pugi::xml_document& d) { return shift_pivot_source(d, target_name, s); });
        }
    }
}

}  // namespace

void insert_rows(workbook& book, std::int32_t sheet, std::int32_t at, std::int32_t count) {
    if (sheet < 0 || sheet >= std::int32_t(book.sheets.size()))
        throw error("Cannot insert rows: there is no sheet " + std::to_string(sheet + 1));
    worksheet& ws = book.sheets[std::size_t(sheet)];
    if (ws.kind != sheet_kind::worksheet)
        throw error("Cannot insert rows into \"" + ws.name + "\": it is not a worksheet");
    if (at < 1 || at > max_rows) throw error("Cannot insert rows at row " + std::to_string(at) + ": the sheet has rows 1 to 1048576");
    if (count < 1) throw error("Cannot insert " + std::to_string(count) + " rows: the count must be at least 1");

    pending_insert& p = book.pending;
    if (p.sheet == sheet && at >= p.at && at <= p.at + p.count) {
        // Inside or right below the pending block: the block grows.
    } else {
        apply_pending_inserts(book);
        // New rows inside an array formula would cut it in two, which a spreadsheet program
        // refuses. (Rows added to a pending block lie where no array can be: the block's
        // first insertion was checked.)
        for (std::size_t i = 0; i < ws.formulas.size(); ++i) {
            const cell_formula& f = ws.formulas[i];
            if (!f.array || f.data_table || !(f.array->first.row < at && at <= f.array->last.row)) continue;
            const cell* master = ws.find_cell(f.array->first.row, f.array->first.column);
            if (master && master->has_formula() && master->formula == i)
                throw error("Cannot insert rows at row " + std::to_string(at) + " of \"" + ws.name +
                            "\": You can't change part of an array (the array formula in " +
                            format_range_ref(*f.array) + ")");
        }
    }
    // Values and formulas must not be pushed off the end of the sheet; rows that only
    // carry formats or blank formatted cells may go, as in a spreadsheet program. Only
    // rows that reach near the end can go at all: the last row with a value is looked
    // for only then, so that a million insertions do not look a million times.
    const std::int32_t pending_count = p.sheet == sheet ? p.count : 0;
    const std::int64_t last_row = ws.rows.empty() ? 0 : ws.rows.rbegin()->first;
    if (last_row + pending_count + count > max_rows) {
        std::int64_t last = 0;
        for (auto it = ws.rows.rbegin(); it != ws.rows.rend(); ++it)
            if (std::any_of(it->second.cells.begin(), it->second.cells.end(), [](const cell& c) { return !c.is_blank(); })) {
                last = it->first;
                break;
            }
        const std::int32_t pending_at = p.sheet == sheet ? p.at : max_rows + 1;
        if (last >= pending_at) last += pending_count;
        const std::int32_t effective_at = p.sheet == sheet ? std::min(pending_at, at) : at;
        if (last >= effective_at && last + count > max_rows)
            throw error("Cannot insert " + std::to_string(count) + " rows into \"" + ws.name +
                        "\": cells would be pushed off the end of the sheet");
    }
    if (std::int64_t(at) + count - 1 > max_rows)
        throw error("Cannot insert " + std::to_string(count) + " rows at row " + std::to_string(at) +
                    ": the sheet ends at row 1048576");
    if (p.sheet == sheet) {
        p.count += count;
    } else {
        p = {sheet, at, count};
    }
}

void apply_pending_inserts(workbook& book) {
    if (book.pending.sheet < 0) return;
    const pending_insert p = book.pending;
    book.pending = {};
    if (p.sheet >= std::int32_t(book.sheets.size()) || p.count <= 0) return;
    apply(book, p);
}

}  // namespace sheet
