/*
 * Converts, copies, compares and indexes Variants and forwards their late-bound calls. Conversions
 * look at the alternative held in FData: most numeric ones end in AsDouble, and an automation
 * object is first asked for its default member's value. Array readers go through ArrayData, which
 * accepts an owned or a lent array, while writers go through MutableArray, which first replaces a
 * lent array with an owned copy. Text may sit in its own block or in blocks of the array around
 * it, and copying or moving a Variant turns the second form into the first.
 */
#include "rtl/variant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/format.h"

std::string VarTypeName(TVarType type)
{
    switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varInt64: return "Int64";
    case varUString: return "UnicodeString";
    case varArray: return "Array";
    }
    // A code with the array bit and an element type is named in two parts: 0x200C loses the bit,
    // 0x000C gives "Variant", and the result is "Array Variant". The bare array code has already
    // returned above, and clearing the bit ends the recursion after one step.
    if (type & varArray)
        return "Array " + VarTypeName(static_cast<TVarType>(type & ~varArray));
    return "Unknown";
}

std::string CellErrorText(std::int32_t code)
{
    // The enum has a fixed underlying type, so casting an arbitrary code is well defined; a code
    // without a case leaves the switch and gets the general text below.
    switch (static_cast<TCellError>(code)) {
    case TCellError::Null: return "#NULL!";
    case TCellError::Div0: return "#DIV/0!";
    case TCellError::Value: return "#VALUE!";
    case TCellError::Ref: return "#REF!";
    case TCellError::Name: return "#NAME?";
    case TCellError::Num: return "#NUM!";
    case TCellError::NA: return "#N/A";
    case TCellError::GettingData: return "#GETTING_DATA";
    }
    return "#ERROR";
}

Variant::Text::Text(std::string_view s)
{
    char* bytes = new char[s.size() + 1];
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty())
        std::memcpy(bytes, s.data(), s.size());
    bytes[s.size()] = '\0';
    View = std::string_view(bytes, s.size());
}

Variant::Text::~Text()
{
    // View has to keep pointing at the start of the block, since it is the only record of the
    // allocation. A moved-from Text has a null View, and deleting null does nothing.
    delete[] View.data();
}

Variant::Variant(const Variant& other) : FData(other.FData)
{
    // The member-wise copy of an ArrayText still points into the source array's blocks, so it
    // needs its own bytes before that array can go away. Copying an array runs this for each
    // element.
    OwnText();
}

void Variant::CopyArrayText() noexcept
{
    // The view is taken out by value because emplace destroys the ArrayText that holds it; the
    // characters themselves lie in the array's blocks and stay readable. As the method is
    // noexcept, a failed allocation ends the program.
    const std::string_view view = std::get<ArrayText>(FData).View;
    FData.emplace<Text>(view);
}

Variant& Variant::operator=(const Variant& other)
{
    // Copied first: other may be an element of the array this Variant holds.
    Variant copy(other);
    // If making the copy throws, this point is not reached and the old value is still in place.
    return *this = std::move(copy);
}

TVarType Variant::VarType() const noexcept
{
    // The entries follow the order of the alternatives of FData, with both text forms reported as
    // varUString. The assertion below checks only the number of entries, so reordering the
    // alternatives means reordering this table too.
    static constexpr TVarType types[] = {varEmpty,  varNull,    varBoolean, varInteger, varInt64,
                                         varDouble, varCurrency, varDate,   varUString, varUString,
                                         varDispatch, varError, static_cast<TVarType>(varArray | varVariant)};
    static_assert(std::size(types) == std::variant_size_v<decltype(FData)>);
    return types[FData.index()];
}

bool Variant::IsNumeric() const noexcept
{
    // This asks about the kind held, not about convertibility: the text "12", a Boolean and a date
    // all give false although AsDouble accepts them.
    switch (VarType()) {
    case varInteger: case varInt64: case varDouble: case varCurrency: return true;
    default: return false;
    }
}

void Variant::CastError(TVarType target) const
{
    // Being declared noreturn, this lets the refusing branches of the conversions end without a
    // return value.
    throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeName(VarType()) + ") into type (" +
                                VarTypeName(target) + ")");
}

