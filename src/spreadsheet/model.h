// The workbook model of the embedded spreadsheet host.
//
// Plain data that the file readers fill and the writer serialises; the engine
// (engine.h) changes it as a spreadsheet program would. It knows nothing of
// automation. Rows and columns are counted from 1, always row first. Every style
// reference is an index into the workbook's style table; index 0 of each list is
// the default (a workbook always has at least one font, two fills, one border and
// one cell format, as the file format requires).
//
// Parts of a workbook file that the model does not understand are kept as they
// were read: whole package parts in workbook::parts, and worksheet elements in
// worksheet::extra_elements, so that the writer can put them back unchanged.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"

namespace sheet {

// Every failure of the spreadsheet engine: unreadable files, bad arguments.
class error : public Exception {
public:
    using Exception::Exception;
};

// The largest row and column numbers a sheet may use.
inline constexpr std::int32_t max_rows = 1048576;
inline constexpr std::int32_t max_columns = 16384;

// ---------------------------------------------------------------------------
// Cell positions
// ---------------------------------------------------------------------------

// One cell position.
struct cell_ref {
    std::int32_t row = 0;     // 1-based row number
    std::int32_t column = 0;  // 1-based column number
    friend bool operator==(const cell_ref&, const cell_ref&) = default;
};

// A rectangle of cells, corners inclusive (first <= last in both directions).
struct range_ref {
    cell_ref first;  // top-left cell
    cell_ref last;   // bottom-right cell
    friend bool operator==(const range_ref&, const range_ref&) = default;
    bool contains(cell_ref c) const noexcept {
        return c.row >= first.row && c.row <= last.row && c.column >= first.column && c.column <= last.column;
    }
    std::int32_t row_count() const noexcept { return last.row - first.row + 1; }
    std::int32_t column_count() const noexcept { return last.column - first.column + 1; }
};

// "A" for 1, "Z" for 26, "AA" for 27, up to "XFD".
std::string column_name(std::int32_t column);
// "B5" for row 5, column 2.
std::string format_cell_ref(cell_ref c);
// "B5:E7", or "B5" for a single cell.
std::string format_range_ref(const range_ref& r);
// Reads "B5" or "$B$5" (the dollars are ignored); nullopt when it is not a cell reference
// inside the sheet's limits.
std::optional<cell_ref> parse_cell_ref(std::string_view text) noexcept;
// Reads "B5:E7", "E7:B5" (normalised) or a single cell "B5"; nullopt when malformed.
std::optional<range_ref> parse_range_ref(std::string_view text) noexcept;
// Reads a space-separated list of ranges ("A1:B2 D4"); malformed items are skipped.
std::vector<range_ref> parse_sqref(std::string_view text);

// ---------------------------------------------------------------------------
// Styles
// ---------------------------------------------------------------------------

// A colour: none, automatic, an ARGB value, a theme colour with tint, or an entry of
// the indexed palette.
struct color {
    enum class kind : std::uint8_t { none, automatic, rgb, theme, indexed };
    kind type = kind::none;   // which of the forms below is meant
    std::uint32_t argb = 0;   // 0xAARRGGBB when type is rgb
    std::int32_t theme = 0;   // theme colour index when type is theme
    std::int32_t indexed = 0; // palette index when type is indexed (64 is the system foreground)
    double tint = 0;          // -1 (darker) to 1 (lighter); applies to every form
    friend bool operator==(const color&, const color&) = default;
    bool is_set() const noexcept { return type != kind::none; }
    static color from_argb(std::uint32_t v) { color c; c.type = kind::rgb; c.argb = v; return c; }
    static color from_theme(std::int32_t t, double tint = 0) { color c; c.type = kind::theme; c.theme = t; c.tint = tint; return c; }
    static color from_index(std::int32_t i) { color c; c.type = kind::indexed; c.indexed = i; return c; }
};

enum class underline_style : std::uint8_t { none, single, double_, single_accounting, double_accounting };
enum class vertical_text_alignment : std::uint8_t { baseline, superscript, subscript };

// A font of the style table, or the properties of one rich-text run.
struct font {
    std::string name = "Calibri";       // typeface name
    double size = 11;                   // size in points
    bool bold = false;                  // bold weight
    bool italic = false;                // italic
    underline_style underline = underline_style::none;  // underline kind
    bool strike = false;                // strike-through
    bool outline = false;               // outline (Macintosh)
    bool shadow = false;                // shadow (Macintosh)
    bool condense = false;              // condensed spacing (Macintosh)
    bool extend = false;                // extended spacing
    vertical_text_alignment vertical = vertical_text_alignment::baseline;  // super/subscript
    color colour;                       // text colour; none means automatic
    std::int32_t family = 0;            // font family class (0 not given, 1 roman, 2 swiss, ...)
    std::int32_t charset = -1;          // character set, -1 not given
    std::string scheme;                 // "minor", "major" or empty: a theme font
    friend bool operator==(const font&, const font&) = default;
};

enum class pattern_type : std::uint8_t {
    none, solid, medium_gray, dark_gray, light_gray, dark_horizontal, dark_vertical, dark_down, dark_up,
    dark_grid, dark_trellis, light_horizontal, light_vertical, light_down, light_up, light_grid,
    light_trellis, gray125, gray0625
};

// A cell fill: a pattern with foreground and background colours, or a gradient.
struct fill {
    pattern_type pattern = pattern_type::none;  // pattern; solid uses the foreground colour
    color foreground;                           // pattern colour (fgColor)
    color background;                           // colour behind the pattern (bgColor)
    std::string gradient_xml;                   // a <gradientFill> element as read, when this is a gradient
    friend bool operator==(const fill&, const fill&) = default;
};

enum class border_style : std::uint8_t {
    none, thin, medium, dashed, dotted, thick, double_, hair, medium_dashed, dash_dot, medium_dash_dot,
    dash_dot_dot, medium_dash_dot_dot, slant_dash_dot
};

// One side of a cell's border.
struct border_line {
    border_style style = border_style::none;  // line style; none draws nothing
    color colour;                             // line colour; none means automatic
    friend bool operator==(const border_line&, const border_line&) = default;
};

// The four sides and the diagonal of a cell's border.
struct border {
    border_line left, right, top, bottom;  // the four sides
    border_line diagonal;                  // the diagonal line
    bool diagonal_up = false;              // diagonal drawn bottom-left to top-right
    bool diagonal_down = false;            // diagonal drawn top-left to bottom-right
    bool outline = true;                   // the border applies to the outline of a merged range
    friend bool operator==(const border&, const border&) = default;
};

// A number format code with its identifier; identifiers below 164 are built in.
struct number_format {
    std::int32_t id = 0;  // identifier referred to by cell formats
    std::string code;     // format code ("0.00", "dd/mm/yyyy")
    friend bool operator==(const number_format&, const number_format&) = default;
};

enum class horizontal_alignment : std::uint8_t {
    general, left, center, right, fill, justify, center_continuous, distributed
};
enum class vertical_alignment : std::uint8_t { bottom, top, center, justify, distributed };

// Alignment of a cell format.
struct alignment {
    horizontal_alignment horizontal = horizontal_alignment::general;  // horizontal placement
    vertical_alignment vertical = vertical_alignment::bottom;         // vertical placement
    bool wrap_text = false;          // wrap long text onto several lines
    bool shrink_to_fit = false;      // shrink text to fit the cell
    bool justify_last_line = false;  // justify the last line of distributed text
    std::int32_t rotation = 0;       // 0-90 up, 91-180 down (90 + degrees), 255 vertical stacked
    std::int32_t indent = 0;         // indent level
    std::int32_t relative_indent = 0;// relative indent (cell styles only)
    std::int32_t reading_order = 0;  // 0 context, 1 left-to-right, 2 right-to-left
    friend bool operator==(const alignment&, const alignment&) = default;
    bool is_default() const noexcept { return *this == alignment{}; }
};

// Protection of a cell format (effective only when the sheet is protected).
struct protection {
    bool locked = true;   // the cell cannot be changed
    bool hidden = false;  // its formula is hidden
    friend bool operator==(const protection&, const protection&) = default;
};

// Which parts of a cell format override its parent cell style (the applyX flags).
enum apply_flags : std::uint8_t {
    apply_number_format = 1, apply_font = 2, apply_fill = 4, apply_border = 8,
    apply_alignment = 16, apply_protection = 32
};

// A cell format (xf): references into the style lists plus alignment and protection.
struct cell_format {
    std::int32_t number_format_id = 0;  // number_format::id (built-in or custom)
    std::uint32_t font_id = 0;          // index into styles::fonts
    std::uint32_t fill_id = 0;          // index into styles::fills
    std::uint32_t border_id = 0;        // index into styles::borders
    std::uint32_t style_id = 0;         // index into styles::style_formats (the parent cell style)
    std::uint8_t apply = 0;             // apply_flags given as on
    std::uint8_t apply_off = 0;         // apply_flags given as off (for a cell style: not part of it); apply wins
    alignment align;                    // alignment
    protection protect;                 // protection
    bool quote_prefix = false;          // text entered with a leading apostrophe
    bool pivot_button = false;          // shows a pivot table button
    friend bool operator==(const cell_format&, const cell_format&) = default;
};

// A named cell style ("Normal", "Heading 1"): a name over an entry of style_formats.
struct cell_style {
    std::string name;             // displayed name
    std::uint32_t format_id = 0;  // index into styles::style_formats
    std::int32_t builtin_id = -1; // built-in style number, -1 for a custom style
    bool hidden = false;          // hidden from the style gallery
    bool custom_builtin = false;  // a built-in style that the user changed
};

// The style table of a workbook.
struct styles {
    std::vector<number_format> number_formats;  // custom number formats (ids 164 and above, or overridden built-ins)
    std::vector<font> fonts;                    // fonts; [0] is the default font
    std::vector<fill> fills;                    // fills; [0] none and [1] gray125 are required
    std::vector<border> borders;                // borders; [0] is no border
    std::vector<cell_format> style_formats;     // formats of the named cell styles (cellStyleXfs)
    std::vector<cell_format> cell_formats;      // formats that cells refer to (cellXfs); [0] default
    std::vector<cell_style> cell_styles;        // named cell styles
    std::vector<std::uint32_t> indexed_colors;  // a custom indexed palette (ARGB), empty for the standard one
    std::string dxfs_xml;                       // differential formats (<dxfs>) as read; conditional formats refer to them
    std::string table_styles_xml;               // <tableStyles> as read
    std::string mru_colors_xml;                 // <mruColors> inner XML as read
    std::string ext_xml;                        // <extLst> as read

