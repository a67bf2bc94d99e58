// Window descriptions: what the reader builds, and how it refuses what does not fit.
#include <gtest/gtest.h>

#include "ui/description.h"
#include "ui/forms.h"
#include "ui_test_support.h"

namespace {

// The root class that the descriptions in these tests name. It binds no components to fields, so a
// test finds the children with FindComponent.
class TReaderForm : public TForm {
    RTTI_CLASS(TReaderForm, TForm)
public:
    using TForm::TForm;
    void Clicked(TObject*) { ++Clicks; }
    int Clicks = 0;
};

void TReaderForm::DeclareRtti(TClassBuilder<TReaderForm>& c)
{
    // The string is the name by which "OnClick = Clicked" finds the handler. A name not registered
    // here is refused as "no published method", as the "unknown handler" case expects for
    // FormCreate.
    c.Method("Clicked", &TReaderForm::Clicked);
}

class DescriptionTest : public ::testing::Test {
protected:
    void SetUp() override { App = std::make_unique<TApplication>(); }
    void TearDown() override { App.reset(); }

    // Builds a form from the text, with App as its owner. If parsing or reading throws, the
    // unique_ptr destroys the form and the error goes on to the caller; after success the pointer
    // lets go, and the form lives until TearDown destroys App.
    TReaderForm& Read(const std::string& text, double scale = 1.0)
    {
        // A window that cannot be read is destroyed, as a half-built window must be.
        auto form = std::make_unique<TReaderForm>(App.get());
        ReadComponentDescription(*form, ParseDescription(text, "test"), scale);
        return *form.release();
    }

    // Declared before App, so it is in place before the application is made and outlasts it.
    uitest::TBoxRecorder Recorder;
    std::unique_ptr<TApplication> App;
};

}  // namespace

TEST_F(DescriptionTest, SetsPropertiesOfEveryKindAndBindsEvents)
{
    TReaderForm& form = Read(R"(
# a comment
object Reader: TReaderForm
  Caption = "Quote \" and backslash \\"
  ClientWidth = 200
  Color = clWhite
  Font.Name = "Tahoma"
  Font.Height = -11
  Font.Style = [fsBold, fsItalic]
  Font.Charset = DEFAULT_CHARSET
  object Panel1: TPanel
    Color = $00FF8000
    ParentBackground = False
    Align = alTop
    Visible = False
    object Button1: TButton
      Caption = "Ü"
      OnClick = Clicked
      Anchors = [akRight]
    end
  end
end
)");
    EXPECT_EQ(form.Caption(), "Quote \" and backslash \\");
    EXPECT_EQ(form.Name(), "Reader");
    EXPECT_EQ(form.ClientWidth(), 200);
    EXPECT_EQ(form.Color(), clWhite);
    EXPECT_TRUE(form.Font()->Style().Contains(fsItalic));
    auto* panel = dynamic_cast<TPanel*>(form.FindComponent("Panel1"));
    ASSERT_NE(panel, nullptr);
    // The $ marks a hexadecimal number, so the text and the C++ constant have the same digits.
    EXPECT_EQ(panel->Color(), MakeColor(0x00FF8000));
    EXPECT_FALSE(panel->ParentBackground());
    EXPECT_EQ(panel->Align(), alTop);
    EXPECT_FALSE(panel->Visible());
    auto* button = dynamic_cast<TButton*>(form.FindComponent("Button1"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), "Ü");
    // The set is compared as a whole: the one listed element replaces the default anchors and is
    // not added to them.
    EXPECT_EQ(button->Anchors(), TAnchors{akRight});
    // The controls take the window's font unless they set their own.
    EXPECT_EQ(button->Font()->Name(), "Tahoma");
    EXPECT_TRUE(button->ParentFont());
    // A click made in code reaches the handler although the button's panel has Visible = False and
    // the form was never shown.
    button->Click();
    EXPECT_EQ(form.Clicks, 1);
}

