// Helpers of the workbook model: cell references, the string table, style lookups.
#include "spreadsheet/model.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "rtl/text.h"

namespace sheet {

// ---------------------------------------------------------------------------
// Cell references
// ---------------------------------------------------------------------------

std::string column_name(std::int32_t column) {
    // Bijective base 26: there is no zero digit, so 1 is taken off before each division. For 28,
    // 27 % 26 = 1 gives "B" and 27 / 26 = 1 remains; then 0 % 26 gives "A", making "AB". Zero or a
    // negative column gives an empty string.
    std::string out;
    while (column > 0) {
        const int digit = (column - 1) % 26;
        out.insert(out.begin(), char('A' + digit));
        column = (column - 1) / 26;
    }
    return out;
}

// Does no range check: a column below 1 leaves just the row number in the result.
std::string format_cell_ref(cell_ref c) {
    std::string out = column_name(c.column);
    out += std::to_string(c.row);
    return out;
}

std::string format_range_ref(const range_ref& r) {
    if (r.first == r.last) return format_cell_ref(r.first);
    return format_cell_ref(r.first) + ':' + format_cell_ref(r.last);
}

// Reads an optional "$", letters, an optional "$" and digits, and must reach the end of the text.
// The "$" signs are accepted but not recorded, so "$B$5" and "B5" give the same cell.
std::optional<cell_ref> parse_cell_ref(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '$') ++i;
    std::int64_t column = 0;
    const std::size_t letters = i;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
        column = column * 26 + (text::AsciiUpper(s[i]) - 'A' + 1);
        // Tested after each letter, so a long run of letters stops here before the number can
        // overflow. "AB" runs 1, then 1 * 26 + 2 = 28.
        if (column > max_columns) return std::nullopt;
        ++i;
    }
    if (i == letters) return std::nullopt;
    if (i < s.size() && s[i] == '$') ++i;
    std::int64_t row = 0;
    const std::size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        row = row * 10 + (s[i] - '0');
        // The same early stop as for columns. Leading zeros pass ("A01" is row 1), while row 0 is
        // refused by the final test.
        if (row > max_rows) return std::nullopt;
        ++i;
    }
    // Leftover characters fail here, so a second colon in a range, which ends up in the text after
    // the first one, makes the whole range invalid.
    if (i == digits || i != s.size() || row < 1) return std::nullopt;
    return cell_ref{std::int32_t(row), std::int32_t(column)};
}

std::optional<range_ref> parse_range_ref(std::string_view s) noexcept {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) {
        auto c = parse_cell_ref(s);
        if (!c) return std::nullopt;
        return range_ref{*c, *c};
    }
    auto a = parse_cell_ref(s.substr(0, colon));
    auto b = parse_cell_ref(s.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    range_ref r;
    // Rows and columns are ordered separately, so any two opposite corners give the same range:
    // "C2:A5" becomes rows 2 to 5 and columns 1 to 3, the same as "A2:C5".
    r.first = {std::min(a->row, b->row), std::min(a->column, b->column)};
    r.last = {std::max(a->row, b->row), std::max(a->column, b->column)};
    return r;
}

