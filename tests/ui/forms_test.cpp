// The application object, the error box, windows built from descriptions, alignment and
// anchors, tab order, and the properties that templates read.
#include <QApplication>
#include <QAbstractButton>
#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "automation/automation.h"
#include "ui/description.h"
#include "ui/forms.h"
#include "ui_test_support.h"

namespace {

// A window whose handlers record their calls and raise on request.
class TProbeForm : public TForm {
    RTTI_CLASS(TProbeForm, TForm)
public:
    // Ties the field to the component's name, so that reading the description sets Button1 to the
    // button it creates. Until then the field is null.
    explicit TProbeForm(TComponent* AOwner) : TForm(AOwner) { BindComponent("Button1", Button1); }

    TButton* Button1 = nullptr;
    void Button1Click(TObject* Sender)
    {
        // The sender and the cursor are recorded before the throw, so a failing click leaves its
        // traces too. The cursor has to be sampled here because the override is gone once the
        // click returns; with no override the arrow is recorded, which fails the comparison
        // without dereferencing null.
        Senders.push_back(Sender);
        CursorDuringClick = QGuiApplication::overrideCursor() != nullptr ? QGuiApplication::overrideCursor()->shape()
                                                                        : Qt::ArrowCursor;
        if (!ClickError.empty())
            throw Exception(ClickError);
    }
    void FormCreate(TObject*)
    {
        // Counted before the possible throw, while CreateFinished is set after it. A handler that
        // was entered and then raised therefore leaves Creations at 1 and CreateFinished false.
        ++Creations;
        if (!CreateError.empty())
            throw EConvertError(CreateError);
        CreateFinished = true;
    }

    std::vector<TObject*> Senders;
    Qt::CursorShape CursorDuringClick = Qt::ArrowCursor;
    std::string ClickError;
    int Creations = 0;
    bool CreateFinished = false;
    // Static because OnCreate runs inside CreateForm, before the test has a pointer to the form on
    // which it could set a field. It outlives each form, so SetUp clears it.
    static inline std::string CreateError;
};

void TProbeForm::DeclareRtti(TClassBuilder<TProbeForm>& c)
{
    // These names are what OnCreate and OnClick in ProbeDescription refer to; without them the
    // description could not be read.
    c.Method("Button1Click", &TProbeForm::Button1Click).Method("FormCreate", &TProbeForm::FormCreate);
}

// A second window class, so that a test can create more than one main window candidate.
class TOtherForm : public TForm {
    RTTI_CLASS(TOtherForm, TForm)
public:
    using TForm::TForm;
};
// Nothing to publish: OtherDescription names no handler.
void TOtherForm::DeclareRtti(TClassBuilder<TOtherForm>&) {}

// The four edge panels leave Client1 a space of 300 - 40 - 30 = 230 by 200 - 20 - 30 = 150, which
// is also its written size. If an edge panel changes, Client1 and the expected bounds in the tests
// must change with it. The children of Client1 cover different anchor sets, from the default of LT
// to the empty set of Floating.
const char* const ProbeDescription = R"(
object ProbeForm: TProbeForm
  Caption = "Probe"
  ClientWidth = 300
  ClientHeight = 200
  OnCreate = FormCreate
  object Top1: TPanel
    Width = 300
    Height = 20
    Align = alTop
  end
  object Bottom1: TPanel
    Top = 170
    Width = 300
    Height = 30
    Align = alBottom
    object Button1: TButton
      Left = 5
      Top = 5
      Width = 50
      Height = 20
      Caption = "Go"
      OnClick = Button1Click
    end
  end
  object Left1: TPanel
    Top = 20
    Width = 40
    Height = 150
    Align = alLeft
  end
  object Right1: TPanel
    Left = 270
    Top = 20
    Width = 30
    Height = 150
    Align = alRight
  end
  # Designed at the size the alignment gives it: its controls' anchors measure from it.
  object Client1: TPanel
    Left = 40
    Top = 20
    Width = 230
    Height = 150
    Align = alClient
    object LT: TButton
      Left = 10
      Top = 10
      Width = 50
      Height = 20
    end
    object LTR: TMemo
      Left = 10
      Top = 40
      Width = 100
      Height = 30
      Anchors = [akLeft, akTop, akRight]
      Lines = ("one" "two ")
    end
    object All: TPanel
      Left = 10
      Top = 80
      Width = 100
      Height = 40
      Anchors = [akLeft, akTop, akRight, akBottom]
    end
    object RB: TButton
      Left = 150
      Top = 100
      Width = 40
      Height = 20
      Anchors = [akRight, akBottom]
    end
    object Floating: TButton
      Left = 100
      Top = 120
      Width = 20
      Height = 10
      Anchors = []
    end
  end
end
)";

