// Fields: reading each type as text, number and variant; writers that refuse what a field
// cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "db/DBClient.h"
#include "rtl/format.h"
#include "support/messages.h"

using testing_support::MessageOf;

namespace {

// One table with a field of every type, holding one record in insert state.
class FieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TFieldDefs& Defs = FTable.FieldDefs();
        Defs.Add("s", ftString, 4);
        Defs.Add("w", ftWideString, 3);
        Defs.Add("m", ftMemo);
        Defs.Add("i16", ftSmallint);
        Defs.Add("i32", ftInteger);
        Defs.Add("u16", ftWord);
        Defs.Add("i64", ftLargeint);
        Defs.Add("b", ftBoolean);
        Defs.Add("f", ftFloat);
        Defs.Add("c", ftCurrency);
        Defs.Add("d", ftDate);
        Defs.Add("t", ftTime);
        Defs.Add("dt", ftDateTime);
        FTable.CreateDataSet();
        FTable.Append();
    }
    void TearDown() override { FormatSettings = TFormatSettings(); }

    TField& F(const char* Name) { return FTable.FieldByName(Name); }

    TClientDataSet FTable{nullptr};
};

}  // namespace

TEST_F(FieldTest, EachTypeReadsAsTextAndAsAVariantOfItsOwnType)
{
    F("s").SetAsString("Käse");
    F("w").SetAsString("€ur");
    F("i16").SetAsInteger(-32768);
    F("i32").SetAsInteger(2147483647);
    F("u16").SetAsInteger(65535);
    F("i64").SetAsLargeInt(-9223372036854775807LL - 1);
    F("b").SetAsBoolean(true);
    F("f").SetAsFloat(0.1 + 0.2);
    F("c").SetAsCurrency(Currency::FromScaled(125000));
    F("d").SetAsDateTime(EncodeDate(1850, 3, 1));
    F("t").SetAsDateTime(EncodeTime(13, 5, 9, 250));
    F("dt").SetAsDateTime(ComposeDateTime(EncodeDate(2024, 2, 29), EncodeTime(23, 59, 59, 0)));

    struct TCase {
        const char* Field;
        std::string Text;
        Variant Value;
    };
    const TCase Cases[] = {
        {"s", "Käse", Variant("Käse")},
        {"w", "€ur", Variant("€ur")},
        {"i16", "-32768", Variant(std::int32_t(-32768))},
        {"i32", "2147483647", Variant(std::int32_t(2147483647))},
        {"u16", "65535", Variant(std::int32_t(65535))},
        {"i64", "-9223372036854775808", Variant(std::int64_t(-9223372036854775807LL - 1))},
        {"b", "True", Variant(true)},
        {"f", "0.3", Variant(0.1 + 0.2)},
        {"c", "12.5", Variant(Currency::FromScaled(125000))},
        {"d", "1850-03-01", Variant(EncodeDate(1850, 3, 1))},
        {"t", "13:05:09", Variant(EncodeTime(13, 5, 9, 250))},
        {"dt", "2024-02-29 23:59:59", Variant(ComposeDateTime(EncodeDate(2024, 2, 29), EncodeTime(23, 59, 59, 0)))},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(F(Case.Field).AsString(), Case.Text) << Case.Field;
        EXPECT_EQ(F(Case.Field).AsVariant(), Case.Value) << Case.Field;
        EXPECT_EQ(F(Case.Field).AsVariant().VarType(), Case.Value.VarType()) << Case.Field;
        EXPECT_FALSE(F(Case.Field).IsNull()) << Case.Field;
        // Text in place for the text fields alone.
        const auto View = F(Case.Field).TextView();
        EXPECT_EQ(View.has_value(), Case.Value.VarType() == varUString) << Case.Field;
        if (View) {
            EXPECT_EQ(*View, Case.Text) << Case.Field;
        }
    }
    EXPECT_EQ(F("c").AsFloat(), 12.5);
    EXPECT_EQ(F("f").AsFloat(), 0.1 + 0.2);
    EXPECT_EQ(F("d").AsFloat(), EncodeDate(1850, 3, 1).Value);
    EXPECT_EQ(F("c").AsInteger(), 13) << "rounded half away from zero";

    // Without a value: empty text, 0, the null variant.
    FTable.Cancel();
    FTable.Append();
    for (int i = 0; i < FTable.FieldCount(); ++i) {
        TField& Field = *FTable.Fields(i);
        EXPECT_TRUE(Field.IsNull()) << Field.FieldName();
        EXPECT_EQ(Field.AsString(), "") << Field.FieldName();
        EXPECT_TRUE(Field.AsVariant().IsNull()) << Field.FieldName();
        EXPECT_FALSE(Field.TextView()) << Field.FieldName();
    }
    EXPECT_EQ(F("f").AsFloat(), 0.0);
    EXPECT_EQ(F("i32").AsInteger(), 0);
}