// Items that are not a range are skipped without notice, so the result can be shorter than the
// list; a caller that must know has to compare counts. Just the space character separates items.
std::vector<range_ref> parse_sqref(std::string_view s) {
    std::vector<range_ref> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        // Trailing spaces leave an empty item at the end, which is passed over here.
        if (j > i)
            if (auto r = parse_range_ref(s.substr(i, j - i))) out.push_back(*r);
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

namespace {
struct error_name {
    error_code code;
    std::string_view text;
};
// Serves both directions: error_text looks up by code, parse_error by text. A new error code needs
// a row here, or it reads as "#N/A" and its text is not recognised.
constexpr std::array<error_name, 8> error_names{{
    {error_code::null, "#NULL!"},
    {error_code::div0, "#DIV/0!"},
    {error_code::value, "#VALUE!"},
    {error_code::ref, "#REF!"},
    {error_code::name, "#NAME?"},
    {error_code::num, "#NUM!"},
    {error_code::na, "#N/A"},
    {error_code::getting_data, "#GETTING_DATA"},
}};
}  // namespace

std::string_view error_text(error_code e) noexcept {
    for (const auto& n : error_names)
        if (n.code == e) return n.text;
    return "#N/A";
}

// Takes the error text alone: surrounding blanks are not trimmed before the comparison.
std::optional<error_code> parse_error(std::string_view t) noexcept {
    for (const auto& n : error_names)
        if (text::SameText(n.text, t)) return n.code;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Number formats
// ---------------------------------------------------------------------------

std::string_view builtin_number_format(std::int32_t id) noexcept {
    // Ids without a case give an empty view, which callers see as "no text known for this id".
    // That includes ids is_date_format still counts as dates.
    switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return {};
    }
}

// Looks for a date or time letter that stands for itself, stepping over literals, padding, fills
// and bracketed parts. "d-mmm" is a date at its first character; "0.00E+00" and "General" hold
// none of the letters and are not.
bool is_date_format_code(std::string_view code) noexcept {
    // Only the first section decides (the one used for positive numbers).
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        switch (c) {
        case '"': {
            const auto end = code.find('"', i + 1);
            // After an unclosed quote the rest is literal text, so no date letter can follow.
            if (end == std::string_view::npos) return false;
            i = end;
            break;
        }
        case '\\':
        case '_':
        case '*':
            // Together with the loop's own step this passes two characters, so the "d" in "0\d"
            // does not make a date. At the end of the code it just ends the loop.
            ++i;  // an escaped literal, a space as wide as the next character, a fill character
            break;
        case '[': {
            const auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) return false;
            // The whole content must consist of h, m and s: "[Magenta]" starts with M, but its "a"
            // rules it out and the scan goes on after the bracket. The test for an empty content
            // comes first because inner[0] needs a character.
            const auto inner = code.substr(i + 1, end - i - 1);
            // Elapsed time ([h], [mm], [ss]) is a time; colours and conditions are not.
            if (!inner.empty() && (text::AsciiUpper(inner[0]) == 'H' || text::AsciiUpper(inner[0]) == 'M' ||
                                   text::AsciiUpper(inner[0]) == 'S') &&
                inner.find_first_not_of("hHmMsS") == std::string_view::npos)
                return true;
            i = end;
            break;
        }
        case ';':
            return false;
        default:
            switch (text::AsciiUpper(c)) {
            case 'D': case 'M': case 'Y': case 'H': case 'S':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

// The workbook's own formats are searched before the built-in ones, so a format stored under a
// built-in id replaces the built-in text. An id found in neither gives an empty string.
std::string styles::number_format_code(std::int32_t id) const {
    for (const auto& f : number_formats)
        if (f.id == id) return f.code;
    return std::string(builtin_number_format(id));
}

// A format defined in the workbook is judged by its code, whatever its id; the id ranges below
// count just for ids the workbook does not define.
bool styles::is_date_format(std::int32_t id) const {
    for (const auto& f : number_formats)
        if (f.id == id) return is_date_format_code(f.code);
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
    // Locale-dependent built-in date formats of East Asian versions.
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return true;
    return false;
}

namespace {
// Returns the index of the first equal item, or appends. Items already in the list keep their
// positions, so indexes handed out earlier stay good. The search is linear, so the cost of an
// addition grows with the list.
template <class T>
std::uint32_t find_or_append(std::vector<T>& list, const T& item) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == item) return std::uint32_t(i);
    list.push_back(item);
    return std::uint32_t(list.size() - 1);
}
}  // namespace

std::uint32_t styles::add_font(const font& f) { return find_or_append(fonts, f); }
std::uint32_t styles::add_fill(const fill& f) { return find_or_append(fills, f); }
std::uint32_t styles::add_border(const border& b) { return find_or_append(borders, b); }
std::uint32_t styles::add_cell_format(const cell_format& f) {
    const std::uint32_t index = find_or_append(cell_formats, f);
    // A new format that lands at or past the limit is taken off again before the throw, so the
    // failed call leaves the list as it was.
    if (index >= max_cell_formats) {
        cell_formats.pop_back();
        throw error("The workbook has " + std::to_string(max_cell_formats) + " cell formats, the most a workbook can have");
    }
    return index;
}

// Looks for the code among the workbook's formats, then among the built-in ones, before making a
// new id: "0.00" gives 2 and stores nothing, unless the workbook already lists that code under
// another id.
std::int32_t styles::add_number_format(std::string_view code) {
    for (const auto& f : number_formats)
        if (f.code == code) return f.id;
    for (std::int32_t id = 0; id < 164; ++id)
        if (builtin_number_format(id) == code) return id;
    // Ids for new formats start at 164, above the built-in range searched before. With stored ids
    // 164 and 170 the next is 171; gaps are not filled.
    std::int32_t next = 164;
    for (const auto& f : number_formats) next = std::max(next, f.id + 1);
    number_formats.push_back({next, std::string(code)});
    return next;
}

// Gives the font, fill, border and format lists an entry 0, so index 0 is valid in each of them.
styles styles::make_default() {
    styles s;
    s.fonts.push_back(font{});
    s.fills.push_back(fill{});
    // Spreadsheet applications treat fills 0 and 1 as reserved, the second being gray125, so both
    // have to be in place before add_fill hands out indexes.
    fill gray;
    gray.pattern = pattern_type::gray125;
    s.fills.push_back(gray);
    s.borders.push_back(border{});
    s.style_formats.push_back(cell_format{});
    s.cell_formats.push_back(cell_format{});
    cell_style normal;
    normal.name = "Normal";
    normal.builtin_id = 0;
    s.cell_styles.push_back(normal);
    return s;
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t first_block = 4096;       // a small workbook's strings fit in one page
constexpr std::size_t largest_block = 4u << 20; // blocks double up to this size
constexpr std::size_t own_block = 1u << 20;     // a text this long gets a block of its own
// Must be a power of two: power_of_two_at_least doubles from it, and slot positions are found by
// masking with the slot count minus one.
constexpr std::size_t first_slots = 16;

// Copies instead of casting, since p need not be aligned for a 64-bit read. The value follows the
// machine's byte order, so hashes built on it are for use in memory, not for storing in files.
std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The high and low halves of a 128-bit product folded together: one multiplication mixes
// every bit of both words.
__extension__ typedef unsigned __int128 uint128;

std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const uint128 p = static_cast<uint128>(a) * b;
    return std::uint64_t(p) ^ std::uint64_t(p >> 64);
}

// A hash of the bytes, eight at a time, NUL bytes included.
std::uint32_t text_hash(std::string_view s) noexcept {
    constexpr std::uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull, k2 = 0x8EBC6AF09C88C6E3ull;
    const char* p = s.data();
    std::size_t n = s.size();
    // The length goes in first because the tail is padded with zeros: without it "a" and "a"
    // followed by a NUL byte would hash alike.
    std::uint64_t h = k0 ^ (std::uint64_t(n) * k2);
    // A text of 29 bytes takes one round of 16 here, one step of 8, and a tail of 5.
    for (; n >= 16; p += 16, n -= 16) h = fold_multiply(load64(p) ^ k1, load64(p + 8) ^ h);
    if (n >= 8) {
        h = fold_multiply(load64(p) ^ k1, h ^ k2);
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        // Zeroed first, so the bytes that the copy leaves alone have a fixed value and equal texts
        // get equal hashes.
        std::uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        h = fold_multiply(tail ^ k2, h ^ k1);
    }
    h = fold_multiply(h ^ k0, k1);
    return std::uint32_t(h ^ (h >> 32));
}

// The result is at least first_slots: 0 gives 16, 20 gives 32.
std::size_t power_of_two_at_least(std::size_t n) noexcept {
    std::size_t p = first_slots;
    while (p < n) p *= 2;
    return p;
}

}  // namespace