const char* const OtherDescription = R"(
object OtherForm: TOtherForm
  Caption = "Other"
end
)";

class FormsTest : public ::testing::Test {
protected:
    // Registration is done once for the suite, before any application exists; CreateForm later
    // finds each text by the class of its root object.
    static void SetUpTestSuite()
    {
        RegisterDescription(ProbeDescription, "probe description");
        RegisterDescription(OtherDescription, "other description");
    }
    void SetUp() override
    {
        // A message left by an earlier test would make OnCreate raise in the next one, so it is
        // cleared before any form can be created.
        TProbeForm::CreateError.clear();
        App = std::make_unique<TApplication>();
        // The title becomes the caption of the error boxes, which the click test checks.
        App->SetTitle("Probe Title");
    }
    void TearDown() override { App.reset(); }

    // Gives null both for an unknown name and for a component that is not a control.
    TControl* Control(TForm& form, const char* name) { return dynamic_cast<TControl*>(form.FindComponent(name)); }

    uitest::TBoxRecorder Recorder;
    std::unique_ptr<TApplication> App;
};

// Left and Top are measured from the control's parent, not from the window: Button1 is at 5, 5
// inside Bottom1.
struct TBounds {
    const char* Name;
    int Left, Top, Width, Height;
};

// A failed ASSERT leaves only this function: the remaining controls are not checked, but the
// calling test goes on. The widgets are needed even for a window not yet shown, as the first calls
// come before Show.
void ExpectBounds(TForm& form, const std::vector<TBounds>& expected)
{
    for (const auto& e : expected) {
        SCOPED_TRACE(e.Name);
        auto* control = dynamic_cast<TControl*>(form.FindComponent(e.Name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->Left(), e.Left);
        EXPECT_EQ(control->Top(), e.Top);
        EXPECT_EQ(control->Width(), e.Width);
        EXPECT_EQ(control->Height(), e.Height);
        // What the properties say is what Qt draws.
        ASSERT_NE(control->Widget(), nullptr);
        EXPECT_EQ(control->Widget()->geometry(), QRect(e.Left, e.Top, e.Width, e.Height));
    }
}

}  // namespace

TEST(ErrorBoxText, AddsAFullStopOnlyAfterACharacterAboveCode46)
{
    // Only the code of the last character counts, and it must be above 46, the full stop itself.
    // So "?" (63) and "/" (47) get a full stop, while a blank (32) or a line feed (10) does not,
    // and an empty message stays empty. The last byte of the sharp s is 0x9F, which must be
    // compared as unsigned to count as above 46. The literal is split before "e" because a
    // hexadecimal escape would take that letter as one more digit.
    const struct {
        const char* Message;
        const char* Text;
    } cases[] = {
        {"", ""},
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"Version 2", "Version 2."},
        {"Path /", "Path /."},          // "/" is 47
        {"Really?", "Really?."},
        {"Trailing blank ", "Trailing blank "},
        {"dash-", "dash-"},             // 45
        {"comma,", "comma,"},           // 44
        {"quote\"", "quote\""},         // 34
        {"line\n", "line\n"},
        {"Gr\xC3\xB6\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e."},
        {"Ma\xC3\x9F", "Ma\xC3\x9F."},  // a character outside ASCII is above 46
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        EXPECT_EQ(ErrorBoxText(c.Message), c.Text);
    }
}

