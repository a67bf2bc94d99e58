/*
 * Turns numbers, dates and times into text and back under a set of regional settings, and builds
 * such settings from the C library's current locale. A date and time is one double: whole days
 * since 1899-12-30 plus a fraction of a day. Writing first splits that value into a day number and
 * milliseconds, then walks a pattern field by field. Reading trims the text, moves a cursor
 * through it and succeeds only if the whole text is used. The Try functions return false and leave
 * the result alone on bad input; their counterparts wrap them and raise EConvertError.
 */
#include "rtl/format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <ctime>
#include <langinfo.h>
#include <system_error>

#include "rtl/exceptions.h"
#include "rtl/text.h"

// Settings shared by the whole process. LoadFormatSettings replaces them as a whole and without a
// lock, so a load must not overlap with another thread's formatting. Until the first load they
// hold the defaults of TFormatSettings.
TFormatSettings FormatSettings;

namespace {

// These three helpers know ASCII only and do not depend on the locale, so the bytes of a
// multi-byte character count as neither digit nor letter and are never changed.
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsWithText(std::string_view s, std::string_view prefix) noexcept
{
    // An empty prefix counts as no match. Otherwise a locale without an AM string would seem to
    // match at every position.
    return !prefix.empty() && s.size() >= prefix.size() && text::SameText(s.substr(0, prefix.size()), prefix);
}

// ---------------------------------------------------------------------------
// Regional settings from the C library.

// Expands the composite strftime conversions into their parts, so that separators and
// fields can be read from one form.
std::string ExpandStrftime(std::string_view p)
{
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // A percent sign that ends the pattern starts no conversion and is kept as text.
        if (p[i] != '%' || i + 1 >= p.size()) {
            out += p[i];
            continue;
        }
        std::size_t j = i + 1;
        std::string flags;
        // Flags and modifiers stand between the percent sign and the conversion letter. They are
        // kept for a simple conversion and dropped for a composite one, whose parts are written
        // out with their own widths.
        while (j < p.size() && (p[j] == '-' || p[j] == '_' || p[j] == '0' || p[j] == '^' || p[j] == '#' ||
                                p[j] == 'E' || p[j] == 'O'))
            flags += p[j++];
        // The pattern ends within a conversion, so the unfinished piece is copied as it stands.
        if (j >= p.size()) {
            out.append(p.substr(i));
            break;
        }
        switch (p[j]) {
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += "%I:%M:%S %p"; break;
        default: out += '%'; out += flags; out += p[j]; break;
        }
        // Continues after the conversion letter. This also steps over the second sign of "%%",
        // which would otherwise be taken as the start of another conversion.
        i = j;
    }
    return out;
}

// The literal text after the first conversion of an expanded strftime pattern, up to
// the next one: the separator between its first two fields.
std::string FirstSeparator(std::string_view expanded)
{
    // For "%d.%m.%Y" the search passes "%d" and returns ".". A pattern with fewer than two
    // conversions gives an empty string, which SetIfGiven ignores, so the default separator stays.
    std::size_t i = expanded.find('%');
    if (i == std::string_view::npos)
        return {};
    i += 1;
    while (i < expanded.size() && !IsAsciiLetter(expanded[i]))
        ++i;  // flags
    if (i >= expanded.size())
        return {};
    ++i;
    std::size_t end = expanded.find('%', i);
    if (end == std::string_view::npos)
        return {};
    return std::string(expanded.substr(i, end - i));
}

// Returns a copy because the C library may overwrite the text it points to at a later call.
std::string LangInfo(nl_item item)
{
    const char* s = nl_langinfo(item);
    return s ? std::string(s) : std::string();
}

// Keeps the default in target when the locale has nothing to offer, such as the thousands
// separator of the C locale, which is empty.
void SetIfGiven(std::string& target, std::string value)
{
    if (!value.empty())
        target = std::move(value);
}

// ---------------------------------------------------------------------------
// Calendar arithmetic on day numbers (day 0 = 1899-12-30).

constexpr std::int64_t kDay0FromUnixEpoch = -25569;  // 1899-12-30 counted from 1970-01-01
// The bounds are day numbers of this file, that is Unix days plus 25569: 0001-01-01 is Unix day
// -719162, which gives -693593.
constexpr std::int64_t kFirstDay = -693593;           // 0001-01-01
constexpr std::int64_t kLastDay = 2958465;            // 9999-12-31
constexpr std::int64_t kMsPerDay = 86400000;

// Counts in years that start in March, so that the leap day comes last, and in eras of 400 years,
// which always have 146097 days. For 1900-01-01 the year becomes 1899, era 4, year of era 299, day
// of year 306 and day of era 109513. 584388 + 109513 - 719468 + 25569 gives day 2. The caller must
// have checked the date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) noexcept
{
    // January and February belong to the March-based year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Five months from March on have 153 days (31+30+31+30+31). The rounded division turns that
    // into the days before a month without a table.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01; subtracting the negative offset
    // then moves the origin to day 0.
    return era * 146097 + doe - 719468 - kDay0FromUnixEpoch;
}