    // The code of a number format id: a custom one, else the built-in code; empty when unknown.
    std::string number_format_code(std::int32_t id) const;
    // True when the number format shows a date or time (built-in date ids or a code with date parts).
    bool is_date_format(std::int32_t id) const;
    // The index of an equal font/fill/border/cell format, appended when there is none.
    std::uint32_t add_font(const font& f);
    std::uint32_t add_fill(const fill& f);
    std::uint32_t add_border(const border& b);
    std::uint32_t add_cell_format(const cell_format& f);
    // The id of a number format with this code: a built-in or existing one, else a new custom id.
    std::int32_t add_number_format(std::string_view code);
    // A table with the defaults every workbook needs (one font, two fills, one border, one format).
    static styles make_default();
};

// The code of a built-in number format id, or empty when the id has no fixed code.
std::string_view builtin_number_format(std::int32_t id) noexcept;
// True when a number format code shows a date or time (d, m, y, h, s outside quotes and brackets).
bool is_date_format_code(std::string_view code) noexcept;

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// A stretch of rich text with its own font.
struct text_run {
    std::string text;          // the characters of the run (UTF-8)
    std::optional<font> props; // the run's font; nullopt uses the cell's font
};

// One string of the workbook's string table: plain text, or text in rich runs.
struct rich_string {
    std::string text;              // the whole text (UTF-8); the runs' texts joined when rich
    std::vector<text_run> runs;    // rich runs; empty for plain text
    std::string phonetic_xml;      // phonetic runs and properties (<rPh>, <phoneticPr>) as read
};

// The workbook's text pool. Cells refer to strings by index; equal plain texts share one entry.
// The characters of every string live in a few large blocks that never move once written, so
// a view of a text stays valid while strings are added (and when the table is moved); a string
// is 16 bytes besides its characters. The runs and phonetic properties of the few rich strings
// are kept aside. Plain texts are found again through an open-addressing index of string
// numbers, each beside its text's hash so that a probe reads a string only when the hash
// matches; the index doubles when it is half full.
class string_table {
public:
    // Index of a plain text, added when new.
    std::uint32_t add(std::string_view text);
    // The indexes of many plain texts, as add of each in turn gives them, into `indexes`
    // (as many as `texts`). Quicker than one add each for many new texts: the index slots of
    // the texts ahead are fetched from memory while the text in hand is looked up.
    void add_many(std::span<const std::string_view> texts, std::span<std::uint32_t> indexes);
    // Index of a new rich text entry (rich texts are not shared); a text without runs or
    // phonetic properties is plain and shared.
    std::uint32_t add(rich_string text);
    // Room for `more` plain texts, so that adding many does not rehash the index or move the
    // strings again and again. The room at least doubles when it grows, so that blocks
    // written one after another still cost one rehash per doubling.
    void reserve(std::size_t more);
    // Gives back room that a reserve made far beyond what the texts added since need, as when
    // it counted many repeated texts.
    void shrink_to_fit();

