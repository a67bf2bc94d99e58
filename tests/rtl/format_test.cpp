// Number and date text. Formatting is checked with separators that no real locale
// uses, so that a result cannot come out right by way of the machine's own locale.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace {

template <class F>
std::string MessageOf(F&& f)
{
    try {
        f();
    } catch (const EConvertError& e) {
        return e.Message;
    }
    return "(no EConvertError)";
}

TFormatSettings OddSettings()
{
    TFormatSettings fs;
    fs.DecimalSeparator = "?";
    fs.ThousandSeparator = "~";
    fs.DateSeparator = "~~";
    fs.TimeSeparator = "!";
    fs.TimeAMString = "vorm";
    fs.TimePMString = "nachm";
    return fs;
}

// Switches the C and C++ global locales for one test and restores both afterwards.
class ScopedGlobalLocale {
public:
    explicit ScopedGlobalLocale(const char* name) : FOldC(std::setlocale(LC_ALL, nullptr))
    {
        try {
            FOldCpp = std::locale::global(std::locale(name));
            FActive = true;
        } catch (const std::runtime_error&) {
            std::setlocale(LC_ALL, FOldC.c_str());
        }
    }
    ~ScopedGlobalLocale()
    {
        if (FActive)
            std::locale::global(FOldCpp);
        std::setlocale(LC_ALL, FOldC.c_str());
    }
    bool Active() const { return FActive; }

private:
    std::string FOldC;
    std::locale FOldCpp;
    bool FActive = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// FloatToStr

TEST(FloatToStr, GeneralFormatAtTheBoundaries)
{
    struct Case {
        const char* tag;
        long double value;
        const char* text;
    };
    const double sum = 0.1 + 0.2;  // 0.30000000000000004
    const Case cases[] = {
        {"zero", 0.0L, "0"},
        {"negative zero", -0.0L, "0"},
        {"0.0001 is plain", 0.0001L, "0?0001"},
        {"just below 0.0001", 9.9999999999999e-5, "9?9999999999999E-5"},
        {"rounds up to 0.0001", 9.9999999999999999e-5, "0?0001"},
        {"1E15 is scientific", 1e15, "1E15"},
        {"just below 1E15", 999999999999999.0, "999999999999999"},
        {"rounds up to 1E15", 999999999999999.9, "1E15"},
        {"15 digits from the value's own expansion", sum, "0?3"},
        {"more than 15 digits", 123456789012345678.0, "1?23456789012346E17"},
        {"rounded integer part", 123456789012345.678, "123456789012346"},
        {"no thousands separator", 1234567.891, "1234567?891"},
        {"plain", 31.5, "31?5"},
        {"negative", -31.5, "-31?5"},
        {"1E20", 1e20, "1E20"},
        {"-1E20", -1e20, "-1E20"},
        {"1.5E-5", 1.5e-5, "1?5E-5"},
        {"-1.5E-5", -1.5e-5, "-1?5E-5"},
        {"three-digit exponent", 1e100, "1E100"},
        {"largest double", std::numeric_limits<double>::max(), "1?79769313486232E308"},
        {"smallest normal double", std::numeric_limits<double>::min(), "2?2250738585072E-308"},
        {"smallest denormal", 4.9406564584124654E-324, "4?94065645841247E-324"},
        {"long double precision kept", 999999999999999.49L, "999999999999999"},
        {"infinity", std::numeric_limits<long double>::infinity(), "INF"},
        {"negative infinity", -std::numeric_limits<long double>::infinity(), "-INF"},
        {"not a number", std::numeric_limits<long double>::quiet_NaN(), "NAN"},
    };
    const TFormatSettings odd = OddSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(FloatToStr(c.value, odd), c.text);
    }
}

