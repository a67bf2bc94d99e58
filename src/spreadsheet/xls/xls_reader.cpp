// Maps the records of a BIFF8 workbook stream into the workbook model.
//
// The stream begins with the workbook globals (sheet list, fonts, number formats,
// cell formats, palette, shared strings, defined names, external references), then
// holds one substream per sheet, each from a BOF to an EOF record, found through the
// offsets that the sheet list gives. Records are read one at a time through
// record_reader; each handler reads its fields and checks ok() once at the end, so a
// record shorter than its contents is reported with its id and offset.
//
// Workload: a template of a few thousand cells, or a data sheet of a few hundred
// thousand; cells go straight into their rows in the order the file gives, which is
// already row by row.
#include "spreadsheet/xls/xls_reader.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "spreadsheet/xls/byte_order.h"
#include "spreadsheet/xls/cell_rules.h"
#include "spreadsheet/xls/biff_crypto.h"
#include "spreadsheet/xls/charts.h"
#include "spreadsheet/xls/code_page.h"
#include "spreadsheet/xls/compound_file.h"
#include "spreadsheet/xls/drawing.h"
#include "spreadsheet/xls/formula_decompiler.h"
#include "spreadsheet/xls/page_setup.h"
#include "spreadsheet/xls/pictures.h"
#include "spreadsheet/xls/shapes.h"
#include "spreadsheet/xls/record_reader.h"
#include "spreadsheet/xlsx/workbook.h"

namespace sheet::xls {

namespace {

// Record ids.
enum : std::uint16_t {
    rec_formula = 0x0006,
    rec_formula_biff4 = 0x0406,  // the older number, still found in some BIFF8 streams
    rec_eof = 0x000A,
    rec_note = 0x001C,
    rec_externsheet = 0x0017,
    rec_name = 0x0018,
    rec_selection = 0x001D,
    rec_datemode = 0x0022,
    rec_externname = 0x0023,
    rec_filepass = 0x002F,
    rec_font = 0x0031,
    rec_window1 = 0x003D,
    rec_pane = 0x0041,
    rec_obj = 0x005D,
    rec_defcolwidth = 0x0055,
    rec_colinfo = 0x007D,
    rec_boundsheet = 0x0085,
    rec_palette = 0x0092,
    rec_standardwidth = 0x0099,
    rec_scl = 0x00A0,
    rec_mulrk = 0x00BD,
    rec_mulblank = 0x00BE,
    rec_rstring = 0x00D6,
    rec_xf = 0x00E0,
    rec_msodrawinggroup = 0x00EB,
    rec_msodrawing = 0x00EC,
    rec_mergedcells = 0x00E5,
    rec_sst = 0x00FC,
    rec_labelsst = 0x00FD,
    rec_supbook = 0x01AE,
    rec_condfmt = 0x01B0,
    rec_cf = 0x01B1,
    rec_txo = 0x01B6,
    rec_hlink = 0x01B8,
    rec_dv = 0x01BE,
    rec_blank = 0x0201,
    rec_number = 0x0203,
    rec_label = 0x0204,
    rec_boolerr = 0x0205,
    rec_string = 0x0207,
    rec_row = 0x0208,
    rec_array = 0x0221,
    rec_defaultrowheight = 0x0225,
    rec_window2 = 0x023E,
    rec_rk = 0x027E,
    rec_style = 0x0293,
    rec_format = 0x041E,
    rec_shrfmla = 0x04BC,
    rec_hlinktooltip = 0x0800,
    rec_bof = 0x0809,
    rec_condfmt12 = 0x0879,
    rec_cf12 = 0x087A,
    rec_cfex = 0x087B,
};

// BOF records of the earlier formats, which have no compound file around them.
constexpr std::array<std::uint16_t, 3> old_bof_ids = {0x0009, 0x0209, 0x0409};

constexpr std::uint16_t biff8_version = 0x0600;
// The earlier binary version (BIFF5), whose workbook stream is named "Book".
constexpr std::uint16_t biff5_version = 0x0500;
constexpr std::uint16_t rec_codepage = 0x0042;
// Text of a BIFF5 workbook that has no CODEPAGE record is taken as Windows Latin 1.
constexpr std::uint16_t default_code_page = 1252;
constexpr std::uint16_t bof_globals = 0x0005;
constexpr std::uint16_t bof_worksheet = 0x0010;
constexpr std::uint16_t bof_chart = 0x0020;

// The 56 colours of the standard palette (indices 8 to 63); indices 0 to 7 repeat
// the first eight.
constexpr std::array<std::uint32_t, 56> default_palette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

std::string hex16(std::uint16_t v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 0xF]);
    return s;
}

// A cell format record as stored; converted once the fonts and palette are known.
struct xf_record {
    std::uint16_t font = 0;
    std::uint16_t format = 0;
    std::uint16_t flags = 0;  // locked, hidden, style flag, parent
    std::uint8_t align = 0;   // horizontal, wrap, vertical
    std::uint8_t rotation = 0;
    std::uint8_t indent = 0;  // indent, shrink, reading order
    std::uint32_t border1 = 0;
    std::uint32_t border2 = 0;
    std::uint16_t fill = 0;
    bool is_style() const { return (flags & 0x0004) != 0; }
};

struct style_record {
    std::uint16_t xf = 0;
    bool builtin = false;
    std::uint8_t builtin_id = 0;
    std::uint8_t level = 0;
    std::string name;
};

struct name_record {
    std::string name;  // as written in formulas and in the model
    bool hidden = false;
    bool macro = false;  // a function or command name: kept for formula text only
    std::uint16_t sheet = 0;  // 1-based sheet-list index of its scope, 0 for the workbook
    std::vector<std::byte> formula;  // tokens followed by their extra data
    std::size_t token_size = 0;
};

struct sheet_entry {
    std::uint32_t offset = 0;
    std::uint8_t state = 0;
    std::uint8_t type = 0;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    std::string name;
    std::int32_t model_index = -1;
};

// A shared or array formula, keyed by its first cell.
struct shared_formula {
    range_ref range;  // 1-based
    std::vector<std::byte> tokens;
    std::vector<std::byte> extra;
};

// A cell whose formula is a reference to a shared or array formula.
struct formula_reference {
    std::int32_t row, column;  // 1-based cell
    std::int32_t anchor_row, anchor_column;
};

std::string builtin_name(std::uint8_t code) {
    static constexpr std::array<std::string_view, 14> names = {
        "Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database", "Criteria", "Print_Area",
        "Print_Titles", "Recorder", "Data_Form", "Auto_Activate", "Auto_Deactivate", "Sheet_Title", "_FilterDatabase"};
    if (code < names.size()) return "_xlnm." + std::string(names[code]);
    return "_xlnm.Builtin_" + std::to_string(code);
}

std::string builtin_style_name(std::uint8_t id, std::uint8_t level) {
    switch (id) {
    case 0: return "Normal";
    case 1: return "RowLevel_" + std::to_string(level + 1);
    case 2: return "ColLevel_" + std::to_string(level + 1);
    case 3: return "Comma";
    case 4: return "Currency";
    case 5: return "Percent";
    case 6: return "Comma [0]";
    case 7: return "Currency [0]";
    case 8: return "Hyperlink";
    case 9: return "Followed Hyperlink";
    }
    return {};
}

error_code to_error(std::uint8_t code) {
    switch (code) {
    case 0x00: return error_code::null;
    case 0x07: return error_code::div0;
    case 0x0F: return error_code::value;
    case 0x17: return error_code::ref;
    case 0x1D: return error_code::name;
    case 0x24: return error_code::num;
    case 0x2A: return error_code::na;
    case 0x2B: return error_code::getting_data;
    }
    return error_code::na;
}

// The family class of a FONT record. Writers put the Windows pitch-and-family
// byte there (0x22 is a variable-pitch Swiss font); the low four bits are the class
// the new format knows (1 roman to 5 decorative), anything else is "not given".
std::int32_t font_family(std::uint8_t stored) {
    const std::int32_t family = stored & 0x0F;
    return family <= 5 ? family : 0;
}

// The model's pane positions are in the file's order: bottom right, top right,
// bottom left, top left.
pane_position to_pane(std::uint8_t pnn) { return pnn <= 3 ? static_cast<pane_position>(pnn) : pane_position::top_left; }

