#include <gtest/gtest.h>

#include "rtl/component.h"

namespace {

enum class TShade { shLight, shDark };

class TBase : public TComponent {
    RTTI_CLASS(TBase, TComponent)
public:
    using TComponent::TComponent;
    std::string Caption = "base caption";
    std::int32_t Size = 1;
};

class TDerived : public TBase {
    RTTI_CLASS(TDerived, TBase)
public:
    using TBase::TBase;
    std::string OwnCaption = "derived caption";
    TShade Shade = TShade::shDark;
    TSet<TShade> Shades{TShade::shLight};
    void SetCode(std::int32_t value) { Code = value; }
    std::int32_t Code = 0;
    void Clicked(TObject*) { ++Clicks; }
    int Clicks = 0;
};

}  // namespace

RTTI_ENUM(TShade, "shLight", "shDark")
RTTI_SET(TShades, TShade)

void TBase::DeclareRtti(TClassBuilder<TBase>& c)
{
    c.Published("Caption", &TBase::Caption).Public("Size", &TBase::Size);
}

void TDerived::DeclareRtti(TClassBuilder<TDerived>& c)
{
    c.Published("caption", &TDerived::OwnCaption)  // the class's own declaration hides its ancestor's
        .Published("CAPTION", &TDerived::Code)     // a second declaration of a name is never found
        .Published("Shade", &TDerived::Shade)
        .Published("Shades", &TDerived::Shades)
        .Published("Code", nullptr, &TDerived::SetCode)
        .Method("Clicked", &TDerived::Clicked);
}

TEST(Rtti, LookupStartsAtTheRunTimeClassAndIgnoresAsciiCase)
{
    TComponent owner(nullptr);
    TComponent* object = new TDerived(&owner);
    const TRttiInstanceType* type = TRttiContext().GetType(*object);
    EXPECT_EQ(type->Name(), "TDerived");

    const TRttiProperty* caption = type->GetProperty("CaPtIoN");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->GetValue(*object).AsString(), "derived caption");
    EXPECT_EQ(TBase::StaticClass().GetProperty("caption")->GetValue(*object).AsString(), "base caption");

    const TRttiProperty* size = type->GetProperty("size");  // found on the ancestor
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->Visibility(), TMemberVisibility::mvPublic);
    EXPECT_EQ(size->PropertyType()->Name(), "Integer");
    EXPECT_EQ(size->PropertyType()->TypeKind(), tkInteger);
    EXPECT_EQ(type->GetProperty("name")->GetValue(*object).AsString(), "");  // TComponent's own
    EXPECT_EQ(type->GetProperty("Font.Name"), nullptr);
    EXPECT_EQ(type->GetProperty(""), nullptr);
}

TEST(Rtti, KindsNamesAndAccess)
{
    TComponent owner(nullptr);
    auto* object = new TDerived(&owner);
    const TRttiInstanceType& type = TDerived::StaticClass();

    const TRttiProperty* shade = type.GetProperty("Shade");
    EXPECT_EQ(shade->PropertyType()->TypeKind(), tkEnumeration);
    EXPECT_EQ(shade->PropertyType()->GetEnumValue("SHDARK"), 1);
    EXPECT_EQ(shade->GetValue(*object).AsOrdinal(), 1);
    shade->SetValue(*object, TValue::From(TShade::shLight));
    EXPECT_EQ(object->Shade, TShade::shLight);

    const TRttiProperty* shades = type.GetProperty("Shades");
    EXPECT_EQ(shades->PropertyType()->TypeKind(), tkSet);
    EXPECT_EQ(shades->PropertyType()->ElementType(), TypeInfo<TShade>());

    const TRttiProperty* code = type.GetProperty("Code");
    EXPECT_FALSE(code->IsReadable());
    code->SetValue(*object, TValue::From(std::int32_t(7)));
    EXPECT_EQ(object->Code, 7);
    try {
        code->GetValue(*object);
        FAIL() << "a write-only property was read";
    } catch (const EPropWriteOnly& e) {
        EXPECT_EQ(e.Message, "Code");
    }
    EXPECT_THROW(type.GetProperty("Shade")->GetValue(*object).AsString(), EInvalidCast);

    const TRttiMethod* clicked = type.GetMethod("CLICKED");
    ASSERT_NE(clicked, nullptr);
    clicked->Bind(*object)(nullptr);
    EXPECT_EQ(object->Clicks, 1);
    EXPECT_EQ(TypeInfo<bool>()->Name(), "Boolean");
    EXPECT_EQ(TypeInfo<std::string>()->TypeKind(), tkUString);
    EXPECT_EQ(TypeInfo<WideString>()->TypeKind(), tkWString);
    EXPECT_EQ(TypeInfo<TColor>()->TypeKind(), tkInteger);
    EXPECT_EQ(TypeInfo<std::uint64_t>()->TypeKind(), tkInt64);
}

TEST(Rtti, TValueReadsIntegersAsTheirOwnValueOrAsTheirLow32Bits)
{
    const TValue big = TValue::From(std::int64_t(1) << 32);
    EXPECT_EQ(big.AsInt64(), std::int64_t(1) << 32);
    EXPECT_EQ(big.AsInteger(), 0);
    const TValue unsignedMax = TValue::From(std::uint32_t(4294967295u));
    EXPECT_TRUE(unsignedMax.IsUnsigned());
    EXPECT_EQ(unsignedMax.AsUInt64(), 4294967295u);
    EXPECT_EQ(unsignedMax.AsInteger(), -1);
}

TEST(Rtti, ClassesRegisteredByNameCreateComponents)
{
    RegisterClass(TDerived::StaticClass());
    const TRttiInstanceType* type = FindClass("tderived");
    ASSERT_NE(type, nullptr);
    TComponent owner(nullptr);
    TComponent* created = type->Creator()(&owner);
    EXPECT_EQ(created->ClassName(), "TDerived");
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(FindClass("TNoSuchClass"), nullptr);
}