TEST(FloatToStr, MultiByteSeparatorAndTheProcessWideSettings)
{
    TFormatSettings arabic;
    arabic.DecimalSeparator = "\u066B";
    EXPECT_EQ(FloatToStr(31.5L, arabic), "31\u066B5");
    EXPECT_EQ(StrToFloat("31\u066B5", arabic), 31.5L);

    const TFormatSettings saved = FormatSettings;
    FormatSettings.DecimalSeparator = "?";
    EXPECT_EQ(FloatToStr(31.5L), "31?5");
    EXPECT_EQ(StrToFloat("31?5"), 31.5L);
    FormatSettings = saved;
}

// ---------------------------------------------------------------------------
// StrToFloat

TEST(StrToFloat, ReadsBackWhatFloatToStrWrites)
{
    const TFormatSettings odd = OddSettings();
    const long double values[] = {31.5L, -31.5L, 0.1 + 0.2, 1e20L, -1.5e-5L, 4.9406564584124654E-324,
                                  123456789012345678.0L, 0.0001L, 999999999999999.0L};
    for (long double v : values) {
        const std::string text = FloatToStr(v, odd);
        SCOPED_TRACE(text);
        EXPECT_EQ(FloatToStr(StrToFloat(text, odd), odd), text);
    }
    // The 15-digit rendering is what a placeholder writes: 0.1 + 0.2 comes back as 0.3.
    double d = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(0.1 + 0.2, odd), d, odd));
    EXPECT_EQ(d, 0.3);
}

TEST(StrToFloat, AcceptedForms)
{
    struct Case {
        const char* text;
        long double value;
    };
    const Case cases[] = {
        {" 31?5 ", 31.5L}, {"\t\r\n-2?25\n", -2.25L}, {"+7", 7.0L}, {"31?", 31.0L}, {"?5", 0.5L},
        {"1e5", 1e5L},     {"1E+5", 1e5L},          {"15E-1", 1.5L}, {"0", 0.0L}, {"-0", 0.0L},
    };
    const TFormatSettings odd = OddSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        long double v = -1;
        EXPECT_TRUE(TryStrToFloat(c.text, v, odd));
        EXPECT_EQ(v, c.value);
    }
}

TEST(StrToFloat, RejectedTextsNameThemselvesInTheError)
{
    const char* texts[] = {"INF", "-INF", "NAN", "31.5", "1~000", "", " ", "1E", "E5", "-", "?", "1?5?5",
                           "1 5", "0x10", "1E99999", "--1", "+-1", "1e5.5", "31?5 x"};
    const TFormatSettings odd = OddSettings();
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        long double v = 42;
        EXPECT_FALSE(TryStrToFloat(t, v, odd));
        EXPECT_EQ(v, 42);
        EXPECT_EQ(MessageOf([&] { (void)StrToFloat(t, odd); }),
                  "'" + std::string(t) + "' is not a valid floating point value");
    }
    // Beyond double but within long double: the double overload refuses it.
    double d = 0;
    EXPECT_FALSE(TryStrToFloat("1E400", d, odd));
    long double ld = 0;
    EXPECT_TRUE(TryStrToFloat("1E400", ld, odd));
}

// ---------------------------------------------------------------------------
// Integers