// "(A,B)" as "A,B" when the parentheses enclose the whole text; quoted sheet names
// and text may hold parentheses of their own.
std::string without_outer_parentheses(const std::string& f) {
    if (f.size() < 2 || f.front() != '(' || f.back() != ')') return f;
    int depth = 0;
    bool quoted = false;
    char quote = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char ch = f[i];
        if (quoted) {
            if (ch == quote) quoted = false;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            quoted = true;
            quote = ch;
        } else if (ch == '(') {
            ++depth;
        } else if (ch == ')' && --depth == 0 && i + 1 != f.size()) {
            return f;  // "(A)+(B)": the first pair closes before the end
        }
    }
    return f.substr(1, f.size() - 2);
}

class reader {
public:
    reader(std::span<const std::byte> stream, bool decrypted, std::uint16_t version = biff8_version)
        : rec_(stream), stream_size_(stream.size()), version_(version), decrypted_(decrypted) {
        if (version_ == biff5_version) {
            context_.code_page = find_code_page(default_code_page);
            rec_.set_code_page(context_.code_page);
            context_.biff5 = true;
        }
    }

    workbook run() {
        read_globals();
        // Formulas in the sheets refer to defined names by their place in the list.
        for (const name_record& n : names_) context_.defined_names.push_back(n.name);
        build_styles();
        build_strings();
        build_sheets();
        build_names();
        finish_settings();
        if (!dxfs_.empty()) {
            std::string& x = book_.style_table.dxfs_xml;
            x = "<dxfs count=\"" + std::to_string(dxfs_.size()) + "\">";
            for (const std::string& d : dxfs_) x += d;
            x += "</dxfs>";
        }
        return std::move(book_);
    }

private:
    [[noreturn]] void bad_record(const std::string& what) const {
        fail(read_status::corrupt_record,
             "record " + hex16(rec_.id()) + " at offset " + std::to_string(rec_.offset()) + " " + what);
    }

    // Every handler ends with this: a record shorter than its fields is an error.
    void check_record() const {
        if (!rec_.ok())
            fail(read_status::truncated_record, "record " + hex16(rec_.id()) + " at offset " +
                                                    std::to_string(rec_.offset()) + " is shorter than its contents (" +
                                                    std::to_string(rec_.size()) + " bytes)");
    }

    // ---- globals -------------------------------------------------------------

    void read_bof(std::uint16_t expected_type) {
        if (!rec_.next())
            fail(read_status::truncated_record, "the stream ends before a BOF record at offset " +
                                                    std::to_string(rec_.offset()));
        if (std::find(old_bof_ids.begin(), old_bof_ids.end(), rec_.id()) != old_bof_ids.end())
            fail(read_status::old_format, "");
        if (rec_.id() != rec_bof) bad_record("stands where a BOF record must begin a substream");
        const std::uint16_t version = rec_.u16();
        const std::uint16_t type = rec_.u16();
        check_record();
        if (version != version_) fail(read_status::old_format, "BOF version " + hex16(version));
        if (type != expected_type)
            bad_record("begins a substream of type " + hex16(type) + " where " + hex16(expected_type) + " belongs");
    }

