// XML text building and the cell-text escapes of the workbook format.
#include "spreadsheet/xlsx/xml_writer.h"

#include <charconv>
#include <cmath>

namespace sheet::xlsx {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_escape_unit(std::string& out, std::uint32_t unit) {
    out += "_x";
    out += hex_digits[(unit >> 12) & 0xF];
    out += hex_digits[(unit >> 8) & 0xF];
    out += hex_digits[(unit >> 4) & 0xF];
    out += hex_digits[unit & 0xF];
    out += '_';
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// True when text[i] starts "_xHHHH_"; the code unit goes to unit.
bool is_escape_at(std::string_view text, std::size_t i, std::uint32_t& unit) noexcept {
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return false;
    unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int v = hex_value(text[i + k]);
        if (v < 0) return false;
        unit = unit * 16 + std::uint32_t(v);
    }
    return true;
}

}  // namespace

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is invalid
// (bad lead byte, truncated, overlong, a surrogate or beyond U+10FFFF).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) noexcept {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t min;
    if (b0 < 0x80) { cp = b0; return 1; }
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    if (value == 0) value = 0;  // no "-0"
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_escaped(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* rep = nullptr;
        switch (c) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '\t':
        case '\n':
        case '\r': continue;
        default:
            if (static_cast<unsigned char>(c) < 0x20) rep = "";  // cannot be carried: dropped
            else continue;
        }
        out.append(text.data() + start, i - start);
        out += rep;
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
}

void append_escaped_attribute(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* rep = nullptr;
        switch (c) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        case '\t': rep = "&#9;"; break;
        case '\n': rep = "&#10;"; break;
        case '\r': rep = "&#13;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) rep = "";  // cannot be carried: dropped
            else continue;
        }
        out.append(text.data() + start, i - start);
        out += rep;
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
}

void append_cell_text(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x80) {
            std::uint32_t unit;
            switch (b) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '_':
                // A literal "_xHHHH_" would read back as an escape: escape its underscore.
                if (is_escape_at(text, i, unit)) append_escape_unit(out, '_');
                else out += '_';
                break;
            default: out += char(b);
            }
            ++i;
            continue;
        }
        if (b < 0x20) {
            // A carriage return is valid XML but a parser folds a literal one into the line
            // feed, so it goes as a character reference, which every reader keeps.
            if (b == '\t' || b == '\n') out += char(b);
            else if (b == '\r') out += "&#13;";
            else append_escape_unit(out, b);
            ++i;
            continue;
        }
        std::uint32_t cp;
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // not UTF-8: the replacement character
            ++i;
            continue;
        }
        if (cp == 0xFFFE || cp == 0xFFFF) append_escape_unit(out, cp);
        else out.append(text.data() + i, len);
        i += len;
    }
}

bool needs_space_preserve(std::string_view text) noexcept {
    if (text.empty()) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (blank(text.front()) || blank(text.back())) return true;
    return text.find_first_of("\t\n\r") != std::string_view::npos || text.find("  ") != std::string_view::npos;
}

std::string decode_cell_text(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t unit;
        if (text[i] == '_' && is_escape_at(text, i, unit)) {
            i += 7;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                std::uint32_t low;
                if (is_escape_at(text, i, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    i += 7;
                    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                } else {
                    out += "\xEF\xBF\xBD";
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "\xEF\xBF\xBD";
            } else {
                append_utf8(out, unit);
            }
            continue;
        }
        out += text[i++];
    }
    return out;
}

bool parse_number(std::string_view text, double& value) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

bool parse_int(std::string_view text, std::int64_t& value) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// ---------------------------------------------------------------------------
// xml_writer
// ---------------------------------------------------------------------------

void xml_writer::declaration() { str() += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }

void xml_writer::open(std::string_view name) {
    auto& s = str();
    s += '<';
    s += name;
}

void xml_writer::attribute(std::string_view name, std::string_view value) {
    auto& s = str();
    s += ' ';
    s += name;
    s += "=\"";
    append_escaped_attribute(s, value);
    s += '"';
}

void xml_writer::attribute(std::string_view name, std::int64_t value) {
    auto& s = str();
    s += ' ';
    s += name;
    s += "=\"";
    append_int(s, value);
    s += '"';
}

void xml_writer::attribute_number(std::string_view name, double value) {
    auto& s = str();
    s += ' ';
    s += name;
    s += "=\"";
    append_number(s, value);
    s += '"';
}

void xml_writer::body() { str() += '>'; }
void xml_writer::close_empty() { str() += "/>"; }

void xml_writer::close(std::string_view name) {
    auto& s = str();
    s += "</";
    s += name;
    s += '>';
}

void xml_writer::text_element(std::string_view name, std::string_view t) {
    open(name);
    body();
    append_escaped(str(), t);
    close(name);
}

void xml_writer::text(std::string_view t) { append_escaped(str(), t); }
void xml_writer::raw(std::string_view xml) { str() += xml; }

}  // namespace sheet::xlsx
