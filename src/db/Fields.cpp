// Fields: the conversions between a field's stored value and the forms it is read and
// written in, and the checks that keep every stored value within its type.
#include <cmath>
#include <cstring>
#include <limits>

#include "db/DB.h"
#include "rtl/format.h"
#include "rtl/text.h"

namespace {

// Currency amounts are stored as integers in ten-thousandths: 12.34 is kept as 123400.
constexpr std::int64_t CurrencyScale = 10000;

// Indexed by the TFieldType value, so the order must follow that enumeration. TFieldDefs::Add also
// takes the length of this array as the limit of the known types.
std::string_view TypeNames[] = {"Unknown", "String", "Smallint", "Integer", "Word",     "Boolean",    "Float",
                                "Currency", "Date", "Time",     "DateTime", "Memo", "WideString", "Largeint"};

// The range of an integer type.
struct TRange {
    // Both ends are included.
    std::int64_t Min, Max;
};
// The default serves ftLargeint, which may use all 64 bits. Booleans have their own range in
// CheckFieldView.
TRange IntegerRange(TFieldType Type)
{
    switch (Type) {
    case ftSmallint: return {-32768, 32767};
    case ftWord: return {0, 65535};
    case ftInteger: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

// The number of characters of valid UTF-8 text, or -1 when the text is not valid UTF-8
// (a stray continuation byte, a truncated or overlong sequence, a surrogate, a code
// point past U+10FFFF).
long CharacterCount(std::string_view Text)
{
    // Plain ASCII, the common case, counts one character a byte; eight bytes at a time.
    std::size_t Ascii = 0;
    for (std::uint64_t Word; Ascii + 8 <= Text.size(); Ascii += 8) {
        // memcpy reads the eight bytes without any demand on alignment. The mask tests the top bit
        // of each byte. On a hit Ascii stays at the start of the block, and the byte loop below
        // finds the exact place.
        std::memcpy(&Word, Text.data() + Ascii, 8);
        if (Word & 0x8080808080808080u)
            break;
    }
    while (Ascii < Text.size() && static_cast<unsigned char>(Text[Ascii]) < 0x80)
        ++Ascii;
    long Count = static_cast<long>(Ascii);
    for (std::size_t i = Ascii; i < Text.size(); ++Count) {
        const auto Lead = static_cast<unsigned char>(Text[i]);
        // The leading bits give the length of the sequence: 0xC3 shifted right by 5 is 6, so it
        // starts two bytes. A continuation byte, or a lead of 0xF8 and above, gets 0 and is
        // refused.
        const int Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
        if (Length == 0 || i + Length > Text.size())
            return -1;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 A9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t CodePoint = Length == 1 ? Lead : Lead & (0x7F >> Length);
        for (int k = 1; k < Length; ++k) {
            const auto Next = static_cast<unsigned char>(Text[i + k]);
            if ((Next & 0xC0) != 0x80)
                return -1;
            CodePoint = (CodePoint << 6) | (Next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0,
        // below 0x80, so it is refused as overlong.
        static constexpr std::uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (CodePoint < Smallest[Length] || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
            return -1;
        // Skips the whole sequence while the loop header adds one to Count, so two bytes such as
        // C3 A9 count as one character.
        i += Length;
    }
    return Count;
}

// A date or time brought to whole days and milliseconds, as the field type keeps it.
double CanonicalDateTime(TFieldType Type, double Value)
{
    // Taking the value apart and putting it together again drops anything finer than a
    // millisecond. A date also loses its time and a time its day: 45000.75 becomes 45000 as ftDate
    // and 0.75 as ftTime. An EConvertError raised on the way is handled by CheckFieldView.
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
    DecodeDate(TDateTime(Value), Year, Month, Day);
    DecodeTime(TDateTime(Value), Hour, Minute, Second, Millisecond);
    const TDateTime Date = EncodeDate(Year, Month, Day);
    const TDateTime Time = EncodeTime(Hour, Minute, Second, Millisecond);
    switch (Type) {
    case ftDate: return Date.Value;
    case ftTime: return Time.Value;
    default: return ComposeDateTime(Date, Time).Value;
    }
}

// Inverse of TryStrToCurrency: 123400 gives the text for 12.34.
std::string CurrencyToStr(std::int64_t Scaled)
{
    return FloatToStr(static_cast<long double>(Scaled) / CurrencyScale);
}

bool TryStrToCurrency(std::string_view Text, std::int64_t& Scaled)
{
    long double Value = 0;
    if (!TryStrToFloat(Text, Value))
        return false;
    // Rounds to four decimals, halves away from zero: 1.23456 becomes 12345.6 and then 12346.
    const long double ScaledValue = std::round(Value * CurrencyScale);
    // Written as a negated comparison so that NaN fails too. The bound lies just below the largest
    // 64-bit integer, which keeps the cast defined. Scaled is not touched on failure.
    if (!(std::fabs(ScaledValue) < 9.2e18L))
        return false;
    Scaled = static_cast<std::int64_t>(ScaledValue);
    return true;
}

}  // namespace

// The cast to size_t turns a negative value into a very large one, so a single comparison covers
// both ends.
std::string_view FieldTypeName(TFieldType type) noexcept
{
    return static_cast<std::size_t>(type) < std::size(TypeNames) ? TypeNames[type] : "Unknown";
}

bool FieldTypeHasSize(TFieldType type) noexcept
{
    return type == ftString || type == ftWideString;
}

TFieldValue ToFieldValue(const TFieldView& View)
{
    // The cases are positions in the variant: 1 integer, 2 double, 3 text, and the rest null. Both
    // variant types must keep this order. Text is copied, so the result outlives the view's
    // source.
    switch (View.index()) {
    case 1: return std::get<std::int64_t>(View);
    case 2: return std::get<double>(View);
    case 3: return std::string(std::get<std::string_view>(View));
    default: return {};
    }
}

// Text is borrowed, not copied, so the view is valid only while Value lives and stays unchanged.
TFieldView ViewOf(const TFieldValue& Value) noexcept
{
    switch (Value.index()) {
    case 1: return std::get<std::int64_t>(Value);
    case 2: return std::get<double>(Value);
    case 3: return std::string_view(std::get<std::string>(Value));
    default: return {};
    }
}

TFieldValue CheckFieldValue(const TFieldDef& Def, TFieldValue Value)
{
    // For text, Checked points into Value, so it serves as a test and Value itself is returned. An
    // invalid value leaves here as an EDatabaseError.
    const TFieldView Checked = CheckFieldView(Def, ViewOf(Value));
    // Only dates and times change on the way; text is kept as it came.
    if (std::holds_alternative<double>(Checked))
        return std::get<double>(Checked);
    return Value;
}

// The gate for values written through a field: TDataSet::SetFieldValue comes here by way of
// CheckFieldValue. Null passes for each field type. Other values must hold the variant alternative
// their type is stored as, because the readers in TField fetch that alternative without a further
// test. Numbers and text come back unchanged, and dates and times in canonical form.
TFieldView CheckFieldView(const TFieldDef& Def, TFieldView Value)
{
    // Never returns. The declared result type just lets each branch write "return Fail(...)".
    const auto Fail = [&](const std::string& Why) -> TFieldView {
        throw EDatabaseError("Value for field '" + Def.Name + "' (" + std::string(FieldTypeName(Def.DataType)) +
                             ") " + Why);
    };
    if (std::holds_alternative<std::monostate>(Value))
        return Value;
    switch (Def.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftBoolean: {
        const auto* Number = std::get_if<std::int64_t>(&Value);
        if (Number == nullptr)
            return Fail("is not an integer");
        // Booleans are stored as the integers 0 and 1. For a Smallint the value 40000 fails with
        // "40000 is not within -32768 to 32767".
        const TRange Range = Def.DataType == ftBoolean ? TRange{0, 1} : IntegerRange(Def.DataType);
        if (*Number < Range.Min || *Number > Range.Max)
            return Fail("is out of range: " + IntToStr(*Number) + " is not within " + IntToStr(Range.Min) + " to " +
                        IntToStr(Range.Max));
        return Value;
    }
    case ftCurrency:
        // A double is refused here, so the caller has to scale the amount first, as the setters of
        // TField do. Any 64-bit integer is an acceptable amount.
        if (!std::holds_alternative<std::int64_t>(Value))
            return Fail("is not a scaled amount");
        return Value;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime: {
        const auto* Number = std::get_if<double>(&Value);
        if (Number == nullptr)
            return Fail("is not a number");
        // NaN and infinities stop here, before the date routines would have to split them into
        // days and milliseconds.
        if (!std::isfinite(*Number))
            return Fail("is not a finite number");
        if (Def.DataType == ftFloat)
            return Value;
        // A whole day within the calendar is already as a date keeps it.
        static const double FirstDay = EncodeDate(1, 1, 1).Value, LastDay = EncodeDate(9999, 12, 31).Value;
        // This shortcut spares the decoding and encoding: 45000 is returned at once, while 45000.5
        // goes on to lose its time part.
        if (Def.DataType == ftDate && *Number != 0 && *Number == std::trunc(*Number) && *Number >= FirstDay &&
            *Number <= LastDay)
            return Value;
        // A value outside the calendar raises EConvertError in the date routines. It is raised
        // again as EDatabaseError so that the message names the field and its type.
        try {
            return CanonicalDateTime(Def.DataType, *Number);
        } catch (const EConvertError& e) {
            return Fail("is out of range: " + e.Message);
        }
    }
    case ftString:
    case ftWideString:
    case ftMemo: {
        const auto* Text = std::get_if<std::string_view>(&Value);
        if (Text == nullptr)
            return Fail("is not text");
        // The limit counts characters, not bytes: the two bytes C3 A9 fit a field of size 1. A
        // memo has no limit, but its text must still be valid UTF-8.
        const long Length = CharacterCount(*Text);
        if (Length < 0)
            return Fail("is not valid UTF-8 text");
        if (Def.DataType != ftMemo && Length > Def.Size)
            return Fail("is too long: " + std::to_string(Length) + " characters, at most " +
                        std::to_string(Def.Size) + " fit");
        return Value;
    }
    case ftUnknown:
        break;
    }
    return Fail("cannot be stored in a field of unknown type");
}

// ---------------------------------------------------------------------------
// TFieldDefs.

const TFieldDef& TFieldDefs::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FItems[static_cast<std::size_t>(Index)];
}

// Uses the same comparison as TDataSet::FindField, so two names that a lookup could not tell apart
// are refused by Add as duplicates.
int TFieldDefs::IndexOf(std::string_view Name) const noexcept
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (text::SameText(FItems[i].Name, Name))
            return static_cast<int>(i);
    return -1;
}

// Open fields hold indexes into this list, and the records are laid out for it, so it must not
// change until the data set is closed.
void TFieldDefs::CheckInactive() const
{
    if (FDataSet.Active())
        FDataSet.DatabaseError("Cannot change the field definitions of an open dataset");
}

// All checks come before the list is touched, so a refused definition leaves both the list and the
// data set's records as they were.
void TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size)
{
    CheckInactive();
    if (Name.empty())
        FDataSet.DatabaseError("A field definition needs a name");
    if (IndexOf(Name) >= 0)
        FDataSet.DatabaseError("Duplicate field name '" + Name + "'");
    if (DataType == ftUnknown || static_cast<std::size_t>(DataType) >= std::size(TypeNames))
        FDataSet.DatabaseError("Field '" + Name + "' has no known type");
    // A size given for a type without one is ignored: Add("id", ftInteger, 5) stores size 0.
    if (!FieldTypeHasSize(DataType))
        Size = 0;
    else if (Size < 1 || Size > MaxFieldSize)
        FDataSet.DatabaseError("Field '" + Name + "' needs a size from 1 to " + std::to_string(MaxFieldSize) +
                               " characters, not " + std::to_string(Size));
    FItems.push_back({Name, DataType, Size});
    // Comes last, when the list is complete. A client data set answers by discarding its records.
    FDataSet.FieldDefsChanged();
}

void TFieldDefs::Clear()
{
    CheckInactive();
    FItems.clear();
    FDataSet.FieldDefsChanged();
}

// ---------------------------------------------------------------------------
// TField.

TField::TField(TComponent* AOwner, TFieldType DataType)
    : TComponent(AOwner), FDataSet(dynamic_cast<TDataSet*>(AOwner)), FDataType(DataType)
{
}

// Reduces the field types to the kinds the readers and writers switch on. The kind also settles
// the stored alternative: text for Text, double for Float and DateTime, and a 64-bit integer for
// Integer, Boolean and Currency. The std::get calls below depend on that, so a new type must be
// added both here and in CheckFieldView.
TField::TKind TField::Kind() const noexcept
{
    switch (FDataType) {
    case ftBoolean: return TKind::Boolean;
    case ftFloat: return TKind::Float;
    case ftCurrency: return TKind::Currency;
    case ftDate:
    case ftTime:
    case ftDateTime: return TKind::DateTime;
    case ftString:
    case ftWideString:
    case ftMemo: return TKind::Text;
    default: return TKind::Integer;
    }
}

// A width above 0 set on the field wins. Otherwise the integer widths are those of the longest
// value: 6 for -32768, 11 for -2147483648, 20 for the lowest 64-bit integer. A Boolean needs 5 for
// "False".
int TField::DisplayWidth() const noexcept
{
    if (FDisplayWidth > 0)
        return FDisplayWidth;
    switch (FDataType) {
    case ftString:
    case ftWideString: return FSize;
    case ftSmallint: return 6;
    case ftWord: return 5;
    case ftInteger: return 11;
    case ftLargeint: return 20;
    case ftBoolean: return 5;
    case ftTime: return 8;
    case ftDateTime: return 19;
    default: return 10;
    }
}

// Throws, so a reader that ends with this call needs no return value after it.
void TField::AccessError(std::string_view As) const
{
    throw EDatabaseError("Field '" + FFieldName + "' of type " + std::string(FieldTypeName(FDataType)) +
                         " cannot be used as " + std::string(As));
}

void TField::ConvertError(std::string_view Text, std::string_view What) const
{
    throw EConvertError("'" + std::string(Text) + "' is not a valid " + std::string(What) + " for field '" +
                        FFieldName + "'");
}

// Gives null for a field whose owner is not a data set. Otherwise the result follows the data
// set's state and cursor, so the same field shows another value after a move.
TFieldView TField::View() const
{
    return FDataSet ? FDataSet->FieldValue(*this) : TFieldView();
}

// Copies text out of the view, so the result stays usable after the cursor moves or the data set
// closes.
TFieldValue TField::Value() const
{
    return ToFieldValue(View());
}

// Raises unless the data set is in edit or insert state. The range and length checks also happen
// behind this call, so the setters below only convert.
void TField::SetValue(TFieldValue Value)
{
    if (FDataSet == nullptr)
        throw EDatabaseError("Field '" + FFieldName + "' belongs to no dataset");
    FDataSet->SetFieldValue(*this, std::move(Value));
}

bool TField::IsNull() const
{
    return std::holds_alternative<std::monostate>(View());
}

void TField::Clear()
{
    SetValue(std::monostate{});
}

// Readers.

std::string TField::AsString() const
{
    // Null reads as empty text, so the result cannot tell null from an empty string; IsNull or
    // TextView can.
    const TFieldView V = View();
    if (std::holds_alternative<std::monostate>(V))
        return {};
    switch (Kind()) {
    case TKind::Integer: return IntToStr(std::get<std::int64_t>(V));
    case TKind::Boolean: return std::get<std::int64_t>(V) ? "True" : "False";
    case TKind::Float: return FloatToStr(std::get<double>(V));
    case TKind::Currency: return CurrencyToStr(std::get<std::int64_t>(V));
    case TKind::DateTime: {
        const TDateTime D(std::get<double>(V));
        // The three types share a stored form, a double counting days, and differ in the part that
        // is shown.
        return FDataType == ftDate ? DateToStr(D) : FDataType == ftTime ? TimeToStr(D) : DateTimeToStr(D);
    }
    case TKind::Text: return std::string(std::get<std::string_view>(V));
    }
    return {};
}

double TField::AsFloat() const
{
    const TFieldView V = View();
    // Null reads as 0 here, as it does in AsLargeInt.
    if (std::holds_alternative<std::monostate>(V))
        return 0;
    switch (Kind()) {
    case TKind::Integer: return static_cast<double>(std::get<std::int64_t>(V));
    case TKind::Float:
    case TKind::DateTime: return std::get<double>(V);
    case TKind::Currency: return Currency::FromScaled(std::get<std::int64_t>(V)).ToDouble();
    case TKind::Text: {
        double D = 0;
        // Text is parsed on each read and raises EConvertError when it is not a number, so success
        // depends on the current record and not just on the field's type.
        if (!TryStrToFloat(std::get<std::string_view>(V), D))
            ConvertError(std::get<std::string_view>(V), "floating point value");
        return D;
    }
    case TKind::Boolean: break;
    }
    AccessError("Float");
}

std::int64_t TField::AsLargeInt() const
{
    const TFieldView V = View();
    if (std::holds_alternative<std::monostate>(V))
        return 0;
    switch (Kind()) {
    case TKind::Integer: return std::get<std::int64_t>(V);
    case TKind::Float: {
        // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
        const double D = std::round(std::get<double>(V));
        // A double beyond the 64-bit range has no defined conversion to an integer, so it is
        // refused before the cast.
        if (!(std::fabs(D) < 9.2e18))
            ConvertError(AsString(), "integer value");
        return static_cast<std::int64_t>(D);
    }
    case TKind::Currency: {
        // Rounded half away from zero.
        const std::int64_t S = std::get<std::int64_t>(V);
        // Integer division cuts toward zero, so half a unit is added in the direction of the sign
        // first. 12.5 is 125000, plus 5000 is 130000, giving 13; 12.34 is 123400, plus 5000 is
        // 128400, giving 12; -12.5 gives -13.
        return (S + (S < 0 ? -CurrencyScale / 2 : CurrencyScale / 2)) / CurrencyScale;
    }
    case TKind::Text: {
        std::int64_t I = 0;
        if (!TryStrToInt64(std::get<std::string_view>(V), I))
            ConvertError(std::get<std::string_view>(V), "integer value");
        return I;
    }
    case TKind::Boolean:
    case TKind::DateTime: break;
    }
    AccessError("Integer");
}

std::int32_t TField::AsInteger() const
{
    // Uses the conversions and rounding of AsLargeInt, then refuses what 32 bits cannot hold
    // instead of cutting it off.
    const std::int64_t I = AsLargeInt();
    if (I < std::numeric_limits<std::int32_t>::min() || I > std::numeric_limits<std::int32_t>::max())
        throw EDatabaseError("Value " + IntToStr(I) + " of field '" + FFieldName + "' does not fit an Integer");
    return static_cast<std::int32_t>(I);
}

bool TField::AsBoolean() const
{
    const TFieldView V = View();
    if (std::holds_alternative<std::monostate>(V))
        return false;
    if (Kind() == TKind::Boolean)
        return std::get<std::int64_t>(V) != 0;
    if (Kind() == TKind::Text) {
        const std::string_view S = std::get<std::string_view>(V);
        // The text is compared without trimming, so "True" with a space in front raises an error
        // here, whereas SetAsString accepts it for a Boolean field. Numeric fields are refused
        // altogether.
        if (text::SameText(S, "True") || text::SameText(S, "False"))
            return text::SameText(S, "True");
        ConvertError(S, "Boolean value");
    }
    AccessError("Boolean");
}

Currency TField::AsCurrency() const
{
    const TFieldView V = View();
    if (std::holds_alternative<std::monostate>(V))
        return {};
    switch (Kind()) {
    case TKind::Currency: return Currency::FromScaled(std::get<std::int64_t>(V));
    case TKind::Integer: {
        const std::int64_t I = std::get<std::int64_t>(V);
        // Tested by division before multiplying, because the product could overflow. The largest
        // whole amount is 922337203685477.
        if (I > std::numeric_limits<std::int64_t>::max() / CurrencyScale ||
            I < std::numeric_limits<std::int64_t>::min() / CurrencyScale)
            ConvertError(AsString(), "currency value");
        return Currency::FromScaled(I * CurrencyScale);
    }
    case TKind::Float: {
        const double D = std::get<double>(V);
        // After scaling by 10000 this bound becomes 9.2e18, still within 64 bits.
        if (!(std::fabs(D) < 9.2e14))
            ConvertError(AsString(), "currency value");
        return Currency::FromDouble(D);
    }
    case TKind::Text: {
        std::int64_t S = 0;
        if (!TryStrToCurrency(std::get<std::string_view>(V), S))
            ConvertError(std::get<std::string_view>(V), "currency value");
        return Currency::FromScaled(S);
    }
    case TKind::Boolean:
    case TKind::DateTime: break;
    }
    AccessError("Currency");
}

TDateTime TField::AsDateTime() const
{
    const TFieldView V = View();
    if (std::holds_alternative<std::monostate>(V))
        return {};
    // A time field gives its fraction with day 0, and a date field gives midnight, since that is
    // how CheckFieldView had them stored.
    if (Kind() == TKind::DateTime)
        return TDateTime(std::get<double>(V));
    if (Kind() == TKind::Text) {
        TDateTime D;
        if (!TryStrToDateTime(std::get<std::string_view>(V), D))
            ConvertError(std::get<std::string_view>(V), "date and time");
        return D;
    }
    AccessError("DateTime");
}

Variant TField::AsVariant() const
{
    // Null stays null here, unlike in the typed readers, which replace it with 0, false or an
    // empty value.
    const TFieldView V = View();
    if (std::holds_alternative<std::monostate>(V))
        return Variant::Null();
    switch (Kind()) {
    case TKind::Integer:
        // The smaller integer types all become a 32-bit variant, which holds even the largest
        // Word, 65535. A Largeint needs the 64-bit one.
        if (FDataType == ftLargeint)
            return Variant(std::get<std::int64_t>(V));
        return Variant(static_cast<std::int32_t>(std::get<std::int64_t>(V)));
    case TKind::Boolean: return Variant(std::get<std::int64_t>(V) != 0);
    case TKind::Float: return Variant(std::get<double>(V));
    case TKind::Currency: return Variant(Currency::FromScaled(std::get<std::int64_t>(V)));
    case TKind::DateTime: return Variant(TDateTime(std::get<double>(V)));
    case TKind::Text: return Variant(std::get<std::string_view>(V));
    }
    return Variant::Null();
}

// Writers.

void TField::SetAsString(std::string_view Text)
{
    // Text is stored as given, so an empty string stays an empty string. For the other kinds empty
    // text means null.
    if (Kind() == TKind::Text) {
        SetValue(std::string(Text));
        return;
    }
    if (Text.empty()) {
        Clear();
        return;
    }
    switch (Kind()) {
    case TKind::Integer: {
        std::int64_t I = 0;
        // Parsing and range are separate steps. For a Smallint field "abc" fails here with
        // EConvertError, while "40000" parses and is then refused in SetValue with EDatabaseError.
        // The old value stays in both cases.
        if (!TryStrToInt64(Text, I))
            ConvertError(Text, "integer value");
        SetValue(I);
        return;
    }
    case TKind::Boolean:
        if (text::SameText(text::Trim(Text), "True") || text::SameText(text::Trim(Text), "False")) {
            // The comparison yields true or false, stored as the 1 or 0 that CheckFieldView
            // expects.
            SetValue(std::int64_t(text::SameText(text::Trim(Text), "True")));
            return;
        }
        ConvertError(Text, "Boolean value");
    case TKind::Float: {
        double D = 0;
        if (!TryStrToFloat(Text, D))
            ConvertError(Text, "floating point value");
        SetValue(D);
        return;
    }
    case TKind::Currency: {
        std::int64_t S = 0;
        if (!TryStrToCurrency(Text, S))
            ConvertError(Text, "currency value");
        SetValue(S);
        return;
    }
    case TKind::DateTime: {
        TDateTime D;
        // Each type has its own parser, and the error below names the form that was expected.
        const bool Ok = FDataType == ftDate   ? TryStrToDate(Text, D)
                        : FDataType == ftTime ? TryStrToTime(Text, D)
                                              : TryStrToDateTime(Text, D);
        if (!Ok)
            ConvertError(Text, FDataType == ftDate ? "date" : FDataType == ftTime ? "time" : "date and time");
        SetValue(D.Value);
        return;
    }
    case TKind::Text: break;
    }
}

void TField::SetAsFloat(double Value)
{
    switch (Kind()) {
    case TKind::Integer: {
        // Writing 2.5 to an integer field stores 3. SetValue then applies the range of the field's
        // own type.
        const double D = std::round(Value);
        if (!(std::fabs(D) < 9.2e18))
            ConvertError(FloatToStr(Value), "integer value");
        SetValue(static_cast<std::int64_t>(D));
        return;
    }
    case TKind::Float:
    // For a date or time field the number is taken as days, and CheckFieldView brings it to the
    // form the type keeps.
    case TKind::DateTime: SetValue(Value); return;
    case TKind::Currency:
        // Checked before FromDouble, with the same limit as AsCurrency uses for reading a float.
        if (!(std::fabs(Value) < 9.2e14))
            ConvertError(FloatToStr(Value), "currency value");
        SetValue(Currency::FromDouble(Value).Scaled);
        return;
    case TKind::Text: SetValue(FloatToStr(Value)); return;
    case TKind::Boolean: break;
    }
    AccessError("Float");
}

void TField::SetAsLargeInt(std::int64_t Value)
{
    switch (Kind()) {
    case TKind::Integer: SetValue(Value); return;
    // A double holds whole numbers exactly up to 2^53, so a larger value may be rounded:
    // 9007199254740993 is stored as 9007199254740992.
    case TKind::Float: SetValue(static_cast<double>(Value)); return;
    case TKind::Currency:
        // The same limits as in AsCurrency, tested before the multiplication so that it cannot
        // overflow.
        if (Value > std::numeric_limits<std::int64_t>::max() / CurrencyScale ||
            Value < std::numeric_limits<std::int64_t>::min() / CurrencyScale)
            ConvertError(IntToStr(Value), "currency value");
        SetValue(Value * CurrencyScale);
        return;
    case TKind::Text: SetValue(IntToStr(Value)); return;
    case TKind::Boolean:
    case TKind::DateTime: break;
    }
    AccessError("Integer");
}

// Text fields get the words that AsBoolean reads back.
void TField::SetAsBoolean(bool Value)
{
    if (Kind() == TKind::Boolean)
        SetValue(std::int64_t(Value ? 1 : 0));
    else if (Kind() == TKind::Text)
        SetValue(std::string(Value ? "True" : "False"));
    else
        AccessError("Boolean");
}

void TField::SetAsCurrency(Currency Value)
{
    switch (Kind()) {
    case TKind::Currency: SetValue(Value.Scaled); return;
    case TKind::Float: SetValue(Value.ToDouble()); return;
    case TKind::Integer:
        // Rounds to whole units as AsLargeInt does: an amount of 2.5 is 25000, plus 5000 is 30000,
        // which stores 3.
        SetValue((Value.Scaled + (Value.Scaled < 0 ? -CurrencyScale / 2 : CurrencyScale / 2)) / CurrencyScale);
        return;
    case TKind::Text: SetValue(CurrencyToStr(Value.Scaled)); return;
    case TKind::Boolean:
    case TKind::DateTime: break;
    }
    AccessError("Currency");
}

// The full moment is passed on whatever the field's type. A date field then drops the time and a
// time field the day, in CheckFieldView.
void TField::SetAsDateTime(TDateTime Value)
{
    if (Kind() == TKind::DateTime)
        SetValue(Value.Value);
    else if (Kind() == TKind::Text)
        SetValue(DateTimeToStr(Value));
    else
        AccessError("DateTime");
}

// Reads text without copying it. Null and fields of other kinds give nullopt, so an empty string
// remains distinct from null. The view is valid until the value changes, the record moves in
// memory or the data set closes.
std::optional<std::string_view> TField::TextView() const
{
    if (Kind() != TKind::Text)
        return std::nullopt;
    const TFieldView V = View();
    if (const auto* Text = std::get_if<std::string_view>(&V))
        return *Text;
    return std::nullopt;
}

void TField::SetAsVariant(const Variant& Value)
{
    // The variant's type selects the setter, and that setter converts to the field's type: a
    // double of 2.5 given to an integer field is stored as 3. Both empty and null variants clear
    // the field, and a type not listed raises an error.
    switch (Value.VarType()) {
    case varEmpty:
    case varNull: Clear(); return;
    case varBoolean: SetAsBoolean(Value.AsBoolean()); return;
    case varSmallint:
    case varInteger:
    case varInt64: SetAsLargeInt(Value.AsInt64()); return;
    case varSingle:
    case varDouble: SetAsFloat(Value.AsDouble()); return;
    case varCurrency: SetAsCurrency(Value.AsCurrency()); return;
    case varDate: SetAsDateTime(Value.AsDateTime()); return;
    case varOleStr:
    case varUString: SetAsString(Value.AsString()); return;
    default: break;
    }
    throw EDatabaseError("Field '" + FFieldName + "' cannot take a value of variant type " +
                         VarTypeName(Value.VarType()));
}

// ---------------------------------------------------------------------------
// Run-time type information.

void TField::DeclareRtti(TClassBuilder<TField>& c)
{
    // The first three have no setter, because they come from the field definition and must agree
    // with the stored records.
    c.Public("FieldName", &TField::FieldName);
    c.Public("DataType", &TField::DataType);
    c.Public("Size", &TField::Size);
    c.Published("DisplayLabel", &TField::DisplayLabel, &TField::SetDisplayLabel);
    c.Published("DisplayWidth", &TField::DisplayWidth, &TField::SetDisplayWidth);
}

void TStringField::DeclareRtti(TClassBuilder<TStringField>&) {}
void TWideStringField::DeclareRtti(TClassBuilder<TWideStringField>&) {}
void TMemoField::DeclareRtti(TClassBuilder<TMemoField>&) {}
void TIntegerField::DeclareRtti(TClassBuilder<TIntegerField>&) {}
void TSmallintField::DeclareRtti(TClassBuilder<TSmallintField>&) {}
void TWordField::DeclareRtti(TClassBuilder<TWordField>&) {}
void TLargeintField::DeclareRtti(TClassBuilder<TLargeintField>&) {}
void TBooleanField::DeclareRtti(TClassBuilder<TBooleanField>&) {}
void TFloatField::DeclareRtti(TClassBuilder<TFloatField>&) {}
void TCurrencyField::DeclareRtti(TClassBuilder<TCurrencyField>&) {}
void TDateTimeField::DeclareRtti(TClassBuilder<TDateTimeField>&) {}
void TDateField::DeclareRtti(TClassBuilder<TDateField>&) {}
void TTimeField::DeclareRtti(TClassBuilder<TTimeField>&) {}