// Copies the characters into a block and returns their address. Blocks are not resized or moved
// afterwards, so the pointers kept in the entries stay valid as the table grows. An empty text
// takes no room and is stored as a null pointer.
const char* string_table::store(std::string_view t) {
    if (t.empty()) return nullptr;
    if (t.size() > free_size_) {
        if (t.size() >= own_block) {
            // The current block keeps its unused end for the texts that follow.
            blocks_.push_back(std::unique_ptr<char[]>(new char[t.size()]));
            std::memcpy(blocks_.back().get(), t.data(), t.size());
            return blocks_.back().get();
        }
        // Whatever is left of the previous block stays unused from here on. If the first text has
        // 5000 bytes, the block is 5000 rather than 4096 bytes, and the next one is planned at
        // 10000.
        const std::size_t size = std::max(next_block_ == 0 ? first_block : next_block_, t.size());
        blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
        free_ = blocks_.back().get();
        free_size_ = size;
        next_block_ = std::min(size * 2, largest_block);
    }
    char* at = free_;
    std::memcpy(at, t.data(), t.size());
    free_ += t.size();
    free_size_ -= t.size();
    return at;
}

// Both limits are checked before anything is stored, so a refused text leaves the table unchanged.
// The length and the flag bits share one word, which is why readers of a possibly rich entry mask
// it with size_mask.
std::uint32_t string_table::append_entry(std::string_view t, std::uint32_t size_bits, std::uint32_t extra) {
    if (t.size() > size_mask)
        throw error("A text of " + std::to_string(t.size()) + " bytes is too long for a workbook; texts are limited to " +
                    std::to_string(size_mask) + " bytes");
    // The value empty_slot marks a free slot in the index, so it cannot also number a string.
    if (entries_.size() >= empty_slot)
        throw error("The workbook holds " + std::to_string(entries_.size()) + " strings, the most it can hold");
    const char* data = store(t);
    entries_.push_back(entry{data, std::uint32_t(t.size()) | size_bits, extra});
    return std::uint32_t(entries_.size() - 1);
}