TEST(IntToStr, EveryWidthAsItself)
{
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(IntToStr(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(IntToStr(4294967295u), "4294967295");
    EXPECT_EQ(IntToStr(-1), "-1");
    EXPECT_EQ(IntToStr(std::int16_t(-32768)), "-32768");
    EXPECT_EQ(IntToStr(std::uint8_t(255)), "255");
}

TEST(StrToInt, RangeAndErrors)
{
    EXPECT_EQ(StrToInt(" -2147483648 "), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(StrToInt("+2147483647"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    for (const char* t : {"2147483648", "-2147483649", "12a", "", "+", "+-5", "1.0", "1 2"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(MessageOf([&] { (void)StrToInt(t); }), "'" + std::string(t) + "' is not a valid integer value");
    }
    for (const char* t : {"9223372036854775808", "-9223372036854775809", "18446744073709551616"}) {
        SCOPED_TRACE(t);
        std::int64_t v = 0;
        EXPECT_FALSE(TryStrToInt64(t, v));
    }
}

// ---------------------------------------------------------------------------
// Regional settings

TEST(FormatSettings, LoadedFromACommaDecimalLocale)
{
    ScopedGlobalLocale german("de_DE.UTF-8");
    if (!german.Active())
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";

    // The C library really formats with a comma now, so what follows is not a C-locale accident.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 31.5);
    ASSERT_STREQ(printed, "31,5");

    const TFormatSettings neutral;
    const TFormatSettings saved = FormatSettings;
    EXPECT_EQ(FloatToStr(31.5L), "31.5") << "setlocale alone must not change FormatSettings";
    LoadFormatSettings();
    const TFormatSettings de = FormatSettings;
    FormatSettings = saved;

    EXPECT_EQ(de.DecimalSeparator, ",");
    EXPECT_EQ(de.ThousandSeparator, ".");
    EXPECT_EQ(de.DateSeparator, ".");
    EXPECT_EQ(de.ShortDateFormat, "dd.mm.yyyy");
    EXPECT_EQ(de.TimeSeparator, ":");
    EXPECT_EQ(de.LongTimeFormat, "hh:nn:ss");
    EXPECT_EQ(de.LongMonthNames[2], "M\u00e4rz");
    EXPECT_EQ(de.TimeAMString, "AM") << "the locale gives no AM string; the neutral one stays";

    EXPECT_EQ(FloatToStr(31.5L, de), "31,5");
    EXPECT_EQ(FloatToStr(1.5e-5L, de), "1,5E-5");
    EXPECT_EQ(StrToFloat("31,5", de), 31.5L);
    EXPECT_THROW((void)StrToFloat("31.5", de), EConvertError);
    EXPECT_EQ(DateToStr(EncodeDate(2024, 3, 5), de), "05.03.2024");
    EXPECT_EQ(StrToDate("5.3.2024", de).Value, EncodeDate(2024, 3, 5).Value);

    // Locale-independent digits under the comma locale.
    EXPECT_EQ(FloatToStr(31.5L, neutral), "31.5");
    EXPECT_EQ(StrToFloat("31.5", neutral), 31.5L);
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, 31.5);
    EXPECT_EQ(std::string(buf, res.ptr), "31.5");
}

TEST(FormatSettings, LoadedFromTheCLocale)
{
    ScopedGlobalLocale c("C");
    ASSERT_TRUE(c.Active());
    const TFormatSettings fs = FormatSettingsFromLocale();
    EXPECT_EQ(fs.DecimalSeparator, ".");
    EXPECT_EQ(fs.ThousandSeparator, ",") << "the C locale has none; the neutral one stays";
    EXPECT_EQ(fs.DateSeparator, "/");
    EXPECT_EQ(fs.ShortDateFormat, "mm/dd/yy");
    EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
}

TEST(FormatSettings, PatternsFromStrftimeFormatAsTheCLibraryDoes)
{
    struct Case {
        const char* strftime;
        const char* dateSeparator;
        const char* timeSeparator;
        const char* pattern;
    };
    const Case cases[] = {
        {"%d.%m.%Y", ".", ":", "dd.mm.yyyy"},
        {"%Y-%m-%d", "-", ":", "yyyy-mm-dd"},
        {"%F", "-", ":", "yyyy-mm-dd"},
        {"%m/%d/%y", "/", ":", "mm/dd/yy"},
        {"%D", "/", ":", "mm/dd/yy"},
        {"%-m/%-d/%Y", "/", ":", "m/d/yyyy"},
        {"%d/%m/%Y", ".", ":", "dd\"/\"mm\"/\"yyyy"},
        {"%Y\u5e74%m\u6708%d\u65e5", "\u5e74", ":", "yyyy\u5e74mm\u6708dd\u65e5"},
        {"%d de %B de %Y", " de ", ":", "dd \"de\" mmmm \"de\" yyyy"},
        {"%a %d %b %Y", " ", ":", "ddd dd mmm yyyy"},
        {"%H:%M:%S", "/", ":", "hh:nn:ss"},
        {"%T", "/", ":", "hh:nn:ss"},
        {"%H.%M.%S", "/", ".", "hh.nn.ss"},
        {"%r", "/", ":", "hh:nn:ss ampm"},
        {"%I:%M %p", "/", ":", "hh:nn ampm"},
        {"%T %Z", "/", ":", "hh:nn:ss"},
        {"%Hh%M", "/", "h", "hh\"h\"nn"},
    };
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_wday = 2;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    const TDateTime when = ComposeDateTime(EncodeDate(2024, 3, 5), EncodeTime(14, 7, 9, 0));
    ScopedGlobalLocale c("C");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.strftime);
        const std::string pattern = PatternFromStrftime(row.strftime, row.dateSeparator, row.timeSeparator);
        EXPECT_EQ(pattern, row.pattern);
        TFormatSettings fs;
        fs.DateSeparator = row.dateSeparator;
        fs.TimeSeparator = row.timeSeparator;
        char expected[128];
        std::strftime(expected, sizeof expected, row.strftime, &tm);
        std::string want = expected;
        if (std::string_view(row.strftime).ends_with(" %Z"))
            want = want.substr(0, want.rfind(' '));  // the time zone has no field
        EXPECT_EQ(FormatDateTime(pattern, when, fs), want);
    }
}

// ---------------------------------------------------------------------------
// Dates

TEST(EncodeDate, DayNumbersAndInvalidDates)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30).Value, 0);
    EXPECT_EQ(EncodeDate(1899, 12, 29).Value, -1);
    EXPECT_EQ(EncodeDate(1900, 1, 1).Value, 2);
    EXPECT_EQ(EncodeDate(2024, 1, 1).Value, 45292);
    EXPECT_EQ(EncodeDate(2024, 2, 29).Value, 45351);
    EXPECT_EQ(EncodeDate(1, 1, 1).Value, -693593);
    EXPECT_EQ(EncodeDate(9999, 12, 31).Value, 2958465);
    EXPECT_EQ(EncodeDate(1600, 2, 29).Value, EncodeDate(1600, 3, 1).Value - 1);
    const int invalid[][3] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 1},
                              {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
    for (const auto& d : invalid) {
        SCOPED_TRACE(std::to_string(d[0]) + "-" + std::to_string(d[1]) + "-" + std::to_string(d[2]));
        EXPECT_EQ(MessageOf([&] { (void)EncodeDate(d[0], d[1], d[2]); }), "Invalid argument to date encode");
    }
}

