// Numbers and dates as text: the process-wide regional settings (FormatSettings), the
// general floating format, integer text, and the calendar arithmetic of TDateTime.
//
// The digits themselves never depend on the C library's locale: numbers are laid out
// from std::to_chars / std::from_chars output, and only the separators come from the
// settings. FormatSettings starts with neutral values ("." decimal, "," thousands,
// yyyy-mm-dd, hh:nn:ss); the application calls LoadFormatSettings() once after
// setlocale(LC_ALL, "") to take the user's regional settings instead.
//
// Date and time patterns use the platform's pattern language:
//   d dd        day of month without / with a leading zero; ddd dddd short / long day name
//   m mm        month without / with a leading zero;        mmm mmmm short / long month name
//   yy yyyy     two-digit / full year
//   h hh        hour (12-hour when the pattern has am/pm, a/p or ampm)
//   n nn        minute (m or mm right after an hour field also means the minute)
//   s ss        second;  z zzz  millisecond
//   am/pm a/p ampm   the half of the day (ampm: TimeAMString / TimePMString)
//   /  :        the settings' DateSeparator / TimeSeparator
//   "..." '...' literal text; any other character stands for itself.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/rtti.h"  // TDateTime

struct TFormatSettings {
    // Separators are strings: some locales use multi-byte ones (U+202F, U+066B).
    std::string DecimalSeparator = ".";
    std::string ThousandSeparator = ",";
    std::string DateSeparator = "-";
    std::string TimeSeparator = ":";
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
    // Indexed from Sunday (0) to Saturday (6).
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

// The process-wide settings that every conversion without explicit settings uses.
extern TFormatSettings FormatSettings;

// Settings taken from the C library's current locale: separators from localeconv(),
// the short date format from nl_langinfo(D_FMT), the long time format from T_FMT, the
// day, month and am/pm names. A part the locale leaves empty keeps its neutral value.
TFormatSettings FormatSettingsFromLocale();
// FormatSettings = FormatSettingsFromLocale(). Called once by the application after
// setlocale(LC_ALL, ""), before any window is shown.
void LoadFormatSettings();

// A strftime pattern ("%d.%m.%Y", "%m/%d/%y", "%H:%M:%S") in the pattern language above
// ("dd.mm.yyyy", "mm/dd/yy", "hh:nn:ss"). The separators are the ones the result's "/"
// and ":" stand for; a literal that differs from them, and literal letters, are quoted.
std::string PatternFromStrftime(std::string_view strftimePattern, std::string_view dateSeparator,
                                std::string_view timeSeparator);

// ---------------------------------------------------------------------------
// Numbers.

// The general floating format: at most 15 significant digits, trailing zeros dropped,
// no thousands separator, the settings' decimal separator. Plain notation when the value
// rounded to 15 digits has a magnitude from 0.0001 up to below 1E15, otherwise
// scientific: 1E20, 1.5E-5 (never "+", no leading zeros in the exponent). Zero (also
// negative zero) is "0"; infinities are "INF" and "-INF", not-a-number is "NAN".
// Example: FloatToStr(0.1 + 0.2) == "0.3"; FloatToStr(31.5, german) == "31,5".
std::string FloatToStr(long double value);
std::string FloatToStr(long double value, const TFormatSettings& settings);

// Reads a number as FloatToStr writes it: optional blanks, an optional sign, digits with
// at most one settings' decimal separator (at least one digit), an optional exponent
// ("E" or "e", optional sign, digits), optional blanks. "INF" and "NAN" are not numbers.
// Raises EConvertError "'<text>' is not a valid floating point value" otherwise, also
// for a value outside the range of long double.
long double StrToFloat(std::string_view text, const TFormatSettings& settings = FormatSettings);
// As StrToFloat, false instead of the error (value is then left as it was).
bool TryStrToFloat(std::string_view text, long double& value, const TFormatSettings& settings = FormatSettings);
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings = FormatSettings);

// Decimal text with "-" before a negative value and no separators.
std::string IntToStr(std::int64_t value);
std::string IntToStr(std::uint64_t value);
template <std::integral T>
std::string IntToStr(T value)
{
    if constexpr (std::is_signed_v<T>)
        return IntToStr(static_cast<std::int64_t>(value));
    else
        return IntToStr(static_cast<std::uint64_t>(value));
}

// Reads optional blanks, an optional sign, decimal digits, optional blanks. Raises
// EConvertError "'<text>' is not a valid integer value" otherwise, also when the value
// does not fit the result type.
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, std::int32_t& value);
bool TryStrToInt64(std::string_view text, std::int64_t& value);

// ---------------------------------------------------------------------------
// Dates and times.
//
// A TDateTime is a day number (day 0 is 1899-12-30, proleptic Gregorian calendar) with
// the time of day as the fraction. Before day 0 the fraction is measured away from
// zero: -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00.

// Raises EConvertError "Invalid argument to date encode" unless 1 <= year <= 9999,
// 1 <= month <= 12 and day is a day of that month.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
// Raises EConvertError "Invalid argument to time encode" unless hour < 24, minute < 60,
// second < 60 and millisecond < 1000 (none negative).
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);
// The date part and the time part joined, the time counted away from zero before day 0.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The calendar date of the value's day. Raises EConvertError for a value that is not
// finite or lies outside the years 1 to 9999.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
// The time of day, rounded to the millisecond (a value that rounds up to midnight is
// 23:59:59.999 of its own day).
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// 0 for Sunday to 6 for Saturday.
int DayOfWeekIndex(TDateTime value);

// The value in the pattern language above. Raises EConvertError for a value that
// DecodeDate refuses.
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings = FormatSettings);
// ShortDateFormat.
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings);
// LongTimeFormat.
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings);
// ShortDateFormat, then " " and LongTimeFormat unless the time of day is exactly midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings);

// Reads a date in the settings' ShortDateFormat or as ISO yyyy-mm-dd, between optional
// blanks. A two-digit year is taken within 50 years of the current year. Raises
// EConvertError "'<text>' is not a valid date".
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings);
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings = FormatSettings);
// Reads a time: hours, then optionally minutes, seconds and milliseconds ("." or the
// decimal separator before them), separated by the TimeSeparator, optionally followed
// by the AM/PM strings or "AM"/"PM". Raises EConvertError "'<text>' is not a valid time".
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings);
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings = FormatSettings);
// A date, a date and a time (separated by blanks or "T"), or a time alone. Raises
// EConvertError "'<text>' is not a valid date and time".
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings = FormatSettings);

// Today at midnight / the current local date and time, from the system clock.
TDateTime Date();
TDateTime Now();
