// Run-time type information: the properties and published methods of a class,
// looked up by name, with their declared types, read and written through TValue.
//
// Every class states its properties once, in its .cpp, in one block:
//
//     void TSheetcast::DeclareRtti(TClassBuilder<TSheetcast>& c)
//     {
//         c.Published("TemplateFileName", &TSheetcast::FTemplateFileName,
//                     &TSheetcast::SetTemplateFileName);
//     }
//
// The header of the class carries RTTI_CLASS(TSheetcast, TComponent) as its first
// line. A reader is a field or a const member function; a writer is a field, a member
// function taking the value, or nothing. A field given alone is read and written
// directly; a const member function given alone makes a read-only property. The kind of a property follows from its C++
// type: distinct types stand for the short, 8-bit and wide string kinds, for colours,
// for each enumeration and for each set (see TypeInfo<T>() below).
//
// Lookup of a property by name starts at the object's run-time class and walks up its
// ancestors, the class's own declarations ahead of its ancestors', names compared
// without regard to ASCII letter case; the first match wins.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/text.h"

class TObject;
class TComponent;
class TRttiInstanceType;
class TRttiProperty;
class TRttiMethod;
class TValue;
class Variant;

// ---------------------------------------------------------------------------
// Distinct C++ types for the string kinds and for colours.

// tkString: a short string (at most 255 bytes on the designing platform; here any length).
struct ShortString {
    std::string Value;
    bool operator==(const ShortString&) const = default;
};
// tkLString: an 8-bit string.
struct AnsiString {
    std::string Value;
    bool operator==(const AnsiString&) const = default;
};
// tkWString: the wide-string type.
struct WideString {
    std::string Value;
    bool operator==(const WideString&) const = default;
};
// tkUString is std::string itself, the default string type, with the type name "string".

// tkInteger: a colour, either 0x00BBGGRR or a system colour (high byte 0xFF).
enum TColor : std::int32_t {};

// tkFloat: a date and time as a day number with the time of day as the fraction
// (day 0 is 30 December 1899).
struct TDateTime {
    double Value = 0;
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : Value(v) {}
    bool operator==(const TDateTime&) const = default;
};

// tkFloat: a fixed-point amount with four decimals, stored as value times 10,000.
struct Currency {
    std::int64_t Scaled = 0;
    static constexpr Currency FromScaled(std::int64_t s) { Currency c; c.Scaled = s; return c; }
    static Currency FromDouble(double v);
    double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
    bool operator==(const Currency&) const = default;
};

// A set of enumeration values, stored as a bit mask (ordinal i in bit i).
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) { for (E e : items) Include(e); }
    constexpr void Include(E e) { FBits |= Bit(e); }
    constexpr void Exclude(E e) { FBits &= ~Bit(e); }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr std::uint64_t Bits() const { return FBits; }
    static constexpr TSet FromBits(std::uint64_t bits) { TSet s; s.FBits = bits; return s; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr std::uint64_t Bit(E e) { return std::uint64_t(1) << static_cast<unsigned>(e); }
    std::uint64_t FBits = 0;
};

// tkMethod: an event handler bound to an object, as window descriptions bind them.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---------------------------------------------------------------------------
// Type descriptions.

enum TTypeKind : std::uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass,
    tkMethod, tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface,
    tkInt64, tkDynArray, tkUString, tkClassRef, tkPointer, tkProcedure
};

// The name of a type kind as the platform spells it ("tkInteger").
std::string_view TypeKindName(TTypeKind kind) noexcept;

enum class TMemberVisibility { mvPrivate, mvProtected, mvPublic, mvPublished };

class TRttiType {
public:
    TRttiType(std::string name, TTypeKind kind) : FName(std::move(name)), FKind(kind) {}
    virtual ~TRttiType() = default;

    // The type's own, unqualified name ("Boolean", "TStrings", "string").
    std::string_view Name() const noexcept { return FName; }
    TTypeKind TypeKind() const noexcept { return FKind; }

    // For integer kinds: the size in bytes and whether the type is signed.
    int OrdSize() const noexcept { return FOrdSize; }
    bool IsSigned() const noexcept { return FSigned; }

    // For enumerations: the names of the values by ordinal; -1 when name is none of them.
    const std::vector<std::string>& EnumNames() const noexcept { return FEnumNames; }
    int GetEnumValue(std::string_view name) const noexcept;
    // For sets: the type of the elements.
    const TRttiType* ElementType() const noexcept { return FElementType; }

    // The class described, for tkClass; null otherwise.
    virtual const TRttiInstanceType* AsInstance() const noexcept { return nullptr; }

