// Reading and writing the stored-table format (see TableFormat.h and
// docs/clientdataset-format.md). Numbers and dates are written and read with
// std::to_chars / std::from_chars and fixed patterns, never through the C locale.
#include "db/TableFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string_view>

#include "rtl/format.h"
#include "rtl/text.h"

namespace tableformat {

namespace {

constexpr std::size_t ChunkBytes = std::size_t(1) << 16;
constexpr std::string_view NullText = "\\N";
constexpr std::string_view EndLine = "\\.";

// Raised while reading, with what went wrong; Read adds where.
struct TFormatError {
    std::string What;
    bool AtEnd = false;  // the input ended too early
};

// Splits the input into lines (without their line feed, nor a carriage return before it),
// refusing a line or an input longer than its cap.
class TLineReader {
public:
    TLineReader(const TReadBytes& ReadBytes, const TLimits& Limits) : FReadBytes(ReadBytes), FLimits(Limits) {}

    // The next line, valid until the next call; false at the end of the input.
    bool Next(std::string_view& Line)
    {
        for (;;) {
            const char* Start = FBuffer.data() + FPos;
            const std::size_t Available = FBuffer.size() - FPos;
            if (const void* Feed = std::memchr(Start, '\n', Available)) {
                const std::size_t Length = static_cast<const char*>(Feed) - Start;
                if (Length > FLimits.MaxLineBytes)
                    LineTooLong();
                Take(Line, Length, Length + 1);
                return true;
            }
            if (Available > FLimits.MaxLineBytes)
                LineTooLong();
            if (FEnd) {
                if (Available == 0)
                    return false;
                Take(Line, Available, Available);
                return true;
            }
            Refill();
        }
    }

    long LineNumber() const noexcept { return FLineNumber; }
    // The bytes handed out as lines so far.
    std::uint64_t Consumed() const noexcept { return FTotal - (FBuffer.size() - FPos); }

private:
    [[noreturn]] void LineTooLong()
    {
        ++FLineNumber;
        throw TFormatError{"the line is longer than " + std::to_string(FLimits.MaxLineBytes) + " bytes"};
    }

    void Take(std::string_view& Line, std::size_t Length, std::size_t Consumed)
    {
        Line = std::string_view(FBuffer.data() + FPos, Length);
        if (!Line.empty() && Line.back() == '\r')
            Line.remove_suffix(1);
        FPos += Consumed;
        ++FLineNumber;
    }

    // Reads the next chunk. The lines within the input cap are all handed out before a
    // byte beyond it counts as an error.
    void Refill()
    {
        FBuffer.erase(0, FPos);
        FPos = 0;
        const std::uint64_t Allowance = FLimits.MaxInputBytes - FTotal;
        const std::size_t Want = Allowance == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(ChunkBytes, Allowance));
        const std::size_t Old = FBuffer.size();
        FBuffer.resize(Old + Want);
        const std::size_t Got = FReadBytes(FBuffer.data() + Old, Want);
        FBuffer.resize(Old + Got);
        FTotal += Got;
        if (Got == 0) {
            FEnd = true;
        } else if (Allowance == 0) {
            ++FLineNumber;
            throw TFormatError{"the input is larger than " + std::to_string(FLimits.MaxInputBytes) +
                               " bytes, the most a stored table may hold"};
        }
    }

