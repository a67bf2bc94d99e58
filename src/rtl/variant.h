// Variant: one value of a late-bound call, as automation passes them.
//
// A Variant is empty, null, a Boolean, a 32- or 64-bit integer, a double, a currency
// amount, a date, text, a reference to an automation object, an error value, or an
// array of Variants of one or two dimensions with bounds of its own (counted from 1
// in everything Sheetcast builds). Copying copies an array element by element; moving
// is cheap. A Variant takes 24 bytes; text lives in one block of its own, or, for the
// texts put into an array with SetArrayItemText, in large blocks that the array shares
// among them.
//
// Get, Put and Call hand an array argument to the object by reference, not as a copy:
// a table of a million records reaches the callee without being duplicated. The callee
// sees it read-only for the length of the call; a copy it keeps is its own.
//
// The members of an automation object are called through a Variant that refers to it:
//     Variant sheet = book.Get("Sheets").Get("Item", 1);
//     sheet.Put("Cells", row, column, value);      // property write, value last
//     std::string text = sheet.Get("Cells", row, column).AsString();
//     sheet.Call("Activate");                       // method call
// Get with no arguments is sent as call-or-read, as a member without arguments is.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rtl/rtti.h"

// The variant type codes of automation, with their usual values.
enum TVarType : std::uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varInt64 = 0x0014,
    varUString = 0x0102,
    varArray = 0x2000,
};

// The name of a variant type as conversion errors show it ("Double", "Null", "UnicodeString").
std::string VarTypeName(TVarType type);

class Variant;

// How a member of an automation object is invoked.
enum class TInvokeKind { Method, PropertyGet, PropertyPut, CallOrGet };

// An automation object: members called by name with positional arguments. For a
// property write the value is the last argument. The empty member name is the default
// member (the value of a range, for instance). A failing call raises EOleException.
class IDispatch {
public:
    virtual ~IDispatch() = default;
    virtual Variant Invoke(std::string_view member, TInvokeKind kind, std::span<const Variant> args) = 0;
};

using DispatchRef = std::shared_ptr<IDispatch>;

// Error values as a spreadsheet's cells hold them (the codes that automation uses).
enum class TCellError : std::int32_t {
    Null = 2000,   // #NULL!
    Div0 = 2007,   // #DIV/0!
    Value = 2015,  // #VALUE!
    Ref = 2023,    // #REF!
    Name = 2029,   // #NAME?
    Num = 2036,    // #NUM!
    NA = 2042,     // #N/A
    GettingData = 2043,  // #GETTING_DATA
};

// The display text of an error value ("#DIV/0!"); "#ERROR" for a code of no cell error.
std::string CellErrorText(std::int32_t code);

class Variant {
public:
    Variant() noexcept = default;
    Variant(bool value) : FData(value) {}
    Variant(std::int32_t value) : FData(value) {}
    Variant(std::int64_t value) : FData(value) {}
    Variant(double value) : FData(value) {}
    Variant(Currency value) : FData(value) {}
    Variant(TDateTime value) : FData(value) {}
    Variant(const std::string& value) : FData(Text(value)) {}
    Variant(std::string_view value) : FData(Text(value)) {}
    Variant(const char* value) : FData(Text(value)) {}
    Variant(DispatchRef value) : FData(std::move(value)) {}
    template <class T>
        requires std::is_base_of_v<IDispatch, T>
    Variant(std::shared_ptr<T> value) : FData(DispatchRef(std::move(value)))
    {
    }
    Variant(long long value) : FData(static_cast<std::int64_t>(value)) {}
    // Other integer types convert to the 32- or 64-bit form that holds them.
    Variant(std::int16_t value) : FData(std::int32_t(value)) {}
    Variant(std::uint16_t value) : FData(std::int32_t(value)) {}
    Variant(std::uint32_t value) : FData(std::int64_t(value)) {}
    Variant(float value) : FData(double(value)) {}

    Variant(const Variant& other);
    Variant& operator=(const Variant& other);
    // Moving an element whose text lives in its array's blocks out of the array gives it
    // text of its own (the one case where a move allocates).
    Variant(Variant&& other) noexcept : FData(std::move(other.FData)) { OwnText(); }
    Variant& operator=(Variant&& other) noexcept
    {
        FData = std::move(other.FData);
        OwnText();
        return *this;
    }