double Variant::AsDouble() const
{
    struct Visitor {
        const Variant& self;
        double operator()(std::monostate) const { return 0; }
        double operator()(bool b) const { return b ? -1 : 0; }
        double operator()(std::int32_t i) const { return i; }
        double operator()(std::int64_t i) const { return static_cast<double>(i); }
        double operator()(double d) const { return d; }
        double operator()(Currency c) const { return c.ToDouble(); }
        double operator()(TDateTime d) const { return d.Value; }
        double operator()(const Text& s) const { return FromText(s.View); }
        double operator()(const ArrayText& s) const { return FromText(s.View); }
        double FromText(std::string_view s) const
        {
            long double value = 0;
            if (!TryStrToFloat(std::string(s), value))
                self.CastError(varDouble);
            return static_cast<double>(value);
        }
        double operator()(const DispatchRef& d) const
        {
            // The returned value is converted by its own rules, so if that fails the message names
            // the returned kind, not Dispatch.
            return d->Invoke("", TInvokeKind::CallOrGet, {}).AsDouble();
        }
        double operator()(NullTag) const { self.CastError(varDouble); }
        double operator()(ErrorValue) const { self.CastError(varDouble); }
        double operator()(const ArrayBox&) const { self.CastError(varDouble); }
    };
    return std::visit(Visitor{*this}, FData);
}

std::int64_t Variant::AsInt64() const
{
    // Both integer kinds return directly, because a double has 53 bits of precision and would
    // alter large Int64 values.
    if (const auto* i = std::get_if<std::int32_t>(&FData))
        return *i;
    if (const auto* i = std::get_if<std::int64_t>(&FData))
        return *i;
    const double d = AsDouble();
    // Rounds half to even, as automation does, and refuses what an Int64 cannot hold.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        CastError(varInt64);
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4. The upper limit above is tested
    // with >= because 2^63 is itself one too many, while -2^63 still fits.
    return static_cast<std::int64_t>(std::nearbyint(d));
}

std::int32_t Variant::AsInteger() const
{
    if (const auto* i = std::get_if<std::int32_t>(&FData))
        return *i;
    // The value is narrowed in two stages, so the type named in an error tells where it failed:
    // the number 3000000000 passes AsInt64 and is refused here as Integer, while Null is already
    // refused in AsDouble as Double.
    const std::int64_t v = AsInt64();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        CastError(varInteger);
    return static_cast<std::int32_t>(v);
}

bool Variant::AsBoolean() const
{
    if (const auto* b = std::get_if<bool>(&FData))
        return *b;
    // Text that is neither word goes on to the numeric test at the end: "0" gives false, "-1"
    // gives true, and text that is no number raises an error naming Double.
    if (const auto* s = TryText()) {
        if (text::SameText(*s, "True"))
            return true;
        if (text::SameText(*s, "False"))
            return false;
    }
    if (IsEmpty())
        return false;
    // These kinds would fail in AsDouble as well; refusing them here makes the message name
    // Boolean.
    if (IsNull() || IsError() || IsArray())
        CastError(varBoolean);
    return AsDouble() != 0;
}

Currency Variant::AsCurrency() const
{
    if (const auto* c = std::get_if<Currency>(&FData))
        return *c;
    if (const auto* i = std::get_if<std::int64_t>(&FData))
        return Currency::FromScaled(*i * 10000);
    return Currency::FromDouble(AsDouble());
}

TDateTime Variant::AsDateTime() const
{
    if (const auto* d = std::get_if<TDateTime>(&FData))
        return *d;
    // Text that does not parse as a date is refused at once and not tried as a plain number.
    if (const auto* s = TryText()) {
        TDateTime value;
        if (TryStrToDateTime(std::string(*s), value))
            return value;
        CastError(varDate);
    }
    return TDateTime(AsDouble());
}

std::string Variant::AsString() const
{
    struct Visitor {
        const Variant& self;
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(NullTag) const { self.CastError(varUString); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int32_t i) const { return IntToStr(std::int64_t(i)); }
        std::string operator()(std::int64_t i) const { return IntToStr(i); }
        std::string operator()(double d) const { return FloatToStr(d); }
        // Scaled counts ten-thousandths, so 123450 is shown as 12.345.
        std::string operator()(Currency c) const { return FloatToStr(static_cast<long double>(c.Scaled) / 10000.0L); }
        std::string operator()(TDateTime d) const { return DateTimeToStr(d); }
        std::string operator()(const Text& s) const { return std::string(s.View); }
        std::string operator()(const ArrayText& s) const { return std::string(s.View); }
        std::string operator()(const DispatchRef& d) const
        {
            return d->Invoke("", TInvokeKind::CallOrGet, {}).AsString();
        }
        std::string operator()(ErrorValue e) const { return CellErrorText(e.Code); }
        std::string operator()(const ArrayBox&) const { self.CastError(varUString); }
    };
    return std::visit(Visitor{*this}, FData);
}

std::int32_t Variant::AsError() const
{
    // Nothing is converted here: an Integer holding 2042 is refused, although that is the code of
    // an error value.
    if (const auto* e = std::get_if<ErrorValue>(&FData))
        return e->Code;
    CastError(varError);
}