TEST(DecodeDate, EveryDayFromYear1To9999MatchesACountedCalendar)
{
    auto daysIn = [](int y, int m) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return m == 2 && leap ? 29 : days[m - 1];
    };
    int y = 1, m = 1, d = 1;
    int weekday = 1;  // 1 January of year 1 was a Monday in the proleptic calendar
    int mismatches = 0;
    for (long serial = -693593; serial <= 2958465; ++serial) {
        int dy, dm, dd;
        DecodeDate(TDateTime(double(serial)), dy, dm, dd);
        if ((dy != y || dm != m || dd != d || DayOfWeekIndex(TDateTime(double(serial))) != weekday) &&
            mismatches++ < 5)
            ADD_FAILURE() << "day " << serial << " decoded as " << dy << "-" << dm << "-" << dd << ", counted "
                          << y << "-" << m << "-" << d;
        if (++d > daysIn(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        weekday = (weekday + 1) % 7;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(y, 10000);
}

TEST(DecodeDate, TimeBeforeDayZeroCountsAwayFromZero)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {-1.25, "1899-12-29 06:00:00"},
        {-1.75, "1899-12-29 18:00:00"},
        {-0.25, "1899-12-30 06:00:00"},
        {1.5, "1899-12-31 12:00:00"},
        {-693593.5, "0001-01-01 12:00:00"},
        {45356.0 + 0.99999999999, "2024-03-05 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DateTimeToStr(TDateTime(c.value)), c.text);
    }
    int h, n, s, ms;
    DecodeTime(TDateTime(45356.0 + 0.99999999999), h, n, s, ms);
    EXPECT_EQ((std::array<int, 4>{h, n, s, ms}), (std::array<int, 4>{23, 59, 59, 999}))
        << "a time that rounds to midnight stays within its day";
    EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)).Value, -1.25);
    EXPECT_EQ(ComposeDateTime(EncodeDate(2024, 3, 5), EncodeTime(6, 0, 0, 0)).Value, 45356.25);
    EXPECT_EQ(StrToDateTime("1899-12-29 06:00").Value, -1.25);
}