TEST_F(FormsTest, FirstWindowCreatedIsTheMainOneAndAllAreOwnedByTheApplication)
{
    TProbeForm* probe = nullptr;
    TOtherForm* other = nullptr;
    App->CreateForm(probe);
    App->CreateForm(other);
    EXPECT_EQ(App->MainForm(), probe);
    EXPECT_EQ(probe->Owner(), App.get());
    EXPECT_EQ(other->Owner(), App.get());
    // OnCreate has already run, once, by the time CreateForm returns; the form stays hidden until
    // Show or Run.
    EXPECT_EQ(probe->Creations, 1);
    EXPECT_FALSE(probe->Visible());
    EXPECT_FALSE(probe->Showing());
    EXPECT_EQ(probe->Caption(), "Probe");
    EXPECT_EQ(probe->Name(), "ProbeForm");
}

TEST_F(FormsTest, OwnershipIsNotVisualNesting)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    auto* client = dynamic_cast<TPanel*>(probe->FindComponent("Client1"));
    ASSERT_NE(client, nullptr);
    TComponent* memo = probe->FindComponent("ltr");  // letter case aside
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->Owner(), probe);
    EXPECT_EQ(dynamic_cast<TControl*>(memo)->Parent(), client);
    // FindComponent looks among the components an object owns. The form owns everything in its
    // description, so the panel finds nothing, although the memo lies inside it.
    EXPECT_EQ(client->FindComponent("LTR"), nullptr);
    EXPECT_EQ(probe->Button1, probe->FindComponent("Button1"));
    EXPECT_EQ(probe->Button1->Parent(), probe->FindComponent("Bottom1"));
    EXPECT_EQ(probe->Button1->Widget()->parentWidget(), dynamic_cast<TControl*>(probe->FindComponent("Bottom1"))->Widget());
}

TEST_F(FormsTest, AlignmentAndAnchorsFollowTheClientArea)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    const std::vector<TBounds> initial = {
        {"Top1", 0, 0, 300, 20},    {"Bottom1", 0, 170, 300, 30}, {"Left1", 0, 20, 40, 150},
        {"Right1", 270, 20, 30, 150}, {"Client1", 40, 20, 230, 150}, {"Button1", 5, 5, 50, 20},
        {"LT", 10, 10, 50, 20},     {"LTR", 10, 40, 100, 30},     {"All", 10, 80, 100, 40},
        {"RB", 150, 100, 40, 20},   {"Floating", 100, 120, 20, 10},
    };
    ExpectBounds(*probe, initial);

    // 100 wider and 60 higher: the client panel grows by as much, its children follow
    // their anchors, a control anchored on neither side moves by half.
    const std::vector<TBounds> grown = {
        {"Top1", 0, 0, 400, 20},    {"Bottom1", 0, 230, 400, 30}, {"Left1", 0, 20, 40, 210},
        {"Right1", 370, 20, 30, 210}, {"Client1", 40, 20, 330, 210}, {"Button1", 5, 5, 50, 20},
        {"LT", 10, 10, 50, 20},     {"LTR", 10, 40, 200, 30},     {"All", 10, 80, 200, 100},
        {"RB", 250, 160, 40, 20},   {"Floating", 150, 150, 20, 10},
    };
    // Client1 becomes 400 - 40 - 30 = 330 by 260 - 20 - 30 = 210, so it grows by 100 and 60. RB
    // keeps its distance to the right and bottom and moves from 150, 100 to 250, 160; All
    // stretches from 100 by 40 to 200 by 100; Floating moves by half the growth, from 100, 120 to
    // 150, 150.
    probe->SetClientWidth(400);
    probe->SetClientHeight(260);
    ExpectBounds(*probe, grown);

    // The same when the desktop resizes the shown window, and back again.
    probe->Show();
    // This resize goes to the Qt widget and not through the form's setters, so the form learns of
    // it from events; they must be processed before the bounds are compared. Shrinking has to
    // restore the first bounds exactly, so no rounding may build up from one resize to the next.
    probe->Widget()->resize(300, 200);
    uitest::ProcessEvents();
    EXPECT_EQ(probe->ClientWidth(), 300);
    ExpectBounds(*probe, initial);
    probe->Widget()->resize(400, 260);
    uitest::ProcessEvents();
    ExpectBounds(*probe, grown);
}