    std::size_t size() const noexcept { return entries_.size(); }
    // The whole text of a string (the runs' texts joined when rich), valid as long as the table.
    std::string_view text(std::uint32_t index) const noexcept
    {
        const entry& e = entries_[index];
        return {e.data, e.size & size_mask};
    }
    // True when the string has runs or phonetic properties.
    bool is_rich(std::uint32_t index) const noexcept { return (entries_[index].size & rich_flag) != 0; }
    // The rich runs of a string; empty for plain text.
    std::span<const text_run> runs(std::uint32_t index) const noexcept
    {
        if (!is_rich(index)) return {};
        return rich_[entries_[index].extra].runs;
    }
    // The phonetic runs and properties of a string as read; empty for plain text.
    std::string_view phonetic_xml(std::uint32_t index) const noexcept
    {
        if (!is_rich(index)) return {};
        return rich_[entries_[index].extra].phonetic_xml;
    }

    string_table() = default;
    string_table(const string_table& other);
    string_table& operator=(const string_table& other);
    // A moved-from table is empty.
    string_table(string_table&& other) noexcept { swap(other); }
    string_table& operator=(string_table&& other) noexcept
    {
        string_table taken(std::move(other));
        swap(taken);
        return *this;
    }
    void swap(string_table& other) noexcept;

private:
    static constexpr std::uint32_t rich_flag = 0x8000'0000u;
    static constexpr std::uint32_t size_mask = 0x7FFF'FFFFu;
    static constexpr std::uint32_t empty_slot = 0xFFFF'FFFFu;
    struct entry {
        const char* data;     // the characters, in one of the blocks
        std::uint32_t size;   // their number, with rich_flag set for a rich string
        std::uint32_t extra;  // a rich string's place in rich_
    };
    struct slot {
        std::uint32_t index;  // a plain text's string number, or empty_slot
        std::uint32_t hash;   // its text's hash
    };
    struct rich_part {
        std::vector<text_run> runs;
        std::string phonetic_xml;
    };

    const char* store(std::string_view text);
    std::uint32_t append_entry(std::string_view text, std::uint32_t size_bits, std::uint32_t extra);
    // add, with the text's hash given and room in the index for one more text.
    std::uint32_t add_hashed(std::string_view text, std::uint32_t hash);
    void rehash(std::size_t slots);