TEST(EncodeTime, RangeOfEachField)
{
    EXPECT_EQ(EncodeTime(6, 0, 0, 0).Value, 0.25);
    EXPECT_EQ(EncodeTime(0, 0, 0, 0).Value, 0);
    int h, n, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
    EXPECT_EQ((std::array<int, 4>{h, n, s, ms}), (std::array<int, 4>{23, 59, 59, 999}));
    const int invalid[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : invalid)
        EXPECT_EQ(MessageOf([&] { (void)EncodeTime(t[0], t[1], t[2], t[3]); }), "Invalid argument to time encode");
}

TEST(DecodeDate, ValuesOutsideTheCalendarRaise)
{
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), 3e6, -700000.0, 1e300}) {
        SCOPED_TRACE(v);
        int y, m, d;
        EXPECT_THROW(DecodeDate(TDateTime(v), y, m, d), EConvertError);
        EXPECT_THROW((void)DateTimeToStr(TDateTime(v)), EConvertError);
    }
}

TEST(FormatDateTime, PatternLanguage)
{
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"d/m/yy", "5~~3~~24"},
        {"dd/mm/yyyy", "05~~03~~2024"},
        {"dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
        {"ddd mmm", "Tue Mar"},
        {"h:mm", "14!07"},
        {"hh:nn:ss.zzz", "14!07!09.045"},
        {"s z", "9 45"},
        {"h:nn am/pm", "2!07 pm"},
        {"hh AM/PM", "02 PM"},
        {"h a/p", "2 p"},
        {"h ampm", "2 nachm"},
        {"\"day\" d 'at' h", "day 5 at 14"},
        {"YYYY-MM-DD", "2024-03-05"},
        {"mm/dd", "03~~05"},
    };
    const TFormatSettings odd = OddSettings();
    const TDateTime when = ComposeDateTime(EncodeDate(2024, 3, 5), EncodeTime(14, 7, 9, 45));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDateTime(c.pattern, when, odd), c.text);
    }
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 30, 0, 0), odd), "12 am");
    EXPECT_EQ(FormatDateTime("yyyy", EncodeDate(1, 1, 1), odd), "0001");
}

TEST(DateToStr, SettingsFormatsAndMidnight)
{
    TFormatSettings fs = OddSettings();
    fs.ShortDateFormat = "d/m/yyyy";
    fs.LongTimeFormat = "h:nn:ss";
    const TDateTime day = EncodeDate(2024, 3, 5);
    EXPECT_EQ(DateToStr(day, fs), "5~~3~~2024");
    EXPECT_EQ(DateTimeToStr(day, fs), "5~~3~~2024") << "a date without a time renders without one";
    const TDateTime evening = ComposeDateTime(day, EncodeTime(18, 0, 1, 0));
    EXPECT_EQ(DateTimeToStr(evening, fs), "5~~3~~2024 18!00!01");
    EXPECT_EQ(TimeToStr(evening, fs), "18!00!01");
}