    const TReadBytes& FReadBytes;
    const TLimits& FLimits;
    std::string FBuffer;
    std::size_t FPos = 0;
    std::uint64_t FTotal = 0;
    bool FEnd = false;
    long FLineNumber = 0;
};

// The pieces of a line between tabs.
void SplitTabs(std::string_view Line, std::vector<std::string_view>& Pieces)
{
    Pieces.clear();
    for (;;) {
        const std::size_t Tab = Line.find('\t');
        Pieces.push_back(Line.substr(0, Tab));
        if (Tab == std::string_view::npos)
            return;
        Line.remove_prefix(Tab + 1);
    }
}

// The text that an escaped piece stands for: \\ \t \n \r are the only escapes. A piece
// without a backslash is its own text; another is unescaped into Scratch.
std::string_view Unescape(std::string_view Piece, std::string& Scratch)
{
    std::size_t i = Piece.find('\\');
    if (i == std::string_view::npos)
        return Piece;
    Scratch.assign(Piece.substr(0, i));
    for (; i < Piece.size(); ++i) {
        if (Piece[i] != '\\') {
            Scratch += Piece[i];
            continue;
        }
        if (++i == Piece.size())
            throw TFormatError{"a backslash ends the value; write \\\\ for a backslash"};
        switch (Piece[i]) {
        case '\\': Scratch += '\\'; break;
        case 't': Scratch += '\t'; break;
        case 'n': Scratch += '\n'; break;
        case 'r': Scratch += '\r'; break;
        default:
            throw TFormatError{"unknown escape \\" + std::string(1, Piece[i]) +
                               " (the escapes are \\\\, \\t, \\n, \\r, and \\N for no value)"};
        }
    }
    return Scratch;
}

void Escape(std::string_view Text, std::string& Out)
{
    for (const char Ch : Text) {
        switch (Ch) {
        case '\\': Out += "\\\\"; break;
        case '\t': Out += "\\t"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        default: Out += Ch;
        }
    }
}

std::string Shown(std::string_view Piece)
{
    constexpr std::size_t Most = 40;
    return "'" + std::string(Piece.substr(0, Most)) + (Piece.size() > Most ? "...'" : "'");
}

template <class T>
bool ParseWhole(std::string_view Piece, T& Value)
{
    const auto [End, Error] = std::from_chars(Piece.data(), Piece.data() + Piece.size(), Value);
    return Error == std::errc() && End == Piece.data() + Piece.size();
}

// A fixed number of decimal digits at Piece[At]; -1 when they are not all digits.
int Digits(std::string_view Piece, std::size_t At, std::size_t Count)
{
    if (At + Count > Piece.size())
        return -1;
    int Value = 0;
    for (std::size_t i = At; i < At + Count; ++i) {
        if (Piece[i] < '0' || Piece[i] > '9')
            return -1;
        Value = Value * 10 + (Piece[i] - '0');
    }
    return Value;
}

// yyyy-mm-dd
bool ParseDate(std::string_view Piece, TDateTime& Date)
{
    if (Piece.size() != 10 || Piece[4] != '-' || Piece[7] != '-')
        return false;
    const int Year = Digits(Piece, 0, 4), Month = Digits(Piece, 5, 2), Day = Digits(Piece, 8, 2);
    return Year >= 0 && Month >= 0 && Day >= 0 && TryEncodeDate(Year, Month, Day, Date);
}

// hh:mm:ss or hh:mm:ss.zzz
bool ParseTime(std::string_view Piece, TDateTime& Time)
{
    if ((Piece.size() != 8 && Piece.size() != 12) || Piece[2] != ':' || Piece[5] != ':')
        return false;
    int Millisecond = 0;
    if (Piece.size() == 12) {
        if (Piece[8] != '.')
            return false;
        Millisecond = Digits(Piece, 9, 3);
    }
    const int Hour = Digits(Piece, 0, 2), Minute = Digits(Piece, 3, 2), Second = Digits(Piece, 6, 2);
    return Hour >= 0 && Minute >= 0 && Second >= 0 && Millisecond >= 0 &&
           TryEncodeTime(Hour, Minute, Second, Millisecond, Time);
}

// -digits[.d[d[d[d]]]] exactly, as a count of ten-thousandths.
bool ParseCurrency(std::string_view Piece, std::int64_t& Scaled)
{
    const bool Negative = !Piece.empty() && Piece[0] == '-';
    std::string_view Rest = Piece.substr(Negative ? 1 : 0);
    const std::size_t Point = Rest.find('.');
    const std::string_view Whole = Rest.substr(0, Point);
    const std::string_view Fraction = Point == std::string_view::npos ? std::string_view() : Rest.substr(Point + 1);
    if (Whole.empty() || (Point != std::string_view::npos && (Fraction.empty() || Fraction.size() > 4)))
        return false;
    std::uint64_t Value = 0;
    for (const std::string_view Part : {Whole, Fraction})
        for (const char Ch : Part) {
            if (Ch < '0' || Ch > '9' || Value > (std::uint64_t(1) << 63) / 10)
                return false;
            Value = Value * 10 + std::uint64_t(Ch - '0');
        }
    for (std::size_t i = Fraction.size(); i < 4; ++i) {
        if (Value > (std::uint64_t(1) << 63) / 10)
            return false;
        Value *= 10;
    }
    if (Value > (std::uint64_t(1) << 63) - (Negative ? 0 : 1))
        return false;
    Scaled = Negative ? static_cast<std::int64_t>(0 - Value) : static_cast<std::int64_t>(Value);
    return true;
}

// The value that one piece of a record line stands for, its text unescaped into Scratch
// when it has to be.
TFieldView ParseValue(const TFieldDef& Def, std::string_view Piece, std::string& Scratch)
{
    if (Piece == NullText)
        return std::monostate{};
    const auto Invalid = [&](std::string_view What) {
        return TFormatError{Shown(Piece) + " is not " + std::string(What) +
                            (Piece.empty() ? " (write \\N for no value)" : "")};
    };
    switch (Def.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
        std::int64_t Value = 0;
        if (!ParseWhole(Piece, Value))
            throw Invalid("an integer");
        return Value;
    }
    case ftBoolean:
        if (Piece == "True" || Piece == "False")
            return std::int64_t(Piece == "True");
        throw Invalid("True or False");
    case ftFloat: {
        double Value = 0;
        if (!ParseWhole(Piece, Value) || !std::isfinite(Value))
            throw Invalid("a finite number in the range of a double");
        return Value;
    }
    case ftCurrency: {
        std::int64_t Scaled = 0;
        if (!ParseCurrency(Piece, Scaled))
            throw Invalid("an amount with at most four decimals");
        return Scaled;
    }
    case ftDate: {
        TDateTime Date;
        if (!ParseDate(Piece, Date))
            throw Invalid("a date yyyy-mm-dd");
        return Date.Value;
    }
    case ftTime: {
        TDateTime Time;
        if (!ParseTime(Piece, Time))
            throw Invalid("a time hh:mm:ss or hh:mm:ss.zzz");
        return Time.Value;
    }
    case ftDateTime: {
        TDateTime Date, Time;
        if (Piece.size() < 11 || (Piece[10] != 'T' && Piece[10] != ' ') || !ParseDate(Piece.substr(0, 10), Date) ||
            !ParseTime(Piece.substr(11), Time))
            throw Invalid("a date and time yyyy-mm-ddThh:mm:ss[.zzz]");
        return ComposeDateTime(Date, Time).Value;
    }
    case ftString:
    case ftWideString:
    case ftMemo: return Unescape(Piece, Scratch);
    case ftUnknown: break;
    }
    throw Invalid("a value");
}

