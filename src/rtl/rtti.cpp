/*
 * Builds the descriptions that properties are typed with, converts the tagged values read from and
 * written to them, and walks class chains to find members by name. A class description holds its
 * own properties and methods and points to its base, so lookups climb from the most derived class
 * until a name matches. Descriptions are handed out as raw pointers that are compared by address,
 * which works because each type's accessor keeps one static instance. A separate registry maps
 * class names to descriptions, and a class can be found there after RegisterClass has run for it.
 */
#include "rtl/rtti.h"

#include <cmath>

#include "rtl/component.h"

// ---------------------------------------------------------------------------
// Type descriptions.

std::string_view TypeKindName(TTypeKind kind) noexcept
{
    // Indexed by the enumerator's value, so the order must follow TTypeKind exactly: tkInt64 is 16
    // and names[16] is "tkInt64". A new kind needs its entry at the same position, and one added
    // after tkProcedure also needs the bound below moved.
    static constexpr std::string_view names[] = {
        "tkUnknown", "tkInteger", "tkChar",    "tkEnumeration", "tkFloat",   "tkString",  "tkSet",
        "tkClass",   "tkMethod",  "tkWChar",   "tkLString",     "tkWString", "tkVariant", "tkArray",
        "tkRecord",  "tkInterface", "tkInt64", "tkDynArray",    "tkUString", "tkClassRef", "tkPointer",
        "tkProcedure"};
    return kind <= tkProcedure ? names[kind] : "tkUnknown";
}

// The position of the first name that matches without regard to case is the ordinal, so "true" on
// Boolean gives 1. A type that has no names gives -1 for any input.
int TRttiType::GetEnumValue(std::string_view name) const noexcept
{
    for (std::size_t i = 0; i < FEnumNames.size(); ++i)
        if (text::SameText(FEnumNames[i], name))
            return static_cast<int>(i);
    return -1;
}

const TRttiType* TRttiType::MakeOrdinal(std::string name, TTypeKind kind, int size, bool isSigned)
{
    auto* t = new TRttiType(std::move(name), kind);  // type descriptions live for the whole program
    t->FOrdSize = size;
    t->FSigned = isSigned;
    return t;
}

const TRttiType* TRttiType::MakeEnumeration(std::string name, std::vector<std::string> names)
{
    auto* t = new TRttiType(std::move(name), tkEnumeration);
    // The size is recorded as one unsigned byte whatever the underlying type of the C++
    // enumeration; TValue carries the ordinal itself as a 64-bit integer.
    t->FOrdSize = 1;
    t->FSigned = false;
    t->FEnumNames = std::move(names);
    return t;
}

const TRttiType* TRttiType::MakeSet(std::string name, const TRttiType* element)
{
    auto* t = new TRttiType(std::move(name), tkSet);
    t->FElementType = element;
    return t;
}

const TRttiType* TRttiType::Make(std::string name, TTypeKind kind)
{
    return new TRttiType(std::move(name), kind);
}

// The function-local static creates the description on first use, so it can be requested during
// static initialisation in any unit, and later calls return the same pointer.
#define RTTI_ORDINAL(Type, Name, Kind, Size, Signed) \
    const TRttiType* TTypeInfoOf<Type>::Get()        \
    {                                                \
        static const TRttiType* t = TRttiType::MakeOrdinal(Name, Kind, Size, Signed); \
        return t;                                    \
    }
#define RTTI_PLAIN(Type, Name, Kind)          \
    const TRttiType* TTypeInfoOf<Type>::Get() \
    {                                         \
        static const TRttiType* t = TRttiType::Make(Name, Kind); \
        return t;                             \
    }