const DispatchRef& Variant::AsDispatch() const
{
    // An empty reference is refused like a value of another kind. The result refers into this
    // Variant and is valid only while it keeps that value.
    if (const auto* d = std::get_if<DispatchRef>(&FData); d != nullptr && *d)
        return *d;
    CastError(varDispatch);
}

Variant Variant::Invoke(std::string_view member, TInvokeKind kind, std::span<const Variant> args) const
{
    const auto* d = std::get_if<DispatchRef>(&FData);
    // Get, Put and Call all arrive here, so this one test keeps them from calling through an empty
    // reference.
    if (d == nullptr || !*d)
        throw EVariantError("Invalid variant operation: " + std::string(member) + " called on a variant of type (" +
                            VarTypeName(VarType()) + "), which refers to no automation object");
    return (*d)->Invoke(member, kind, args);
}

// ---------------------------------------------------------------------------
// Arrays.

Variant VarArrayCreate(std::initializer_list<int> bounds)
{
    if (bounds.size() != 2 && bounds.size() != 4)
        throw EVariantError("Variant array needs one or two dimensions (a low and a high bound each)");
    auto array = std::make_unique<Variant::Array>();
    array->Dims = static_cast<int>(bounds.size() / 2);
    const int* b = bounds.begin();
    std::size_t count = 1;
    for (int d = 0; d < array->Dims; ++d) {
        array->Low[d] = b[2 * d];
        array->High[d] = b[2 * d + 1];
        // The extent is computed in long long because the difference of two int bounds can exceed
        // int. Bounds 1..0 give extent 0, a valid empty dimension; 1..-1 gives -1 and is refused.
        const long long extent = static_cast<long long>(array->High[d]) - array->Low[d] + 1;
        if (extent < 0)
            throw EVariantError("Variant array bounds " + std::to_string(array->Low[d]) + ".." +
                                std::to_string(array->High[d]) + " are invalid");
        count *= static_cast<std::size_t>(extent);
    }
    // Bounds {1, 3, 1, 2} have extents 3 and 2 and so make 6 empty elements.
    array->Items.resize(count);
    Variant v;
    v.FData = Variant::ArrayBox(std::move(array));
    return v;
}

const Variant::Array& Variant::ArrayData() const
{
    const auto* box = std::get_if<ArrayBox>(&FData);
    // A moved-from array Variant still holds an ArrayBox, but one without an array, so the pointer
    // is tested as well as the kind.
    if (box == nullptr || box->Get() == nullptr)
        throw EVariantError("Variant is not an array");
    return *box->Get();
}

int Variant::ArrayDimCount() const noexcept
{
    const auto* box = std::get_if<ArrayBox>(&FData);
    // Zero stands for "no array", so callers can ask without catching an exception.
    return box != nullptr && box->Get() != nullptr ? box->Get()->Dims : 0;
}

int Variant::ArrayLowBound(int dim) const
{
    const Array& a = ArrayData();
    if (dim < 1 || dim > a.Dims)
        throw EVariantError("Variant array has no dimension " + std::to_string(dim));
    // Dimensions are counted from 1 but stored from 0.
    return a.Low[dim - 1];
}

int Variant::ArrayHighBound(int dim) const
{
    const Array& a = ArrayData();
    if (dim < 1 || dim > a.Dims)
        throw EVariantError("Variant array has no dimension " + std::to_string(dim));
    return a.High[dim - 1];
}

std::size_t Variant::ArrayOffset(int row, int column) const
{
    const Array& a = ArrayData();
    // Requiring exactly two dimensions keeps a one-dimensional array from being read through its
    // unused second bounds.
    if (a.Dims != 2 || row < a.Low[0] || row > a.High[0] || column < a.Low[1] || column > a.High[1])
        throw EVariantError("Variant array index (" + std::to_string(row) + ", " + std::to_string(column) +
                            ") out of bounds");
    const std::size_t width = static_cast<std::size_t>(a.High[1] - a.Low[1] + 1);
    // Rows are stored one after another. With rows 1..3 and columns 1..2 the width is 2, and (3,
    // 1) lies at 2 * 2 + 0 = 4.
    return static_cast<std::size_t>(row - a.Low[0]) * width + static_cast<std::size_t>(column - a.Low[1]);
}

const Variant& Variant::At(int row, int column) const
{
    return ArrayData().Items[ArrayOffset(row, column)];
}

Variant& Variant::At(int row, int column)
{
    // The index is checked before MutableArray, so a bad one raises without first duplicating a
    // lent array. An offset, unlike a pointer, still fits after that duplication.
    const std::size_t offset = ArrayOffset(row, column);
    return MutableArray().Items[offset];
}

