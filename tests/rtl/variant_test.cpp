#include <gtest/gtest.h>

#include "rtl/format.h"
#include "rtl/variant.h"
#include "support/messages.h"

using testing_support::MessageOf;

TEST(Variant, TextOfEveryCellValueNeverFails)
{
    struct Case {
        const char* tag;
        Variant value;
        const char* text;
    };
    const Case cases[] = {
        {"empty", Variant(), ""},
        {"true", Variant(true), "True"},
        {"false", Variant(false), "False"},
        {"integer", Variant(std::int32_t(-42)), "-42"},
        {"int64", Variant(std::int64_t(4294967296)), "4294967296"},
        {"double", Variant(31.5), "31.5"},
        {"tiny double", Variant(1.5e-5), "1.5E-5"},
        {"currency", Variant(Currency::FromScaled(123450)), "12.345"},
        {"date", Variant(EncodeDate(2024, 2, 29)), "2024-02-29"},
        {"text", Variant("Total: [Amount]"), "Total: [Amount]"},
        {"div0", Variant::Error(TCellError::Div0), "#DIV/0!"},
        {"n/a", Variant::Error(TCellError::NA), "#N/A"},
        {"ref", Variant::Error(TCellError::Ref), "#REF!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(c.value.AsString(), c.text);
    }
}

TEST(Variant, ConversionErrorsNameBothTypes)
{
    EXPECT_EQ(MessageOf([] { (void)Variant::Null().AsDouble(); }),
              "Could not convert variant of type (Null) into type (Double)");
    EXPECT_EQ(MessageOf([] { (void)Variant("abc").AsDouble(); }),
              "Could not convert variant of type (UnicodeString) into type (Double)");
    EXPECT_EQ(MessageOf([] { (void)Variant(3e10).AsInteger(); }),
              "Could not convert variant of type (Double) into type (Integer)");
    EXPECT_EQ(MessageOf([] { (void)Variant::Null().AsString(); }),
              "Could not convert variant of type (Null) into type (UnicodeString)");
    EXPECT_THROW((void)Variant(1).AsDispatch(), EVariantTypeCastError);
    EXPECT_THROW((void)Variant(1).Get("Value"), EVariantError);
}

TEST(Variant, NumericConversions)
{
    EXPECT_EQ(Variant("31.5").AsDouble(), 31.5);
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    EXPECT_EQ(Variant().AsInteger(), 0);
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    EXPECT_EQ(Variant(std::int64_t(1) << 40).AsInt64(), std::int64_t(1) << 40);
    EXPECT_TRUE(Variant("true").AsBoolean());
    EXPECT_EQ(Variant(12.3456).AsCurrency().Scaled, 123456);
}

TEST(Variant, TwoDimensionalArraysCountFromTheirBoundsAndCopyDeeply)
{
    Variant a = VarArrayCreate({1, 3, 1, 2});
    EXPECT_EQ(a.ArrayDimCount(), 2);
    EXPECT_EQ(a.ArrayLowBound(1), 1);
    EXPECT_EQ(a.ArrayHighBound(1), 3);
    EXPECT_EQ(a.ArrayHighBound(2), 2);
    a.At(3, 2) = "last";
    a.At(1, 1) = 7;
    Variant copy = a;
    copy.At(1, 1) = 8;
    EXPECT_EQ(a.At(1, 1).AsInteger(), 7);
    EXPECT_EQ(copy.At(3, 2).AsString(), "last");
    EXPECT_TRUE(a.At(2, 1).IsEmpty());
    EXPECT_THROW(a.At(4, 1), EVariantError);
    EXPECT_THROW(a.At(0, 1), EVariantError);

    Variant empty = VarArrayCreate({1, 0, 1, 4});  // no rows at all is a valid shape
    EXPECT_EQ(empty.ArrayHighBound(1), 0);
    EXPECT_THROW(VarArrayCreate({1, -1, 1, 1}), EVariantError);
    EXPECT_THROW(VarArrayCreate({1, 2, 3}), EVariantError);
}

TEST(Variant, TextIsKeptWholeThroughCopiesMovesAndAssignments)
{
    const std::string cases[] = {"", "short", std::string("nul\0inside", 10), std::string(100000, 'x') + "end"};
    for (const auto& text : cases) {
        SCOPED_TRACE(text.size());
        Variant a(text);
        Variant b = a;
        EXPECT_EQ(b.AsString(), text);
        EXPECT_NE(b.TryText()->data(), a.TryText()->data()) << "a copy has text of its own";
        Variant c = std::move(a);
        EXPECT_EQ(*c.TryText(), text);
        a = c;
        a = a;
        EXPECT_EQ(a.AsString(), text);
        b = Variant(1.5);
        b = std::move(c);
        EXPECT_EQ(b, a);
        EXPECT_EQ(b.VarType(), varUString);
    }
    EXPECT_EQ(Variant(2.5).TryText(), nullptr);
}

TEST(Variant, ArrayItemsRunRowAfterRowAndTakeTextIntoTheArraysBlocks)
{
    Variant a = VarArrayCreate({1, 2, 1, 3});
    const std::span<Variant> items = a.ArrayItems();
    ASSERT_EQ(items.size(), 6u);
    items[2] = 7;
    EXPECT_EQ(a.At(1, 3).AsInteger(), 7) << "the last index runs fastest";
    const std::string longText(10000, 'y');  // larger than the first block
    const std::string nulInside("nul\0inside", 10);
    a.SetArrayItemText(0, "");
    a.SetArrayItemText(1, "Product 1234 / lot 123456");
    a.SetArrayItemText(3, longText);
    a.SetArrayItemText(4, nulInside);
    EXPECT_EQ(*a.At(1, 1).TryText(), "");
    EXPECT_EQ(a.At(1, 2).VarType(), varUString);
    EXPECT_EQ(a.At(1, 2), Variant("Product 1234 / lot 123456"));
    EXPECT_EQ(a.At(2, 1).AsString(), longText);
    EXPECT_EQ(*a.At(2, 2).TryText(), nulInside);
    EXPECT_THROW(a.SetArrayItemText(6, "past the end"), EVariantError);
    EXPECT_THROW(Variant(1).SetArrayItemText(0, "no array"), EVariantError);
    EXPECT_THROW((void)Variant(1).ArrayItems(), EVariantError);

    // Whatever leaves the array keeps its text when the array is gone.
    Variant copied = a.At(1, 2);
    Variant moved = std::move(a.At(2, 1));
    Variant assigned;
    assigned = a.At(2, 2);
    Variant wholeCopy = a;
    EXPECT_NE(copied.TryText()->data(), a.At(1, 2).TryText()->data());
    a = a.At(1, 2);  // an element assigned over its own array
    EXPECT_EQ(a.AsString(), "Product 1234 / lot 123456");
    a = Variant();
    EXPECT_EQ(copied.AsString(), "Product 1234 / lot 123456");
    EXPECT_EQ(moved.AsString(), longText);
    EXPECT_EQ(*assigned.TryText(), nulInside);
    EXPECT_EQ(wholeCopy.At(1, 2).AsString(), "Product 1234 / lot 123456");
    EXPECT_EQ(wholeCopy.At(1, 3).AsInteger(), 7);
    EXPECT_EQ(*wholeCopy.At(2, 2).TryText(), nulInside);
}