TEST_F(FormsTest, MovingAControlKeepsItsAnchorsFromItsNewPlace)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    auto* all = Control(*probe, "All");
    // SetBounds sets new distances for the anchors: the right one is now 230 - 20 - 50 = 160. In a
    // panel 280 wide, the width becomes 280 - 20 - 160 = 100.
    all->SetBounds(20, 90, 50, 20);  // in a client panel of 230 by 150
    probe->SetClientWidth(350);      // client panel 280 wide
    EXPECT_EQ(all->Left(), 20);
    EXPECT_EQ(all->Width(), 100);
    // An aligned control keeps only what its alignment leaves it.
    auto* top = Control(*probe, "Top1");
    // For alTop only the height of 25 survives; position and width come from the form. The
    // neighbours are laid out again at once, so Left1 starts at 25 instead of 20.
    top->SetBounds(7, 7, 10, 25);
    EXPECT_EQ(top->Left(), 0);
    EXPECT_EQ(top->Top(), 0);
    EXPECT_EQ(top->Width(), 350);
    EXPECT_EQ(top->Height(), 25);
    EXPECT_EQ(Control(*probe, "Left1")->Top(), 25);
}

TEST_F(FormsTest, TabOrderRenumbersSiblingsAndDrivesTheFocusChain)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    auto* lt = dynamic_cast<TWinControl*>(probe->FindComponent("LT"));
    auto* memo = dynamic_cast<TWinControl*>(probe->FindComponent("LTR"));
    auto* all = dynamic_cast<TWinControl*>(probe->FindComponent("All"));
    auto* rb = dynamic_cast<TWinControl*>(probe->FindComponent("RB"));
    EXPECT_EQ(lt->TabOrder(), 0);
    EXPECT_EQ(memo->TabOrder(), 1);
    EXPECT_EQ(all->TabOrder(), 2);
    // RB was created fourth in its panel. Moving it to 0 pushes LT, LTR and All up by one, so the
    // numbers stay without gaps or duplicates.
    rb->SetTabOrder(0);
    EXPECT_EQ(rb->TabOrder(), 0);
    EXPECT_EQ(lt->TabOrder(), 1);
    EXPECT_EQ(memo->TabOrder(), 2);
    EXPECT_EQ(all->TabOrder(), 3);
    // The Tab key goes from one control that takes focus to the next in that order.
    auto nextTabStop = [](QWidget* w) {
        // The chain also holds widgets that take no Tab focus, such as panels, and these are
        // passed over. Reading the chain directly works without showing the window or sending
        // keys.
        do
            w = w->nextInFocusChain();
        while ((w->focusPolicy() & Qt::TabFocus) == 0);
        return w;
    };
    // Button1 sits in Bottom1, which comes before Client1. The panels between them take no focus,
    // so the next stop is the first control of Client1, now RB.
    EXPECT_EQ(nextTabStop(probe->Button1->Widget()), rb->Widget());
    EXPECT_EQ(nextTabStop(rb->Widget()), lt->Widget());
    EXPECT_EQ(nextTabStop(lt->Widget()), memo->Widget());
    // Each parent numbers its own children, so Top1 is 0 on the form while RB is 0 in Client1.
    EXPECT_EQ(dynamic_cast<TWinControl*>(probe->FindComponent("Top1"))->TabOrder(), 0);
}