// The inverse of DaysFromCivil, with the same March-based years. Day 60 gives era 4, day of era
// 109571, year of era 299, day of year 364 and month index 11, which is 1900-02-28.
void CivilFromDays(std::int64_t serial, int& year, int& month, int& day) noexcept
{
    std::int64_t z = serial + kDay0FromUnixEpoch + 719468;
    // Rounds the era down for negative values too, where plain division would round towards zero
    // and leave a negative day of era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. Without these corrections the last days of a
    // four-year, hundred-year or 400-year cycle would spill into the next year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Index 0 is March, so 10 and 11 are January and February; the next line moves those two into
    // the following calendar year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be from 1 to 12, since it indexes the table unchecked. TryEncodeDate tests the
// month before it calls this.
int DaysInMonth(int y, int m) noexcept
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// The value's day number and its time of day in milliseconds; the fraction counts away
// from zero before day 0. Raises EConvertError outside the years 1 to 9999.
void SplitDateTime(TDateTime value, std::int64_t& serial, std::int64_t& msOfDay)
{
    const double v = value.Value;
    // A rough test ahead of the cast, because converting NaN or a huge double to an integer is
    // undefined. The margin of one day lets a fraction on the first or last day through; the exact
    // test on the whole day follows.
    if (!std::isfinite(v) || v < double(kFirstDay) - 1 || v > double(kLastDay) + 1)
        throw EConvertError("The date value " + FloatToStr(v) + " lies outside the years 1 to 9999");
    const double whole = std::trunc(v);
    serial = static_cast<std::int64_t>(whole);
    if (serial < kFirstDay || serial > kLastDay)
        throw EConvertError("The date value " + FloatToStr(v) + " lies outside the years 1 to 9999");
    // The fraction is taken without its sign: -1.25 is day -1 at 06:00, not 18:00 of the day
    // before. Rounding to the nearest millisecond makes up for fractions that a double cannot hold
    // exactly.
    msOfDay = std::llround(std::fabs(v - whole) * double(kMsPerDay));
    // A fraction just below 1 can round up to a full day. It is held at 23:59:59.999, so that no
    // caller sees hour 24.
    if (msOfDay >= kMsPerDay)
        msOfDay = kMsPerDay - 1;
}

// Writes the last two digits only, zero-padded: 5 gives "05". The value must not be negative.
void Append2(std::string& out, int v)
{
    out += char('0' + v / 10 % 10);
    out += char('0' + v % 10);
}

// ---------------------------------------------------------------------------
// Reading dates and times.

struct Cursor {
    // A view of the caller's text, which must outlive the cursor. The methods read from pos
    // onwards and move it only past what they matched.
    std::string_view s;
    std::size_t pos = 0;
    bool AtEnd() const noexcept { return pos >= s.size(); }
    // The null character at the end is neither digit nor letter, so callers can test the next
    // character without checking for the end first.
    char Peek() const noexcept { return AtEnd() ? '\0' : s[pos]; }
    // pos must never pass the end of the text: substr would throw, and inside a noexcept method
    // that ends the program.
    std::string_view Rest() const noexcept { return s.substr(pos); }
    void SkipBlanks() noexcept
    {
        while (!AtEnd() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
    }
    // Up to maxDigits decimal digits (at least one); the count read in digits.
    bool Number(int maxDigits, int& value, int& digits) noexcept
    {
        value = 0;
        digits = 0;
        // Digits beyond maxDigits stay unread for the next field. With a limit of 2, "0725" gives
        // 7 and leaves "25", which lets patterns without separators work. Callers ask for at most
        // 4 digits, so the int cannot overflow.
        while (digits < maxDigits && IsDigit(Peek())) {
            value = value * 10 + (s[pos++] - '0');
            ++digits;
        }
        return digits > 0;
    }
    // Compares exactly, case included. An empty literal matches without moving the cursor, and a
    // failed match leaves it in place.
    bool Literal(std::string_view lit) noexcept
    {
        if (Rest().substr(0, lit.size()) != lit)
            return false;
        pos += lit.size();
        return true;
    }
    // The longest of the names that the text continues with, ASCII case ignored; its
    // index from 0, or -1.
    template <std::size_t N>
    int Name(const std::array<std::string, N>& names) noexcept
    {
        // The longest match wins because one name can be the start of another, and the shorter
        // would leave letters unread. Empty names are passed over, and without a match the cursor
        // does not move.
        int best = -1;
        std::size_t bestLen = 0;
        for (std::size_t i = 0; i < N; ++i)
            if (names[i].size() > bestLen && StartsWithText(Rest(), names[i])) {
                best = static_cast<int>(i);
                bestLen = names[i].size();
            }
        pos += bestLen;
        return best;
    }
};

// Taken from the local clock, so the meaning of a two-digit year shifts as time passes.
int CurrentYear()
{
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    return y;
}

// A two-digit year within 50 years of the current one.
int WidenYear(int yy)
{
    // The window runs from 49 years back to 50 years ahead. If the current year is 2024, 74
    // becomes 2074, while 75 first gives 2075, lies past the limit and becomes 1975.
    const int now = CurrentYear();
    int year = now / 100 * 100 + yy;
    if (year > now + 50)
        year -= 100;
    else if (year <= now - 50)
        year += 100;
    return year;
}

// Reads a date at the cursor in the given pattern; true when every field of the pattern
// was matched and the date exists.
bool ParseDatePattern(Cursor& c, std::string_view pattern, const TFormatSettings& fs, TDateTime& value)
{
    // -1 marks a field not yet read; digits can never produce it.
    int year = -1, month = -1, day = -1;
    for (std::size_t i = 0; i < pattern.size();) {
        const char ch = pattern[i];
        const char lc = Lower(ch);
        std::size_t run = 1;
        // Counts repeats of the same character with case ignored, so "DD" and "dd" are the same
        // field.
        while (i + run < pattern.size() && Lower(pattern[i + run]) == lc)
            ++run;
        int n = 0, digits = 0;
        if (ch == '"' || ch == '\'') {
            const std::size_t close = pattern.find(ch, i + 1);
            const std::string_view lit =
                pattern.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
            // Quoted text has to appear in the input exactly. A quote that is never closed runs to
            // the end of the pattern.
            if (!c.Literal(lit))
                return false;
            i = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        // One or two letters both accept one or two digits. A weekday name is read past but not
        // compared with the date found.
        if (lc == 'd') {
            if (run <= 2) {
                if (!c.Number(2, day, digits))
                    return false;
            } else if ((run == 3 ? c.Name(fs.ShortDayNames) : c.Name(fs.LongDayNames)) < 0) {
                return false;
            }
        } else if (lc == 'm') {
            if (run <= 2) {
                if (!c.Number(2, month, digits))
                    return false;
            } else {
                const int m = run == 3 ? c.Name(fs.ShortMonthNames) : c.Name(fs.LongMonthNames);
                if (m < 0)
                    return false;
                month = m + 1;
            }
        } else if (lc == 'y') {
            // The number of y letters does not matter here; the digits typed do. "24" is widened
            // to a nearby year, while "0024" means the year 24.
            if (!c.Number(4, n, digits))
                return false;
            year = digits <= 2 ? WidenYear(n) : n;
        } else if (ch == '/') {
            // The slash stands for the regional separator, as it does in FormatDateTime.
            if (!c.Literal(fs.DateSeparator))
                return false;
        } else if (ch == ' ') {
            // A blank in the pattern matches any number of blanks in the text, none included.
            c.SkipBlanks();
        } else if (IsAsciiLetter(ch)) {
            return false;  // a time field has no place in a date
        } else if (!c.Literal(pattern.substr(i, 1))) {
            return false;
        }
        // Fields are consumed as a whole run, other characters one at a time, so a doubled
        // separator has to be matched twice.
        i += (lc == 'd' || lc == 'm' || lc == 'y') ? run : 1;
    }
    // A pattern without a day, month or year cannot give a date, even when all its fields matched.
    if (year < 0 || month < 0 || day < 0)
        return false;
    return TryEncodeDate(year, month, day, value);
}

// ISO yyyy-mm-dd (month and day of one or two digits).
bool ParseIsoDate(Cursor& c, TDateTime& value)
{
    int y, m, d, digits;
    // The year must have exactly four digits here, so it is never widened.
    if (!c.Number(4, y, digits) || digits != 4 || !c.Literal("-") || !c.Number(2, m, digits) ||
        !c.Literal("-") || !c.Number(2, d, digits))
        return false;
    return TryEncodeDate(y, m, d, value);
}

// Tries the regional short date first and the ISO form second, so ISO dates are understood under
// any settings. The cursor goes back to the start between the attempts and after failure, which
// TryStrToDateTime needs to try a time instead. Text left after the date is the caller's concern.
bool ParseDate(Cursor& c, const TFormatSettings& fs, TDateTime& value)
{
    const std::size_t start = c.pos;
    if (ParseDatePattern(c, fs.ShortDateFormat, fs, value))
        return true;
    c.pos = start;
    if (ParseIsoDate(c, value))
        return true;
    c.pos = start;
    return false;
}

bool ParseTime(Cursor& c, const TFormatSettings& fs, TDateTime& value)
{
    // A colon is accepted besides the regional separator.
    auto separator = [&] { return c.Literal(fs.TimeSeparator) || c.Literal(":"); };
    int h = 0, n = 0, s = 0, z = 0, digits = 0;
    if (!c.Number(2, h, digits))
        return false;
    bool minutes = false;
    if (separator()) {
        if (!c.Number(2, n, digits))
            return false;
        minutes = true;
        if (separator()) {
            if (!c.Number(2, s, digits))
                return false;
            // The fraction may follow a point or the regional decimal separator. It is scaled to
            // milliseconds below: "5" becomes 500 and "25" becomes 250.
            if (c.Literal(".") || c.Literal(fs.DecimalSeparator)) {
                if (!c.Number(3, z, digits))
                    return false;
                for (; digits < 3; ++digits)
                    z *= 10;
            }
        }
    }
    c.SkipBlanks();
    int half = 0;  // 1 for the morning, 2 for the afternoon
    // The regional names for the halves of the day come first; plain AM and PM are understood
    // under any settings.
    if (StartsWithText(c.Rest(), fs.TimeAMString) && !fs.TimeAMString.empty()) {
        c.pos += fs.TimeAMString.size();
        half = 1;
    } else if (StartsWithText(c.Rest(), fs.TimePMString) && !fs.TimePMString.empty()) {
        c.pos += fs.TimePMString.size();
        half = 2;
    } else if (StartsWithText(c.Rest(), "AM") || StartsWithText(c.Rest(), "PM")) {
        half = Lower(c.Peek()) == 'a' ? 1 : 2;
        c.pos += 2;
    }
    if (!minutes && half == 0)
        return false;  // a lone number is not a time
    if (half != 0) {
        // With a half of the day named, the hour counts to 12, and 12 stands for 0: 12 AM is hour
        // 0, 12 PM is hour 12 and 1 PM is hour 13. Without one, TryEncodeTime checks the 24-hour
        // range.
        if (h > 12)
            return false;
        if (h == 12)
            h = 0;
        if (half == 2)
            h += 12;
    }
    return TryEncodeTime(h, n, s, z, value);
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// ---------------------------------------------------------------------------
// Regional settings.

std::string PatternFromStrftime(std::string_view strftimePattern, std::string_view dateSeparator,
                                std::string_view timeSeparator)
{
    // Rewrites each conversion as a field of FormatDateTime and quotes literal text that would
    // otherwise be read as a field: "%d de %B" becomes dd "de" mmmm.
    const std::string p = ExpandStrftime(strftimePattern);
    std::string out;
    std::string quoted;  // literal characters waiting for one pair of double quotes
    // Has to run before anything else is appended to out, or the waiting text would end up behind
    // it.
    auto flush = [&] {
        if (!quoted.empty()) {
            out += '"';
            out += quoted;
            out += '"';
            quoted.clear();
        }
    };
    auto literal = [&](char ch) {
        // A double quote cannot stand inside double quotes, so it gets a pair of single quotes of
        // its own.
        if (ch == '"') {
            flush();
            out += "'\"'";
        } else if (IsAsciiLetter(ch) || ch == '\'' || (ch == '/' && dateSeparator != "/") ||
                   (ch == ':' && timeSeparator != ":")) {
            quoted += ch;
        } else {
            // A slash or colon stays bare only if it is the separator itself, since FormatDateTime
            // replaces it with the regional one. With "." as the date separator a literal slash
            // therefore has to be quoted.
            flush();
            out += ch;
        }
    };
    auto field = [&](std::string_view f) {
        flush();
        out += f;
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%' || i + 1 >= p.size()) {
            literal(p[i]);
            continue;
        }
        std::size_t j = i + 1;
        bool unpadded = false;
        while (j < p.size() && (p[j] == '-' || p[j] == '_' || p[j] == '0' || p[j] == '^' || p[j] == '#' ||
                                p[j] == 'E' || p[j] == 'O')) {
            // Of the flags only the minus sign has a counterpart here: it selects the one-letter
            // field without a leading zero.
            unpadded |= p[j] == '-';
            ++j;
        }
        if (j >= p.size())
            break;
        switch (p[j]) {
        case 'd': field(unpadded ? "d" : "dd"); break;
        case 'e': field("d"); break;
        case 'm': field(unpadded ? "m" : "mm"); break;
        case 'y': field("yy"); break;
        case 'Y':
        case 'G': field("yyyy"); break;
        case 'b':
        case 'h': field("mmm"); break;
        case 'B': field("mmmm"); break;
        case 'a': field("ddd"); break;
        case 'A': field("dddd"); break;
        // The 12-hour and 24-hour conversions share one field; FormatDateTime counts to 12 as soon
        // as the pattern also holds ampm.
        case 'H':
        case 'I': field(unpadded ? "h" : "hh"); break;
        case 'k':
        case 'l': field("h"); break;
        // Minutes are written as n, which cannot be mistaken for the month.
        case 'M': field(unpadded ? "n" : "nn"); break;
        case 'S': field(unpadded ? "s" : "ss"); break;
        case 'p':
        case 'P': field("ampm"); break;
        case 'n':
        case 't': literal(' '); break;
        case '%': literal('%'); break;
        default: break;  // time zones, week numbers and the like have no field here
        }
        i = j;
    }
    flush();
    // A dropped field (a time zone) can leave blanks at either end.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(0, 1);
    return out;
}

TFormatSettings FormatSettingsFromLocale()
{
    // Starts from the defaults and overwrites what the locale provides. It reads the locale in
    // force at the call; a program that has not called setlocale gets the C locale, whose
    // "%m/%d/%y" becomes mm/dd/yy.
    TFormatSettings fs;
    if (const std::lconv* lc = std::localeconv()) {
        if (lc->decimal_point)
            SetIfGiven(fs.DecimalSeparator, lc->decimal_point);
        if (lc->thousands_sep)
            SetIfGiven(fs.ThousandSeparator, lc->thousands_sep);
    }
    const std::string dateFmt = ExpandStrftime(LangInfo(D_FMT));
    const std::string timeFmt = ExpandStrftime(LangInfo(T_FMT));
    // The separators must be set before the two patterns are built, because PatternFromStrftime
    // decides by them which characters need quotes.
    SetIfGiven(fs.DateSeparator, FirstSeparator(dateFmt));
    SetIfGiven(fs.TimeSeparator, FirstSeparator(timeFmt));
    SetIfGiven(fs.ShortDateFormat, PatternFromStrftime(dateFmt, fs.DateSeparator, fs.TimeSeparator));
    SetIfGiven(fs.LongTimeFormat, PatternFromStrftime(timeFmt, fs.DateSeparator, fs.TimeSeparator));
    SetIfGiven(fs.TimeAMString, LangInfo(AM_STR));
    SetIfGiven(fs.TimePMString, LangInfo(PM_STR));
    // Relies on the C library numbering the month items consecutively, and likewise the weekday
    // items below.
    for (int i = 0; i < 12; ++i) {
        SetIfGiven(fs.ShortMonthNames[i], LangInfo(ABMON_1 + i));
        SetIfGiven(fs.LongMonthNames[i], LangInfo(MON_1 + i));
    }
    // DAY_1 is Sunday, so index 0 is Sunday, in line with DayOfWeekIndex.
    for (int i = 0; i < 7; ++i) {
        SetIfGiven(fs.ShortDayNames[i], LangInfo(ABDAY_1 + i));
        SetIfGiven(fs.LongDayNames[i], LangInfo(DAY_1 + i));
    }
    return fs;
}

void LoadFormatSettings() { FormatSettings = FormatSettingsFromLocale(); }

// ---------------------------------------------------------------------------
// Numbers.

std::string FloatToStr(long double value) { return FloatToStr(value, FormatSettings); }

namespace {

// The significant digits of a value rounded to at most 15 of them, trailing zeros
// dropped, with the decimal exponent of the first digit.
struct TDecimal {
    // Not null-terminated; Count tells how many are valid. For 1234.5 the digits are 12345 and the
    // exponent is 3.
    char Digits[24];
    int Count = 0;
    int Exponent = 0;
    bool Negative = false;
};

// Reads the digits and exponent of std::to_chars scientific output ("-d.ddde-x").
void ReadScientific(std::string_view sci, TDecimal& d)
{
    // For "-1.2500e-07" this yields a negative sign, the digits 125 and the exponent -7.
    d.Negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    d.Count = 0;
    for (std::size_t i = d.Negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.')
            d.Digits[d.Count++] = sci[i];
    // Keeps at least one digit, which FloatToStr relies on when it writes the first one.
    while (d.Count > 1 && d.Digits[d.Count - 1] == '0')
        --d.Count;
    d.Exponent = 0;
    // from_chars does not accept a plus sign, so that is skipped, while a minus sign is left for
    // it to read.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), d.Exponent);
}

TDecimal FifteenDigits(long double value)
{
    char buf[64];
    TDecimal d;
    const double asDouble = static_cast<double>(value);
    // The short way needs a value that a double holds exactly. Other long doubles, zero and
    // subnormal numbers go through the general conversion below.
    if (static_cast<long double>(asDouble) == value && std::isnormal(asDouble)) {
        // A normal double's shortest round-trip digits, when there are at most 15 of them,
        // are exactly its value rounded to 15 digits (the 15-digit grid is coarser than
        // the double's spacing), and they come several times faster.
        const auto shortest = std::to_chars(buf, buf + sizeof buf, asDouble, std::chars_format::scientific);
        ReadScientific(std::string_view(buf, static_cast<std::size_t>(shortest.ptr - buf)), d);
        if (d.Count <= 15)
            return d;
        // A precision of 14 means 15 digits with the leading one. The sum 0.1 + 0.2 as a double
        // has 17 shortest digits, 0.30000000000000004; here it becomes 3.00000000000000e-01 and
        // ends up as the single digit 3.
        const auto rounded = std::to_chars(buf, buf + sizeof buf, asDouble, std::chars_format::scientific, 14);
        ReadScientific(std::string_view(buf, static_cast<std::size_t>(rounded.ptr - buf)), d);
        return d;
    }
    // Fifteen significant digits, correctly rounded from the value's own binary expansion.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    ReadScientific(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), d);
    return d;
}

}  // namespace

// Uses plain notation for exponents from -4 to 14 and E notation beyond: 0.0001 stays as it is,
// 0.00001 becomes 1E-5 and 1e15 becomes 1E15. Thousands separators are never written.
// TryStrToFloat does not read the words for NaN and infinity back.
std::string FloatToStr(long double value, const TFormatSettings& settings)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Also catches negative zero, which is written without its sign.
    if (value == 0)
        return "0";

    const TDecimal d = FifteenDigits(value);
    const std::string_view digits(d.Digits, static_cast<std::size_t>(d.Count));
    const int n = d.Count;
    const int exponent = d.Exponent;
    std::string out;
    if (d.Negative)
        out += '-';
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            out += '0';
            out += settings.DecimalSeparator;
            // The first significant digit sits -exponent places after the point: 0.00125 has
            // exponent -3 and gets two zeros before 125.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // The exponent counts from the first digit, so one more digit stands before the point.
            // For 1200 the digits are 12 and two zeros are added; 1234.5 splits into 1234 and 5.
            const int whole = exponent + 1;
            out.append(digits.substr(0, static_cast<std::size_t>(std::min(whole, n))));
            if (n < whole)
                out.append(static_cast<std::size_t>(whole - n), '0');
            if (n > whole) {
                out += settings.DecimalSeparator;
                out.append(digits.substr(static_cast<std::size_t>(whole)));
            }
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += settings.DecimalSeparator;
            out.append(digits.substr(1));
        }
        out += 'E';
        if (exponent < 0)
            out += '-';
        char exp[8];
        const auto r = std::to_chars(exp, exp + sizeof exp, exponent < 0 ? -exponent : exponent);
        out.append(exp, static_cast<std::size_t>(r.ptr - exp));
    }
    return out;
}

// Checks the form itself and builds a plain ASCII copy for from_chars, which knows no regional
// decimal separator. Thousands separators are not accepted. ".5" and "5." are both valid, as one
// digit on either side is enough.
bool TryStrToFloat(std::string_view text, long double& value, const TFormatSettings& settings)
{
    const std::string_view s = text::Trim(text);
    std::string ascii;  // the same number with "." as the decimal point, for from_chars
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            ascii += '-';
        // A leading plus sign is dropped because from_chars would reject it.
        ++i;
    }
    int mantissaDigits = 0;
    bool point = false;
    while (i < s.size()) {
        if (IsDigit(s[i])) {
            ascii += s[i++];
            // Only digits of the mantissa count, so a bare sign, a lone separator or "e5" is
            // refused below.
            ++mantissaDigits;
        } else if (!point && !settings.DecimalSeparator.empty() &&
                   s.substr(i, settings.DecimalSeparator.size()) == settings.DecimalSeparator) {
            ascii += '.';
            i += settings.DecimalSeparator.size();
            point = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ascii += s[i++];
        int exponentDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            ascii += s[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    // Anything left over, such as a second decimal separator or a unit, makes the whole text
    // invalid.
    if (i != s.size())
        return false;
    long double parsed = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed);
    // A number outside the range of long double is reported as an error and not as infinity or
    // zero.
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size())
        return false;
    value = parsed;
    return true;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings)
{
    long double parsed = 0;
    if (!TryStrToFloat(text, parsed, settings))
        return false;
    const double d = static_cast<double>(parsed);
    // A number that long double can hold may still be too large for a double, such as 1e400, and
    // is refused. One too small loses precision or becomes zero and is accepted.
    if (!std::isfinite(d))
        return false;
    value = d;
    return true;
}

long double StrToFloat(std::string_view text, const TFormatSettings& settings)
{
    long double value = 0;
    if (!TryStrToFloat(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid floating point value");
    return value;
}

std::string IntToStr(std::int64_t value)
{
    // The longest results, the smallest int64 with its sign and the largest uint64, take 20
    // characters, so the conversion cannot run out of room.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string IntToStr(std::uint64_t value)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

bool TryStrToInt64(std::string_view text, std::int64_t& value)
{
    std::string_view s = text::Trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Requires a digit right after the optional sign, so "+-5" and "- 5" fail.
    if (s.empty() || !IsDigit(s[0]))
        return false;
    std::uint64_t magnitude = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        return false;
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    // The negative range reaches one further than the positive one: 9223372036854775808 is valid
    // only with a minus sign.
    if (magnitude > maxPositive + (negative ? 1 : 0))
        return false;
    // Subtracting in unsigned arithmetic wraps round instead of overflowing, so the smallest int64
    // comes out right where negating a signed value would not.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& value)
{
    std::int64_t v = 0;
    // Parses in 64 bits first, so a number too large for 32 bits is refused and not cut off.
    if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(Quoted(text) + " is not a valid integer value");
    return value;
}

std::int64_t StrToInt64(std::string_view text)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value))
        throw EConvertError(Quoted(text) + " is not a valid integer value");
    return value;
}

// ---------------------------------------------------------------------------
// Dates and times.

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    // The order matters: the month must be known to be valid before DaysInMonth uses it as an
    // index.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    value = TDateTime(static_cast<double>(DaysFromCivil(year, month, day)));
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime value;
    if (!TryEncodeDate(year, month, day, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value)
{
    // Accepts neither 24:00 nor second 60; Now caps the seconds for this reason.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // Counts whole milliseconds before the single division: 06:00 is 21600000 of 86400000, or
    // 0.25.
    const std::int64_t ms = ((std::int64_t(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    value = TDateTime(static_cast<double>(ms) / double(kMsPerDay));
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime value;
    if (!TryEncodeTime(hour, minute, second, millisecond, value))
        throw EConvertError("Invalid argument to time encode");
    return value;
}

// Takes the day from one value and the time of day from the other, ignoring the rest of both.
// Before day 0 the time is subtracted, to match SplitDateTime: day -1 with 0.25 gives -1.25, which
// reads back as day -1 at 06:00.
TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    const double day = std::trunc(date.Value);
    const double t = std::fabs(time.Value - std::trunc(time.Value));
    return TDateTime(day < 0 ? day - t : day + t);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    std::int64_t serial = 0, ms = 0;
    SplitDateTime(value, serial, ms);
    CivilFromDays(serial, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond)
{
    std::int64_t serial = 0, ms = 0;
    SplitDateTime(value, serial, ms);
    // The fields come from milliseconds that are already rounded, so none can reach 60. 45296789
    // gives 12:34:56.789.
    millisecond = static_cast<int>(ms % 1000);
    second = static_cast<int>(ms / 1000 % 60);
    minute = static_cast<int>(ms / 60000 % 60);
    hour = static_cast<int>(ms / 3600000);
}

int DayOfWeekIndex(TDateTime value)
{
    std::int64_t serial = 0, ms = 0;
    SplitDateTime(value, serial, ms);
    // The remainder is negative for days before day 0, so 7 is added first: day -1 gives (-1 + 13)
    // % 7 = 5, a Friday. 0 is Sunday.
    return static_cast<int>(((serial % 7) + 7 + 6) % 7);  // day 0 was a Saturday
}

std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs)
{
    std::int64_t serial = 0, ms = 0;
    // Done before the pattern is read, so a value out of range raises even if the pattern has no
    // fields.
    SplitDateTime(value, serial, ms);
    int year, month, day;
    CivilFromDays(serial, year, month, day);
    const int hour = static_cast<int>(ms / 3600000);
    const int minute = static_cast<int>(ms / 60000 % 60);
    const int second = static_cast<int>(ms / 1000 % 60);
    const int milli = static_cast<int>(ms % 1000);
    const int weekday = static_cast<int>(((serial % 7) + 7 + 6) % 7);

    // The hour counts to 12 when the pattern names the half of the day.
    bool twelveHour = false;
    // A separate pass, because the half-day field usually follows the hour it affects. Quoted text
    // is skipped, so letters inside it cannot switch the clock.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '"' || pattern[i] == '\'') {
            const std::size_t close = pattern.find(pattern[i], i + 1);
            if (close == std::string_view::npos)
                break;
            i = close;
        } else if (StartsWithText(pattern.substr(i), "am/pm") || StartsWithText(pattern.substr(i), "a/p") ||
                   StartsWithText(pattern.substr(i), "ampm")) {
            twelveHour = true;
        }
    }

    std::string out;
    bool afterHour = false;  // m or mm right after an hour field is the minute
    for (std::size_t i = 0; i < pattern.size();) {
        const char ch = pattern[i];
        const char lc = Lower(ch);
        std::size_t run = 1;
        while (i + run < pattern.size() && Lower(pattern[i + run]) == lc)
            ++run;
        const std::string_view rest = pattern.substr(i);
        if (ch == '"' || ch == '\'') {
            const std::size_t close = pattern.find(ch, i + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            // A quote that is never closed makes the rest of the pattern literal text.
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        switch (lc) {
        case 'd':
            if (run == 1)
                out += std::to_string(day);
            else if (run == 2)
                Append2(out, day);
            else
                out += run == 3 ? fs.ShortDayNames[weekday] : fs.LongDayNames[weekday];
            afterHour = false;
            break;
        case 'm':
            // In "hh:mm" the mm is the minute. Separators and quoted text leave afterHour set,
            // while the other date and time fields clear it. Three or more letters name the month
            // even after an hour.
            if (afterHour && run <= 2) {
                if (run == 1)
                    out += std::to_string(minute);
                else
                    Append2(out, minute);
            } else if (run == 1) {
                out += std::to_string(month);
            } else if (run == 2) {
                Append2(out, month);
            } else {
                out += run == 3 ? fs.ShortMonthNames[month - 1] : fs.LongMonthNames[month - 1];
            }
            afterHour = false;
            break;
        case 'y':
            if (run <= 2) {
                Append2(out, year % 100);
            } else {
                // Three or more letters give at least four digits: the year 33 is written 0033.
                std::string y = std::to_string(year);
                if (y.size() < 4)
                    out.append(4 - y.size(), '0');
                out += y;
            }
            afterHour = false;
            break;
        case 'h': {
            int h = hour;
            if (twelveHour) {
                // Hour 0 and hour 12 are both written as 12, and 13 becomes 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            if (run == 1)
                out += std::to_string(h);
            else
                Append2(out, h);
            afterHour = true;
            i += run;
            continue;
        }
        case 'n':
            if (run == 1)
                out += std::to_string(minute);
            else
                Append2(out, minute);
            afterHour = false;
            break;
        case 's':
            if (run == 1)
                out += std::to_string(second);
            else
                Append2(out, second);
            afterHour = false;
            break;
        case 'z':
            if (run == 1) {
                out += std::to_string(milli);
            } else {
                // Two or more letters give three digits: 7 is written 007.
                out += char('0' + milli / 100);
                Append2(out, milli % 100);
            }
            afterHour = false;
            break;
        case 'a':
            // These fields are matched by their whole text, as run counts only the leading a. For
            // the first two the case of that letter sets the case of the output; ampm takes the
            // regional strings as they are.
            if (StartsWithText(rest, "am/pm")) {
                const bool lower = rest[0] == 'a';
                out += hour < 12 ? (lower ? "am" : "AM") : (lower ? "pm" : "PM");
                i += 5;
            } else if (StartsWithText(rest, "a/p")) {
                const bool lower = rest[0] == 'a';
                out += hour < 12 ? (lower ? "a" : "A") : (lower ? "p" : "P");
                i += 3;
            } else if (StartsWithText(rest, "ampm")) {
                out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
                i += 4;
            } else {
                out += ch;
                i += 1;
            }
            continue;
        default:
            if (ch == '/')
                out += fs.DateSeparator;
            else if (ch == ':')
                out += fs.TimeSeparator;
            else
                out += ch;
            // Steps a single byte whatever the run, so repeated separators are all written and
            // multi-byte characters pass through unchanged.
            i += 1;
            continue;
        }
        i += run;
    }
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
    std::int64_t serial = 0, ms = 0;
    SplitDateTime(value, serial, ms);
    std::string out = DateToStr(value, settings);
    // Midnight is written as the date alone, which TryStrToDateTime reads back as midnight. A
    // fraction that rounds to zero milliseconds counts as midnight too.
    if (ms != 0) {
        out += ' ';
        out += TimeToStr(value, settings);
    }
    return out;
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    Cursor c{text::Trim(text)};
    TDateTime parsed;
    // Reads into a local value, so the caller's stays untouched when the date is valid but
    // followed by other text.
    if (!ParseDate(c, settings, parsed) || !c.AtEnd())
        return false;
    value = parsed;
    return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings)
{
    TDateTime value;
    if (!TryStrToDate(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid date");
    return value;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    Cursor c{text::Trim(text)};
    TDateTime parsed;
    if (!ParseTime(c, settings, parsed) || !c.AtEnd())
        return false;
    value = parsed;
    return true;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings)
{
    TDateTime value;
    if (!TryStrToTime(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid time");
    return value;
}

// Accepts a date, a date with a time, or a time alone, whose result then has day 0.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    Cursor c{text::Trim(text)};
    TDateTime date, time;
    if (ParseDate(c, settings, date)) {
        if (c.AtEnd()) {
            value = date;
            return true;
        }
        const std::size_t afterDate = c.pos;
        if (c.Peek() == 'T' || c.Peek() == 't')
            ++c.pos;
        else
            c.SkipBlanks();
        // The T or at least one blank must separate the two parts. Once a date has been read, a
        // bad remainder is final and the text is not tried again as a time alone.
        if (c.pos == afterDate || !ParseTime(c, settings, time) || !c.AtEnd())
            return false;
        value = ComposeDateTime(date, time);
        return true;
    }
    c.pos = 0;
    if (!ParseTime(c, settings, time) || !c.AtEnd())
        return false;
    value = time;
    return true;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings)
{
    TDateTime value;
    if (!TryStrToDateTime(text, value, settings))
        throw EConvertError(Quoted(text) + " is not a valid date and time");
    return value;
}

TDateTime Date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The C library counts years from 1900 and months from 0. The result is a whole number,
    // midnight of the local day.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

TDateTime Now()
{
    // The clock is read once, so the date and the time cannot come from different sides of
    // midnight.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The C library may report second 60 for a leap second, which EncodeTime would refuse, so it
    // is held at 59. Negative milliseconds, from a clock set before 1970, count as 0.
    return ComposeDateTime(
        EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms < 0 ? 0 : ms)));
}