RTTI_ORDINAL(std::int8_t, "ShortInt", tkInteger, 1, true)
RTTI_ORDINAL(std::uint8_t, "Byte", tkInteger, 1, false)
RTTI_ORDINAL(std::int16_t, "SmallInt", tkInteger, 2, true)
RTTI_ORDINAL(std::uint16_t, "Word", tkInteger, 2, false)
RTTI_ORDINAL(std::int32_t, "Integer", tkInteger, 4, true)
RTTI_ORDINAL(std::uint32_t, "Cardinal", tkInteger, 4, false)
RTTI_ORDINAL(std::int64_t, "Int64", tkInt64, 8, true)
RTTI_ORDINAL(std::uint64_t, "UInt64", tkInt64, 8, false)
RTTI_ORDINAL(TColor, "TColor", tkInteger, 4, true)
RTTI_ORDINAL(char, "AnsiChar", tkChar, 1, false)
RTTI_ORDINAL(char16_t, "Char", tkWChar, 2, false)
RTTI_PLAIN(float, "Single", tkFloat)
RTTI_PLAIN(double, "Double", tkFloat)
RTTI_PLAIN(long double, "Extended", tkFloat)
RTTI_PLAIN(Currency, "Currency", tkFloat)
RTTI_PLAIN(TDateTime, "TDateTime", tkFloat)
RTTI_PLAIN(std::string, "string", tkUString)
RTTI_PLAIN(ShortString, "ShortString", tkString)
RTTI_PLAIN(AnsiString, "AnsiString", tkLString)
RTTI_PLAIN(WideString, "WideString", tkWString)
RTTI_PLAIN(TNotifyEvent, "TNotifyEvent", tkMethod)
RTTI_PLAIN(Variant, "Variant", tkVariant)

const TRttiType* TTypeInfoOf<bool>::Get()
{
    // The order matters: TValue::From stores false as 0 and true as 1, and these index the names.
    static const TRttiType* t = TRttiType::MakeEnumeration("Boolean", {"False", "True"});
    return t;
}

Currency Currency::FromDouble(double v)
{
    // Rounds to the nearest ten-thousandth, halves away from zero: 1.23456 becomes 12345.6, is
    // stored as 12346 and reads back as 1.2346.
    return FromScaled(static_cast<std::int64_t>(std::llround(v * 10000.0)));
}

// ---------------------------------------------------------------------------
// TValue.

namespace {

[[noreturn]] void InvalidCast()
{
    throw EInvalidCast("Invalid class typecast");
}

bool IsStringKind(TTypeKind kind)
{
    return kind == tkString || kind == tkLString || kind == tkWString || kind == tkUString;
}

}  // namespace

// An unsigned value is reinterpreted, not range-checked: a UInt64 of 2^64-1 comes back as -1.
// Floating, string, object and empty values raise EInvalidCast.
std::int64_t TValue::AsInt64() const
{
    if (const auto* i = std::get_if<std::int64_t>(&FData))
        return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&FData))
        return static_cast<std::int64_t>(*u);
    InvalidCast();
}

std::uint64_t TValue::AsUInt64() const
{
    if (const auto* u = std::get_if<std::uint64_t>(&FData))
        return *u;
    if (const auto* i = std::get_if<std::int64_t>(&FData))
        return static_cast<std::uint64_t>(*i);
    InvalidCast();
}

std::int32_t TValue::AsInteger() const
{
    // Going through unsigned keeps just the low 32 bits: a Cardinal of 4294967295 gives -1, and an
    // Int64 of 2^32 + 5 gives 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(AsUInt64()));
}

long double TValue::AsExtended() const
{
    if (const auto* f = std::get_if<long double>(&FData))
        return *f;
    if (const auto* i = std::get_if<std::int64_t>(&FData))
        return static_cast<long double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&FData))
        return static_cast<long double>(*u);
    // Currency is kept whole inside std::any, not as a long double, so AsType<Currency> can return
    // the exact scaled integer; the division happens just here, 12346 giving 1.2346.
    if (const auto* a = std::get_if<std::any>(&FData))
        if (const auto* c = std::any_cast<Currency>(a))
            return static_cast<long double>(c->Scaled) / 10000.0L;
    InvalidCast();
}

std::string TValue::AsString() const
{
    if (const auto* s = std::get_if<std::string>(&FData); s != nullptr && IsStringKind(Kind()))
        return *s;
    InvalidCast();
}

bool TValue::AsBoolean() const
{
    // Compares description addresses, so another enumeration is refused even when its ordinal is 0
    // or 1, and so is a plain integer.
    if (Kind() == tkEnumeration && FType == ::TypeInfo<bool>())
        return AsInt64() != 0;
    InvalidCast();
}

TObject* TValue::AsObject() const
{
    // A null object reference is a valid value and is returned as null; an empty TValue holds no
    // pointer alternative and raises the error.
    if (const auto* o = std::get_if<TObject*>(&FData))
        return *o;
    InvalidCast();
}

// ---------------------------------------------------------------------------
// Properties, methods and classes.

