// Building XML text for package parts, and the escapes that cell text needs.
//
// Parts are assembled into one std::string: elements, attributes and text are
// appended with the escapes XML needs, numbers with std::to_chars so that the
// process locale never changes a decimal point.
//
// Cell text may hold any character, but XML 1.0 cannot carry most control
// characters: they are written as "_xHHHH_" (the UTF-16 code unit in hex), and a
// literal "_x" that would read as such an escape has its underscore written as
// "_x005F_". A reader would fold a literal carriage return into the line feed after
// it, so a carriage return goes as the character reference "&#13;". Bytes that are
// not valid UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sheet::xlsx {

// Appends a number in its shortest form that reads back to the same double.
void append_number(std::string& out, double value);
// Appends a decimal integer.
void append_int(std::string& out, std::int64_t value);
// Appends text escaped for element content (&, <, >); the control characters that XML
// cannot carry (all below U+0020 but tab, line feed and carriage return) are dropped.
void append_escaped(std::string& out, std::string_view text);
// Appends text escaped for a double-quoted attribute value (also ", tab, CR, LF); the
// other control characters are dropped.
void append_escaped_attribute(std::string& out, std::string_view text);
// Appends cell text escaped for element content, with "_xHHHH_" for the characters
// XML cannot carry (control characters, U+FFFE, U+FFFF) and "&#13;" for CR.
void append_cell_text(std::string& out, std::string_view text);
// True when cell text needs xml:space="preserve" (leading or trailing blanks, tabs, line breaks).
bool needs_space_preserve(std::string_view text) noexcept;
// Appends a code point encoded as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);
// Cell text as read from a part: "_xHHHH_" escapes turned back into characters.
std::string decode_cell_text(std::string_view text);

// Parses a number as written in a part (locale-independent); false when the text is not one.
bool parse_number(std::string_view text, double& value) noexcept;
// Parses a decimal integer; false when the text is not one.
bool parse_int(std::string_view text, std::int64_t& value) noexcept;

// A small builder for the element structure of a part.
class xml_writer {
public:
    xml_writer() { out_.reserve(4096); }
    explicit xml_writer(std::string& target) : external_(&target) {}

    // <?xml version="1.0" encoding="UTF-8" standalone="yes"?> and a line break.
    void declaration();
    // "<name": attributes may follow until the start tag is closed.
    void open(std::string_view name);
    void attribute(std::string_view name, std::string_view value);
    void attribute(std::string_view name, const char* value) { attribute(name, std::string_view(value)); }
    void attribute(std::string_view name, const std::string& value) { attribute(name, std::string_view(value)); }
    void attribute(std::string_view name, std::int64_t value);
    void attribute(std::string_view name, int value) { attribute(name, std::int64_t(value)); }
    void attribute(std::string_view name, unsigned value) { attribute(name, std::int64_t(value)); }
    void attribute_number(std::string_view name, double value);
    void attribute_bool(std::string_view name, bool value) { attribute(name, value ? "1" : "0"); }
    // Closes a start tag with ">" (body follows).
    void body();
    // Closes a start tag with "/>".
    void close_empty();
    // "</name>".
    void close(std::string_view name);
    // An element with only text: <name>text</name>.
    void text_element(std::string_view name, std::string_view text);
    // Escaped text inside the current element.
    void text(std::string_view text);
    // XML that is already serialised.
    void raw(std::string_view xml);

    std::string& str() { return external_ ? *external_ : out_; }

private:
    std::string out_;
    std::string* external_ = nullptr;
};

}  // namespace sheet::xlsx