    std::vector<entry> entries_;                  // every string, in order of addition
    std::vector<slot> slots_;                     // the index of plain texts
    std::size_t plain_ = 0;                       // plain texts in the index
    std::vector<rich_part> rich_;                 // the rich strings' runs and phonetic properties
    std::vector<std::unique_ptr<char[]>> blocks_; // the characters
    char* free_ = nullptr;                        // the unused end of the last block
    std::size_t free_size_ = 0;
    std::size_t next_block_ = 0;                  // the size of the next block
};

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

enum class value_type : std::uint8_t { empty, number, text, boolean, error };

// Cell error values, with the codes of the legacy binary format.
enum class error_code : std::uint8_t {
    null = 0x00,          // #NULL!
    div0 = 0x07,          // #DIV/0!
    value = 0x0F,         // #VALUE!
    ref = 0x17,           // #REF!
    name = 0x1D,          // #NAME?
    num = 0x24,           // #NUM!
    na = 0x2A,            // #N/A
    getting_data = 0x2B,  // #GETTING_DATA
};
// "#DIV/0!" for div0, and so on.
std::string_view error_text(error_code e) noexcept;
// The error of a text such as "#N/A"; nullopt when the text is no error value.
std::optional<error_code> parse_error(std::string_view text) noexcept;

// The most cell formats a workbook can have: a cell keeps its format's index in 16 bits.
inline constexpr std::size_t max_cell_formats = 65536;
// A cell's formula index when it has none; also one more than the highest index a
// cell can hold (a cell keeps it in 26 bits).
inline constexpr std::uint32_t no_formula = (1u << 26) - 1;

// A formula of a worksheet. Shared formulas are expanded when read: every cell has its
// own formula text. (Not named "formula": that is the namespace of the reference tools.)
struct cell_formula {
    std::string text;                  // formula text without the leading "="
    std::optional<range_ref> array;    // the range of an array formula entered at this cell
    bool data_table = false;           // a what-if data table (text empty, attributes below)
    std::string data_table_attributes; // raw attributes of a data table formula (r1, r2, dt2D, ...)
    bool always_calculate = false;     // ca: recalculate on every calculation
};

// One cell, in 16 bytes: a large table holds millions. A formula cell keeps its cached
// result in type and number, text or error, which share their room (only the one the
// type names means anything). The few cells that refer to records of the workbook's
// metadata part have has_metadata set and their records in row::metadata.
struct cell {
    std::int32_t column : 16 = 0;              // 1-based column number
    std::uint32_t style : 16 = 0;              // index into styles::cell_formats
    std::uint32_t formula : 26 = no_formula;   // index into worksheet::formulas, or no_formula
    value_type type : 3 = value_type::empty;   // kind of the value (for a formula: its cached result)
    bool has_metadata : 1 = false;             // row::metadata has this cell's records
    union {
        double number = 0;        // the number when type is number; 1 or 0 for a Boolean
        std::uint32_t text;       // index into workbook::strings when type is text
        error_code error;         // the error when type is error
    };
    bool has_formula() const noexcept { return formula != no_formula; }
    bool is_blank() const noexcept { return type == value_type::empty && !has_formula(); }
};
static_assert(sizeof(cell) == 16, "a cell must stay small: large tables hold millions of them");

// The records of the workbook's metadata part that a cell refers to (1-based, 0 none):
// cell metadata marks a dynamic array formula, value metadata a picture in the cell or
// another rich value. Writing a value into the cell ends both.
struct cell_metadata {
    std::int32_t column = 0;          // the cell's column
    std::uint32_t cell_record = 0;    // cm
    std::uint32_t value_record = 0;   // vm
};

// Properties of one row, in 16 bytes (a table holds a row per record).
struct row_properties {
    double height = 0;                 // height in points; 0 means the sheet's default height
    std::uint32_t style = 0;           // index into styles::cell_formats, used when custom_format
    std::uint8_t outline_level = 0;    // outline (grouping) level 0-7
    bool custom_height : 1 = false;    // the height was set by hand
    bool hidden : 1 = false;           // the row is hidden
    bool custom_format : 1 = false;    // the row has a style of its own (style above)
    bool collapsed : 1 = false;        // the outline group below is collapsed
    bool thick_top : 1 = false;        // a thick top border is drawn on the row
    bool thick_bottom : 1 = false;     // a thick bottom border is drawn on the row
    bool is_default() const noexcept { return !custom_height && !hidden && !custom_format && outline_level == 0 && !collapsed && !thick_top && !thick_bottom && height == 0; }
};
static_assert(sizeof(row_properties) == 16);

// The place where a row store keeps its rows' cells: a few large chunks, cut into
// segments of segment_size bytes, from which small arrays are carved one after another
// (an array never crosses a segment's end). Each segment starts with the arena's
// address, so that an array finds its arena from its own address alone, and with an
// empty array that a row of the store points to before it has cells. A released array
// goes on the free list of its size class, and the next array of that class takes its
// place: edits reuse the room that other edits left, as a heap would, and freeing the
// store costs a free per chunk rather than one per row. An array costs its size rounded
// to 8 bytes (up to 512 bytes), without the heap's own header per block. Arrays larger
// than max_array come from the heap. Not safe for concurrent use (the model never shares
// one sheet between threads).
class array_arena {
public:
    static constexpr std::size_t segment_size = std::size_t(64) << 10;
    static constexpr std::size_t max_array = 4096;
    // What an array holds in front of its elements: its size and its capacity, the
    // capacity with in_arena set when the array is an arena's.
    struct array_head {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static constexpr std::uint32_t in_arena = 0x8000'0000u;

    array_arena();
    array_arena(const array_arena&) = delete;
    array_arena& operator=(const array_arena&) = delete;
    ~array_arena();

    // Room for an array of `bytes` bytes (8-byte aligned); nullptr when it is larger
    // than max_array.
    void* allocate(std::size_t bytes);
    // Gives back an array of `bytes` bytes that allocate() returned.
    void release(void* p, std::size_t bytes) noexcept;
    // Releases become no-ops: the arena is about to go with everything in it.
    void close() noexcept { closing_ = true; }
    // The arena of an array that one of them handed out (or of its empty array).
    static array_arena* owner_of(const void* p) noexcept
    {
        const auto segment = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(segment_size - 1);
        return reinterpret_cast<const segment_head*>(segment)->owner;
    }
    // The empty array of this arena (size 0, capacity 0), shared by the vectors that
    // have no elements yet.
    array_head* empty_array() noexcept { return &first_->empty; }
    // Bytes taken from the system for chunks.
    std::size_t reserved() const noexcept { return reserved_; }

private:
    static constexpr std::size_t size_classes = 76;  // 8 to 512 bytes in steps of 8, then 640 to 4096
    struct segment_head {
        array_arena* owner;
        array_head empty;
    };
    struct chunk {
        void* base;
        std::size_t size;
    };
    void open_segment();