    void read_globals() {
        read_bof(bof_globals);
        bool window_seen = false;
        while (true) {
            if (!rec_.next()) fail(read_status::truncated_record, "the workbook globals end without an EOF record");
            switch (rec_.id()) {
            case rec_eof: return;
            case rec_filepass:
                // The records after it were decrypted before the reading began.
                if (!decrypted_) fail(read_status::encrypted, "");
                break;
            case rec_boundsheet: {
                sheet_entry s;
                s.offset = rec_.u32();
                s.state = rec_.u8() & 0x03;
                s.type = rec_.u8();
                s.name = rec_.string8();
                check_record();
                sheet_list_.push_back(std::move(s));
                break;
            }
            case rec_window1:
                if (!window_seen) {
                    rec_.skip(10);
                    active_tab_ = rec_.u16();
                    first_tab_ = rec_.u16();
                    check_record();
                    window_seen = true;
                }
                break;
            case rec_codepage: {
                const std::uint16_t cp = rec_.u16();
                check_record();
                // BIFF8 text says its own encoding; an unknown code page keeps the default.
                if (rec_.eight_bit())
                    if (const code_page_table* table = find_code_page(cp)) {
                        rec_.set_code_page(table);
                        context_.code_page = table;
                    }
                break;
            }
            case rec_datemode:
                book_.date1904 = rec_.u16() != 0;
                check_record();
                break;
            case rec_font: read_font(); break;
            case rec_format: {
                // Real files hold FORMAT, STYLE and XF records a few bytes shorter than
                // their contents: what is there is read, the rest taken as zero or
                // left off the text, as other readers do.
                const std::uint16_t id = rec_.u16();
                std::string code = rec_.eight_bit() ? rec_.string8() : rec_.string16();
                if (rec_.size() >= 2) formats_[id] = std::move(code);
                break;
            }
            case rec_xf: read_xf(); break;
            case rec_style: read_style(); break;
            case rec_palette: {
                const std::size_t count = std::min<std::size_t>(rec_.u16(), 56);
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t r = rec_.u8(), g = rec_.u8(), b = rec_.u8();
                    rec_.skip(1);
                    palette_[i] = (r << 16) | (g << 8) | b;
                }
                check_record();
                custom_palette_ = true;
                break;
            }
            case rec_sst: read_sst(); break;
            case rec_msodrawinggroup: {
                const auto data = rec_.bytes(rec_.remaining());
                drawing_group_.insert(drawing_group_.end(), data.begin(), data.end());
                break;
            }
            case rec_name: read_name(); break;
            case rec_supbook: {
                rec_.skip(2);  // the number of sheets of the book
                const std::uint16_t marker = rec_.u16();
                formula_context::book b;
                b.kind = marker == 0x0401   ? formula_context::book_kind::self
                         : marker == 0x3A01 ? formula_context::book_kind::add_in
                                            : formula_context::book_kind::external;
                context_.books.push_back(std::move(b));
                break;
            }
            case rec_externname:
                if (!context_.books.empty()) {
                    rec_.skip(2 + 4);
                    std::string n = rec_.string8();
                    check_record();
                    context_.books.back().names.push_back(std::move(n));
                }
                break;
            case rec_externsheet: {
                const std::size_t count = rec_.u16();
                if (count * 6 > rec_.remaining()) bad_record("lists more sheet references than it holds");
                for (std::size_t i = 0; i < count; ++i) {
                    formula_context::sheet_range r;
                    r.book = rec_.u16();
                    r.first = rec_.i16();
                    r.last = rec_.i16();
                    context_.sheet_ranges.push_back(r);
                }
                check_record();
                break;
            }
            default: book_protection_.read(rec_); break;
            }
        }
    }

    color palette_color(std::uint16_t icv) const {
        if (icv < 8) return color::from_argb(0xFF000000u | default_palette[icv]);
        if (icv < 64) return color::from_argb(0xFF000000u | palette_[icv - 8]);
        return {};
    }

    void read_font() {
        font f;
        const std::uint16_t height = rec_.u16();
        const std::uint16_t flags = rec_.u16();
        const std::uint16_t icv = rec_.u16();
        const std::uint16_t weight = rec_.u16();
        const std::uint16_t script = rec_.u16();
        const std::uint8_t underline = rec_.u8();
        const std::uint8_t family = rec_.u8();
        const std::uint8_t charset = rec_.u8();
        rec_.skip(1);
        f.name = rec_.string8();
        check_record();
        f.size = height / 20.0;
        f.italic = (flags & 0x0002) != 0;
        f.strike = (flags & 0x0008) != 0;
        f.outline = (flags & 0x0010) != 0;
        f.shadow = (flags & 0x0020) != 0;
        f.condense = (flags & 0x0040) != 0;
        f.extend = (flags & 0x0080) != 0;
        f.bold = weight >= 600;
        f.vertical = script == 1   ? vertical_text_alignment::superscript
                     : script == 2 ? vertical_text_alignment::subscript
                                   : vertical_text_alignment::baseline;
        switch (underline) {
        case 0x01: f.underline = underline_style::single; break;
        case 0x02: f.underline = underline_style::double_; break;
        case 0x21: f.underline = underline_style::single_accounting; break;
        case 0x22: f.underline = underline_style::double_accounting; break;
        default: f.underline = underline_style::none; break;
        }
        f.family = font_family(family);
        f.charset = charset;
        std::string key = f.name;
        for (std::uint32_t v : {std::uint32_t{height}, std::uint32_t{flags}, std::uint32_t{icv}, std::uint32_t{weight},
                                std::uint32_t{script}, std::uint32_t{underline}, std::uint32_t(f.family),
                                std::uint32_t{charset}})
            key.append(reinterpret_cast<const char*>(&v), sizeof v);
        font_keys_.push_back(std::move(key));
        font_colors_.push_back(icv);
        fonts_.push_back(std::move(f));
    }

    void read_xf() {
        if (version_ == biff5_version) return read_xf_biff5();
        xf_record x;
        x.font = rec_.u16();
        x.format = rec_.u16();
        x.flags = rec_.u16();
        x.align = rec_.u8();
        x.rotation = rec_.u8();
        x.indent = rec_.u8();
        rec_.skip(1);
        x.border1 = rec_.u32();
        x.border2 = rec_.u32();
        x.fill = rec_.u16();  // a record cut short reads as zeros from there (see rec_format)
        xfs_.push_back(x);
    }

    // The 16-byte XF of BIFF5, put in the BIFF8 layout that convert_xf reads.
    void read_xf_biff5() {
        xf_record x;
        x.font = rec_.u16();
        x.format = rec_.u16();
        x.flags = rec_.u16();
        x.align = rec_.u8() & 0x7F;  // horizontal, wrap, vertical as in BIFF8
        const std::uint8_t orientation = rec_.u8() & 0x03;
        const std::uint32_t fill = rec_.u32();
        const std::uint32_t lines = rec_.u32();
        // Stacked letters, 90 degrees up, 90 degrees down.
        static constexpr std::array<std::uint8_t, 4> rotation = {0, 255, 90, 180};
        x.rotation = rotation[orientation];
        const std::uint32_t top = lines & 0x7, left = (lines >> 3) & 0x7, right = (lines >> 6) & 0x7;
        const std::uint32_t bottom = (fill >> 22) & 0x7;
        const std::uint32_t top_icv = (lines >> 9) & 0x7F, left_icv = (lines >> 16) & 0x7F,
                            right_icv = (lines >> 23) & 0x7F, bottom_icv = (fill >> 25) & 0x7F;
        x.border1 = left | (right << 4) | (top << 8) | (bottom << 12) | (left_icv << 16) | (right_icv << 23);
        x.border2 = top_icv | (bottom_icv << 7) | (((fill >> 16) & 0x3F) << 26);
        x.fill = static_cast<std::uint16_t>(fill & 0x3FFF);  // pattern and background colours
        xfs_.push_back(x);
    }

    void read_style() {
        style_record s;
        const std::uint16_t v = rec_.u16();
        s.xf = v & 0x0FFF;
        s.builtin = (v & 0x8000) != 0;
        if (s.builtin) {
            s.builtin_id = rec_.u8();
            s.level = rec_.u8();
        } else {
            s.name = rec_.string16();  // the characters there are (see rec_format)
        }
        if (rec_.size() < 2) return;
        style_records_.push_back(std::move(s));
    }

    void read_sst() {
        rec_.skip(4);
        const std::size_t unique = rec_.u32();
        check_record();
        // The count comes from the file: reserve no more than the record can hold.
        sst_.reserve(std::min(unique, rec_.remaining() / 3));
        for (std::size_t i = 0; i < unique && rec_.remaining() > 0; ++i) {
            sst_.push_back(rec_.rich_string());
            check_record();
        }
    }

    void read_name() {
        name_record n;
        const std::uint16_t flags = rec_.u16();
        rec_.skip(1);
        const std::size_t length = rec_.u8();
        const std::size_t tokens = rec_.u16();
        rec_.skip(2);
        n.sheet = rec_.u16();
        rec_.skip(4);
        n.hidden = (flags & 0x0001) != 0;
        n.macro = (flags & 0x0002) != 0 || (flags & 0x0008) != 0;
        if (flags & 0x0020) {
            const std::string code = rec_.chars(length);
            n.name = builtin_name(code.empty() ? 0 : static_cast<std::uint8_t>(code[0]));
        } else {
            n.name = rec_.chars(length);
        }
        check_record();
        if (tokens > rec_.remaining()) bad_record("declares a formula longer than the record");
        const auto rest = rec_.bytes(rec_.remaining());
        n.formula.assign(rest.begin(), rest.end());
        n.token_size = tokens;
        names_.push_back(std::move(n));
    }

    // ---- styles --------------------------------------------------------------

    std::uint32_t model_font(std::uint16_t index) const {
        // Font index 4 does not exist in the file: the records after the fourth are
        // numbered from 5.
        std::size_t i = index < 4 ? index : index - 1u;
        if (index == 4 || i >= font_ids_.size()) return 0;
        return font_ids_[i];
    }

    const font* xls_font(std::uint16_t index) const {
        std::size_t i = index < 4 ? index : index - 1u;
        if (index == 4 || i >= fonts_.size()) return nullptr;
        return &fonts_[i];
    }

    static border_line line(std::uint32_t style, color c) {
        border_line l;
        l.style = style <= 13 ? static_cast<border_style>(style) : border_style::thin;
        if (l.style != border_style::none) l.colour = c;
        return l;
    }

    color line_color(std::uint32_t icv) const { return palette_color(static_cast<std::uint16_t>(icv)); }

    cell_format convert_xf(const xf_record& x, styles& st) {
        cell_format f;
        f.number_format_id = x.format;
        f.font_id = model_font(x.font);
        f.protect.locked = (x.flags & 0x0001) != 0;
        f.protect.hidden = (x.flags & 0x0002) != 0;
        f.quote_prefix = (x.flags & 0x0008) != 0;
        f.align.horizontal = static_cast<horizontal_alignment>(x.align & 0x07);
        f.align.wrap_text = (x.align & 0x08) != 0;
        switch ((x.align >> 4) & 0x07) {
        case 0: f.align.vertical = vertical_alignment::top; break;
        case 1: f.align.vertical = vertical_alignment::center; break;
        case 3: f.align.vertical = vertical_alignment::justify; break;
        case 4: f.align.vertical = vertical_alignment::distributed; break;
        default: f.align.vertical = vertical_alignment::bottom; break;
        }
        f.align.justify_last_line = (x.align & 0x80) != 0;
        f.align.rotation = (x.rotation <= 180 || x.rotation == 255) ? x.rotation : 0;
        f.align.indent = x.indent & 0x0F;
        f.align.shrink_to_fit = (x.indent & 0x10) != 0;
        f.align.reading_order = (x.indent >> 6) & 0x03;
        if (f.align.reading_order > 2) f.align.reading_order = 0;

        border b;
        b.left = line(x.border1 & 0x0F, line_color((x.border1 >> 16) & 0x7F));
        b.right = line((x.border1 >> 4) & 0x0F, line_color((x.border1 >> 23) & 0x7F));
        b.top = line((x.border1 >> 8) & 0x0F, line_color(x.border2 & 0x7F));
        b.bottom = line((x.border1 >> 12) & 0x0F, line_color((x.border2 >> 7) & 0x7F));
        const std::uint32_t diagonal = (x.border1 >> 30) & 0x03;
        b.diagonal_down = (diagonal & 0x01) != 0;
        b.diagonal_up = (diagonal & 0x02) != 0;
        if (diagonal) b.diagonal = line((x.border2 >> 21) & 0x0F, line_color((x.border2 >> 14) & 0x7F));
        f.border_id = intern(st.borders, border_index_, (std::uint64_t{x.border2 & 0x03FFFFFFu} << 32) | x.border1, b);

        const std::uint32_t pattern = (x.border2 >> 26) & 0x3F;
        if (pattern != 0) {
            fill fl;
            fl.pattern = pattern <= 18 ? static_cast<pattern_type>(pattern) : pattern_type::solid;
            const std::uint16_t fore = x.fill & 0x7F, back = (x.fill >> 7) & 0x7F;
            fl.foreground = fore < 64 ? palette_color(fore) : color::from_index(fore);
            fl.background = back < 64 ? palette_color(back) : color::from_index(back);
            f.fill_id = intern(st.fills, fill_index_, (std::uint64_t{pattern} << 32) | x.fill, fl);
        }
        // The file's formats carry every attribute themselves.
        f.apply = apply_number_format | apply_font | apply_fill | apply_border | apply_alignment | apply_protection;
        return f;
    }

    void build_styles() {
        styles st = styles::make_default();
        border_index_.emplace(0, 0);  // no lines: the model's default border
        // Fonts: the first one is the workbook's default font.
        if (!fonts_.empty()) {
            for (std::size_t i = 0; i < fonts_.size(); ++i) {
                const std::uint16_t icv = font_colors_[i];
                if (icv < 64) fonts_[i].colour = palette_color(icv);
            }
            st.fonts.clear();
            std::unordered_map<std::string, std::uint32_t> index;
            for (std::size_t i = 0; i < fonts_.size(); ++i)
                font_ids_.push_back(intern(st.fonts, index, font_keys_[i], fonts_[i]));
        }
        for (const auto& [id, code] : formats_) {
            if (builtin_number_format(id) == code) continue;
            st.number_formats.push_back({id, code});
        }
        if (custom_palette_) {
            st.indexed_colors.clear();
            for (std::size_t i = 0; i < 8; ++i) st.indexed_colors.push_back(0xFF000000u | default_palette[i]);
            for (std::uint32_t rgb : palette_) st.indexed_colors.push_back(0xFF000000u | rgb);
        }

        // Style formats first (a cell format names its parent by record index), then
        // cell formats; the first cell format becomes the model's default format 0.
        std::vector<std::int32_t> style_index(xfs_.size(), -1);
        st.style_formats.clear();
        for (std::size_t i = 0; i < xfs_.size(); ++i) {
            if (!xfs_[i].is_style()) continue;
            style_index[i] = static_cast<std::int32_t>(st.style_formats.size());
            st.style_formats.push_back(convert_xf(xfs_[i], st));
        }
        if (st.style_formats.empty()) st.style_formats.push_back(cell_format{});
        xf_map_.assign(xfs_.size(), 0);
        bool first_cell_format = true;
        std::unordered_map<std::string, std::uint32_t> format_index;
        for (std::size_t i = 0; i < xfs_.size(); ++i) {
            if (xfs_[i].is_style()) continue;
            cell_format f = convert_xf(xfs_[i], st);
            const std::size_t parent = xfs_[i].flags >> 4;
            f.style_id = parent < style_index.size() && style_index[parent] >= 0 ? static_cast<std::uint32_t>(style_index[parent]) : 0;
            const xf_record& x = xfs_[i];
            std::string key;
            for (std::uint32_t v : {std::uint32_t{x.font}, std::uint32_t{x.format}, std::uint32_t{x.flags},
                                    std::uint32_t{x.align}, std::uint32_t{x.rotation}, std::uint32_t{x.indent},
                                    x.border1, x.border2, std::uint32_t{x.fill}})
                key.append(reinterpret_cast<const char*>(&v), sizeof v);
            if (first_cell_format) {
                st.cell_formats.clear();
                first_cell_format = false;
            }
            xf_map_[i] = intern(st.cell_formats, format_index, std::move(key), f);
        }

        st.cell_styles.clear();
        std::unordered_set<std::string> style_names;
        for (const style_record& s : style_records_) {
            if (s.xf >= style_index.size() || style_index[s.xf] < 0) continue;
            cell_style cs;
            cs.format_id = static_cast<std::uint32_t>(style_index[s.xf]);
            if (s.builtin) {
                cs.name = builtin_style_name(s.builtin_id, s.level);
                if (cs.name.empty()) continue;
                cs.builtin_id = s.builtin_id;
            } else {
                cs.name = s.name;
            }
            if (!style_names.insert(cs.name).second) continue;
            st.cell_styles.push_back(std::move(cs));
        }
        if (std::none_of(st.cell_styles.begin(), st.cell_styles.end(),
                         [](const cell_style& o) { return o.builtin_id == 0; })) {
            cell_style normal;
            normal.name = "Normal";
            normal.builtin_id = 0;
            st.cell_styles.insert(st.cell_styles.begin(), normal);
        }
        book_.style_table = std::move(st);
    }

    // The index of an equal entry (found by its key in index), appended when new.
    // The files give fonts and formats by the thousand at most, but a hostile one may
    // give a million: looking them up by key keeps that linear.
    template <class T, class Key>
    static std::uint32_t intern(std::vector<T>& list, std::unordered_map<Key, std::uint32_t>& index, Key key,
                                const T& value) {
        auto [it, added] = index.try_emplace(std::move(key), static_cast<std::uint32_t>(list.size()));
        if (added) list.push_back(value);
        return it->second;
    }

    std::uint32_t xf_style(std::uint16_t xf) const { return xf < xf_map_.size() ? xf_map_[xf] : 0; }

    void build_strings() {
        sst_map_.reserve(sst_.size());
        for (shared_string& s : sst_) {
            if (s.runs.empty()) {
                sst_map_.push_back(book_.strings.add(std::string_view(s.text)));
                continue;
            }
            rich_string r;
            r.text = std::move(s.text);
            for (string_run& run : s.runs) {
                sheet::text_run t;
                t.text = std::move(run.text);
                if (run.font != string_run::no_font)
                    if (const font* f = xls_font(run.font)) t.props = *f;
                r.runs.push_back(std::move(t));
            }
            sst_map_.push_back(book_.strings.add(std::move(r)));
        }
        sst_.clear();
        sst_.shrink_to_fit();
    }

    // ---- sheets --------------------------------------------------------------

    void build_sheets() {
        for (const sheet_entry& s : sheet_list_) context_.sheet_names.push_back(s.name);
        // Each worksheet has a substream of its own: one that starts inside another
        // would be read twice (a file could so make one sheet's cells count many
        // times over), so it is refused.
        std::vector<std::uint32_t> starts;
        for (const sheet_entry& s : sheet_list_)
            if (s.type == 0 || s.type == 2) starts.push_back(s.offset);
        std::sort(starts.begin(), starts.end());
        if (auto twin = std::adjacent_find(starts.begin(), starts.end()); twin != starts.end())
            fail(read_status::corrupt_record, "two sheets share the substream at offset " + std::to_string(*twin));
        for (std::size_t i = 0; i < sheet_list_.size(); ++i) {
            sheet_entry& s = sheet_list_[i];
            if (s.type != 0 && s.type != 2) continue;  // macro sheets and modules are not carried over
            if (s.offset >= stream_size_)
                fail(read_status::corrupt_record, "sheet \"" + s.name + "\" starts at offset " +
                                                      std::to_string(s.offset) + ", past the end of the stream");
            rec_.seek(s.offset);
            worksheet ws;
            ws.name = s.name;
            ws.state = s.state == 1 ? sheet_state::hidden : s.state == 2 ? sheet_state::very_hidden : sheet_state::visible;
            const bool carried = read_sheet(ws);
            const auto next = std::upper_bound(starts.begin(), starts.end(), s.offset);
            if (next != starts.end() && *next < rec_.offset())
                fail(read_status::corrupt_record, "the substream of sheet \"" + s.name +
                                                      "\" runs over the start of another sheet at offset " +
                                                      std::to_string(*next));
            if (!carried) continue;
            s.model_index = static_cast<std::int32_t>(book_.sheets.size());
            book_.sheets.push_back(std::move(ws));
        }
        // Tab names must be unique (without regard to case) and not empty.
        std::unordered_set<std::string> names;
        for (const worksheet& ws : book_.sheets) {
            std::string key = ws.name;
            for (char& ch : key)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (key.empty()) fail(read_status::corrupt_record, "a sheet has an empty name");
            if (!names.insert(key).second) fail(read_status::corrupt_record, "two sheets are named \"" + ws.name + "\"");
        }
        // A workbook of chart sheets alone still becomes a workbook: with one empty
        // worksheet after them, since a workbook needs one.
        if (std::none_of(book_.sheets.begin(), book_.sheets.end(),
                         [](const worksheet& ws) { return ws.kind == sheet_kind::worksheet; })) {
            worksheet ws;
            int n = 1;
            while (names.count("SHEET" + std::to_string(n))) ++n;  // a name no chart sheet has
            ws.name = "Sheet" + std::to_string(n);
            ws.views.emplace_back();
            book_.sheets.push_back(std::move(ws));
        }
        if (active_tab_ < sheet_list_.size() && sheet_list_[active_tab_].model_index >= 0)
            book_.active_sheet = sheet_list_[active_tab_].model_index;
        if (first_tab_ < sheet_list_.size() && sheet_list_[first_tab_].model_index >= 0)
            book_.first_visible_tab = sheet_list_[first_tab_].model_index;
        // The active sheet must be one the user can see; so must one sheet at least.
        auto visible = [&](std::int32_t i) { return book_.sheets[static_cast<std::size_t>(i)].state == sheet_state::visible; };
        if (std::none_of(book_.sheets.begin(), book_.sheets.end(),
                         [](const worksheet& ws) { return ws.state == sheet_state::visible; }))
            book_.sheets[0].state = sheet_state::visible;
        if (!visible(book_.active_sheet)) {
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(book_.sheets.size()); ++i)
                if (visible(i)) {
                    book_.active_sheet = i;
                    break;
                }
        }
        if (!visible(book_.first_visible_tab)) book_.first_visible_tab = book_.active_sheet;
    }

    // Per-sheet state of the records being read.
    struct sheet_state_data {
        std::int32_t row_number = -1;
        row* current = nullptr;
        std::optional<cell_ref> pending_string;  // a formula whose text result follows in a STRING record
        std::optional<cell_ref> last_formula;    // the cell of the FORMULA record just read
        std::map<std::pair<std::int32_t, std::int32_t>, shared_formula> shared, arrays;
        std::vector<formula_reference> references;
        std::vector<selection> selections;
        bool frozen = false;
        std::vector<std::uint16_t> row_widths;  // cells per row, from the ROW records
        std::optional<pane> split;
        sheet_drawing drawing;
        std::vector<embedded_chart> charts;
        std::optional<cell_rules> rules;  // formats by condition and validation
        sheet_settings settings;          // page setup, protection, autofilter...
    };

    static row& row_at(worksheet& ws, std::int32_t rn) {
        // Rows arrive in increasing order: appending at the end is the common case.
        if (ws.rows.empty() || ws.rows.rbegin()->first < rn) return ws.rows.emplace_hint(ws.rows.end(), rn, row{})->second;
        return ws.rows[rn];
    }

    cell& put(worksheet& ws, sheet_state_data& st, std::uint32_t r, std::uint32_t c, std::uint16_t xf) {
        const std::int32_t rn = static_cast<std::int32_t>(r) + 1;
        if (rn != st.row_number) {
            st.current = &row_at(ws, rn);
            st.row_number = rn;
            // The ROW record said how many cells the row has: allocate them once.
            if (st.current->cells.empty() && r < st.row_widths.size()) st.current->cells.reserve(st.row_widths[r]);
        }
        cell& made = st.current->get(static_cast<std::int32_t>(c) + 1);
        made.style = xf_style(xf);
        made.type = value_type::empty;
        made.formula = no_formula;
        return made;
    }

    static bool in_sheet(std::uint32_t col) { return col < static_cast<std::uint32_t>(max_columns); }

    bool read_sheet(worksheet& ws) {
        if (!rec_.next())
            fail(read_status::truncated_record, "sheet \"" + ws.name + "\" has no records");
        if (rec_.id() != rec_bof) bad_record("stands where the BOF record of sheet \"" + ws.name + "\" belongs");
        const std::uint16_t version = rec_.u16();
        const std::uint16_t type = rec_.u16();
        check_record();
        if (version != version_) fail(read_status::old_format, "BOF version " + hex16(version));
        if (type == bof_chart) return read_chart_sheet(ws);
        if (type != bof_worksheet) {
            skip_substream();
            return false;
        }
        sheet_state_data st;
        st.rules.emplace(rule_context{
            [this](std::span<const std::byte> tokens, cell_position base) {
                return decompile_counted(tokens, {}, base).text;
            },
            [this](std::uint16_t icv) { return palette_color(icv); },
            [this](const std::string& code) { return number_format_id(code); }});
        sheet_view view;
        bool have_view = false;
        while (true) {
            if (!rec_.next()) fail(read_status::truncated_record, "sheet \"" + ws.name + "\" ends without an EOF record");
            const std::uint16_t id = rec_.id();
            if (id == rec_eof) break;
            if (id != rec_string) {
                // A STRING record belongs to the formula just before it only.
                if (id != rec_shrfmla && id != rec_array && id != 0x0236) st.pending_string.reset();
            }
            if (id != rec_formula && id != rec_formula_biff4 && id != rec_shrfmla) st.last_formula.reset();
            switch (id) {
            case rec_bof: read_embedded_chart(st); break;
            case rec_number: {
                const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
                const double v = rec_.f64();
                check_record();
                if (!in_sheet(c)) break;
                cell& x = put(ws, st, r, c, xf);
                x.type = value_type::number;
                x.number = v;
                break;
            }
            case rec_rk: {
                const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
                const std::uint32_t rk = rec_.u32();
                check_record();
                if (!in_sheet(c)) break;
                cell& x = put(ws, st, r, c, xf);
                x.type = value_type::number;
                x.number = detail::decode_rk(rk);
                break;
            }
            case rec_mulrk: {
                const std::uint16_t r = rec_.u16();
                std::uint32_t c = rec_.u16();
                if (rec_.remaining() < 2 || (rec_.remaining() - 2) % 6 != 0) bad_record("has a broken list of values");
                const std::size_t count = (rec_.remaining() - 2) / 6;
                for (std::size_t i = 0; i < count; ++i, ++c) {
                    const std::uint16_t xf = rec_.u16();
                    const std::uint32_t rk = rec_.u32();
                    if (!in_sheet(c)) continue;
                    cell& x = put(ws, st, r, c, xf);
                    x.type = value_type::number;
                    x.number = detail::decode_rk(rk);
                }
                rec_.skip(2);
                check_record();
                break;
            }
            case rec_blank: {
                const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
                check_record();
                if (in_sheet(c)) put(ws, st, r, c, xf);
                break;
            }
            case rec_mulblank: {
                const std::uint16_t r = rec_.u16();
                std::uint32_t c = rec_.u16();
                if (rec_.remaining() < 2 || (rec_.remaining() - 2) % 2 != 0) bad_record("has a broken list of formats");
                const std::size_t count = (rec_.remaining() - 2) / 2;
                for (std::size_t i = 0; i < count; ++i, ++c) {
                    const std::uint16_t xf = rec_.u16();
                    if (in_sheet(c)) put(ws, st, r, c, xf);
                }
                rec_.skip(2);
                check_record();
                break;
            }
            case rec_labelsst: {
                const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
                const std::uint32_t index = rec_.u32();
                check_record();
                if (index >= sst_map_.size())
                    bad_record("refers to shared string " + std::to_string(index) + " of " +
                               std::to_string(sst_map_.size()));
                if (!in_sheet(c)) break;
                cell& x = put(ws, st, r, c, xf);
                x.type = value_type::text;
                x.text = sst_map_[index];
                break;
            }
            case rec_label:
            case rec_rstring: {
                const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
                std::string text = rec_.string16();
                check_record();
                if (!in_sheet(c)) break;
                cell& x = put(ws, st, r, c, xf);
                x.type = value_type::text;
                x.text = book_.strings.add(std::string_view(text));
                break;
            }
            case rec_boolerr: {
                const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
                const std::uint8_t v = rec_.u8(), is_error = rec_.u8();
                check_record();
                if (!in_sheet(c)) break;
                cell& x = put(ws, st, r, c, xf);
                if (is_error) {
                    x.type = value_type::error;
                    x.error = to_error(v);
                } else {
                    x.type = value_type::boolean;
                    x.number = v != 0 ? 1 : 0;
                }
                break;
            }
            case rec_formula:
            case rec_formula_biff4: read_formula(ws, st); break;
            case rec_string: {
                std::string text = rec_.string16();
                check_record();
                if (st.pending_string) {
                    if (cell* x = ws.find_cell(st.pending_string->row, st.pending_string->column)) {
                        x->type = value_type::text;
                        x->text = book_.strings.add(std::string_view(text));
                    }
                    st.pending_string.reset();
                }
                break;
            }
            case rec_shrfmla:
            case rec_array: read_shared(id, st); break;
            case rec_row: read_row(ws, st); break;
            case rec_colinfo: read_colinfo(ws); break;
            case rec_defcolwidth:
                ws.base_column_width = rec_.u16();
                check_record();
                break;
            case rec_standardwidth:
                ws.default_column_width = rec_.u16() / 256.0;
                check_record();
                break;
            case rec_defaultrowheight: {
                const std::uint16_t flags = rec_.u16();
                const std::uint16_t height = rec_.u16();
                check_record();
                ws.custom_default_row_height = (flags & 0x0001) != 0;
                ws.default_rows_hidden = (flags & 0x0002) != 0;
                if (height > 0 && height < 0x8000) ws.default_row_height = height / 20.0;
                break;
            }
            case rec_mergedcells: {
                const std::size_t count = rec_.u16();
                if (count * 8 > rec_.remaining()) bad_record("lists more merged ranges than it holds");
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint16_t r1 = rec_.u16(), r2 = rec_.u16(), c1 = rec_.u16(), c2 = rec_.u16();
                    if (r1 > r2 || c1 > c2 || !in_sheet(c2)) continue;
                    range_ref m{{r1 + 1, c1 + 1}, {r2 + 1, c2 + 1}};
                    if (m.first == m.last) continue;
                    ws.merges.push_back(m);
                }
                check_record();
                break;
            }
            case rec_hlink: read_hyperlink(ws); break;
            case rec_msodrawing: read_msodrawing(rec_, st.drawing); break;
            case rec_obj: read_obj(rec_, st.drawing); break;
            case rec_txo: read_txo(rec_, st.drawing); break;
            case rec_note: read_note(rec_, st.drawing); break;
            case rec_condfmt: st.rules->read_condfmt(rec_); break;
            case rec_cf: st.rules->read_cf(rec_); break;
            case rec_condfmt12: st.rules->read_condfmt12(rec_); break;
            case rec_cf12: st.rules->read_cf12(rec_); break;
            case rec_cfex: st.rules->read_cfex(rec_); break;
            case rec_dv: st.rules->read_dv(rec_); break;
            case rec_hlinktooltip: {
                rec_.skip(4);
                const std::uint16_t r1 = rec_.u16(), r2 = rec_.u16(), c1 = rec_.u16(), c2 = rec_.u16();
                std::string tip = rec_.utf16(rec_.remaining() / 2);
                check_record();
                // The tip follows its link; a few links back is as far as it is looked for.
                const range_ref ref{{r1 + 1, c1 + 1}, {r2 + 1, c2 + 1}};
                std::size_t looked = 0;
                for (auto it = ws.hyperlinks.rbegin(); it != ws.hyperlinks.rend() && looked < 8; ++it, ++looked)
                    if (it->ref == ref) {
                        it->tooltip = std::move(tip);
                        break;
                    }
                break;
            }
            case rec_window2:
                if (!have_view) {
                    st.frozen = read_window2(view);
                    have_view = true;
                }
                break;
            case rec_scl: {
                const std::uint16_t num = rec_.u16(), den = rec_.u16();
                check_record();
                if (den != 0 && num != 0) view.zoom_scale = std::clamp<std::int32_t>(num * 100 / den, 10, 400);
                break;
            }
            case rec_pane: {
                const std::uint16_t x = rec_.u16(), y = rec_.u16(), top = rec_.u16(), left = rec_.u16();
                const std::uint8_t active = rec_.u8();
                check_record();
                pane p;
                p.x_split = x;
                p.y_split = y;
                p.top_left_cell = cell_ref{top + 1, left + 1};
                p.active = to_pane(active);
                st.split = p;
                break;
            }
            case rec_selection: {
                selection s;
                s.pane = to_pane(rec_.u8());
                const std::uint16_t r = rec_.u16(), c = rec_.u16();
                rec_.skip(2);
                const std::size_t count = rec_.u16();
                if (count * 6 > rec_.remaining()) bad_record("lists more selected ranges than it holds");
                std::string sqref;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint16_t r1 = rec_.u16(), r2 = rec_.u16();
                    const std::uint8_t c1 = rec_.u8(), c2 = rec_.u8();
                    if (r1 > r2 || c1 > c2) continue;
                    if (!sqref.empty()) sqref += ' ';
                    sqref += format_range_ref({{r1 + 1, c1 + 1}, {r2 + 1, c2 + 1}});
                }
                check_record();
                s.active_cell = cell_ref{r + 1, c + 1};
                if (sqref != format_cell_ref(*s.active_cell)) s.sqref = std::move(sqref);
                st.selections.push_back(std::move(s));
                break;
            }
            default: st.settings.read(rec_); break;
            }
        }
        resolve_formula_references(ws, st);
        if (st.split && st.frozen) {
            st.split->state = pane_state::frozen;
        }
        if (st.split && (st.split->x_split > 0 || st.split->y_split > 0)) view.split = st.split;
        view.selections = std::move(st.selections);
        ws.views.push_back(std::move(view));
        normalise_columns(ws);
        st.rules->finish(ws, dxfs_);
        // Finished once the names are known: the autofilter's range is one of them.
        settings_.emplace_back(book_.sheets.size(), std::move(st.settings));
        if (!st.drawing.empty()) {
            const auto shapes = walk_shapes(st.drawing);
            const font_lookup fonts = [this](std::uint16_t i) { return xls_font(i); };
            add_comments(book_, ws, book_.sheets.size() + 1, st.drawing, shapes, fonts, next_shape_block_);
            if (!picture_store_) picture_store_ = read_picture_store(drawing_group_);
            drawing_frames frames;
            add_charts(book_, ws, st.drawing, shapes, st.charts, frames);
            add_shapes(book_, ws, st.drawing, shapes,
                       {fonts, [this](std::uint16_t icv) { return palette_color(icv); }, {*picture_store_, media_parts_}},
                       frames);
            add_drawing_part(book_, ws, book_.sheets.size() + 1, frames);
        }
        return true;
    }

    // A chart sheet; false when its chart is of no kind this reader writes.
    bool read_chart_sheet(worksheet& ws) {
        chart_data chart;
        const chart_formula formula = [this](std::span<const std::byte> tokens) {
            return decompile_counted(tokens, {}, {0, 0}).text;
        };
        if (!read_chart(rec_, formula, chart)) fail(read_status::truncated_record, "sheet \"" + ws.name + "\" ends without an EOF record");
        return add_chart_sheet(book_, ws, book_.sheets.size() + 1, chart);
    }

    // The chart substream after a chart object's OBJ record.
    void read_embedded_chart(sheet_state_data& st) {
        const std::uint16_t version = rec_.u16();
        const std::uint16_t type = rec_.u16();
        if (!rec_.ok() || version != biff8_version || type != bof_chart || st.drawing.objects.empty()) {
            skip_substream();
            return;
        }
        embedded_chart c;
        c.object = st.drawing.objects.size() - 1;
        const chart_formula formula = [this](std::span<const std::byte> tokens) {
            return decompile_counted(tokens, {}, {0, 0}).text;
        };
        if (!read_chart(rec_, formula, c.chart)) fail(read_status::truncated_record, "a substream ends without its EOF record");
        st.charts.push_back(std::move(c));
    }

    void skip_substream() {
        // Substreams nest (a chart inside a sheet); skip to the EOF that closes this one.
        int depth = 1;
        while (depth > 0) {
            if (!rec_.next()) fail(read_status::truncated_record, "a substream ends without its EOF record");
            if (rec_.id() == rec_bof) ++depth;
            if (rec_.id() == rec_eof) --depth;
        }
    }

    // Returns whether the panes are frozen.
    bool read_window2(sheet_view& v) {
        const std::uint16_t flags = rec_.u16();
        const std::uint16_t top = rec_.u16(), left = rec_.u16();
        // BIFF5 stores the grid colour as an RGB value, which is not kept.
        const std::uint16_t grid_color = rec_.remaining() >= 2 && !rec_.eight_bit() ? rec_.u16() : 64;
        check_record();
        v.show_formulas = (flags & 0x0001) != 0;
        v.show_grid_lines = (flags & 0x0002) != 0;
        v.show_row_col_headers = (flags & 0x0004) != 0;
        v.show_zeros = (flags & 0x0010) != 0;
        v.default_grid_color = (flags & 0x0020) != 0;
        v.right_to_left = (flags & 0x0040) != 0;
        v.show_outline_symbols = (flags & 0x0080) != 0;
        v.view = (flags & 0x0800) != 0 ? view_kind::page_break_preview : view_kind::normal;
        if (!v.default_grid_color && grid_color < 64) v.color_id = grid_color;
        if (top != 0 || left != 0) v.top_left_cell = cell_ref{top + 1, left + 1};
        return (flags & 0x0008) != 0;
    }

    void read_row(worksheet& ws, sheet_state_data& st) {
        const std::uint16_t r = rec_.u16();
        const std::uint16_t first_col = rec_.u16(), end_col = rec_.u16();
        const std::uint16_t height = rec_.u16();
        rec_.skip(4);
        const std::uint32_t flags = rec_.u32();
        check_record();
        if (st.row_widths.empty()) st.row_widths.assign(0x10000, 0);
        st.row_widths[r] = end_col > first_col ? static_cast<std::uint16_t>(std::min(end_col - first_col, 256)) : 0;
        row_properties p;
        p.outline_level = flags & 0x07;
        p.collapsed = (flags & 0x10) != 0;
        p.hidden = (flags & 0x20) != 0;
        p.custom_height = (flags & 0x40) != 0;
        if (p.custom_height) p.height = (height & 0x7FFF) / 20.0;
        if (flags & 0x80) {
            p.custom_format = true;
            p.style = xf_style(static_cast<std::uint16_t>((flags >> 16) & 0x0FFF));
        }
        p.thick_top = (flags & 0x10000000) != 0;
        p.thick_bottom = (flags & 0x20000000) != 0;
        // A row with default properties gets an entry only when cells come for it.
        if (!p.is_default()) {
            row_at(ws, r + 1).props = p;
        } else if (!ws.rows.empty() && ws.rows.rbegin()->first >= r + 1) {
            if (auto it = ws.rows.find(r + 1); it != ws.rows.end()) it->second.props = p;
        }
    }

    void read_colinfo(worksheet& ws) {
        const std::uint16_t first = rec_.u16(), last = rec_.u16(), width = rec_.u16(), xf = rec_.u16();
        const std::uint16_t flags = rec_.u16();
        check_record();
        if (first > last || first >= max_columns) return;
        column_range c;
        c.first = first + 1;
        c.last = std::min<std::int32_t>(last + 1, max_columns);
        c.width = width / 256.0;
        c.custom_width = width > 0;
        c.hidden = (flags & 0x0001) != 0;
        c.best_fit = (flags & 0x0004) != 0;
        c.outline_level = (flags >> 8) & 0x07;
        c.collapsed = (flags & 0x1000) != 0;
        c.style = xf_style(xf);
        ws.columns.push_back(c);
    }

    static void normalise_columns(worksheet& ws) {
        // The model wants sorted runs that do not overlap; the file normally gives
        // them so, and a later run that overlaps an earlier one is dropped.
        std::stable_sort(ws.columns.begin(), ws.columns.end(),
                         [](const column_range& a, const column_range& b) { return a.first < b.first; });
        std::vector<column_range> out;
        for (const column_range& c : ws.columns) {
            if (!out.empty() && c.first <= out.back().last) continue;
            out.push_back(c);
        }
        ws.columns = std::move(out);
    }

    void read_formula(worksheet& ws, sheet_state_data& st) {
        const std::uint16_t r = rec_.u16(), c = rec_.u16(), xf = rec_.u16();
        const auto value = rec_.bytes(8);
        const std::uint16_t flags = rec_.u16();
        rec_.skip(4);
        const std::size_t size = rec_.u16();
        check_record();
        if (size > rec_.remaining()) bad_record("declares a formula longer than the record");
        const auto tokens = rec_.bytes(size);
        const auto extra = rec_.bytes(rec_.remaining());
        if (!in_sheet(c)) return;
        st.last_formula = cell_ref{r + 1, c + 1};
        cell& x = put(ws, st, r, c, xf);
        if (detail::le16(value.data() + 6) == 0xFFFF) {
            const std::uint8_t kind = std::to_integer<std::uint8_t>(value[0]);
            const std::uint8_t v = std::to_integer<std::uint8_t>(value[2]);
            switch (kind) {
            case 0: st.pending_string = cell_ref{r + 1, c + 1}; break;
            case 1:
                x.type = value_type::boolean;
                x.number = v != 0 ? 1 : 0;
                break;
            case 2:
                x.type = value_type::error;
                x.error = to_error(v);
                break;
            case 3:
                x.type = value_type::text;
                x.text = book_.strings.add(std::string_view{});
                break;
            default: break;
            }
        } else {
            x.type = value_type::number;
            x.number = detail::le_double(value.data());
        }
        if (size == 5 && std::to_integer<std::uint8_t>(tokens[0]) == 0x01) {
            const std::uint16_t ar = detail::le16(tokens.data() + 1), ac = detail::le16(tokens.data() + 3);
            st.references.push_back({r + 1, c + 1, ar + 1, ac + 1});
            return;
        }
        auto result = decompile_counted(tokens, extra, {r, c});
        if (!result.text) return;  // the cached value stays as a constant
        cell_formula f;
        f.text = std::move(*result.text);
        f.always_calculate = (flags & 0x0001) != 0;
        x.formula = ws.add_formula(std::move(f));
    }

    void read_shared(std::uint16_t id, sheet_state_data& st) {
        const std::uint16_t r1 = rec_.u16(), r2 = rec_.u16();
        const std::uint8_t c1 = rec_.u8(), c2 = rec_.u8();
        rec_.skip(id == rec_shrfmla ? 2 : 6);
        const std::size_t size = rec_.u16();
        check_record();
        if (size > rec_.remaining()) bad_record("declares a formula longer than the record");
        const auto tokens = rec_.bytes(size);
        const auto extra = rec_.bytes(rec_.remaining());
        if (r1 > r2 || c1 > c2) return;
        shared_formula f;
        f.range = {{r1 + 1, c1 + 1}, {r2 + 1, c2 + 1}};
        f.tokens.assign(tokens.begin(), tokens.end());
        f.extra.assign(extra.begin(), extra.end());
        if (id == rec_array) {
            st.arrays[{r1 + 1, c1 + 1}] = std::move(f);
            return;
        }
        // The cells of a shared formula name it by the cell whose FORMULA record it
        // follows. That is the first cell of its range in most files, but not in all:
        // the range of this record is often wrong, so the cell before it decides.
        const cell_ref host = st.last_formula.value_or(f.range.first);
        st.shared[{host.row, host.column}] = std::move(f);
    }

    void resolve_formula_references(worksheet& ws, sheet_state_data& st) {
        for (const formula_reference& ref : st.references) {
            cell* x = ws.find_cell(ref.row, ref.column);
            if (!x) continue;
            const std::pair<std::int32_t, std::int32_t> key{ref.anchor_row, ref.anchor_column};
            const cell_ref here{ref.row, ref.column};
            if (auto it = st.shared.find(key); it != st.shared.end()) {
                auto result = decompile_counted(it->second.tokens, it->second.extra,
                                        {static_cast<std::uint32_t>(ref.row - 1), static_cast<std::uint32_t>(ref.column - 1)});
                if (result.text) {
                    cell_formula f;
                    f.text = std::move(*result.text);
                    x->formula = ws.add_formula(std::move(f));
                }
            } else if (auto at = st.arrays.find(key); at != st.arrays.end()) {
                // The array formula is entered at its first cell; the others hold its results.
                if (here != at->second.range.first) continue;
                auto result = decompile_counted(at->second.tokens, at->second.extra,
                                        {static_cast<std::uint32_t>(ref.row - 1), static_cast<std::uint32_t>(ref.column - 1)});
                if (result.text) {
                    cell_formula f;
                    f.text = std::move(*result.text);
                    f.array = at->second.range;
                    x->formula = ws.add_formula(std::move(f));
                }
            }
        }
    }

    // A length-prefixed UTF-16 string of a hyperlink (the length counts characters,
    // the final zero included).
    std::string hyperlink_string() {
        const std::size_t count = rec_.u32();
        return rec_.utf16(count);
    }

    void read_hyperlink(worksheet& ws) {
        static constexpr std::array<std::uint8_t, 16> url_moniker = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                                                     0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
        static constexpr std::array<std::uint8_t, 16> file_moniker = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
        hyperlink h;
        const std::uint16_t r1 = rec_.u16(), r2 = rec_.u16(), c1 = rec_.u16(), c2 = rec_.u16();
        rec_.skip(16 + 4);
        const std::uint32_t flags = rec_.u32();
        if (flags & 0x10) h.display = hyperlink_string();
        if (flags & 0x80) hyperlink_string();  // target frame
        if (flags & 0x01) {
            if (flags & 0x100) {
                h.target = hyperlink_string();
            } else {
                const auto clsid = rec_.bytes(16);
                auto is = [&](const std::array<std::uint8_t, 16>& id) {
                    if (clsid.size() != 16) return false;
                    for (std::size_t i = 0; i < 16; ++i)
                        if (std::to_integer<std::uint8_t>(clsid[i]) != id[i]) return false;
                    return true;
                };
                if (is(url_moniker)) {
                    const std::size_t bytes = rec_.u32();
                    h.target = rec_.utf16(bytes / 2);
                } else if (is(file_moniker)) {
                    const std::uint16_t up = rec_.u16();
                    const std::size_t ansi_length = rec_.u32();
                    const auto ansi = rec_.bytes(ansi_length);
                    rec_.skip(2 + 2 + 20);
                    const std::size_t unicode_size = rec_.u32();
                    std::string path;
                    if (unicode_size > 0) {
                        const std::size_t unicode_bytes = rec_.u32();
                        rec_.skip(2);
                        path = rec_.utf16(unicode_bytes / 2);
                    } else {
                        for (std::byte b : ansi) {
                            if (b == std::byte{0}) break;
                            detail::append_utf8(path, std::to_integer<unsigned char>(b));
                        }
                    }
                    std::string prefix;
                    for (std::uint16_t i = 0; i < std::min<std::uint16_t>(up, 64); ++i) prefix += "../";
                    h.target = prefix + path;
                } else {
                    check_record();
                    return;  // another kind of moniker: the link is not carried
                }
            }
        }
        if (flags & 0x08) h.location = hyperlink_string();
        check_record();
        if (r1 > r2 || c1 > c2 || !in_sheet(c2)) return;
        if (h.target.empty() && h.location.empty()) return;
        h.ref = {{r1 + 1, c1 + 1}, {r2 + 1, c2 + 1}};
        ws.hyperlinks.push_back(std::move(h));
    }

    // Shared formulas are decompiled once per cell that uses them. A real workbook
    // runs to a few tens of megabytes of formula tokens that way; a file that would
    // make the reader go through more is refused rather than read for minutes.
    static constexpr std::size_t max_decompiled_bytes = std::size_t{256} << 20;

    decompiled_formula decompile_counted(std::span<const std::byte> tokens, std::span<const std::byte> extra,
                                         cell_position base) {
        decompiled_bytes_ += tokens.size() + 1;
        if (decompiled_bytes_ > max_decompiled_bytes)
            fail(read_status::corrupt_record, "its formulas expand to more than " +
                                                  std::to_string(max_decompiled_bytes >> 20) + " MiB of tokens");
        return decompile(tokens, extra, context_, base);
    }

    // The id of a number format code among the workbook's, or a new one: formats by
    // condition carry codes of their own.
    std::int32_t number_format_id(const std::string& code) {
        for (const number_format& f : book_.style_table.number_formats)
            if (f.code == code) return f.id;
        std::int32_t id = 164;
        for (const number_format& f : book_.style_table.number_formats) id = std::max(id, f.id + 1);
        book_.style_table.number_formats.push_back({id, code});
        return id;
    }

    void finish_settings() {
        const auto palette = [this](std::uint16_t icv) { return palette_color(icv); };
        for (const auto& [index, settings] : settings_) {
            std::optional<range_ref> filter_range;
            for (const defined_name& n : book_.names)
                if (n.name == "_xlnm._FilterDatabase" && n.local_sheet == static_cast<std::int32_t>(index)) {
                    const auto bang = n.formula.rfind('!');
                    filter_range = parse_range_ref(bang == std::string::npos ? n.formula : n.formula.substr(bang + 1));
                }
            settings.finish(book_.sheets[index], filter_range, palette);
        }
        if (std::string x = book_protection_.xml(); !x.empty())
            book_.extra_elements.push_back({"workbookProtection", xlsx::workbook_slot("workbookProtection"), std::move(x)});
    }

    // ---- defined names -------------------------------------------------------

    void build_names() {
        std::unordered_set<std::string> taken;  // scope and name of the names already added
        for (const name_record& n : names_) {
            if (n.macro || n.token_size == 0) continue;
            defined_name d;
            d.name = n.name;
            d.hidden = n.hidden;
            if (n.sheet != 0) {
                if (n.sheet > sheet_list_.size() || sheet_list_[n.sheet - 1].model_index < 0) continue;
                d.local_sheet = sheet_list_[n.sheet - 1].model_index;
            }
            const std::span<const std::byte> all(n.formula);
            auto result = decompile_counted(all.first(n.token_size), all.subspan(n.token_size), {0, 0});
            if (!result.text) continue;
            d.formula = std::move(*result.text);
            // Print titles are a union of rows and columns, which the file writes in
            // parentheses; the name holds the list itself.
            if (d.name == print_titles_name || d.name == print_area_name) d.formula = without_outer_parentheses(d.formula);
            if (!taken.insert(std::to_string(d.local_sheet) + "!" + d.name).second) continue;
            book_.names.push_back(std::move(d));
        }
    }

    record_reader rec_;
    std::size_t stream_size_;
    std::uint16_t version_ = biff8_version;
    workbook book_;
    formula_context context_;
    std::vector<sheet_entry> sheet_list_;
    std::uint16_t active_tab_ = 0;
    std::uint16_t first_tab_ = 0;
    std::vector<font> fonts_;
    std::vector<std::uint16_t> font_colors_;
    std::vector<std::string> font_keys_;
    std::unordered_map<std::uint64_t, std::uint32_t> border_index_, fill_index_;
    std::vector<std::uint32_t> font_ids_;
    std::map<std::uint16_t, std::string> formats_;
    std::vector<xf_record> xfs_;
    std::vector<style_record> style_records_;
    std::vector<std::uint32_t> xf_map_;
    std::array<std::uint32_t, 56> palette_ = default_palette;
    bool custom_palette_ = false;
    std::vector<shared_string> sst_;
    std::vector<std::uint32_t> sst_map_;
    std::vector<name_record> names_;
    std::size_t decompiled_bytes_ = 0;
    std::vector<std::string> dxfs_;       // differential formats of the formats by condition
    std::vector<std::pair<std::size_t, sheet_settings>> settings_;  // by model sheet index
    workbook_protection book_protection_;
    bool decrypted_ = false;
    std::uint32_t next_shape_block_ = 1;
    std::vector<std::byte> drawing_group_;  // the MSODRAWINGGROUP records' data joined
    std::optional<std::vector<std::optional<stored_picture>>> picture_store_;  // read when a sheet needs it
    std::vector<std::string> media_parts_;  // the media part of each picture store entry  // shape ids of the drawings, 1024 to a block
};