TEST_F(FormsTest, PublishedPropertiesHaveTheKindsTemplatesExpect)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    TComponent* memo = probe->FindComponent("LTR");
    TComponent* panel = probe->FindComponent("All");
    // The kind is coarser than the type: Boolean counts as an enumeration and TColor as an
    // integer. Code that chooses by kind has to look at the type name to tell them from other
    // types of that kind.
    const struct {
        TComponent* Object;
        const char* Property;
        const char* TypeName;
        TTypeKind Kind;
    } cases[] = {
        {probe, "Caption", "string", tkUString},   {probe, "Width", "Integer", tkInteger},
        {probe, "ClientWidth", "Integer", tkInteger}, {panel, "Caption", "string", tkUString},
        {panel, "Visible", "Boolean", tkEnumeration}, {panel, "Color", "TColor", tkInteger},
        {panel, "Align", "TAlign", tkEnumeration},  {panel, "Font", "TFont", tkClass},
        {panel, "Anchors", "TAnchors", tkSet},      {memo, "Lines", "TStrings", tkClass},
        {memo, "Left", "Integer", tkInteger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Property);
        // The type is taken from the object's actual class: Lines is found although the pointer is
        // only a TComponent*.
        const TRttiProperty* p = TRttiContext().GetType(*c.Object)->GetProperty(c.Property);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->PropertyType()->Name(), c.TypeName);
        EXPECT_EQ(p->PropertyType()->TypeKind(), c.Kind);
        EXPECT_EQ(p->Visibility(), TMemberVisibility::mvPublished);
    }
    // Visible is the control's own setting: true inside a hidden window.
    const TRttiProperty* visible = panel->ClassType().GetProperty("Visible");
    EXPECT_TRUE(visible->GetValue(*panel).AsBoolean());
    // Showing depends on the window as well, so it is false until the form is shown, while Visible
    // was true all along.
    EXPECT_FALSE(dynamic_cast<TControl*>(panel)->Showing());
    probe->Show();
    EXPECT_TRUE(dynamic_cast<TControl*>(panel)->Showing());
    // The memo's lines are its whole text, joined by line feeds.
    TObject* lines = memo->ClassType().GetProperty("Lines")->GetValue(*memo).AsObject();
    EXPECT_EQ(dynamic_cast<TStrings*>(lines)->Text(), "one\ntwo ");
}

TEST_F(FormsTest, MemoLinesAreTheEditControlsText)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    auto* memo = dynamic_cast<TMemo*>(probe->FindComponent("LTR"));
    TStrings& lines = *memo->Lines();
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines[1], "two ");
    lines.Add("three");
    lines.Insert(0, "zero");
    // At this point the lines are zero, one, "two " and three, so index 2 removes "two ".
    lines.Delete(2);
    EXPECT_EQ(lines.Text(), "zero\none\nthree");
    // CR LF, CR and LF each count as one line break and are all stored as LF. The break at the end
    // closes the third line and starts no fourth, so the valid indexes are 0 to 2 and Strings(3)
    // raises.
    lines.SetText("a\r\nb\rc\n");
    EXPECT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines.Text(), "a\nb\nc\n");
    EXPECT_THROW(lines.Strings(3), EListError);
    lines.Clear();
    EXPECT_EQ(lines.Count(), 0);
    EXPECT_EQ(lines.Text(), "");
}

TEST_F(FormsTest, AnErrorInAClickHandlerReachesOneErrorBox)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    probe->Button1->Click();
    ASSERT_EQ(probe->Senders.size(), 1u);
    EXPECT_EQ(probe->Senders[0], probe->Button1);
    // The busy cursor shows while the handler runs and is gone afterwards.
    EXPECT_EQ(probe->CursorDuringClick, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Recorder.Boxes.empty());

    probe->ClickError = "Template file \"/x.xls\" not found";
    // Clicking the Qt button takes the same path as Click. The handler's exception must not leave
    // this call, since Qt code lies between it and the test; it ends in the box instead.
    static_cast<QAbstractButton*>(probe->Button1->Widget())->click();  // as the user clicks it
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Caption, "Probe Title");
    EXPECT_EQ(Recorder.Boxes[0].Text, "Template file \"/x.xls\" not found.");
    // The busy cursor is removed on the error path too.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    probe->ClickError = "Already a sentence.";
    probe->Button1->Click();
    ASSERT_EQ(Recorder.Boxes.size(), 2u);
    EXPECT_EQ(Recorder.Boxes[1].Text, "Already a sentence.");
}