TEST_F(FieldTest, TextFollowsTheRegionalSettings)
{
    FormatSettings.DecimalSeparator = ",";
    FormatSettings.DateSeparator = ".";
    FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    F("f").SetAsString("31,5");
    F("c").SetAsString("-0,0001");
    F("d").SetAsString("29.02.2024");
    EXPECT_EQ(F("f").AsFloat(), 31.5);
    EXPECT_EQ(F("f").AsString(), "31,5");
    EXPECT_EQ(F("c").AsCurrency(), Currency::FromScaled(-1));
    EXPECT_EQ(F("c").AsString(), "-0,0001");
    EXPECT_EQ(F("d").AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_EQ(F("d").AsString(), "29.02.2024");
}

TEST_F(FieldTest, WritersRefuseWhatTheFieldCannotHoldAndKeepTheValue)
{
    F("s").SetAsString("abcd");
    F("i16").SetAsInteger(7);
    struct TCase {
        std::function<void()> Write;
        std::string Message;
    };
    const TCase Cases[] = {
        {[&] { F("s").SetAsString("abcde"); },
         "Value for field 's' (String) is too long: 5 characters, at most 4 fit"},
        {[&] { F("w").SetAsString("€uro"); },
         "Value for field 'w' (WideString) is too long: 4 characters, at most 3 fit"},
        {[&] { F("s").SetAsString("\xC3("); }, "Value for field 's' (String) is not valid UTF-8 text"},
        {[&] { F("i16").SetAsInteger(32768); },
         "Value for field 'i16' (Smallint) is out of range: 32768 is not within -32768 to 32767"},
        {[&] { F("u16").SetAsInteger(-1); },
         "Value for field 'u16' (Word) is out of range: -1 is not within 0 to 65535"},
        {[&] { F("i32").SetAsString("abc"); }, "'abc' is not a valid integer value for field 'i32'"},
        {[&] { F("i32").SetAsString("2147483648"); },
         "Value for field 'i32' (Integer) is out of range: 2147483648 is not within -2147483648 to 2147483647"},
        {[&] { F("f").SetAsString("1,5"); }, "'1,5' is not a valid floating point value for field 'f'"},
        {[&] { F("f").SetAsFloat(NAN); }, "Value for field 'f' (Float) is not a finite number"},
        {[&] { F("b").SetAsString("yes"); }, "'yes' is not a valid Boolean value for field 'b'"},
        {[&] { F("b").SetAsFloat(1); }, "Field 'b' of type Boolean cannot be used as Float"},
        {[&] { F("d").SetAsString("2023-02-30"); }, "'2023-02-30' is not a valid date for field 'd'"},
        {[&] { F("d").SetAsFloat(1e7); },
         "Value for field 'd' (Date) is out of range: The date value 10000000 lies outside the years 1 to 9999"},
        {[&] { F("c").SetAsString("1e30"); }, "'1e30' is not a valid currency value for field 'c'"},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(MessageOf(Case.Write), Case.Message);
    EXPECT_EQ(F("s").AsString(), "abcd");
    EXPECT_EQ(F("i16").AsInteger(), 7);
    EXPECT_THROW(F("i32").SetAsString("x"), EConvertError);
    EXPECT_THROW(F("s").SetAsString("abcde"), EDatabaseError);
}

TEST_F(FieldTest, EmptyTextClearsAllButTextAndDatesKeepTheirPrecision)
{
    F("i32").SetAsInteger(5);
    F("i32").SetAsString("");
    EXPECT_TRUE(F("i32").IsNull());
    F("s").SetAsString("");
    EXPECT_FALSE(F("s").IsNull()) << "empty text is a value of a text field";
    F("i32").SetAsVariant(Variant(std::int32_t(9)));
    F("f").SetAsVariant(Variant::Null());
    EXPECT_EQ(F("i32").AsInteger(), 9);
    EXPECT_TRUE(F("f").IsNull());

    // A date keeps the day, a time the time of day to the millisecond.
    const TDateTime Moment(45000.123456789);
    F("d").SetAsDateTime(Moment);
    F("t").SetAsDateTime(Moment);
    F("dt").SetAsDateTime(Moment);
    int H, M, S, Ms;
    DecodeTime(Moment, H, M, S, Ms);
    EXPECT_EQ(F("d").AsDateTime(), TDateTime(45000));
    EXPECT_EQ(F("t").AsDateTime(), EncodeTime(H, M, S, Ms));
    EXPECT_EQ(F("dt").AsDateTime(), ComposeDateTime(TDateTime(45000), EncodeTime(H, M, S, Ms)));
}

TEST_F(FieldTest, DisplayWidthFollowsTypeAndSizeUntilSet)
{
    EXPECT_EQ(F("s").DisplayWidth(), 4);
    EXPECT_EQ(F("i32").DisplayWidth(), 11);
    EXPECT_EQ(F("i64").DisplayWidth(), 20);
    EXPECT_EQ(F("d").DisplayWidth(), 10);
    EXPECT_EQ(F("dt").DisplayWidth(), 19);
    F("f").SetDisplayWidth(25);
    EXPECT_EQ(F("f").DisplayWidth(), 25);
    EXPECT_EQ(F("f").DisplayLabel(), "f");
    F("f").SetDisplayLabel("Amount");
    EXPECT_EQ(F("f").DisplayLabel(), "Amount");
    EXPECT_EQ(F("c").ClassName(), "TCurrencyField");
    EXPECT_EQ(F("c").DataType(), ftCurrency) << "a currency field is not a float field";
}