TEST_F(DescriptionTest, ScalesSizesAndPositionsForTheScreen)
{
    // Every size is multiplied by 1.5 and a half is rounded away from zero: Top 5 gives 7.5 and so
    // 8, Width 75 gives 112.5 and so 113, Font.Height -11 gives -16.5 and so -17. Height is scaled
    // by itself, 37.5 to 38; taken between the scaled edges it would be 45 - 8 = 37.
    TReaderForm& form = Read(R"(
object Reader: TReaderForm
  ClientWidth = 200
  ClientHeight = 100
  Font.Height = -11
  object Button1: TButton
    Left = 10
    Top = 5
    Width = 75
    Height = 25
  end
end
)", 1.5);
    EXPECT_EQ(form.ClientWidth(), 300);
    EXPECT_EQ(form.ClientHeight(), 150);
    EXPECT_EQ(form.Font()->Height(), -17);
    auto* button = dynamic_cast<TControl*>(form.FindComponent("Button1"));
    EXPECT_EQ(button->Left(), 15);
    EXPECT_EQ(button->Top(), 8);
    EXPECT_EQ(button->Width(), 113);
    EXPECT_EQ(button->Height(), 38);
}

TEST_F(DescriptionTest, RefusesWhatDoesNotFitWithTheLineAtFault)
{
    const struct {
        const char* Tag;
        const char* Text;
        const char* Message;
    } cases[] = {
        {"unknown class", "object Reader: TReaderForm\n  object X: TNoSuchControl\n  end\nend\n",
         "line 2: class TNoSuchControl not found"},
        {"unknown property", "object Reader: TReaderForm\n  Colour = clRed\nend\n",
         "line 2: TReaderForm has no property Colour"},
        {"bad enumeration", "object Reader: TReaderForm\n  BorderStyle = bsRound\nend\n",
         "line 2: bsRound is not a value of TFormBorderStyle"},
        {"bad set element", "object Reader: TReaderForm\n  BorderIcons = [biSystemMenu, biClose]\nend\n",
         "line 2: biClose is not a value of TBorderIcon"},
        {"unknown handler", "object Reader: TReaderForm\n  OnCreate = FormCreate\nend\n",
         "line 2: TReaderForm has no published method FormCreate for OnCreate"},
        {"unknown component", "object Reader: TReaderForm\n  object S: TDataSource\n    DataSet = tblNone\n  end\nend\n",
         "line 3: no component named tblNone for DataSet"},
        {"number out of range", "object Reader: TReaderForm\n  Font.Charset = 256\nend\n",
         "line 2: 256 is out of the range of Byte"},
        {"text for a number", "object Reader: TReaderForm\n  ClientWidth = \"wide\"\nend\n",
         "line 2: the value of ClientWidth does not fit its type Integer"},
        {"public property", "object Reader: TReaderForm\n  Parent = Reader\nend\n",
         "line 2: the property Parent of TReaderForm is not published"},
        {"duplicate name", "object Reader: TReaderForm\n  object A: TPanel\n  end\n  object a: TPanel\n  end\nend\n",
         "line 4: A component named a already exists"},
        {"wrong root class", "object Reader: TForm\nend\n", "line 1: the description is of TForm, the object is a TReaderForm"},
        {"missing end", "object Reader: TReaderForm\n  Caption = \"x\"\n", "\"end\" of Reader is missing"},
        {"open text", "object Reader: TReaderForm\n  Caption = \"x\nend\n", "line 2: a text has no closing quote"},
        {"text after end", "object Reader: TReaderForm\nend\nend\n", "line 3: text after the last \"end\""},
        {"odd binary", "object Reader: TReaderForm\n  object T: TClientDataSet\n    Data = {ABC}\n  end\nend\n",
         "line 3: binary data has an odd number of digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tag);
        // The cases share one App. Each refused form is destroyed inside Read, so nothing of it is
        // left behind when the next case builds another form named Reader.
        try {
            Read(c.Text);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            // The expected text may stand anywhere in the message, because a prefix comes before
            // it. The rfind from position 0 can match only at the start, so it tests for that
            // prefix.
            EXPECT_NE(e.Message.find(c.Message), std::string::npos) << e.Message;
            EXPECT_EQ(e.Message.rfind("Error reading ", 0), 0u) << e.Message;
        }
    }
}

TEST_F(DescriptionTest, ADescriptionIsFoundByItsRootClass)
{
    RegisterDescription("object Reader: TReaderForm\n  Caption = \"Registered\"\nend\n", "registered");
    // The key is the class name TReaderForm; the object name Reader is only part of what is found.
    EXPECT_EQ(FindDescription("TReaderForm").Name, "Reader");
    EXPECT_THROW(FindDescription("TNoSuchForm"), EReadError);
    TReaderForm* form = nullptr;
    // CreateForm learns the class from the pointer's type, sets the pointer, and fills the form
    // from the description registered above.
    App->CreateForm(form);
    EXPECT_EQ(form->Caption(), "Registered");
}