TEST_F(FormsTest, TheErrorBoxBelongsToTheActiveWindow)
{
    TProbeForm* probe = nullptr;
    TOtherForm* other = nullptr;
    App->CreateForm(probe);
    App->CreateForm(other);
    probe->ClickError = "x";
    probe->Button1->Click();
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Owner, nullptr);  // none active: the application's own window

    other->Show();
    // The window is made active by hand, so the result does not depend on the window system giving
    // it focus. The clicked button belongs to probe, yet the box belongs to other: the active
    // window decides, not the sender.
    QApplication::setActiveWindow(other->Widget());
    probe->Button1->Click();
    ASSERT_EQ(Recorder.Boxes.size(), 2u);
    EXPECT_EQ(Recorder.Boxes[1].Owner, other);
}

TEST_F(FormsTest, AnErrorInACreationHandlerIsShownAndStartUpGoesOn)
{
    // Must be set before CreateForm, which runs the handler.
    TProbeForm::CreateError = "Cannot open file \"/nowhere/data.dat\". No such file or directory";
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    // The pointer is set and the form stays the main one although its handler raised. The error
    // ends in the box and does not come out of CreateForm, so the next form can be created.
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Text, "Cannot open file \"/nowhere/data.dat\". No such file or directory.");
    EXPECT_EQ(probe->Creations, 1);
    EXPECT_FALSE(probe->CreateFinished);
    EXPECT_EQ(App->MainForm(), probe);
    TOtherForm* other = nullptr;
    App->CreateForm(other);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(Recorder.Boxes.size(), 1u);
}

TEST_F(FormsTest, ClosingAWindowHidesItAndClosingTheMainOneEndsRun)
{
    TProbeForm* probe = nullptr;
    TOtherForm* other = nullptr;
    App->CreateForm(probe);
    App->CreateForm(other);
    other->Show();
    // Close only hides the form. The object stays alive, owned by the application, and can be
    // shown again; as it is not the main form, the application is not terminated.
    other->Close();
    EXPECT_FALSE(other->Visible());
    EXPECT_FALSE(other->Showing());
    EXPECT_FALSE(App->Terminated());
    other->Show();
    EXPECT_TRUE(other->Showing());

    // Run shows the main window; closing it ends the loop with the other window shown.
    QMetaObject::invokeMethod(probe->Widget(), [probe] { probe->Close(); }, Qt::QueuedConnection);
    App->Run();
    EXPECT_TRUE(App->Terminated());
    EXPECT_TRUE(other->Showing());
}

TEST_F(FormsTest, DestroyingTheApplicationDestroysItsWindows)
{
    TProbeForm* probe = nullptr;
    App->CreateForm(probe);
    // A QPointer turns null when its widget is deleted, so it can still be tested after the form
    // is gone; a plain pointer would dangle.
    QPointer<QWidget> widget = probe->Widget();
    QPointer<QWidget> button = probe->Button1->Widget();
    // Destroys the application in the middle of the test; the reset in TearDown then finds an
    // empty pointer and does nothing. The global Application must be null afterwards, so that
    // nothing reaches the destroyed object through it.
    App.reset();
    EXPECT_TRUE(widget.isNull());
    EXPECT_TRUE(button.isNull());
    EXPECT_EQ(Application, nullptr);
}

TEST_F(FormsTest, InitializeTakesAutomationForTheThreadUntilExit)
{
    // Initialize takes automation for this thread and the application's destructor gives it back,
    // so no separate call to release it is needed here.
    App->Initialize();
    EXPECT_TRUE(IsCoInitialized());
    App.reset();
    EXPECT_FALSE(IsCoInitialized());
}