TEST(StrToDate, ShortFormatAndIso)
{
    struct Case {
        const char* format;
        const char* separator;
        const char* text;
        int y, m, d;
    };
    const Case cases[] = {
        {"dd.mm.yyyy", ".", "05.03.2024", 2024, 3, 5},
        {"dd.mm.yyyy", ".", " 5.3.2024 ", 2024, 3, 5},
        {"dd.mm.yyyy", ".", "2024-03-05", 2024, 3, 5},
        {"m/d/yyyy", "/", "3/5/2024", 2024, 3, 5},
        {"m/d/yyyy", "~~", "3~~5~~2024", 2024, 3, 5},
        {"yyyy-mm-dd", "-", "1899-12-29", 1899, 12, 29},
        {"dd-mmm-yyyy", "-", "05-mar-2024", 2024, 3, 5},
        {"d mmmm yyyy", "-", "5 March 2024", 2024, 3, 5},
        {"yyyymmdd", "-", "20240305", 2024, 3, 5},
        {"dddd d mmm yyyy", "-", "Tuesday 5 Mar 2024", 2024, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.text);
        TFormatSettings fs;
        fs.ShortDateFormat = c.format;
        fs.DateSeparator = c.separator;
        EXPECT_EQ(StrToDate(c.text, fs).Value, EncodeDate(c.y, c.m, c.d).Value);
        const TDateTime back = EncodeDate(c.y, c.m, c.d);
        EXPECT_EQ(StrToDate(DateToStr(back, fs), fs).Value, back.Value);
    }
}

TEST(StrToDate, TwoDigitYearsStayWithinFiftyYears)
{
    TFormatSettings fs;
    fs.ShortDateFormat = "dd.mm.yy";
    fs.DateSeparator = ".";
    int thisYear, m, d;
    DecodeDate(Date(), thisYear, m, d);
    int y;
    DecodeDate(StrToDate("01.01." + std::to_string(thisYear % 100), fs), y, m, d);
    EXPECT_EQ(y, thisYear);
    for (int yy : {0, 24, 49, 50, 75, 99}) {
        DecodeDate(StrToDate("01.01." + std::string(yy < 10 ? "0" : "") + std::to_string(yy), fs), y, m, d);
        EXPECT_EQ(y % 100, yy);
        EXPECT_LE(std::abs(y - thisYear), 50) << yy;
    }
    DecodeDate(StrToDate("01.01.1924", fs), y, m, d);
    EXPECT_EQ(y, 1924) << "four digits are taken as they stand";
}

TEST(StrToDate, InvalidTextsNameThemselves)
{
    TFormatSettings fs;
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.DateSeparator = ".";
    for (const char* t : {"31.02.2024", "05.03.2024x", "", "05.03.", "5/3/2024", "2024-3", "2024-02-30", "abc",
                          "05.13.2024", "05.03.10000"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(MessageOf([&] { (void)StrToDate(t, fs); }), "'" + std::string(t) + "' is not a valid date");
    }
}

TEST(StrToDateTime, DateTimeAndTimeAlone)
{
    TFormatSettings fs;
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.DateSeparator = ".";
    const double day = EncodeDate(2024, 3, 5).Value;
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"05.03.2024", day},
        {"05.03.2024 14:07:09", day + EncodeTime(14, 7, 9, 0).Value},
        {"2024-03-05T14:07:09.5", day + EncodeTime(14, 7, 9, 500).Value},
        {"2024-03-05  2:07 PM", day + EncodeTime(14, 7, 0, 0).Value},
        {"14:07", EncodeTime(14, 7, 0, 0).Value},
        {"12:00 am", 0},
        {"12 PM", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToDateTime(c.text, fs).Value, c.value);
    }
    for (const char* t : {"05.03.2024 25:00", "12", "05.03.2024x14:00", "13:00 PM", "14:07:09 extra", "14:"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(MessageOf([&] { (void)StrToDateTime(t, fs); }),
                  "'" + std::string(t) + "' is not a valid date and time");
    }
    EXPECT_EQ(StrToTime("06:00").Value, 0.25);
    EXPECT_THROW((void)StrToTime("05.03.2024", fs), EConvertError);
}

TEST(Now, AgreesWithTheSystemClock)
{
    // The day number of the current UTC time; the local date is at most one day off.
    const double utcDay = double(std::time(nullptr)) / 86400.0 + 25569.0;
    const TDateTime now = Now();
    const TDateTime today = Date();
    EXPECT_EQ(today.Value, std::trunc(today.Value));
    EXPECT_LT(std::fabs(now.Value - utcDay), 1.0);
    EXPECT_LE(std::fabs(today.Value - std::trunc(now.Value)), 1.0);
}