    static Variant Null() { Variant v; v.FData = NullTag{}; return v; }
    static Variant Error(std::int32_t code) { Variant v; v.FData = ErrorValue{code}; return v; }
    static Variant Error(TCellError code) { return Error(static_cast<std::int32_t>(code)); }

    TVarType VarType() const noexcept;
    bool IsEmpty() const noexcept { return FData.index() == 0; }
    bool IsNull() const noexcept { return std::holds_alternative<NullTag>(FData); }
    bool IsArray() const noexcept { return std::holds_alternative<ArrayBox>(FData); }
    bool IsDispatch() const noexcept { return std::holds_alternative<DispatchRef>(FData); }
    bool IsError() const noexcept { return std::holds_alternative<ErrorValue>(FData); }
    bool IsNumeric() const noexcept;

    // Conversions. Each raises EVariantTypeCastError ("Could not convert variant of type
    // (Null) into type (Double)") when the value has no such form. Empty converts to 0,
    // False, and empty text; a Boolean to -1 (true) or 0; text to a number through the
    // process-wide FormatSettings; an automation object through its default member.
    double AsDouble() const;
    std::int32_t AsInteger() const;
    std::int64_t AsInt64() const;
    bool AsBoolean() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    // Text never fails for a cell's value: an error value gives its display text
    // ("#N/A"), a Boolean "True" or "False", numbers and dates their text through
    // FormatSettings. Null alone cannot be converted.
    std::string AsString() const;
    std::int32_t AsError() const;
    const DispatchRef& AsDispatch() const;

    // The value held, for exact comparisons in tests and adapters.
    template <class T>
    const T* TryGet() const noexcept { return std::get_if<T>(&FData); }
    // The text held, without a copy; nullptr when the Variant holds no text.
    const std::string_view* TryText() const noexcept
    {
        if (const auto* t = std::get_if<Text>(&FData))
            return &t->View;
        const auto* t = std::get_if<ArrayText>(&FData);
        return t ? &t->View : nullptr;
    }

    // Arrays (see VarArrayCreate).
    int ArrayDimCount() const noexcept;
    int ArrayLowBound(int dim) const;   // dim counted from 1
    int ArrayHighBound(int dim) const;
    // The element at (row, column) of a two-dimensional array, or at index of a
    // one-dimensional one; raises EVariantError when out of bounds.
    Variant& At(int row, int column);
    const Variant& At(int row, int column) const;
    Variant& At(int index);
    const Variant& At(int index) const;
    // Every element, row after row (the last index runs fastest): for filling or reading a
    // large array without the bounds arithmetic of At. EVariantError when no array is held.
    std::span<Variant> ArrayItems();
    std::span<const Variant> ArrayItems() const;
    // Sets element Index of ArrayItems to text whose bytes the array keeps in large blocks
    // shared by such texts, instead of a heap block each: a table of a million texts is
    // filled with a few dozen allocations and freed as fast. The element reads as any text;
    // a copy of it, or of the array, has text of its own. EVariantError out of bounds.
    void SetArrayItemText(std::size_t Index, std::string_view Text);

    // Late-bound calls on the automation object held; EVariantError when none is held.
    template <class... A>
    Variant Get(std::string_view member, const A&... args) const
    {
        std::array<Variant, sizeof...(A)> a{Argument(args)...};
        return Invoke(member, sizeof...(A) == 0 ? TInvokeKind::CallOrGet : TInvokeKind::PropertyGet, a);
    }
    template <class... A>
    void Put(std::string_view member, const A&... argsThenValue) const
    {
        static_assert(sizeof...(A) >= 1, "a property write needs a value");
        std::array<Variant, sizeof...(A)> a{Argument(argsThenValue)...};
        Invoke(member, TInvokeKind::PropertyPut, a);
    }
    template <class... A>
    Variant Call(std::string_view member, const A&... args) const
    {
        std::array<Variant, sizeof...(A)> a{Argument(args)...};
        return Invoke(member, TInvokeKind::Method, a);
    }
    Variant Invoke(std::string_view member, TInvokeKind kind, std::span<const Variant> args) const;