// Needs a power of two larger than the number of indexed strings; in a full table the probe for a
// free slot would not end. The stored hashes are enough to place each slot again, so no text is
// read. Hash 19 sits at 3 among 16 slots and at 19 among 32.
void string_table::rehash(std::size_t slots) {
    std::vector<slot> fresh(slots, slot{empty_slot, 0});
    const std::size_t mask = slots - 1;
    for (const slot s : slots_) {
        if (s.index == empty_slot) continue;
        std::size_t at = s.hash & mask;
        while (fresh[at].index != empty_slot) at = (at + 1) & mask;
        fresh[at] = s;
    }
    slots_ = std::move(fresh);
}

void string_table::reserve(std::size_t more) {
    // No table holds more strings than an index can number.
    more = std::min<std::size_t>(more, empty_slot);
    // Two slots for each plain string keep the index at most half full, which keeps probe runs
    // short.
    const std::size_t need = 2 * (plain_ + more);
    if (need > slots_.size()) rehash(std::max(power_of_two_at_least(need), 2 * slots_.size()));
    // Growing at least to double the capacity keeps many small reserves from copying the entries
    // each time.
    if (entries_.size() + more > entries_.capacity())
        entries_.reserve(std::max(entries_.size() + more, 2 * entries_.capacity()));
}

