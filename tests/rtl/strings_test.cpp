#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/strings.h"

namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(const TStrings& list)
{
    Lines out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

template <class E, class F>
std::string MessageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message;
    }
    return "(no error of the expected class)";
}

// A list that supplies its own Text, as an edit control's lines give the control's text.
class TJoinedLines : public TStringList {
public:
    std::string Text() const override
    {
        std::string out;
        for (int i = 0; i < Count(); ++i)
            out += (i ? "\n" : "") + Strings(i);
        return out;
    }
};

}  // namespace

TEST(TStrings, SetTextSplitsAtEachLineBreak)
{
    struct Case {
        const char* tag;
        std::string lineBreak;
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"empty", "\r\n", "", {}},
        {"one line", "\r\n", "a", {"a"}},
        {"CR LF", "\r\n", "a\r\nb", {"a", "b"}},
        {"LF", "\r\n", "a\nb", {"a", "b"}},
        {"CR", "\r\n", "a\rb", {"a", "b"}},
        {"mixed", "\r\n", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"final break adds no line", "\r\n", "a\r\n", {"a"}},
        {"empty line before the final break", "\r\n", "a\r\n\r\n", {"a", ""}},
        {"a lone break is one empty line", "\r\n", "\r\n", {""}},
        {"LF CR is two breaks", "\r\n", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF is two breaks", "\r\n", "a\r\r\nb", {"a", "", "b"}},
        {"leading empty lines", "\r\n", "\n\nx\n", {"", "", "x"}},
        {"blanks kept", "\r\n", " a \n\t", {" a ", "\t"}},
        {"UTF-8 text", "\r\n", "\u00e4\n\u00f6\u00fc", {"\u00e4", "\u00f6\u00fc"}},
        {"LF line break splits at all three", "\n", "a\r\nb\rc", {"a", "b", "c"}},
        {"custom break", "|", "a|b|", {"a", "b"}},
        {"custom break leaves CR LF inside lines", "|", "a\r\nb|c", {"a\r\nb", "c"}},
        {"multi-character break", "<br>", "a<br><br>b<br", {"a", "", "b<br"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        TStringList list({"old"});
        list.SetLineBreak(c.lineBreak);
        list.SetText(c.text);
        EXPECT_EQ(LinesOf(list), c.lines);
        // Text gives every line its break, and reading it back restores the lines.
        std::string joined;
        for (const auto& line : c.lines)
            joined += line + c.lineBreak;
        EXPECT_EQ(list.Text(), joined);
        TStringList again;
        again.SetLineBreak(c.lineBreak);
        again.SetText(list.Text());
        EXPECT_EQ(LinesOf(again), c.lines);
    }
}

TEST(TStrings, TextEndsEveryLineWithTheLineBreak)
{
    TStringList list({"a", "", "b"});
    EXPECT_EQ(list.LineBreak(), "\r\n");
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
    list.SetLineBreak("|");
    EXPECT_EQ(list.Text(), "a||b|");
    EXPECT_EQ(TStringList().Text(), "");
    EXPECT_EQ(TStringList({""}).Text(), "\r\n");
}

TEST(TStrings, EditingAndIndexErrors)
{
    TStringList list;
    EXPECT_EQ(list.Add("one"), 0);
    EXPECT_EQ(list.Add("three"), 1);
    list.Insert(1, "two");
    list.Insert(3, "four");
    list.Insert(0, "zero");
    EXPECT_EQ(LinesOf(list), (Lines{"zero", "one", "two", "three", "four"}));
    list.Delete(0);
    list.SetStrings(3, "FOUR");
    EXPECT_EQ(LinesOf(list), (Lines{"one", "two", "three", "FOUR"}));
    EXPECT_EQ(list.IndexOf("THREE"), 2);
    EXPECT_EQ(list.IndexOf("four"), 3);
    EXPECT_EQ(list.IndexOf("five"), -1);

    EXPECT_EQ(MessageOf<EListError>([&] { (void)list[4]; }), "List index out of bounds (4)");
    EXPECT_EQ(MessageOf<EListError>([&] { (void)list.Strings(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(MessageOf<EListError>([&] { list.Insert(5, "x"); }), "List index out of bounds (5)");
    EXPECT_EQ(MessageOf<EListError>([&] { list.Delete(4); }), "List index out of bounds (4)");
    EXPECT_EQ(MessageOf<EListError>([&] { list.SetStrings(4, "x"); }), "List index out of bounds (4)");
    EXPECT_EQ(list.Count(), 4) << "a refused edit leaves the list as it was";

    list.AddStrings(list);
    EXPECT_EQ(list.Count(), 8);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TStrings, IndexOfFoldsOnlyAsciiLetters)
{
    TStringList list({"Stra\u00dfe", "\u00c4rger", "abc"});
    EXPECT_EQ(list.IndexOf("STRA\u00dfE"), 0);
    EXPECT_EQ(list.IndexOf("\u00e4rger"), -1);
    EXPECT_EQ(list.IndexOf("ABC"), 2);
}

TEST(TStrings, OnChangeOncePerChangeOrBatch)
{
    TStringList list;
    int calls = 0;
    TObject* sender = nullptr;
    list.OnChange = [&](TObject* s) {
        ++calls;
        sender = s;
    };
    auto count = [&](auto&& f) {
        calls = 0;
        f();
        return calls;
    };
    EXPECT_EQ(count([&] { list.Add("a"); }), 1);
    EXPECT_EQ(sender, &list);
    EXPECT_EQ(count([&] { list.SetStrings(0, "b"); }), 1);
    EXPECT_EQ(count([&] { list.SetText("a\nb\nc"); }), 1);
    EXPECT_EQ(count([&] { list.Clear(); }), 1);
    EXPECT_EQ(count([&] { list.Clear(); }), 0) << "clearing an empty list changes nothing";
    EXPECT_EQ(count([&] { list.Assign(TStringList({"x", "y"})); }), 1);
    EXPECT_EQ(count([&] {
                  list.BeginUpdate();
                  list.BeginUpdate();
                  list.Add("1");
                  list.Add("2");
                  list.EndUpdate();
                  EXPECT_EQ(calls, 0) << "held back while an outer update is open";
                  list.EndUpdate();
              }),
              1);
    EXPECT_EQ(count([&] {
                  list.BeginUpdate();
                  list.EndUpdate();
              }),
              0);
    EXPECT_EQ(count([&] { EXPECT_THROW(list.Delete(99), EListError); }), 0);
}

TEST(TStrings, AssignTakesLinesAndLineBreak)
{
    TStringList source({"a", "b"});
    source.SetLineBreak("\n");
    TStringList target({"old"});
    target.Assign(source);
    EXPECT_EQ(LinesOf(target), (Lines{"a", "b"}));
    EXPECT_EQ(target.Text(), "a\nb\n");
    target.Assign(target);
    EXPECT_EQ(LinesOf(target), (Lines{"a", "b"}));

    TPersistent notAList;
    EXPECT_EQ(MessageOf<EConvertError>([&] { target.Assign(notAList); }),
              "Cannot assign a TPersistent to a TStringList");
    EXPECT_EQ(LinesOf(target), (Lines{"a", "b"}));
}

TEST(TStrings, RunTimeTypeInformation)
{
    // A property declared as TStrings is told apart by this exact type name.
    EXPECT_EQ(TypeInfo<TStrings*>()->Name(), "TStrings");
    EXPECT_EQ(TypeInfo<TStrings*>()->TypeKind(), tkClass);
    EXPECT_EQ(TypeInfo<TStringList*>()->Name(), "TStringList");
    EXPECT_TRUE(TStringList::StaticClass().InheritsFrom(TStrings::StaticClass()));

    TJoinedLines memo;
    memo.SetText("first\r\nsecond");
    const TRttiInstanceType* type = TRttiContext().GetType(memo);
    ASSERT_NE(type, nullptr);
    const TRttiProperty* textProp = type->GetProperty("text");
    ASSERT_NE(textProp, nullptr);
    EXPECT_EQ(textProp->GetValue(memo).AsString(), "first\nsecond") << "a descendant's own Text is read";
    textProp->SetValue(memo, TValue::From(std::string("x\ny")));
    EXPECT_EQ(LinesOf(memo), (Lines{"x", "y"}));

    const TRttiProperty* countProp = type->GetProperty("Count");
    ASSERT_NE(countProp, nullptr);
    EXPECT_EQ(countProp->PropertyType()->TypeKind(), tkInteger);
    EXPECT_FALSE(countProp->IsWritable());
    EXPECT_EQ(countProp->GetValue(memo).AsInteger(), 2);
}