    // Equality of kind and value (arrays element by element; objects by identity).
    bool operator==(const Variant& other) const;

private:
    friend Variant VarArrayCreate(std::initializer_list<int> bounds);

    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    struct ErrorValue {
        std::int32_t Code;
        bool operator==(const ErrorValue&) const = default;
    };
    // The bytes of the texts that SetArrayItemText puts into an array, in blocks that grow
    // from a few KiB to a few MiB and never move. A copy of an array starts without any:
    // its elements' texts are their own.
    class TextBlocks {
    public:
        TextBlocks() = default;
        TextBlocks(const TextBlocks&) noexcept {}
        TextBlocks& operator=(const TextBlocks&) = delete;
        // A copy of Text with a terminating NUL, valid while the blocks are.
        std::string_view Add(std::string_view Text);

    private:
        std::vector<std::unique_ptr<char[]>> FBlocks;
        char* FFree = nullptr;
        std::size_t FLeft = 0;
    };
    struct Array {
        int Dims = 0;
        int Low[2] = {1, 1};
        int High[2] = {0, 0};
        std::vector<Variant> Items;
        TextBlocks Texts;
    };
    // An array owned by one Variant and copied element by element with it, or one lent to
    // the arguments of a call (Borrowed), which a copy turns into an owned array again.
    struct ArrayBox {
        std::unique_ptr<Array> Owned;
        const Array* Borrowed = nullptr;
        ArrayBox() = default;
        explicit ArrayBox(std::unique_ptr<Array> p) : Owned(std::move(p)) {}
        ArrayBox(const ArrayBox& o) : Owned(o.Get() ? std::make_unique<Array>(*o.Get()) : nullptr) {}
        ArrayBox(ArrayBox&&) noexcept = default;
        ArrayBox& operator=(const ArrayBox& o)
        {
            if (this != &o) {
                Owned = o.Get() ? std::make_unique<Array>(*o.Get()) : nullptr;
                Borrowed = nullptr;
            }
            return *this;
        }
        ArrayBox& operator=(ArrayBox&&) noexcept = default;
        const Array* Get() const noexcept { return Owned ? Owned.get() : Borrowed; }
        bool operator==(const ArrayBox& o) const;
    };
    // Text in one block of its own, the bytes and a terminating NUL; View refers to it.
    struct Text {
        std::string_view View;
        explicit Text(std::string_view s);
        Text(const Text& o) : Text(o.View) {}
        Text(Text&& o) noexcept : View(std::exchange(o.View, std::string_view())) {}
        Text& operator=(const Text& o)
        {
            if (this != &o) {
                Text copy(o);
                std::swap(View, copy.View);
            }
            return *this;
        }
        Text& operator=(Text&& o) noexcept
        {
            std::swap(View, o.View);
            return *this;
        }
        ~Text();
        bool operator==(const Text& o) const noexcept { return View == o.View; }
    };
    // Text in the blocks of the array that holds the element; copies and moves turn it into
    // a Text (see OwnText).
    struct ArrayText {
        std::string_view View;
        bool operator==(const ArrayText& o) const noexcept { return View == o.View; }
    };
    // Gives text held in an array's blocks a block of its own.
    void OwnText() noexcept
    {
        if (std::holds_alternative<ArrayText>(FData)) [[unlikely]]
            CopyArrayText();
    }
    void CopyArrayText() noexcept;

    // An argument of Get, Put or Call: arrays lent, everything else as a Variant.
    static Variant Argument(const Variant& v)
    {
        if (const auto* box = std::get_if<ArrayBox>(&v.FData); box != nullptr && box->Get() != nullptr) {
            Variant lent;
            lent.FData.emplace<ArrayBox>().Borrowed = box->Get();
            return lent;
        }
        return v;
    }
    template <class T>
    static Variant Argument(const T& v)
    {
        return Variant(v);
    }

    const Array& ArrayData() const;
    Array& MutableArray();
    std::size_t ArrayOffset(int row, int column) const;
    [[noreturn]] void CastError(TVarType target) const;

    std::variant<std::monostate, NullTag, bool, std::int32_t, std::int64_t, double, Currency, TDateTime, Text,
                 ArrayText, DispatchRef, ErrorValue, ArrayBox>
        FData;
};

static_assert(sizeof(Variant) <= 24, "a Variant must stay small: a table's value array holds millions of them");

// A new array of empty Variants: {low, high} for one dimension, {lowRow, highRow,
// lowColumn, highColumn} for two. Raises EVariantError for other shapes or a high bound
// below its low bound minus one.
Variant VarArrayCreate(std::initializer_list<int> bounds);

inline bool VarIsNull(const Variant& v) noexcept { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) noexcept { return v.IsEmpty(); }
// Text of any value; null gives empty text.
std::string VarToStr(const Variant& v);