    // Builders used by TypeInfo<T>() specialisations.
    static const TRttiType* MakeOrdinal(std::string name, TTypeKind kind, int size, bool isSigned);
    static const TRttiType* MakeEnumeration(std::string name, std::vector<std::string> names);
    static const TRttiType* MakeSet(std::string name, const TRttiType* element);
    static const TRttiType* Make(std::string name, TTypeKind kind);

private:
    std::string FName;
    TTypeKind FKind;
    int FOrdSize = 0;
    bool FSigned = true;
    std::vector<std::string> FEnumNames;
    const TRttiType* FElementType = nullptr;
};

// TypeInfo<T>(): the description of C++ type T as a property type.
template <class T, class = void>
struct TTypeInfoOf;  // specialised below and by the units that declare enumerations

template <class T>
const TRttiType* TypeInfo() { return TTypeInfoOf<std::remove_cv_t<T>>::Get(); }

// Declares an enumeration to run-time type information, at namespace scope after the
// enumeration, with its value names in ordinal order:
//     RTTI_ENUM(TAlign, "alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient")
#define RTTI_ENUM(Enum, ...)                                                             \
    template <>                                                                          \
    struct TTypeInfoOf<Enum> {                                                           \
        static const TRttiType* Get()                                                    \
        {                                                                                \
            static const TRttiType* t = TRttiType::MakeEnumeration(#Enum, {__VA_ARGS__}); \
            return t;                                                                    \
        }                                                                                \
    };

// Declares a set of a declared enumeration: RTTI_SET(TAnchors, TAnchorKind).
#define RTTI_SET(SetName, Enum)                                                              \
    using SetName = TSet<Enum>;                                                              \
    template <>                                                                              \
    struct TTypeInfoOf<SetName> {                                                            \
        static const TRttiType* Get()                                                        \
        {                                                                                    \
            static const TRttiType* t = TRttiType::MakeSet(#SetName, TypeInfo<Enum>());      \
            return t;                                                                        \
        }                                                                                    \
    };

// ---------------------------------------------------------------------------
// TValue: one value of any property type, tagged with its type description.

class TValue {
public:
    TValue() = default;

    template <class T>
    static TValue From(const T& value);

    const TRttiType* TypeInfo() const noexcept { return FType; }
    TTypeKind Kind() const noexcept { return FType ? FType->TypeKind() : tkUnknown; }
    bool IsEmpty() const noexcept { return FType == nullptr; }

    // The value's low 32 bits read as a signed integer, as the platform reads an
    // integer kind; raises EInvalidCast for a value that is not of an ordinal kind.
    std::int32_t AsInteger() const;
    // The value as itself, for integer, enumeration and set kinds.
    std::int64_t AsInt64() const;
    std::uint64_t AsUInt64() const;
    bool IsUnsigned() const noexcept { return std::holds_alternative<std::uint64_t>(FData); }
    // The ordinal of an enumeration or Boolean, or the bits of a set.
    std::int64_t AsOrdinal() const { return AsInt64(); }
    // A floating kind (or an integer kind) as an extended floating value.
    long double AsExtended() const;
    // Any string kind as its text; raises EInvalidCast otherwise.
    std::string AsString() const;
    bool AsBoolean() const;
    // A class kind as the object it refers to (null for none); raises EInvalidCast
    // for other kinds.
    TObject* AsObject() const;
    // The C++ value as T; raises EInvalidCast when the value is not of type T.
    template <class T>
    T AsType() const;

private:
    const TRttiType* FType = nullptr;
    std::variant<std::monostate, std::int64_t, std::uint64_t, long double, std::string, TObject*, std::any> FData;
};

// ---------------------------------------------------------------------------
// Classes, properties and published methods.

class TRttiProperty {
public:
    using Reader = std::function<TValue(const TObject&)>;
    using Writer = std::function<void(TObject&, const TValue&)>;

    TRttiProperty(std::string name, const TRttiType* type, TMemberVisibility visibility, Reader reader,
                  Writer writer)
        : FName(std::move(name)), FType(type), FVisibility(visibility), FReader(std::move(reader)),
          FWriter(std::move(writer))
    {
    }

    std::string_view Name() const noexcept { return FName; }
    const TRttiType* PropertyType() const noexcept { return FType; }
    TMemberVisibility Visibility() const noexcept { return FVisibility; }
    bool IsReadable() const noexcept { return static_cast<bool>(FReader); }
    bool IsWritable() const noexcept { return static_cast<bool>(FWriter); }

    // Reads the property of instance; raises EPropWriteOnly (message: the property's
    // name) when it has no reader. An error raised by the reader passes through.
    TValue GetValue(const TObject& instance) const;
    // Writes the property; raises EPropReadOnly when it has no writer and EInvalidCast
    // when value is not of the property's type.
    void SetValue(TObject& instance, const TValue& value) const;

private:
    std::string FName;
    const TRttiType* FType;
    TMemberVisibility FVisibility;
    Reader FReader;
    Writer FWriter;
};

// A published method that takes the sender, the shape of every event handler.
class TRttiMethod {
public:
    using Invoker = std::function<void(TObject& self, TObject* sender)>;
    TRttiMethod(std::string name, Invoker invoker) : FName(std::move(name)), FInvoker(std::move(invoker)) {}

    std::string_view Name() const noexcept { return FName; }
    void Invoke(TObject& self, TObject* sender) const { FInvoker(self, sender); }
    // An event handler that calls this method on self.
    TNotifyEvent Bind(TObject& self) const;

private:
    std::string FName;
    Invoker FInvoker;
};

class TRttiInstanceType final : public TRttiType {
public:
    using Factory = std::function<TComponent*(TComponent* owner)>;

    TRttiInstanceType(std::string name, const TRttiInstanceType* base);

    const TRttiInstanceType* AsInstance() const noexcept override { return this; }
    const TRttiInstanceType* BaseType() const noexcept { return FBase; }
    bool InheritsFrom(const TRttiInstanceType& other) const noexcept;

    // The property of this name on this class or its ancestors (own declarations
    // first), or null.
    const TRttiProperty* GetProperty(std::string_view name) const noexcept;
    // Every property, this class's own first, then those of each ancestor in turn.
    std::vector<const TRttiProperty*> GetProperties() const;
    // The published method of this name on this class or its ancestors, or null.
    const TRttiMethod* GetMethod(std::string_view name) const noexcept;

    // Creates a component of this class with the given owner; null for a class that
    // cannot be created that way.
    const Factory& Creator() const noexcept { return FFactory; }

    void AddProperty(TRttiProperty property);
    void AddMethod(TRttiMethod method);
    void SetFactory(Factory factory) { FFactory = std::move(factory); }

private:
    const TRttiInstanceType* FBase;
    std::vector<std::unique_ptr<TRttiProperty>> FProperties;
    std::unordered_map<std::string, const TRttiProperty*, text::TextHash, text::TextEqual> FPropertyIndex;
    std::vector<std::unique_ptr<TRttiMethod>> FMethods;
    Factory FFactory;
};

// The entry point of lookups, as on the designing platform.
class TRttiContext {
public:
    // The description of the object's run-time class.
    const TRttiInstanceType* GetType(const TObject& instance) const noexcept;
    // A class registered with RegisterClass, by name (ASCII case ignored), or null.
    const TRttiInstanceType* FindType(std::string_view className) const noexcept;
};

// Makes a class known by name, for window descriptions that create components by
// their class name.
void RegisterClass(const TRttiInstanceType& type);
const TRttiInstanceType* FindClass(std::string_view className) noexcept;

// ---------------------------------------------------------------------------
// Declaring a class.

namespace rtti_detail {

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
    using Class = C;
    using Value = T;
};

template <class G>
struct GetterTraits;
template <class C, class R>
struct GetterTraits<R (C::*)() const> {
    using Class = C;
    using Value = std::remove_cvref_t<R>;
};
template <class C, class R>
struct GetterTraits<R (C::*)() const noexcept> : GetterTraits<R (C::*)() const> {};

template <class S>
struct SetterTraits;
template <class C, class A>
struct SetterTraits<void (C::*)(A)> {
    using Class = C;
    using Value = std::remove_cvref_t<A>;
};
template <class C, class A>
struct SetterTraits<void (C::*)(A) noexcept> : SetterTraits<void (C::*)(A)> {};

template <class X>
constexpr bool IsField = std::is_member_object_pointer_v<X>;

template <class X, class = void>
struct ValueOf {
    using Type = void;
};
template <class X>
struct ValueOf<X, std::enable_if_t<std::is_member_object_pointer_v<X>>> {
    using Type = typename MemberTraits<X>::Value;
};
template <class X>
struct ValueOf<X, std::enable_if_t<std::is_member_function_pointer_v<X>>> {
    using Type = typename std::conditional_t<requires { typename GetterTraits<X>::Value; }, GetterTraits<X>,
                                             SetterTraits<X>>::Value;
};

}  // namespace rtti_detail

template <class C>
class TClassBuilder {
public:
    explicit TClassBuilder(TRttiInstanceType& type) : FType(type) {}

    // A published property: visible to run-time type information and window
    // descriptions. reader: a field or a const member function (or nullptr for a
    // write-only property); writer: a field, a member function taking the value, or
    // nothing (read-only).
    template <class R, class W = std::nullptr_t>
    TClassBuilder& Published(std::string name, R reader, W writer = nullptr)
    {
        return Add(TMemberVisibility::mvPublished, std::move(name), nullptr, reader, writer);
    }
    // A public property: found by name, never set from a window description.
    template <class R, class W = std::nullptr_t>
    TClassBuilder& Public(std::string name, R reader, W writer = nullptr)
    {
        return Add(TMemberVisibility::mvPublic, std::move(name), nullptr, reader, writer);
    }
    // A property whose declared type is given explicitly instead of following from the
    // C++ type of its reader (a class-typed property declared with a base class).
    template <class R, class W = std::nullptr_t>
    TClassBuilder& Declared(TMemberVisibility visibility, std::string name, const TRttiType* type, R reader,
                            W writer = nullptr)
    {
        return Add(visibility, std::move(name), type, reader, writer);
    }
    // A published method taking the sender: an event handler that window descriptions
    // can bind by name.
    TClassBuilder& Method(std::string name, void (C::*method)(TObject*))
    {
        FType.AddMethod(TRttiMethod(std::move(name), [method](TObject& self, TObject* sender) {
            (static_cast<C&>(self).*method)(sender);
        }));
        return *this;
    }

private:
    template <class R, class W>
    TClassBuilder& Add(TMemberVisibility visibility, std::string name, const TRttiType* type, R reader, W writer)
    {
        using RV = typename rtti_detail::ValueOf<R>::Type;
        using WV = typename rtti_detail::ValueOf<W>::Type;
        using T = std::conditional_t<std::is_void_v<RV>, WV, RV>;
        static_assert(!std::is_void_v<T>, "a property needs a reader or a writer");
        TRttiProperty::Reader read;
        if constexpr (!std::is_null_pointer_v<R>) {
            read = [reader](const TObject& o) -> TValue {
                const C& self = static_cast<const C&>(o);
                if constexpr (std::is_member_object_pointer_v<R>)
                    return TValue::From<T>(self.*reader);
                else
                    return TValue::From<T>((self.*reader)());
            };
        }
        TRttiProperty::Writer write;
        if constexpr (std::is_null_pointer_v<W> && std::is_member_object_pointer_v<R>) {
            write = [reader](TObject& o, const TValue& v) { static_cast<C&>(o).*reader = v.AsType<T>(); };
        } else if constexpr (!std::is_null_pointer_v<W>) {
            write = [writer](TObject& o, const TValue& v) {
                C& self = static_cast<C&>(o);
                if constexpr (std::is_member_object_pointer_v<W>)
                    self.*writer = v.AsType<T>();
                else
                    (self.*writer)(v.AsType<T>());
            };
        }
        FType.AddProperty(TRttiProperty(std::move(name), type ? type : ::TypeInfo<T>(), visibility, std::move(read),
                                        std::move(write)));
        return *this;
    }

    TRttiInstanceType& FType;
};

namespace rtti_detail {

template <class C>
const TRttiInstanceType& BuildClass(const char* name, const TRttiInstanceType* base,
                                    void (*declare)(TClassBuilder<C>&))
{
    auto* type = new TRttiInstanceType(name, base);  // lives for the whole program
    if constexpr (std::is_constructible_v<C, TComponent*> && !std::is_abstract_v<C>)
        type->SetFactory([](TComponent* owner) -> TComponent* { return new C(owner); });
    TClassBuilder<C> builder(*type);
    declare(builder);
    return *type;
}

}  // namespace rtti_detail

// The first line of every class body in the TObject family. Declares the class's
// description (StaticClass), its run-time class (ClassType) and the DeclareRtti
// function that its .cpp defines. Leaves the class body in private access.
#define RTTI_CLASS(Self, Base)                                                                       \
public:                                                                                              \
    using inherited = Base;                                                                          \
    static const TRttiInstanceType& StaticClass()                                                    \
    {                                                                                                \
        static const TRttiInstanceType& type =                                                       \
            rtti_detail::BuildClass<Self>(#Self, &Base::StaticClass(), &Self::DeclareRtti);          \
        return type;                                                                                 \
    }                                                                                                \
    const TRttiInstanceType& ClassType() const override { return StaticClass(); }                   \
                                                                                                     \
private:                                                                                             \
    static void DeclareRtti(TClassBuilder<Self>& c);

#define RTTI_ROOT_CLASS(Self)                                                                        \
public:                                                                                              \
    static const TRttiInstanceType& StaticClass();                                                   \
    virtual const TRttiInstanceType& ClassType() const { return StaticClass(); }                    \
                                                                                                     \
private:

// ---------------------------------------------------------------------------
// Type descriptions of the C++ types that properties use.

#define RTTI_BUILTIN(Type)      \
    template <>                 \
    struct TTypeInfoOf<Type> {  \
        static const TRttiType* Get(); \
    };
RTTI_BUILTIN(bool)
RTTI_BUILTIN(std::int8_t)
RTTI_BUILTIN(std::uint8_t)
RTTI_BUILTIN(std::int16_t)
RTTI_BUILTIN(std::uint16_t)
RTTI_BUILTIN(std::int32_t)
RTTI_BUILTIN(std::uint32_t)
RTTI_BUILTIN(std::int64_t)
RTTI_BUILTIN(std::uint64_t)
RTTI_BUILTIN(float)
RTTI_BUILTIN(double)
RTTI_BUILTIN(long double)
RTTI_BUILTIN(Currency)
RTTI_BUILTIN(TDateTime)
RTTI_BUILTIN(char)
RTTI_BUILTIN(char16_t)
RTTI_BUILTIN(std::string)
RTTI_BUILTIN(ShortString)
RTTI_BUILTIN(AnsiString)
RTTI_BUILTIN(WideString)
RTTI_BUILTIN(TColor)
RTTI_BUILTIN(TNotifyEvent)
RTTI_BUILTIN(Variant)
#undef RTTI_BUILTIN

// A pointer to a class of the TObject family is of the class kind, named after the class.
template <class T>
struct TTypeInfoOf<T*, std::enable_if_t<std::is_base_of_v<TObject, T>>> {
    static const TRttiType* Get() { return &T::StaticClass(); }
};

// ---------------------------------------------------------------------------
// TValue conversions.

template <class T>
TValue TValue::From(const T& value)
{
    TValue v;
    v.FType = ::TypeInfo<T>();
    if constexpr (std::is_same_v<T, bool>)
        v.FData = std::int64_t(value ? 1 : 0);
    else if constexpr (std::is_enum_v<T>)
        v.FData = static_cast<std::int64_t>(value);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        v.FData = static_cast<std::int64_t>(value);
    else if constexpr (std::is_integral_v<T>)
        v.FData = static_cast<std::uint64_t>(value);
    else if constexpr (std::is_floating_point_v<T>)
        v.FData = static_cast<long double>(value);
    else if constexpr (std::is_same_v<T, TDateTime>)
        v.FData = static_cast<long double>(value.Value);
    else if constexpr (std::is_same_v<T, Currency>)
        v.FData = std::any(value);
    else if constexpr (std::is_same_v<T, std::string>)
        v.FData = value;
    else if constexpr (std::is_same_v<T, ShortString> || std::is_same_v<T, AnsiString> ||
                       std::is_same_v<T, WideString>)
        v.FData = value.Value;
    else if constexpr (requires { value.Bits(); })
        v.FData = static_cast<std::uint64_t>(value.Bits());
    else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>)
        v.FData = static_cast<TObject*>(const_cast<std::remove_const_t<std::remove_pointer_t<T>>*>(value));
    else
        v.FData = std::any(value);
    return v;
}

template <class T>
T TValue::AsType() const
{
    if constexpr (std::is_same_v<T, bool>)
        return AsBoolean();
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(AsInt64());
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return static_cast<T>(AsInt64());
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(AsUInt64());
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(AsExtended());
    else if constexpr (std::is_same_v<T, TDateTime>)
        return TDateTime(static_cast<double>(AsExtended()));
    else if constexpr (std::is_same_v<T, std::string>)
        return AsString();
    else if constexpr (std::is_same_v<T, ShortString> || std::is_same_v<T, AnsiString> ||
                       std::is_same_v<T, WideString>)
        return T{AsString()};
    else if constexpr (requires { T::FromBits(0); })
        return T::FromBits(AsUInt64());
    else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
        TObject* o = AsObject();
        if (o == nullptr)
            return nullptr;
        auto* cast = dynamic_cast<T>(o);
        if (cast == nullptr)
            throw EInvalidCast("Invalid class typecast");
        return cast;
    } else {
        if (const auto* a = std::get_if<std::any>(&FData))
            if (const T* p = std::any_cast<T>(a))
                return *p;
        throw EInvalidCast("Invalid class typecast");
    }
}