TValue TRttiProperty::GetValue(const TObject& instance) const
{
    if (!FReader)
        throw EPropWriteOnly(FName);
    // Readers and writers made by TClassBuilder static_cast the object to the declaring class
    // without a check. The instance must therefore be of that class or a descendant, as it is when
    // the property was looked up through the object's own ClassType.
    return FReader(instance);
}

void TRttiProperty::SetValue(TObject& instance, const TValue& value) const
{
    if (!FWriter)
        throw EPropReadOnly(FName);
    FWriter(instance, value);
}

// The handler holds plain pointers to this method and to self and owns neither, so self must
// outlive every copy of the handler that may still be called.
TNotifyEvent TRttiMethod::Bind(TObject& self) const
{
    const TRttiMethod* method = this;
    TObject* target = &self;
    return [method, target](TObject* sender) { method->Invoke(*target, sender); };
}

TRttiInstanceType::TRttiInstanceType(std::string name, const TRttiInstanceType* base)
    : TRttiType(std::move(name), tkClass), FBase(base)
{
}

// The walk starts at the class itself, so a class counts as inheriting from itself.
bool TRttiInstanceType::InheritsFrom(const TRttiInstanceType& other) const noexcept
{
    for (const TRttiInstanceType* t = this; t != nullptr; t = t->FBase)
        if (t == &other)
            return true;
    return false;
}

const TRttiProperty* TRttiInstanceType::GetProperty(std::string_view name) const noexcept
{
    for (const TRttiInstanceType* t = this; t != nullptr; t = t->FBase) {
        auto it = t->FPropertyIndex.find(name);
        if (it != t->FPropertyIndex.end())
            return it->second;
    }
    return nullptr;
}

// Nothing is filtered: a name redeclared in a descendant appears once for each declaration.
// GetProperty tells which of them a lookup by name would choose.
std::vector<const TRttiProperty*> TRttiInstanceType::GetProperties() const
{
    std::vector<const TRttiProperty*> result;
    for (const TRttiInstanceType* t = this; t != nullptr; t = t->FBase)
        for (const auto& p : t->FProperties)
            result.push_back(p.get());
    return result;
}

const TRttiMethod* TRttiInstanceType::GetMethod(std::string_view name) const noexcept
{
    for (const TRttiInstanceType* t = this; t != nullptr; t = t->FBase)
        for (const auto& m : t->FMethods)
            if (text::SameText(m->Name(), name))
                return m.get();
    return nullptr;
}

void TRttiInstanceType::AddProperty(TRttiProperty property)
{
    // Allocated separately so that its address stays fixed when FProperties grows; the index and
    // callers hold raw pointers to it. The index entry has to be made before the move below, which
    // leaves owned null. A repeated name is still stored and listed by GetProperties, but lookup
    // does not reach it.
    auto owned = std::make_unique<TRttiProperty>(std::move(property));
    // The first declaration of a name in one class wins, as lookup expects.
    FPropertyIndex.emplace(std::string(owned->Name()), owned.get());
    FProperties.push_back(std::move(owned));
}

void TRttiInstanceType::AddMethod(TRttiMethod method)
{
    FMethods.push_back(std::make_unique<TRttiMethod>(std::move(method)));
}

namespace {

// A function-local static, so classes can be registered from static initialisers in other units
// before this unit's own globals are set up.
std::unordered_map<std::string, const TRttiInstanceType*, text::TextHash, text::TextEqual>& ClassRegistry()
{
    static std::unordered_map<std::string, const TRttiInstanceType*, text::TextHash, text::TextEqual> registry;
    return registry;
}

}  // namespace

void RegisterClass(const TRttiInstanceType& type)
{
    // emplace leaves an existing entry alone, so a second class whose name differs at most in case
    // is ignored without an error. The registry stores the address without owning it; type must
    // stay alive as long as lookups can happen.
    ClassRegistry().emplace(std::string(type.Name()), &type);
}

const TRttiInstanceType* FindClass(std::string_view className) noexcept
{
    auto& registry = ClassRegistry();
    auto it = registry.find(className);
    return it == registry.end() ? nullptr : it->second;
}

const TRttiInstanceType* TRttiContext::GetType(const TObject& instance) const noexcept
{
    // ClassType is virtual, so this is the object's actual class even when instance is a reference
    // to a base.
    return &instance.ClassType();
}

const TRttiInstanceType* TRttiContext::FindType(std::string_view className) const noexcept
{
    return FindClass(className);
}