bool starts_with_old_bof(std::span<const std::byte> bytes) {
    if (bytes.size() < 4) return false;
    const std::uint16_t id = detail::le16(bytes.data());
    return std::find(old_bof_ids.begin(), old_bof_ids.end(), id) != old_bof_ids.end();
}

// The offset of the FILEPASS record among the globals' records, if there is one.
std::optional<std::size_t> find_filepass(std::span<const std::byte> stream) {
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const std::uint16_t id = detail::le16(stream.data() + at);
        const std::size_t length = detail::le16(stream.data() + at + 2);
        if (id == rec_filepass) return at;
        if (id == rec_eof || length > stream.size() - at - 4) return std::nullopt;
        at += 4 + length;
    }
    return std::nullopt;
}

}  // namespace

workbook read_workbook(const std::string& path, std::span<const std::byte> bytes) {
    try {
        if (!is_compound_file(bytes)) {
            // The earliest formats are a bare record stream without a container.
            if (starts_with_old_bof(bytes)) fail(read_status::old_format, "");
            fail(read_status::not_compound_file, "");
        }
        const compound_file container(bytes);
        auto stream = container.read_stream("Workbook");
        std::uint16_t version = biff8_version;
        if (!stream) {
            stream = container.read_stream("Book");
            if (!stream) fail(read_status::no_workbook_stream, "");
            // A "Book" stream holds BIFF5 records; its BOF says which (BIFF8 ones, or
            // anything else, get the version error of the first BOF).
            if (stream->size() >= 6 && detail::le16(stream->data()) == rec_bof &&
                detail::le16(stream->data() + 4) == biff5_version)
                version = biff5_version;
            else
                fail(read_status::old_format, "");
        }
        if (version == biff5_version && find_filepass(*stream)) fail(read_status::encrypted, "");
        // A workbook encrypted with the password of structure protection opens as its
        // writer opens it; one with a password of its own is refused.
        bool decrypted = false;
        if (const auto filepass = find_filepass(*stream)) {
            if (decrypt_workbook_stream(*stream, *filepass, default_workbook_password()) != decrypt_result::decrypted)
                fail(read_status::encrypted, "");
            decrypted = true;
        }
        reader r(*stream, decrypted, version);
        workbook book = r.run();
        book.source_path = path;
        return book;
    } catch (const read_error& e) {
        throw read_error(e.status, path + ": " + e.Message);
    }
}

}  // namespace sheet::xls