// Parses, checks and stores one value of a record. A value of the types that large tables
// are made of goes straight into its column when it is fine as it stands: an Integer or a
// Largeint within its range, a finite Float, a Date (yyyy-mm-dd is a whole day of the
// calendar, as a date field keeps it), text once CheckFieldView has checked it. Anything
// else, null and every fault included, takes ParseValue and CheckFieldView, which say
// what is wrong.
void AppendValue(TRecordStore& Records, const TFieldDef& Def, std::string_view Piece, std::string& Scratch)
{
    switch (Def.DataType) {
    case ftInteger:
    case ftLargeint: {
        std::int64_t Value = 0;
        if (ParseWhole(Piece, Value) && (Def.DataType == ftLargeint || Value == static_cast<std::int32_t>(Value))) {
            Records.AppendInteger(Value);
            return;
        }
        break;
    }
    case ftFloat: {
        double Value = 0;
        if (ParseWhole(Piece, Value) && std::isfinite(Value)) {
            Records.AppendFloat(Value);
            return;
        }
        break;
    }
    case ftDate: {
        TDateTime Date;
        // Day 0 is left to the check, which brings it to a date's own form.
        if (ParseDate(Piece, Date) && Date.Value != 0) {
            Records.AppendFloat(Date.Value);
            return;
        }
        break;
    }
    case ftString:
    case ftWideString:
    case ftMemo:
        if (Piece != NullText) {
            Records.AppendText(std::get<std::string_view>(CheckFieldView(Def, Unescape(Piece, Scratch))));
            return;
        }
        break;
    default: break;
    }
    Records.Append(CheckFieldView(Def, ParseValue(Def, Piece, Scratch)));
}

TFieldType TypeByName(std::string_view Name)
{
    for (int t = ftString; t <= ftLargeint; ++t)
        if (FieldTypeName(static_cast<TFieldType>(t)) == Name)
            return static_cast<TFieldType>(t);
    return ftUnknown;
}

std::string TypeList()
{
    std::string List;
    for (int t = ftString; t <= ftLargeint; ++t)
        List += (List.empty() ? "" : ", ") + std::string(FieldTypeName(static_cast<TFieldType>(t)));
    return List;
}