void string_table::shrink_to_fit() {
    // Only room far beyond the need is given back, so that a reserve of a few texts more (which
    // doubles the room) and this never undo each other call after call.
    const std::size_t need = power_of_two_at_least(2 * plain_);
    // With 100 plain strings need is 256, so the index shrinks once it has 1024 slots or more; at
    // 512 it is left alone.
    if (4 * need <= slots_.size()) rehash(need);
    if (entries_.capacity() / 2 > entries_.size()) entries_.shrink_to_fit();
}

std::uint32_t string_table::add(std::string_view t) {
    // Room is made before hashing because add_hashed relies on finding a free slot. An empty index
    // gets 16 slots; those take 8 strings, and the ninth call with a new text sees 18 > 16 and
    // doubles them.
    if (2 * (plain_ + 1) > slots_.size()) rehash(std::max(first_slots, 2 * slots_.size()));
    return add_hashed(t, text_hash(t));
}

// Gives the same indexes as calling add on each text in order, so a text repeated within the batch
// gets one index. Where the spans differ in length, the surplus of the longer one is ignored.
void string_table::add_many(std::span<const std::string_view> texts, std::span<std::uint32_t> indexes) {
    const std::size_t n = std::min(texts.size(), indexes.size());
    if (n == 0) return;
    // With room for all of them the index does not move, so a slot fetched ahead is the one
    // probed. Two fetches are on their way for each text: its characters, `ahead` texts
    // before they are hashed, and then its slot, `ahead` texts before it is probed. A new
    // text's probe mostly reads one slot: the one fetched.
    reserve(n);
    constexpr std::size_t ahead = 16;
    // A ring of the hashes computed ahead: text i uses place i % 16, which is free again once text
    // i has been added.
    std::uint32_t hashes[ahead];
    // Taken after reserve, which may have changed the number of slots.
    const std::size_t mask = slots_.size() - 1;
    const auto fetch_characters = [&](std::size_t i) {
        if (i < n) __builtin_prefetch(texts[i].data());
    };
    const auto fetch_slot = [&](std::size_t i) {
        if (i >= n) return;
        const std::uint32_t hash = text_hash(texts[i]);
        hashes[i % ahead] = hash;
        __builtin_prefetch(&slots_[hash & mask]);
    };
    // Fills the pipeline before the main loop: characters of the first 32 texts, then hashes and
    // slots of the first 16.
    for (std::size_t i = 0; i < 2 * ahead; ++i) fetch_characters(i);
    for (std::size_t i = 0; i < ahead; ++i) fetch_slot(i);
    for (std::size_t i = 0; i < n; ++i) {
        // Read before fetch_slot(i + ahead) below, which writes the hash of a later text into this
        // same place of the ring.
        const std::uint32_t hash = hashes[i % ahead];
        fetch_characters(i + 2 * ahead);
        fetch_slot(i + ahead);
        indexes[i] = add_hashed(texts[i], hash);
    }
}

// Linear probing from the hash's own slot, wrapping at the end; the first free slot proves the
// text is absent and is where it goes. The caller must have left at least one slot free, or the
// loop would not stop for a new text.
std::uint32_t string_table::add_hashed(std::string_view t, std::uint32_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (; slots_[at].index != empty_slot; at = (at + 1) & mask) {
        // Comparing hashes first avoids touching the entry and its characters for most of the
        // slots passed over.
        if (slots_[at].hash != hash) continue;
        const entry& e = entries_[slots_[at].index];
        // Indexed entries carry no flag bits, so the whole size word can be compared. An empty
        // text has a null pointer, which memcmp must not be given.
        if (e.size == t.size() && (t.empty() || std::memcmp(e.data, t.data(), t.size()) == 0)) return slots_[at].index;
    }
    // The entry comes first: if it throws, neither the slot nor the count has changed.
    const std::uint32_t index = append_entry(t, 0, 0);
    slots_[at] = slot{index, hash};
    ++plain_;
    return index;
}