    segment_head* first_ = nullptr;   // the first segment of the first chunk
    char* next_ = nullptr;            // where the next array is carved
    char* segment_end_ = nullptr;     // the end of the segment of next_
    char* chunk_end_ = nullptr;       // the end of the chunk of next_
    std::vector<chunk> chunks_;
    void* free_[size_classes] = {};   // per size class, released arrays linked through their first word
    std::size_t reserved_ = 0;
    bool closing_ = false;
};

// A vector of trivially copyable elements in one pointer: its size and capacity sit in
// front of the elements in their allocation, and an empty one allocates nothing. A row
// holds two (its cells and its metadata records), and a table holds a row per record.
// The part of std::vector's interface that the model uses; iterators are pointers.
// The elements come from the heap, or from an array_arena when the vector was made
// from one (the cells of a row store's rows): it then grows and shrinks in that arena.
template <typename T>
class thin_vector {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
    using header = array_arena::array_head;
    static constexpr std::uint32_t in_arena = array_arena::in_arena;

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<T*>;
    using const_reverse_iterator = std::reverse_iterator<const T*>;

    thin_vector() noexcept = default;
    // An empty vector whose elements will live in the arena.
    explicit thin_vector(array_arena& arena) noexcept : h_(arena.empty_array()) {}
    thin_vector(const thin_vector& o) { append(o.begin(), o.size()); }
    thin_vector(thin_vector&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    thin_vector& operator=(const thin_vector& o) {
        if (this != &o) {
            clear();
            append(o.begin(), o.size());
        }
        return *this;
    }
    thin_vector& operator=(thin_vector&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    ~thin_vector() { release(); }

    std::size_t size() const noexcept { return h_ ? h_->size : 0; }
    std::size_t capacity() const noexcept { return h_ ? h_->capacity & ~in_arena : 0; }
    // The arena that the elements live in; nullptr when they are on the heap.
    array_arena* arena() const noexcept { return h_ && (h_->capacity & in_arena) ? array_arena::owner_of(h_) : nullptr; }
    bool empty() const noexcept { return size() == 0; }
    T* data() noexcept { return h_ ? reinterpret_cast<T*>(h_ + 1) : nullptr; }
    const T* data() const noexcept { return h_ ? reinterpret_cast<const T*>(h_ + 1) : nullptr; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size(); }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    T& back() noexcept { return data()[size() - 1]; }
    const T& front() const noexcept { return data()[0]; }
    const T& back() const noexcept { return data()[size() - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity()) reallocate(n);
    }
    void clear() noexcept {
        if (h_) h_->size = 0;
    }
    void push_back(const T& v) { insert(end(), v); }
    T& emplace_back() { return *insert(end(), T{}); }
    T* insert(const T* at, const T& v) {
        const std::size_t i = std::size_t(at - begin());
        const T copy = v;  // v may be an element of this vector
        if (size() == capacity()) reallocate(std::max<std::size_t>(4, capacity() * 2));
        T* p = data() + i;
        std::memmove(static_cast<void*>(p + 1), p, (size() - i) * sizeof(T));
        *p = copy;
        ++h_->size;
        return p;
    }
    T* erase(const T* at) noexcept { return erase(at, at + 1); }
    T* erase(const T* first, const T* last) noexcept {
        T* p = begin() + (first - begin());
        const std::size_t n = std::size_t(last - first);
        std::memmove(static_cast<void*>(p), p + n, std::size_t(end() - (p + n)) * sizeof(T));
        if (h_) h_->size -= std::uint32_t(n);
        return p;
    }

private:
    void append(const T* from, std::size_t n) {
        if (n == 0) return;
        reserve(size() + n);
        std::memcpy(static_cast<void*>(end()), from, n * sizeof(T));
        h_->size += std::uint32_t(n);
    }
    static std::size_t bytes_for(std::size_t n) noexcept { return sizeof(header) + n * sizeof(T); }
    void release() noexcept {
        if (!h_) return;
        if (!(h_->capacity & in_arena))
            std::free(h_);
        else if (capacity() > 0)  // an arena's empty array is shared
            array_arena::owner_of(h_)->release(h_, bytes_for(capacity()));
    }
    void reallocate(std::size_t n) {
        if (n > (in_arena - 1) / sizeof(T)) throw std::length_error("a row holds too many cells");
        if (array_arena* a = arena()) {
            // Moves to a larger place in the arena, or to the heap when it has outgrown the arena.
            std::uint32_t flag = in_arena;
            auto* h = static_cast<header*>(a->allocate(bytes_for(n)));
            if (!h) {
                h = static_cast<header*>(std::malloc(bytes_for(n)));
                if (!h) throw std::bad_alloc();
                flag = 0;
            }
            h->size = h_->size;
            h->capacity = std::uint32_t(n) | flag;
            std::memcpy(static_cast<void*>(h + 1), h_ + 1, h_->size * sizeof(T));
            release();
            h_ = h;
            return;
        }
        auto* h = static_cast<header*>(std::realloc(h_, bytes_for(n)));
        if (!h) throw std::bad_alloc();
        if (!h_) h->size = 0;
        h->capacity = std::uint32_t(n);
        h_ = h;
    }

    header* h_ = nullptr;
};

// One row: its properties and its cells sorted by column.
struct row {
    row_properties props;      // height, hidden, style
    thin_vector<cell> cells;   // sorted by cell::column, no duplicates
    thin_vector<cell_metadata> metadata;  // of the cells with has_metadata, sorted by column

    // The metadata records of a cell of this row; zeros when it has none.
    cell_metadata metadata_of(const cell& c) const noexcept;
    // Sets the metadata records of a cell of this row (zeros remove them).
    void set_metadata(cell& c, std::uint32_t cell_record, std::uint32_t value_record);

    // The cell in that column, or nullptr.
    const cell* find(std::int32_t column) const noexcept;
    cell* find(std::int32_t column) noexcept;
    // The cell in that column, created empty (with the row's style when it has one) when absent.
    cell& get(std::int32_t column);
};

// A row with its number, as the row store hands it out (like a map's value).
struct row_entry {
    std::int32_t first = 0;  // the row number; changed only by the store
    row second;              // the row
};

// The rows of a sheet by row number, in order. Rows live in blocks of block_rows
// consecutive row numbers; a block is allocated only where the sheet has a row, so a
// sheet with rows 1 and 1048576 holds two blocks, and a sheet of a million consecutive
// rows holds arrays of rows rather than a node per row. A row keeps its address while
// other rows are added; erasing rows and shift() move or free them. The rows' cells live
// in the store's array_arena; a row taken out of the store (moved from) keeps them there,
// so it must go back into the store, or be copied, before the store goes.
class row_store {
public:
    static constexpr std::int32_t block_rows = 32;

private:
    struct block {
        std::int32_t number = 0;      // (first row - 1) / block_rows
        std::uint32_t used = 0;       // bit i: the row number * block_rows + i + 1 exists
        row_entry slots[block_rows];  // the rows; only the used ones mean anything
    };
    template <bool Const> class basic_iterator {
        using store = std::conditional_t<Const, const row_store, row_store>;
        friend class row_store;
        store* s_ = nullptr;
        std::size_t b_ = 0;  // index of the block; the number of blocks at the end
        std::int32_t i_ = 0; // slot in the block
        basic_iterator(store* s, std::size_t b, std::int32_t i) : s_(s), b_(b), i_(i) {}
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = row_entry;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const row_entry*, row_entry*>;
        using reference = std::conditional_t<Const, const row_entry&, row_entry&>;
        basic_iterator() = default;
        operator basic_iterator<true>() const { return {s_, b_, i_}; }
        reference operator*() const { return s_->blocks_[b_]->slots[i_]; }
        pointer operator->() const { return &s_->blocks_[b_]->slots[i_]; }
        basic_iterator& operator++() {
            const std::uint32_t above = i_ + 1 < block_rows ? s_->blocks_[b_]->used & (~0u << (i_ + 1)) : 0;
            if (above) {
                i_ = std::countr_zero(above);
            } else if (++b_ < s_->blocks_.size()) {
                i_ = std::countr_zero(s_->blocks_[b_]->used);
            } else {
                i_ = 0;
            }
            return *this;
        }
        basic_iterator operator++(int) { auto t = *this; ++*this; return t; }
        basic_iterator& operator--() {
            const std::uint32_t below = b_ < s_->blocks_.size() ? s_->blocks_[b_]->used & ((1u << i_) - 1) : 0;
            if (below) {
                i_ = 31 - std::countl_zero(below);
            } else {
                --b_;
                i_ = 31 - std::countl_zero(s_->blocks_[b_]->used);
            }
            return *this;
        }
        basic_iterator operator--(int) { auto t = *this; --*this; return t; }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) noexcept {
            return a.b_ == b.b_ && a.i_ == b.i_;
        }
    };

public:
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    row_store() = default;
    row_store(const row_store& other);
    row_store& operator=(const row_store& other);
    // A moved-from store is empty.
    row_store(row_store&& other) noexcept
        : arena_(std::move(other.arena_)), blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    row_store& operator=(row_store&& other) noexcept;
    ~row_store();

    iterator begin() noexcept { return {this, 0, blocks_.empty() ? 0 : std::countr_zero(blocks_[0]->used)}; }
    iterator end() noexcept { return {this, blocks_.size(), 0}; }
    const_iterator begin() const noexcept { return {this, 0, blocks_.empty() ? 0 : std::countr_zero(blocks_[0]->used)}; }
    const_iterator end() const noexcept { return {this, blocks_.size(), 0}; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept;
    // The number of blocks held (the store's memory is about blocks() * sizeof(block)
    // and arena_bytes()).
    std::size_t blocks() const noexcept { return blocks_.size(); }
    // The bytes that the arena of the rows' cells has taken from the system.
    std::size_t arena_bytes() const noexcept { return arena_ ? arena_->reserved() : 0; }

    // The row of that number, or end().
    iterator find(std::int32_t r) noexcept;
    const_iterator find(std::int32_t r) const noexcept;
    bool contains(std::int32_t r) const noexcept { return find(r) != end(); }
    // The first row at or after r / after r.
    iterator lower_bound(std::int32_t r) noexcept;
    const_iterator lower_bound(std::int32_t r) const noexcept;
    iterator upper_bound(std::int32_t r) noexcept { return lower_bound(r + 1); }
    const_iterator upper_bound(std::int32_t r) const noexcept { return lower_bound(r + 1); }
    // The row; throws when absent.
    row& at(std::int32_t r);
    const row& at(std::int32_t r) const;
    // The row, created with default properties when absent.
    row& operator[](std::int32_t r) { return try_emplace(end(), r)->second; }
    // The row, created as a copy of `made` when absent (an existing row is left as it is).
    // The hint is where the row would go; a good hint (the row after it, or end() when
    // rows are added in order) makes the call constant time.
    iterator emplace_hint(const_iterator hint, std::int32_t r, const row& made);
    iterator emplace_hint(const_iterator hint, std::int32_t r, row&& made);
    iterator try_emplace(const_iterator hint, std::int32_t r) { return emplace_hint(hint, r, row{}); }
    // Removes a row; returns the row after it.
    iterator erase(const_iterator it);
    std::size_t erase(std::int32_t r);
    // Moves every row numbered `at` or more by `by` rows (down when positive). Moving up
    // removes the `-by` rows above `at` first; rows moved past the last row of a sheet go.
    void shift(std::int32_t at, std::int32_t by);

private:
    // The index of the first block whose number is `number` or more.
    std::size_t block_index(std::int32_t number) const noexcept;
    const_iterator first_in(std::size_t b, std::int32_t from) const noexcept;
    // The free slot for row r, its block made when absent; nullptr when the row exists.
    row* claim(const_iterator hint, std::int32_t r, std::size_t& b);
    array_arena& arena();

    std::unique_ptr<array_arena> arena_;          // the rows' cells; goes after the blocks
    std::vector<std::unique_ptr<block>> blocks_;  // sorted by number, none empty
    std::size_t size_ = 0;                       // number of rows
};

// A run of columns with the same properties.
struct column_range {
    std::int32_t first = 1;       // first column of the run
    std::int32_t last = 1;        // last column of the run
    double width = -1;            // width in characters of the default font; negative when not given
    bool custom_width = false;    // the width was set by hand
    bool hidden = false;          // the columns are hidden
    bool best_fit = false;        // the width was fitted to the content
    std::uint32_t style = 0;      // index into styles::cell_formats for empty cells of the columns
    std::uint8_t outline_level = 0; // outline level 0-7
    bool collapsed = false;       // the outline group is collapsed
};

// A hyperlink on a cell or range.
struct hyperlink {
    range_ref ref;               // the cells that carry the link
    std::string relationship_id; // r:id of the external target among the sheet's relationships, or empty
    std::string target;          // external target (URL or file) when no relationship id was given yet
    std::string location;        // a place in the workbook ("Sheet2!A1", a defined name)
    std::string display;         // displayed text
    std::string tooltip;         // screen tip
};

enum class pane_state : std::uint8_t { split, frozen, frozen_split };
enum class pane_position : std::uint8_t { bottom_right, top_right, bottom_left, top_left };

// A split or frozen pane of a sheet view.
struct pane {
    double x_split = 0;           // frozen: columns left of the split; split: position in twips
    double y_split = 0;           // frozen: rows above the split; split: position in twips
    std::optional<cell_ref> top_left_cell; // first visible cell of the bottom-right pane
    pane_position active = pane_position::top_left; // the pane that has the focus
    pane_state state = pane_state::split;           // frozen or only split
};

// The selection in one pane.
struct selection {
    pane_position pane = pane_position::top_left; // the pane it belongs to
    std::optional<cell_ref> active_cell;           // the cell with the focus
    std::string sqref;                             // the selected ranges ("A1:B4 D6"), empty for active_cell
};

enum class view_kind : std::uint8_t { normal, page_break_preview, page_layout };

// How a sheet is shown.
struct sheet_view {
    bool show_grid_lines = true;       // grid lines shown
    bool show_row_col_headers = true;  // row and column headers shown
    bool show_formulas = false;        // formulas shown instead of values
    bool show_zeros = true;            // zero values shown
    bool right_to_left = false;        // columns run right to left
    bool show_outline_symbols = true;  // outline symbols shown
    bool default_grid_color = true;    // grid in the automatic colour
    std::int32_t color_id = 64;        // grid colour index when not default
    view_kind view = view_kind::normal;// normal, page break preview or page layout
    std::int32_t zoom_scale = 100;     // zoom in percent
    std::int32_t zoom_scale_normal = 0;// zoom of the normal view, 0 not given
    std::int32_t zoom_scale_page_layout = 0; // zoom of page layout view, 0 not given
    std::int32_t zoom_scale_sheet_layout = 0;// zoom of page break preview, 0 not given
    std::optional<cell_ref> top_left_cell;   // first visible cell
    std::optional<pane> split;               // split or frozen panes
    std::vector<selection> selections;       // selection per pane
    bool tab_selected = false;               // the sheet's tab is selected with the active one's
};

enum class sheet_state : std::uint8_t { visible, hidden, very_hidden };
enum class sheet_kind : std::uint8_t { worksheet, chartsheet, dialogsheet, macrosheet };

// A relationship from a package part to another part or to an external target.
struct relationship {
    std::string id;      // "rId3"
    std::string type;    // relationship type URI
    std::string target;  // target, relative to the source part's folder unless external
    bool external = false; // TargetMode="External"
};

// A worksheet element that the model does not represent, kept as XML in file order.
struct raw_element {
    std::string name;   // qualified element name ("conditionalFormatting", "mc:AlternateContent")
    std::int32_t slot;  // its place among the worksheet's children (worksheet_part.h slot numbers)
    std::string xml;    // the element as read, serialised
};

// One worksheet (or a chart, dialog or macro sheet carried through as its part).
struct worksheet {
    std::string name;                       // tab name, unique without regard to case
    sheet_state state = sheet_state::visible; // visible, hidden or very hidden
    sheet_kind kind = sheet_kind::worksheet;  // chart sheets and others are kept as raw parts
    std::uint32_t sheet_id = 0;             // sheetId of the workbook part, 0 when not yet assigned
    std::string part_name;                  // its package part ("/xl/worksheets/sheet1.xml"), empty when new
    std::vector<relationship> relationships;// relationships of its part (drawings, comments, tables, links)

    row_store rows;                         // rows with cells or properties, by row number
    std::vector<column_range> columns;      // column properties, sorted and not overlapping
    std::vector<cell_formula> formulas;          // formulas that cells refer to by index
    std::vector<range_ref> merges;          // merged ranges, not overlapping
    std::vector<hyperlink> hyperlinks;      // hyperlinks
    std::vector<sheet_view> views;          // sheet views (usually one)

    double default_row_height = 15;         // default row height in points
    bool custom_default_row_height = false; // customHeight of the default rows
    bool default_rows_hidden = false;       // rows are hidden unless shown (zeroHeight)
    double default_column_width = 0;        // default column width, 0 to derive it from base_column_width
    std::int32_t base_column_width = 8;     // base column width in characters
    std::uint8_t outline_level_row = 0;     // highest row outline level
    std::uint8_t outline_level_col = 0;     // highest column outline level
    std::string format_extra_attributes;    // other attributes of <sheetFormatPr> as read (x14ac:dyDescent ...)

    std::vector<std::pair<std::string, std::string>> root_attributes; // attributes of the root element (namespaces)
    std::vector<raw_element> extra_elements; // children not modelled, in file order
    std::string raw_part;                   // the whole part when kind is not worksheet

    // The row, or nullptr.
    const row* find_row(std::int32_t r) const noexcept;
    // The cell, or nullptr.
    const cell* find_cell(std::int32_t r, std::int32_t c) const noexcept;
    cell* find_cell(std::int32_t r, std::int32_t c) noexcept;
    // The row, created with default properties when absent.
    row& get_row(std::int32_t r) { return rows[r]; }
    // The cell, created empty when absent; it takes the row's or column's style when new.
    cell& get_cell(std::int32_t r, std::int32_t c);
    // The column properties that cover a column, or nullptr.
    const column_range* find_column(std::int32_t c) const noexcept;
    // Appends a formula and returns its index.
    std::uint32_t add_formula(cell_formula f);
};

// A defined name: a workbook- or sheet-scoped name for a formula.
struct defined_name {
    std::string name;              // the name ("Totals", "_xlnm.Print_Area")
    std::string formula;           // its formula text without "=" ("Sheet1!$A$1:$F$20")
    std::int32_t local_sheet = -1; // 0-based sheet index of its scope, -1 for the workbook
    bool hidden = false;           // hidden from the name manager
    std::string comment;           // description
    std::string extra_attributes;  // other attributes as read (function, vbProcedure, ...)
};

// The reserved name of a sheet's print area (local to that sheet).
inline constexpr std::string_view print_area_name = "_xlnm.Print_Area";
// The reserved name of a sheet's print titles.
inline constexpr std::string_view print_titles_name = "_xlnm.Print_Titles";

// A part of the package kept as it was read (pictures, charts, drawings, theme, macros).
struct package_part {
    std::string name;          // absolute part name ("/xl/media/image1.png")
    std::string content_type;  // its content type
    std::string data;          // its bytes
};

// A pending insertion of blank rows, applied before the workbook is next read or written.
struct pending_insert {
    std::int32_t sheet = -1;  // index of the sheet, -1 when nothing is pending
    std::int32_t at = 0;      // first inserted row
    std::int32_t count = 0;   // number of rows
};

// A workbook.
struct workbook {
    std::vector<worksheet> sheets;          // sheets in tab order
    std::int32_t active_sheet = 0;          // 0-based index of the active sheet
    std::int32_t first_visible_tab = 0;     // first tab shown in the tab bar
    bool date1904 = false;                  // dates count from 1904-01-01 instead of 1900-01-00
    styles style_table = styles::make_default(); // fonts, fills, borders, formats
    string_table strings;                   // texts that cells refer to
    std::vector<defined_name> names;        // defined names, print areas included

    // Carried through from the file read.
    std::vector<package_part> parts;        // parts not regenerated from the model, by name
    std::vector<relationship> relationships;// relationships of the workbook part to parts not modelled
    std::vector<std::pair<std::string, std::string>> root_attributes; // attributes of the workbook part's root
    std::vector<std::pair<std::string, std::string>> workbook_pr_attributes; // other <workbookPr> attributes
    std::vector<std::pair<std::string, std::string>> calc_pr_attributes;     // other <calcPr> attributes
    std::vector<std::pair<std::string, std::string>> book_view_attributes;   // other attributes of the first <workbookView>
    std::vector<raw_element> extra_elements;// workbook part children not modelled, in file order
    bool has_macros = false;                // carries a VBA project (written as a macro-enabled workbook)
    std::string source_path;                // the file it was read from, for messages

    pending_insert pending;                 // insertions not yet applied (see engine.h)
    bool calculated = false;                // every formula holds the result of the last calculation
                                            // (sheet::calculate); else a reader is asked to recalculate

    // The sheet index of a name, compared without regard to ASCII case; -1 when none.
    std::int32_t find_sheet(std::string_view name) const noexcept;
    // The kept part of that name, or nullptr.
    package_part* find_part(std::string_view name) noexcept;
    const package_part* find_part(std::string_view name) const noexcept;
};

}  // namespace sheet