TFieldDef ParseFieldLine(const std::vector<std::string_view>& Pieces, const std::vector<TFieldDef>& Fields)
{
    if (Pieces.size() < 3 || Pieces.size() > 4)
        throw TFormatError{"a field line is field<TAB>name<TAB>type, with <TAB>size for String and WideString"};
    std::string Scratch;
    TFieldDef Def{std::string(Unescape(Pieces[1], Scratch)), TypeByName(Pieces[2]), 0};
    if (Def.Name.empty())
        throw TFormatError{"the field has no name"};
    for (const TFieldDef& Other : Fields)
        if (text::SameText(Other.Name, Def.Name))
            throw TFormatError{"the field name '" + Def.Name + "' is used twice"};
    if (Def.DataType == ftUnknown)
        throw TFormatError{"field '" + Def.Name + "' has the unknown type " + Shown(Pieces[2]) + " (the types are " +
                           TypeList() + ")"};
    if (FieldTypeHasSize(Def.DataType) != (Pieces.size() == 4))
        throw TFormatError{"field '" + Def.Name + "' of type " + std::string(Pieces[2]) +
                           (FieldTypeHasSize(Def.DataType) ? " needs a size" : " takes no size")};
    if (Pieces.size() == 4 && (!ParseWhole(Pieces[3], Def.Size) || Def.Size < 1 || Def.Size > MaxFieldSize))
        throw TFormatError{"field '" + Def.Name + "' needs a size from 1 to " + std::to_string(MaxFieldSize) +
                           ", not " + Shown(Pieces[3])};
    return Def;
}

}  // namespace

TStoredTable Read(const TReadBytes& ReadBytes, const std::string& Source, const TLimits& Limits,
                  std::uint64_t SizeHint)
{
    TLineReader Lines(ReadBytes, Limits);
    TStoredTable Table;
    std::string_view Line;
    std::vector<std::string_view> Pieces;
    long Record = 0;
    int Field = -1;
    const auto Where = [&](bool AtEnd) {
        std::string Text = (AtEnd ? "after line " : "line ") + std::to_string(Lines.LineNumber());
        if (Record > 0) {
            Text += " (record " + std::to_string(Record);
            if (Field >= 0)
                Text += ", field '" + Table.Fields[static_cast<std::size_t>(Field)].Name + "'";
            Text += ")";
        }
        return Text;
    };
    const auto Fail = [&](const std::string& What) {
        throw EDatabaseError("Cannot load the table from " + Source + ": " + What);
    };
    try {
        // The header, after a byte order mark that some editors put first.
        if (!Lines.Next(Line))
            throw TFormatError{"it is empty, not a stored table"};
        if (Line.substr(0, 3) == "\xEF\xBB\xBF")
            Line.remove_prefix(3);
        SplitTabs(Line, Pieces);
        int FileVersion = 0;
        if (Pieces[0] != Magic)
            throw TFormatError{"it is not a stored table (it does not begin with \"" + std::string(Magic) + "\")"};
        if (Pieces.size() != 2 || !ParseWhole(Pieces[1], FileVersion))
            throw TFormatError{"the header is \"" + std::string(Magic) + "<TAB>" + std::to_string(Version) +
                               "\", with the version after one tab"};
        if (FileVersion != Version)
            throw TFormatError{"version " + std::to_string(FileVersion) + " of the format is not supported (this " +
                               "program reads version " + std::to_string(Version) + ")"};

        for (;;) {
            if (!Lines.Next(Line))
                throw TFormatError{"the input ends before the line \"records\": it is truncated", true};
            if (Line == "records")
                break;
            SplitTabs(Line, Pieces);
            if (Pieces[0] != "field")
                throw TFormatError{"expected a field line or \"records\", found " + Shown(Line)};
            if (static_cast<int>(Table.Fields.size()) == Limits.MaxFields)
                throw TFormatError{"the table has more than " + std::to_string(Limits.MaxFields) + " fields"};
            Table.Fields.push_back(ParseFieldLine(Pieces, Table.Fields));
        }
        if (Table.Fields.empty())
            throw TFormatError{"the table defines no fields"};
        Table.Records = TRecordStore(Table.Fields);
        TRecordStore& Records = Table.Records;
        std::string Scratch;

        const std::size_t Width = Table.Fields.size();
        for (;;) {
            Field = -1;
            if (!Lines.Next(Line)) {
                Record = 0;
                throw TFormatError{"the input ends before the closing line \\.: it is truncated", true};
            }
            if (Line == EndLine)
                break;
            ++Record;
            // Once the first records show how long a record is, room for all of them.
            if (Record == 1024 && SizeHint > Lines.Consumed()) {
                const double PerRecord = double(Lines.Consumed()) / double(Record);
                const double Expected = std::min(double(Limits.MaxValues / Width), 1.05 * double(SizeHint) / PerRecord);
                Records.Reserve(static_cast<std::size_t>(Expected),
                                static_cast<std::size_t>(Expected * double(Records.TextBytes()) / double(Record - 1)));
            }
            if ((Records.RecordCount() + 1) * Width > Limits.MaxValues)
                throw TFormatError{"the table holds more than " + std::to_string(Limits.MaxValues) +
                                   " values (records times fields)"};
            SplitTabs(Line, Pieces);
            if (Pieces.size() != Width)
                throw TFormatError{"the record has " + std::to_string(Pieces.size()) + " values, the table has " +
                                   std::to_string(Width) + " fields"};
            for (Field = 0; Field < static_cast<int>(Width); ++Field) {
                const TFieldDef& Def = Table.Fields[static_cast<std::size_t>(Field)];
                try {
                    AppendValue(Records, Def, Pieces[static_cast<std::size_t>(Field)], Scratch);
                } catch (const EDatabaseError& e) {
                    throw TFormatError{e.Message};
                }
            }
        }
        Record = 0;
        Field = -1;
        if (Lines.Next(Line))
            throw TFormatError{"text follows the closing line \\."};
    } catch (const TFormatError& e) {
        Fail(Lines.LineNumber() == 0 ? e.What : Where(e.AtEnd) + ": " + e.What);
    }
    return Table;
}

