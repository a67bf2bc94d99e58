// The demo program's three windows as a person meets them: what each holds when its
// creation handler has run, how they follow a resize, how the buttons show and closing
// hides them, and what start-up does without the orders file.
#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <filesystem>

#include <gtest/gtest.h>

#include "DataSetDemo.h"
#include "PropertiesDemo.h"
#include "main.h"
#include "rtl/text.h"
#include "ui/description.h"
#include "ui/shellapi.h"
#include "ui_test_support.h"

namespace {

const std::string ProgramFolder()
{
    return path::ExtractFilePath(path::ProgramFileName());
}

struct TLaunch {
    std::vector<std::string> Arguments;
    std::string Directory;
};

// The program's start-up, as its entry runs it, with recorders in place of the boxes
// and of the desktop's opener.
class TDemo {
public:
    TDemo()
    {
        FPreviousLauncher = SetShellLauncher(
            [this](const std::string&, const std::vector<std::string>& arguments, const std::string& directory) {
                Launches.push_back({arguments, directory});
                return true;
            });
        FApp = std::make_unique<TApplication>();
        Application->Initialize();
        Application->SetMainFormOnTaskBar(true);
        Application->SetTitle("Quendo Sheetcast Demo");
        Application->CreateForm(MainForm);
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
    }
    ~TDemo()
    {
        FApp.reset();
        MainForm = nullptr;
        Form1 = nullptr;
        Form2 = nullptr;
        SetShellLauncher(std::move(FPreviousLauncher));
    }

    // Runs the program's event loop, with these actions queued to happen in it.
    void Run(std::function<void()> actions)
    {
        QMetaObject::invokeMethod(
            MainForm->Widget(), [actions] { actions(); }, Qt::QueuedConnection);
        Application->Run();
    }