const Variant& Variant::At(int index) const
{
    const Array& a = ArrayData();
    if (a.Dims != 1 || index < a.Low[0] || index > a.High[0])
        throw EVariantError("Variant array index " + std::to_string(index) + " out of bounds");
    return a.Items[static_cast<std::size_t>(index - a.Low[0])];
}

Variant& Variant::At(int index)
{
    const Variant& element = static_cast<const Variant&>(*this).At(index);
    return MutableArray().Items[static_cast<std::size_t>(&element - ArrayData().Items.data())];
}

std::span<Variant> Variant::ArrayItems()
{
    (void)ArrayData();
    // The ArrayData call above turns a missing array into EVariantError; MutableArray alone would
    // raise std::bad_variant_access.
    return MutableArray().Items;
}

std::span<const Variant> Variant::ArrayItems() const
{
    return ArrayData().Items;
}

void Variant::SetArrayItemText(std::size_t Index, std::string_view Text)
{
    (void)ArrayData();
    Array& a = MutableArray();
    if (Index >= a.Items.size())
        throw EVariantError("Variant array element " + std::to_string(Index) + " out of bounds (the array has " +
                            std::to_string(a.Items.size()) + ")");
    // The bytes go into the blocks of the same array that holds the element, so both live equally
    // long. The alternative is set in place because assigning a Variant would run OwnText and give
    // the text a separate block. Replaced text keeps its space until the array is destroyed.
    a.Items[Index].FData.emplace<ArrayText>(ArrayText{a.Texts.Add(Text)});
}

std::string_view Variant::TextBlocks::Add(std::string_view Text)
{
    constexpr std::size_t FirstBlock = std::size_t(4) << 10, LargestBlock = std::size_t(2) << 20;
    const std::size_t Needed = Text.size() + 1;
    // With no block yet FLeft is 0 and Needed is at least 1, so the first call always allocates.
    // What is left of the previous block is given up.
    if (Needed > FLeft) {
        // Sizes double with the number of blocks: 4 KiB, 8 KiB and so on, reaching 2 MiB at the
        // tenth. The cap of 16 keeps the shift in range when there are many blocks. A text larger
        // than this size gets a block of exactly its own length plus the NUL.
        const std::size_t Grown = std::min(LargestBlock, FirstBlock << std::min<std::size_t>(FBlocks.size(), 16));
        FLeft = std::max(Needed, Grown);
        // The vector may move its pointers as it grows, but not the characters they own, so views
        // handed out earlier stay valid.
        FBlocks.push_back(std::make_unique_for_overwrite<char[]>(FLeft));
        FFree = FBlocks.back().get();
    }
    if (!Text.empty())
        std::memcpy(FFree, Text.data(), Text.size());
    FFree[Text.size()] = '\0';
    const std::string_view Copy(FFree, Text.size());
    FFree += Needed;
    FLeft -= Needed;
    return Copy;
}

Variant::Array& Variant::MutableArray()
{
    // The box must hold an array, which callers make sure of through ArrayData. Copying a lent box
    // duplicates the array it refers to, so later writes leave the caller's array unchanged.
    auto& box = std::get<ArrayBox>(FData);
    // A lent array is never written through: it becomes this Variant's own first.
    if (!box.Owned)
        box = ArrayBox(box);
    return *box.Owned;
}

bool Variant::ArrayBox::operator==(const ArrayBox& o) const
{
    // If either side has no array, they are equal only when both have none.
    if (Get() == nullptr || o.Get() == nullptr)
        return Get() == o.Get();
    const Array& a = *Get();
    const Array& b = *o.Get();
    // Bounds count as part of the value: 1..3 and 0..2 differ even with the same items. Items
    // compare through Variant's own operator, so an element's text matches wherever its bytes are
    // kept.
    return a.Dims == b.Dims && a.Low[0] == b.Low[0] && a.Low[1] == b.Low[1] && a.High[0] == b.High[0] &&
           a.High[1] == b.High[1] && a.Items == b.Items;
}

bool Variant::operator==(const Variant& other) const
{
    // Text compares by its characters wherever it is kept.
    if (const auto* text = TryText()) {
        const auto* otherText = other.TryText();
        return otherText != nullptr && *text == *otherText;
    }
    // Different alternatives are unequal without conversion: Integer 1 equals neither Int64 1 nor
    // Double 1.
    return FData == other.FData;
}

std::string VarToStr(const Variant& v)
{
    // Only Null is handled specially; an array still raises the cast error from AsString.
    return v.IsNull() ? std::string() : v.AsString();
}