void Write(std::ostream& Out, const std::vector<TFieldDef>& Fields, const TRecordStore& Records)
{
    std::string Text;
    Text += std::string(Magic) + "\t" + std::to_string(Version) + "\n";
    for (const TFieldDef& Def : Fields) {
        Text += "field\t";
        Escape(Def.Name, Text);
        Text += "\t" + std::string(FieldTypeName(Def.DataType));
        if (FieldTypeHasSize(Def.DataType))
            Text += "\t" + std::to_string(Def.Size);
        Text += "\n";
    }
    Text += "records\n";

    char Number[64];
    const auto Append = [&](auto Value) {
        const auto [End, Error] = std::to_chars(Number, Number + sizeof Number, Value);
        Text.append(Number, End);
    };
    const auto AppendDigits = [&](int Value, int Count) {
        int Div = 1;
        while (--Count > 0)
            Div *= 10;
        for (; Div > 0; Div /= 10)
            Text += char('0' + Value / Div % 10);
    };
    const auto AppendDate = [&](double Value) {
        int Year, Month, Day;
        DecodeDate(TDateTime(Value), Year, Month, Day);
        AppendDigits(Year, 4), Text += '-', AppendDigits(Month, 2), Text += '-', AppendDigits(Day, 2);
    };
    const auto AppendTime = [&](double Value) {
        int Hour, Minute, Second, Millisecond;
        DecodeTime(TDateTime(Value), Hour, Minute, Second, Millisecond);
        AppendDigits(Hour, 2), Text += ':', AppendDigits(Minute, 2), Text += ':', AppendDigits(Second, 2);
        if (Millisecond != 0)
            Text += '.', AppendDigits(Millisecond, 3);
    };

    const std::size_t Width = Fields.size();
    for (std::size_t i = 0; i < Records.RecordCount() * Width; ++i) {
        const TFieldDef& Def = Fields[i % Width];
        const TFieldView Value = Records.Get(i / Width, static_cast<int>(i % Width));
        if (std::holds_alternative<std::monostate>(Value)) {
            Text += NullText;
        } else {
            switch (Def.DataType) {
            case ftBoolean: Text += std::get<std::int64_t>(Value) ? "True" : "False"; break;
            case ftCurrency: {
                const std::int64_t Scaled = std::get<std::int64_t>(Value);
                const std::uint64_t Magnitude = Scaled < 0 ? 0 - std::uint64_t(Scaled) : std::uint64_t(Scaled);
                if (Scaled < 0)
                    Text += '-';
                Append(Magnitude / 10000);
                if (std::uint64_t Fraction = Magnitude % 10000) {
                    int Count = 4;
                    for (; Fraction % 10 == 0; Fraction /= 10)
                        --Count;
                    Text += '.';
                    AppendDigits(static_cast<int>(Fraction), Count);
                }
                break;
            }
            case ftFloat: Append(std::get<double>(Value)); break;
            case ftDate: AppendDate(std::get<double>(Value)); break;
            case ftTime: AppendTime(std::get<double>(Value)); break;
            case ftDateTime:
                AppendDate(std::get<double>(Value));
                Text += 'T';
                AppendTime(std::get<double>(Value));
                break;
            case ftString:
            case ftWideString:
            case ftMemo: Escape(std::get<std::string_view>(Value), Text); break;
            default: Append(std::get<std::int64_t>(Value)); break;
            }
        }
        Text += (i + 1) % Width == 0 ? '\n' : '\t';
        if (Text.size() >= ChunkBytes) {
            Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
            Text.clear();
        }
    }
    Text += EndLine;
    Text += '\n';
    Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
}

}  // namespace tableformat