    uitest::TBoxRecorder Recorder;  // in place before the windows are created
    std::vector<TLaunch> Launches;

private:
    TShellLauncher FPreviousLauncher;
    std::unique_ptr<TApplication> FApp;
};

struct TControlRow {
    const char* Name;
    const char* ClassName;
    const char* Parent;
    int Left, Top, Width, Height;
    int TabOrder;  // -1: not a windowed control
};

void ExpectControls(TForm& form, const std::vector<TControlRow>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        auto* control = dynamic_cast<TControl*>(form.FindComponent(row.Name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->ClassName(), row.ClassName);
        EXPECT_EQ(control->Owner(), &form);
        ASSERT_NE(control->Parent(), nullptr);
        EXPECT_EQ(control->Parent()->Name(), row.Parent);
        EXPECT_EQ(control->Left(), row.Left);
        EXPECT_EQ(control->Top(), row.Top);
        EXPECT_EQ(control->Width(), row.Width);
        EXPECT_EQ(control->Height(), row.Height);
        EXPECT_EQ(control->Widget()->geometry(), QRect(row.Left, row.Top, row.Width, row.Height));
        if (row.TabOrder >= 0) {
            EXPECT_EQ(dynamic_cast<TWinControl*>(control)->TabOrder(), row.TabOrder);
        }
        EXPECT_TRUE(control->Visible());
    }
}

void ExpectWindowLooks(TForm& form, TFormBorderStyle border, TBorderIcons icons)
{
    EXPECT_EQ(form.BorderStyle(), border);
    EXPECT_EQ(form.BorderIcons(), icons);
    EXPECT_EQ(form.Position(), poScreenCenter);
    EXPECT_EQ(form.Color(), clBtnFace);
    EXPECT_EQ(form.Font()->Name(), "Tahoma");
    EXPECT_EQ(form.Font()->Height(), -11);
    EXPECT_EQ(form.Font()->Size(), 8);
    EXPECT_EQ(form.Font()->Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(form.Font()->Color(), clWindowText);
    EXPECT_EQ(form.Widget()->font().family(), "Tahoma");  // asked for by name
    EXPECT_FALSE(form.Visible());
}

double Amount(TForm1& form)
{
    const TRttiProperty* amount = TRttiContext().GetType(form)->GetProperty("Amount");
    EXPECT_NE(amount, nullptr);
    EXPECT_EQ(amount->Visibility(), TMemberVisibility::mvPublic);
    return static_cast<double>(amount->GetValue(form).AsExtended());
}

}  // namespace

TEST(DemoWindows, TheMainWindowAsDescribed)
{
    TDemo demo;
    TMainForm& form = *MainForm;
    EXPECT_EQ(Application->MainForm(), &form);
    EXPECT_EQ(form.Caption(), "Sheetcast Demo");
    EXPECT_EQ(form.ClientWidth(), 226);
    EXPECT_EQ(form.ClientHeight(), 89);
    ExpectWindowLooks(form, bsSingle, TBorderIcons{biSystemMenu});
    // Fixed size, and no minimise or maximise button.
    EXPECT_EQ(form.Widget()->minimumSize(), QSize(226, 89));
    EXPECT_EQ(form.Widget()->maximumSize(), QSize(226, 89));
    EXPECT_FALSE(form.Widget()->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.Widget()->windowFlags() & Qt::WindowCloseButtonHint);
    ExpectControls(form, {
                             {"Button1", "TButton", "MainForm", 16, 16, 193, 25, 0},
                             {"Button2", "TButton", "MainForm", 16, 47, 193, 25, 1},
                         });
    EXPECT_EQ(form.Button1->Caption(), "Components and properties");
    EXPECT_EQ(form.Button2->Caption(), "DataSets");
    EXPECT_EQ(Application->Title(), "Quendo Sheetcast Demo");
    // Centred on the screen when first shown.
    form.Show();
    uitest::ProcessEvents();
    const QRect screen = form.Widget()->screen()->availableGeometry();
    const QRect frame = form.Widget()->frameGeometry();
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
    EXPECT_EQ(form.Left(), frame.x());
    EXPECT_EQ(form.Top(), frame.y());
    EXPECT_TRUE(demo.Recorder.Boxes.empty());
}

TEST(DemoWindows, ThePropertiesWindowAsDescribed)
{
    TDemo demo;
    TForm1& form = *Form1;
    EXPECT_EQ(form.Name(), "Form1");
    EXPECT_EQ(form.Caption(), "Components and Properties");
    EXPECT_EQ(form.ClientWidth(), 278);
    EXPECT_EQ(form.ClientHeight(), 324);
    ExpectWindowLooks(form, bsSizeable, TBorderIcons{biSystemMenu});
    EXPECT_EQ(form.Widget()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    ExpectControls(form, {
                             {"pnContent", "TPanel", "Form1", 0, 0, 278, 289, 0},
                             {"Panel1", "TPanel", "pnContent", 16, 168, 245, 102, 0},
                             {"Memo1", "TMemo", "pnContent", 16, 16, 245, 137, 1},
                             {"pnBottom", "TPanel", "Form1", 0, 289, 278, 35, 1},
                             {"btRun", "TButton", "pnBottom", 16, 5, 97, 25, 0},
                             {"btTemplate", "TButton", "pnBottom", 119, 5, 94, 25, 1},
                         });
    EXPECT_EQ(form.pnContent->Align(), alClient);
    EXPECT_EQ(form.pnBottom->Align(), alBottom);
    EXPECT_EQ(form.Panel1->Anchors(), (TAnchors{akLeft, akTop, akRight, akBottom}));
    EXPECT_EQ(form.Memo1->Anchors(), (TAnchors{akLeft, akTop, akRight}));
    EXPECT_EQ(form.pnContent->Color(), clWhite);
    EXPECT_FALSE(form.pnContent->ParentBackground());
    EXPECT_EQ(form.pnContent->Caption(), "");
    EXPECT_EQ(form.pnBottom->Caption(), "");
    EXPECT_EQ(form.Panel1->Caption(), "Panel1");
    EXPECT_EQ(form.Panel1->Color(), clBtnFace);
    EXPECT_FALSE(form.Panel1->ParentBackground());
    EXPECT_EQ(form.btRun->Caption(), "Run Sheetcast");
    EXPECT_EQ(form.btTemplate->Caption(), "View Template");
    EXPECT_FALSE(form.Memo1->ReadOnly());
    const std::vector<std::string> lines = {
        "Lorem ipsum dolor sit amet, ", "consectetur adipiscing elit. ", "Curabitur augue diam, auctor vel ",
        "gravida id, sodales ac nibh. ", "Vestibulum viverra, enim in ",  "viverra ornare, metus risus ",
        "congue dolor, a vehicula justo ", "arcu nec eros.",
    };
    ASSERT_EQ(form.Memo1->Lines()->Count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(form.Memo1->Lines()->Strings(i), lines[static_cast<std::size_t>(i)]);
    // Ownership is not nesting; Amount is public and set by the creation handler.
    EXPECT_EQ(form.FindComponent("Memo1"), form.Memo1);
    EXPECT_EQ(form.pnContent->FindComponent("Memo1"), nullptr);
    EXPECT_EQ(Amount(form), 31.5);
    // The template lies in "templates" beside the program, one separator between.
    form.btTemplate->Click();
    ASSERT_EQ(demo.Launches.size(), 1u);
    EXPECT_EQ(demo.Launches[0].Arguments, std::vector<std::string>{ProgramFolder() + "templates/PropertiesDemo.xls"});
    EXPECT_EQ(demo.Launches[0].Directory, ProgramFolder() + "templates/");
    EXPECT_TRUE(demo.Recorder.Boxes.empty());
}

TEST(DemoWindows, TheDataSetWindowAsDescribed)
{
    TDemo demo;
    TForm2& form = *Form2;
    EXPECT_EQ(form.Name(), "Form2");
    EXPECT_EQ(form.Caption(), "DataSet");
    EXPECT_EQ(form.ClientWidth(), 437);
    EXPECT_EQ(form.ClientHeight(), 220);
    ExpectWindowLooks(form, bsSizeable, TBorderIcons{biSystemMenu, biMinimize, biMaximize});
    EXPECT_TRUE(form.Widget()->windowFlags() & Qt::WindowMaximizeButtonHint);
    ExpectControls(form, {
                             {"DBGrid1", "TDBGrid", "Form2", 0, 0, 437, 185, 0},
                             {"pnBottom", "TPanel", "Form2", 0, 185, 437, 35, 1},
                             {"btRun", "TButton", "pnBottom", 6, 5, 97, 25, 0},
                             {"btTemplate", "TButton", "pnBottom", 109, 5, 94, 25, 1},
                         });
    EXPECT_EQ(form.DBGrid1->Align(), alClient);
    EXPECT_EQ(form.DataSource->DataSet(), form.tblOrders);
    EXPECT_EQ(form.DBGrid1->DataSource(), form.DataSource);
    EXPECT_EQ(form.DBGrid1->TitleFont()->Name(), "Tahoma");
    EXPECT_EQ(form.DBGrid1->TitleFont()->Height(), -11);

    // The orders from the file beside the program, the first one current.
    ASSERT_TRUE(form.tblOrders->Active());
    EXPECT_EQ(form.tblOrders->RecordCount(), 12);
    EXPECT_EQ(form.tblOrders->RecNo(), 1);
    EXPECT_EQ(form.DBGrid1->RowCount(), 12);
    EXPECT_EQ(form.DBGrid1->CurrentRow(), 0);

    const struct {
        const char* Field;
        const char* Title;
        int Width;  // 0: the field's default display width
    } columns[] = {{"id", "ID", 0}, {"product_name", "Product Name", 160}, {"order_date", "Order Date", 94},
                   {"amount", "Amount", 0}};
    ASSERT_EQ(form.DBGrid1->Columns()->Count(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(columns[i].Field);
        const TColumn* column = form.DBGrid1->Columns()->Items(i);
        EXPECT_EQ(column->FieldName(), columns[i].Field);
        EXPECT_EQ(column->Title()->Caption(), columns[i].Title);
        EXPECT_EQ(column->Title()->Alignment(), taCenter);
        EXPECT_TRUE(column->Visible());
        ASSERT_NE(column->Field(), nullptr);
        if (columns[i].Width > 0)
            EXPECT_EQ(column->Width(), columns[i].Width);
        else
            EXPECT_GE(column->Width(), column->Field()->DisplayWidth() * 5);
    }
    form.btTemplate->Click();
    ASSERT_EQ(demo.Launches.size(), 1u);
    EXPECT_EQ(demo.Launches[0].Arguments, std::vector<std::string>{ProgramFolder() + "templates/DatasetDemo.xls"});
    EXPECT_EQ(demo.Launches[0].Directory, ProgramFolder() + "templates/");
    EXPECT_TRUE(demo.Recorder.Boxes.empty());
}

TEST(DemoWindows, TheOrdersTableIsOpenAndEmptyOnceTheWindowIsBuilt)
{
    // The window built from its description alone, before its creation handler loads
    // the file.
    uitest::TBoxRecorder recorder;
    TApplication application;
    TForm2 built(&application);
    ReadComponentDescription(built, FindDescription("TForm2"));
    ASSERT_NE(built.tblOrders, nullptr);
    EXPECT_TRUE(built.tblOrders->Active());
    EXPECT_EQ(built.tblOrders->RecordCount(), 0);
    const struct {
        const char* Name;
        TFieldType Type;
        int Size;
    } fields[] = {{"id", ftInteger, 0}, {"product_name", ftString, 20}, {"order_date", ftDate, 0}, {"amount", ftFloat, 0}};
    ASSERT_EQ(built.tblOrders->FieldCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(built.tblOrders->Fields(i)->FieldName(), fields[i].Name);
        EXPECT_EQ(built.tblOrders->Fields(i)->DataType(), fields[i].Type);
        EXPECT_EQ(built.tblOrders->Fields(i)->Size(), fields[i].Size);
    }
    EXPECT_EQ(built.DBGrid1->RowCount(), 0);
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST(DemoWindows, ResizingMovesAndStretchesAsAlignedAndAnchored)
{
    TDemo demo;
    Form1->SetClientWidth(378);
    Form1->SetClientHeight(424);
    ExpectControls(*Form1, {
                               {"pnContent", "TPanel", "Form1", 0, 0, 378, 389, 0},
                               {"Panel1", "TPanel", "pnContent", 16, 168, 345, 202, 0},
                               {"Memo1", "TMemo", "pnContent", 16, 16, 345, 137, 1},
                               {"pnBottom", "TPanel", "Form1", 0, 389, 378, 35, 1},
                               {"btRun", "TButton", "pnBottom", 16, 5, 97, 25, 0},
                               {"btTemplate", "TButton", "pnBottom", 119, 5, 94, 25, 1},
                           });
    // Smaller than designed, by the desktop's hand: the anchored panel shrinks.
    Form1->Show();
    Form1->Widget()->resize(258, 304);
    uitest::ProcessEvents();
    EXPECT_EQ(Form1->Panel1->Width(), 225);
    EXPECT_EQ(Form1->Panel1->Height(), 82);
    EXPECT_EQ(Form1->Memo1->Width(), 225);
    EXPECT_EQ(Form1->pnBottom->Top(), 269);

    Form2->SetClientWidth(600);
    Form2->SetClientHeight(300);
    ExpectControls(*Form2, {
                               {"DBGrid1", "TDBGrid", "Form2", 0, 0, 600, 265, 0},
                               {"pnBottom", "TPanel", "Form2", 0, 265, 600, 35, 1},
                               {"btRun", "TButton", "pnBottom", 6, 5, 97, 25, 0},
                               {"btTemplate", "TButton", "pnBottom", 109, 5, 94, 25, 1},
                           });
}

TEST(DemoWindows, EachButtonShowsItsWindowOnceAndInFront)
{
    TDemo demo;
    MainForm->Show();
    MainForm->Button1->Click();
    EXPECT_TRUE(Form1->Showing());
    EXPECT_FALSE(Form2->Showing());
    MainForm->Button2->Click();
    MainForm->Button2->Click();
    EXPECT_TRUE(Form2->Showing());
    uitest::ProcessEvents();
    EXPECT_EQ(QApplication::activeWindow(), Form2->Widget());
    int orderWindows = 0;
    for (int i = 0; i < Application->ComponentCount(); ++i)
        orderWindows += dynamic_cast<TForm2*>(Application->Components(i)) != nullptr ? 1 : 0;
    EXPECT_EQ(orderWindows, 1);
    MainForm->Button1->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(QApplication::activeWindow(), Form1->Widget());
    // Only the main window carries a task-bar button: the others belong to it.
    ASSERT_NE(Form1->Widget()->windowHandle(), nullptr);
    EXPECT_EQ(Form1->Widget()->windowHandle()->transientParent(), MainForm->Widget()->windowHandle());
    EXPECT_EQ(Form2->Widget()->windowHandle()->transientParent(), MainForm->Widget()->windowHandle());
    EXPECT_TRUE(demo.Recorder.Boxes.empty());
}

TEST(DemoWindows, ClosingADemoWindowHidesItWithEverythingTheUserChanged)
{
    TDemo demo;
    MainForm->Show();
    MainForm->Button1->Click();
    auto* edit = static_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText("\nTyped by hand.");
    TForm1* first = Form1;
    Form1->Close();
    EXPECT_FALSE(Form1->Showing());
    EXPECT_FALSE(Form1->Visible());
    MainForm->Button1->Click();
    EXPECT_EQ(Form1, first);
    EXPECT_TRUE(Form1->Showing());
    EXPECT_EQ(Form1->Memo1->Lines()->Count(), 9);
    EXPECT_EQ(Form1->Memo1->Lines()->Strings(8), "Typed by hand.");

    MainForm->Button2->Click();
    TDBGrid& grid = *Form2->DBGrid1;
    grid.SelectCell(4, 1);
    grid.EditCurrentCell("Oolong tea");
    grid.SelectCell(6, 1);
    Form2->Close();
    EXPECT_FALSE(Form2->Showing());
    MainForm->Button2->Click();
    EXPECT_EQ(Form2->tblOrders->RecNo(), 7);
    EXPECT_EQ(grid.CurrentRow(), 6);
    EXPECT_EQ(grid.CellText(4, 1), "Oolong tea");
    EXPECT_TRUE(demo.Recorder.Boxes.empty());
}

TEST(DemoWindows, AnOpenGridEditorBelongsToItsOwnWindow)
{
    TDemo demo;
    MainForm->Show();
    MainForm->Button2->Click();
    TDBGrid& grid = *Form2->DBGrid1;
    grid.SelectCell(0, 0);
    grid.EditCurrentCell("abc");
    // A button of another window leaves the editor alone.
    MainForm->Button1->Click();
    EXPECT_TRUE(Form1->Showing());
    EXPECT_TRUE(grid.EditorOpen());
    EXPECT_TRUE(demo.Recorder.Boxes.empty());
    // A button of the grid's window commits it first: the text is refused, and the run
    // does not start.
    Form2->btRun->Click();
    ASSERT_EQ(demo.Recorder.Boxes.size(), 1u);
    EXPECT_EQ(demo.Recorder.Boxes[0].Text, "'abc' is not a valid integer value for field 'id'");
    EXPECT_TRUE(grid.EditorOpen());
    EXPECT_EQ(Form2->tblOrders->FieldByName("id").AsInteger(), 1001);
}

TEST(DemoWindows, ClosingTheMainWindowEndsTheProgramWithDemoWindowsShown)
{
    TDemo demo;
    bool closed = false;
    demo.Run([&] {
        MainForm->Button1->Click();
        MainForm->Button2->Click();
        EXPECT_TRUE(Form1->Showing());
        EXPECT_TRUE(Form2->Showing());
        MainForm->Close();
        closed = true;
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Application->Terminated());
}

// Start-up in a copy of this program whose folder holds no orders file, an empty one or
// one that is no stored table (SHEETCAST_DEMO_CHILD says which): run by
// StartUpWithoutAGoodDataFile, and disabled in every other run.
TEST(DemoChild, DISABLED_StartUpWithoutAGoodDataFile)
{
    const char* mode = std::getenv("SHEETCAST_DEMO_CHILD");
    if (mode == nullptr)
        GTEST_SKIP() << "runs only in the copy of the test program that StartUpWithoutAGoodDataFile starts";
    TDemo demo;
    const std::string dataFile = ProgramFolder() + "DatasetDemo.dat";
    const std::string how = mode;
    if (how == "empty") {
        EXPECT_TRUE(demo.Recorder.Boxes.empty());
        EXPECT_TRUE(Form2->tblOrders->Active());
        EXPECT_EQ(Form2->tblOrders->FieldCount(), 4);
    } else {
        ASSERT_EQ(demo.Recorder.Boxes.size(), 1u);
        EXPECT_EQ(demo.Recorder.Boxes[0].Caption, "Quendo Sheetcast Demo");
        if (how == "missing")
            EXPECT_EQ(demo.Recorder.Boxes[0].Text, "Cannot open file \"" + dataFile + "\". No such file or directory.");
        else
            EXPECT_EQ(demo.Recorder.Boxes[0].Text.rfind("Cannot load the table from \"" + dataFile + "\"", 0), 0u)
                << demo.Recorder.Boxes[0].Text;
        EXPECT_FALSE(Form2->tblOrders->Active());
    }
    EXPECT_EQ(Form2->DBGrid1->RowCount(), 0);
    const std::size_t boxes = demo.Recorder.Boxes.size();
    demo.Run([&] {
        EXPECT_TRUE(MainForm->Showing());
        MainForm->Button1->Click();
        MainForm->Button2->Click();
        EXPECT_TRUE(Form1->Showing());
        EXPECT_TRUE(Form2->Showing());
        // "View Template" without the template: nothing to say, and the program goes on.
        Form1->btTemplate->Click();
        Form2->btTemplate->Click();
        Form1->Close();
        MainForm->Button1->Click();
        EXPECT_TRUE(Form1->Showing());
        MainForm->Close();
    });
    EXPECT_EQ(demo.Recorder.Boxes.size(), boxes);
    EXPECT_EQ(demo.Launches.size(), 2u);
}

TEST(DemoWindows, StartUpWithoutAGoodDataFile)
{
    const struct {
        const char* Mode;
        const char* Contents;  // null: no file
    } cases[] = {
        {"missing", nullptr},
        {"empty", "SheetcastTable\t1\nfield\tid\tInteger\nfield\tproduct_name\tString\t20\n"
                  "field\torder_date\tDate\nfield\tamount\tFloat\nrecords\n\\.\n"},
        {"not a table", "id;product_name;order_date;amount\n1;Tea;2024-01-01;2.5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        // A copy of this program in a folder of its own; the working folder has a good
        // orders file, which the program must not take.
        uitest::TTempFolder temp;
        const std::filesystem::path programFolder = temp.Path() / "Quendo Tools";
        const std::filesystem::path workFolder = temp.Path() / "work";
        std::filesystem::create_directories(programFolder);
        std::filesystem::create_directories(workFolder);
        const std::filesystem::path copy = programFolder / "demo_tests";
        std::filesystem::copy_file(path::ProgramFileName(), copy);
        std::filesystem::copy_file(ProgramFolder() + "DatasetDemo.dat", workFolder / "DatasetDemo.dat");
        if (c.Contents != nullptr)
            uitest::WriteFile((programFolder / "DatasetDemo.dat").string(), c.Contents);

        QProcess child;
        child.setWorkingDirectory(QString::fromStdString(workFolder.string()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SHEETCAST_DEMO_CHILD", std::string(c.Mode) == "not a table" ? "corrupt" : c.Mode);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(copy.string()),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=DemoChild.DISABLED_StartUpWithoutAGoodDataFile"});
        ASSERT_TRUE(child.waitForFinished(300000));
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    }
}