// A text without runs and phonetic data is stored as a plain one and shares its index. Any other
// gets a new entry on each call, even for equal content, and stays out of the hash index, so plain
// texts never match it.
std::uint32_t string_table::add(rich_string t) {
    if (t.runs.empty() && t.phonetic_xml.empty()) return add(std::string_view(t.text));
    // The entry's extra field is the position its rich part is about to take in rich_, so the
    // push_back below must be the next addition there.
    const std::uint32_t index = append_entry(t.text, rich_flag, std::uint32_t(rich_.size()));
    try {
        rich_.push_back(rich_part{std::move(t.runs), std::move(t.phonetic_xml)});
    } catch (...) {
        // Removes the entry whose rich part could not be stored; its characters stay behind in the
        // block, unused.
        entries_.pop_back();
        throw;
    }
    return index;
}

string_table::string_table(const string_table& other)
    : entries_(other.entries_), slots_(other.slots_), plain_(other.plain_), rich_(other.rich_) {
    // The characters, packed into one block; the index holds string numbers, so it stays as it is.
    std::size_t total = 0;
    // The flag bits are masked off, or a rich entry would add them to the total.
    for (const entry& e : entries_) total += e.size & size_mask;
    // When each text is empty, the copied entries hold null pointers and need no block.
    if (total == 0) return;
    blocks_.push_back(std::unique_ptr<char[]>(new char[total]));
    char* at = blocks_.back().get();
    for (entry& e : entries_) {
        const std::size_t n = e.size & size_mask;
        if (n == 0) continue;
        std::memcpy(at, e.data, n);
        // Until this line the copied entry still points into the other table's blocks, so each
        // non-empty one has to be redirected.
        e.data = at;
        at += n;
    }
    // The packed block has no room left, so later texts start a new one, sized like the copied
    // text but kept between 4096 bytes and 4 MB.
    next_block_ = std::min(std::max(first_block, total), largest_block);
}

string_table& string_table::operator=(const string_table& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this table as it was; after the swap
        // the old contents go away with the local copy.
        string_table copy(other);
        swap(copy);
    }
    return *this;
}

// Blocks, entries and the free pointer belong together, so they are exchanged as a whole; the
// characters themselves do not move, and the entries' pointers stay valid.
void string_table::swap(string_table& other) noexcept {
    entries_.swap(other.entries_);
    slots_.swap(other.slots_);
    std::swap(plain_, other.plain_);
    rich_.swap(other.rich_);
    blocks_.swap(other.blocks_);
    std::swap(free_, other.free_);
    std::swap(free_size_, other.free_size_);
    std::swap(next_block_, other.next_block_);
}

// ---------------------------------------------------------------------------
// Rows, cells and sheets
// ---------------------------------------------------------------------------

namespace {
struct column_less {
    bool operator()(const cell& a, std::int32_t c) const noexcept { return a.column < c; }
};
}  // namespace

// Relies on the cells being sorted by column, an order that get keeps when it adds one.
const cell* row::find(std::int32_t column) const noexcept {
    auto it = std::lower_bound(cells.begin(), cells.end(), column, column_less{});
    return it != cells.end() && it->column == column ? &*it : nullptr;
}

cell* row::find(std::int32_t column) noexcept {
    auto it = std::lower_bound(cells.begin(), cells.end(), column, column_less{});
    return it != cells.end() && it->column == column ? &*it : nullptr;
}

cell& row::get(std::int32_t column) {
    // Cells that arrive from left to right are appended here without a search.
    if (!cells.empty() && cells.back().column < column) {
        cell& c = cells.emplace_back();
        c.column = column;
        // A new cell takes the row's style if the row has one of its own; a cell that already
        // exists is returned unchanged.
        if (props.custom_format) c.style = props.style;
        return c;
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), column, column_less{});
    if (it != cells.end() && it->column == column) return *it;
    // Inserted at the position found, which keeps the order the searches need. Pointers to other
    // cells of this row should be looked up again after a call that adds one, as the cells can
    // move.
    it = cells.insert(it, cell{});
    it->column = column;
    if (props.custom_format) it->style = props.style;
    return *it;
}

cell_metadata row::metadata_of(const cell& c) const noexcept {
    // The flag in the cell spares the search for cells without metadata.
    if (!c.has_metadata) return {};
    auto it = std::lower_bound(metadata.begin(), metadata.end(), c.column,
                               [](const cell_metadata& m, std::int32_t v) { return m.column < v; });
    return it != metadata.end() && it->column == c.column ? *it : cell_metadata{};
}

// Keeps the cell's flag and the row's metadata list in step; setting has_metadata elsewhere would
// break that. The cell must belong to this row, as the list is searched by its column alone. Two
// zero records mean no metadata and remove the entry.
void row::set_metadata(cell& c, std::uint32_t cell_record, std::uint32_t value_record) {
    auto it = std::lower_bound(metadata.begin(), metadata.end(), c.column,
                               [](const cell_metadata& m, std::int32_t v) { return m.column < v; });
    const bool there = it != metadata.end() && it->column == c.column;
    c.has_metadata = cell_record != 0 || value_record != 0;
    if (!c.has_metadata) {
        if (there) metadata.erase(it);
    } else if (there) {
        *it = {c.column, cell_record, value_record};
    } else {
        metadata.insert(it, {c.column, cell_record, value_record});
    }
}

// Does not create a missing row, unlike get_cell.
const row* worksheet::find_row(std::int32_t r) const noexcept {
    auto it = rows.find(r);
    return it == rows.end() ? nullptr : &it->second;
}

const cell* worksheet::find_cell(std::int32_t r, std::int32_t c) const noexcept {
    const row* rw = find_row(r);
    return rw ? rw->find(c) : nullptr;
}

cell* worksheet::find_cell(std::int32_t r, std::int32_t c) noexcept {
    auto it = rows.find(r);
    return it == rows.end() ? nullptr : it->second.find(c);
}

// Expects ranges sorted and not overlapping. The search finds the first range that ends at or
// after the column, which may still begin beyond it: with ranges 1-3 and 6-8, column 5 finds 6-8
// and gives null, column 7 is inside.
const column_range* worksheet::find_column(std::int32_t c) const noexcept {
    auto it = std::lower_bound(columns.begin(), columns.end(), c,
                               [](const column_range& a, std::int32_t v) { return a.last < v; });
    return it != columns.end() && it->first <= c ? &*it : nullptr;
}

cell& worksheet::get_cell(std::int32_t r, std::int32_t c) {
    // Creates the row when it is missing. Row and column numbers are not checked here.
    row& rw = rows[r];
    if (cell* existing = rw.find(c)) return *existing;
    cell& made = rw.get(c);
    // The row's style goes before the column's: row::get has already applied it, and the column is
    // asked just when the row has none.
    if (!rw.props.custom_format)
        if (const column_range* col = find_column(c)) made.style = col->style;
    return made;
}

std::uint32_t worksheet::add_formula(cell_formula f) {
    // A cell holds its formula's index in 26 bits, no_formula being the one value left out.
    if (formulas.size() >= no_formula)
        throw error("Sheet \"" + name + "\" holds " + std::to_string(formulas.size()) +
                    " formulas, the most a sheet can hold");
    formulas.push_back(std::move(f));
    return std::uint32_t(formulas.size() - 1);
}

// Gives the 0-based position, or -1 when no sheet matches, so the result must be tested before it
// is used as an index.
std::int32_t workbook::find_sheet(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (text::SameText(sheets[i].name, name)) return std::int32_t(i);
    return -1;
}

// Part names have to match exactly. The pointer leads into the parts list itself, so it should not
// be kept across changes to that list.
package_part* workbook::find_part(std::string_view name) noexcept {
    for (auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

const package_part* workbook::find_part(std::string_view name) const noexcept {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace sheet
