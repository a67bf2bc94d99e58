// The data grid over a client data set: columns, rows, the cursor, editing, inserting and
// deleting records.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "db/DBClient.h"
#include "ui/dbgrids.h"
#include "ui/description.h"
#include "ui_test_support.h"

namespace {

class TGridForm : public TForm {
    RTTI_CLASS(TGridForm, TForm)
public:
    explicit TGridForm(TComponent* AOwner) : TForm(AOwner)
    {
        BindComponent("Orders", Orders);
        BindComponent("Grid", Grid);
        BindComponent("Button1", Button1);
    }
    TClientDataSet* Orders = nullptr;
    TDBGrid* Grid = nullptr;
    TButton* Button1 = nullptr;
    void Button1Click(TObject*)
    {
        SeenName = Orders->FieldByName("product_name").AsString();
        SeenState = Orders->State();
        ++Clicks;
    }
    std::string SeenName;
    TDataSetState SeenState = dsInactive;
    int Clicks = 0;
};

void TGridForm::DeclareRtti(TClassBuilder<TGridForm>& c)
{
    c.Method("Button1Click", &TGridForm::Button1Click);
}

const char* const GridDescription = R"(
object GridForm: TGridForm
  ClientWidth = 400
  ClientHeight = 200
  object Orders: TClientDataSet
  end
  object Source: TDataSource
    DataSet = Orders
  end
  object Grid: TDBGrid
    Align = alClient
    DataSource = Source
    Columns = <
      item
        FieldName = "id"
        Title.Caption = "ID"
        Title.Alignment = taCenter
      end
      item
        FieldName = "product_name"
        Title.Caption = "Product Name"
        Width = 160
      end
      item
        FieldName = "amount"
      end
    >
  end
  object Button1: TButton
    OnClick = Button1Click
  end
end
)";

class GridTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterDescription(GridDescription, "grid description"); }
    void SetUp() override
    {
        App = std::make_unique<TApplication>();
        App->CreateForm(Form);
        TClientDataSet& orders = *Form->Orders;
        orders.FieldDefs().Add("id", ftInteger);
        orders.FieldDefs().Add("product_name", ftString, 20);
        orders.FieldDefs().Add("amount", ftFloat);
        orders.CreateDataSet();
        for (const auto& [id, name, amount] : {std::tuple{1, "Tea", 2.5}, {2, "Coffee", 4.0}, {3, "Cocoa", 3.25}}) {
            orders.Append();
            orders.FieldByName("id").SetAsInteger(id);
            orders.FieldByName("product_name").SetAsString(name);
            orders.FieldByName("amount").SetAsFloat(amount);
            orders.Post();
        }
        orders.First();
    }
    void TearDown() override { App.reset(); }

    std::vector<std::string> Column(int column)
    {
        std::vector<std::string> cells;
        for (int row = 0; row < Form->Grid->RowCount(); ++row)
            cells.push_back(Form->Grid->CellText(row, column));
        return cells;
    }
    QTableView& View() { return *static_cast<QTableView*>(Form->Grid->Widget()); }

    uitest::TBoxRecorder Recorder;
    std::unique_ptr<TApplication> App;
    TGridForm* Form = nullptr;
};

using Cells = std::vector<std::string>;

}  // namespace

TEST_F(GridTest, ShowsItsColumnsAndEveryRecord)
{
    TDBGrid& grid = *Form->Grid;
    ASSERT_EQ(grid.VisibleColumnCount(), 3);
    EXPECT_EQ(grid.ColumnTitle(0), "ID");
    EXPECT_EQ(grid.ColumnTitleAlignment(0), taCenter);
    EXPECT_EQ(grid.ColumnTitle(2), "amount");  // no caption of its own: the field's label
    EXPECT_EQ(grid.ColumnWidth(1), 160);
    EXPECT_GT(grid.ColumnWidth(0), 0);
    EXPECT_EQ(View().horizontalHeader()->sectionSize(1), 160);
    EXPECT_EQ(View().model()->headerData(0, Qt::Horizontal).toString(), "ID");
    EXPECT_EQ(Column(1), (Cells{"Tea", "Coffee", "Cocoa"}));
    EXPECT_EQ(Column(2), (Cells{"2.5", "4", "3.25"}));
    EXPECT_EQ(View().model()->rowCount(), 3);
    EXPECT_EQ(View().model()->headerData(0, Qt::Vertical).toString(), QString(QChar(0x25B6)));

    Form->Orders->Close();
    EXPECT_EQ(grid.RowCount(), 0);
    EXPECT_EQ(View().model()->rowCount(), 0);
    grid.SelectCell(1, 1);  // nothing to select: harmless
}

TEST_F(GridTest, TheCursorAndTheCurrentRowFollowEachOther)
{
    TDBGrid& grid = *Form->Grid;
    TClientDataSet& orders = *Form->Orders;
    grid.SelectCell(2, 1);
    EXPECT_EQ(orders.RecNo(), 3);
    EXPECT_EQ(View().currentIndex().row(), 2);
    orders.First();
    EXPECT_EQ(grid.CurrentRow(), 0);
    EXPECT_EQ(View().currentIndex().row(), 0);
    EXPECT_EQ(View().currentIndex().column(), 1);
    // A walk to the end leaves the last record selected.
    while (!orders.Eof())
        orders.Next();
    EXPECT_EQ(View().currentIndex().row(), 2);
}

TEST_F(GridTest, TypingEditsTheFieldAndLeavingTheRowPostsIt)
{
    TDBGrid& grid = *Form->Grid;
    TClientDataSet& orders = *Form->Orders;
    grid.SelectCell(1, 1);
    grid.EditCurrentCell("Green tea");
    ASSERT_TRUE(grid.EditorOpen());
    auto* editor = View().findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 20);  // the field's size
    EXPECT_EQ(orders.State(), dsEdit);
    EXPECT_EQ(View().model()->headerData(1, Qt::Vertical).toString(), "I");

    grid.CommitPendingEdits();
    EXPECT_FALSE(grid.EditorOpen());
    EXPECT_EQ(orders.FieldByName("product_name").AsString(), "Green tea");
    EXPECT_EQ(orders.State(), dsEdit);
    grid.SelectCell(2, 0);
    EXPECT_EQ(orders.State(), dsBrowse);
    EXPECT_EQ(Column(1), (Cells{"Tea", "Green tea", "Cocoa"}));
    EXPECT_TRUE(Recorder.Boxes.empty());
}

TEST_F(GridTest, AButtonSeesTheTextOfAnEditorStillOpen)
{
    TDBGrid& grid = *Form->Grid;
    grid.SelectCell(0, 1);
    grid.EditCurrentCell("Rooibos");
    Form->Button1->Click();
    EXPECT_EQ(Form->Clicks, 1);
    EXPECT_EQ(Form->SeenName, "Rooibos");
    EXPECT_FALSE(grid.EditorOpen());

    // Text the field refuses: the box tells why, the handler does not run, the editor
    // stays open with the text.
    grid.SelectCell(1, 0);
    grid.EditCurrentCell("two");
    Form->Button1->Click();
    EXPECT_EQ(Form->Clicks, 1);
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    // The message ends in a quote (code 39): no full stop is added.
    EXPECT_EQ(Recorder.Boxes[0].Text, "'two' is not a valid integer value for field 'id'");
    EXPECT_TRUE(grid.EditorOpen());
    EXPECT_EQ(Form->Orders->FieldByName("id").AsInteger(), 2);
}

// Leaving a cell whose text the field refuses: the box tells why, and the user is given
// the cell back with the text in its editor; the record is neither posted nor left, and the
// other changes of the row wait with it.
TEST_F(GridTest, TextRefusedWhenLeavingTheCellIsGivenBack)
{
    TDBGrid& grid = *Form->Grid;
    TClientDataSet& orders = *Form->Orders;
    grid.SelectCell(1, 1);
    grid.EditCurrentCell("Green tea");
    grid.SelectCell(1, 2);  // the name is written; the row stays in edit
    grid.EditCurrentCell("abc");
    grid.SelectCell(2, 1);  // another row: the amount is refused
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // closed editors go

    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Text, "'abc' is not a valid floating point value for field 'amount'");
    EXPECT_EQ(orders.RecNo(), 2);
    EXPECT_EQ(orders.State(), dsEdit);
    EXPECT_EQ(View().currentIndex().row(), 1);
    EXPECT_EQ(View().currentIndex().column(), 2);
    ASSERT_TRUE(grid.EditorOpen());
    EXPECT_EQ(View().findChild<QLineEdit*>()->text(), "abc");
    EXPECT_EQ(orders.FieldByName("amount").AsFloat(), 4.0);

    // Corrected, the row can be left and is posted with both changes.
    View().findChild<QLineEdit*>()->setText("4.5");
    grid.SelectCell(2, 1);
    EXPECT_EQ(orders.RecNo(), 3);
    EXPECT_EQ(orders.State(), dsBrowse);
    EXPECT_EQ(Column(1), (Cells{"Tea", "Green tea", "Cocoa"}));
    EXPECT_EQ(Column(2), (Cells{"2.5", "4.5", "3.25"}));
}

TEST_F(GridTest, InsertsAndDeletesRecordsAskingBeforeADeletion)
{
    TDBGrid& grid = *Form->Grid;
    TClientDataSet& orders = *Form->Orders;
    grid.SelectCell(1, 1);
    grid.InsertRecord();
    EXPECT_EQ(orders.State(), dsInsert);
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.CurrentRow(), 1);
    EXPECT_EQ(View().model()->headerData(1, Qt::Vertical).toString(), "*");
    EXPECT_EQ(Column(1), (Cells{"Tea", "", "Coffee", "Cocoa"}));
    grid.EditCurrentCell("Mate");
    grid.CommitPendingEdits();
    grid.SelectCell(3, 1);  // leaving the new row posts it
    EXPECT_EQ(orders.RecordCount(), 4);
    EXPECT_EQ(Column(1), (Cells{"Tea", "Mate", "Coffee", "Cocoa"}));
    EXPECT_EQ(orders.FieldByName("product_name").AsString(), "Cocoa");

    // Leaving an untouched new row drops it.
    grid.SelectCell(0, 1);
    grid.InsertRecord();
    grid.SelectCell(2, 1);
    EXPECT_EQ(orders.RecordCount(), 4);
    EXPECT_EQ(orders.FieldByName("product_name").AsString(), "Mate");

    Recorder.Answers = {false, true};
    grid.DeleteRecord();
    EXPECT_EQ(orders.RecordCount(), 4);
    grid.DeleteRecord();
    EXPECT_EQ(orders.RecordCount(), 3);
    EXPECT_EQ(Recorder.Questions, (std::vector<std::string>{"Delete record?", "Delete record?"}));
    EXPECT_EQ(Column(1), (Cells{"Tea", "Coffee", "Cocoa"}));

    grid.SelectCell(2, 1);
    grid.AppendRecord();
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.CurrentRow(), 3);
    grid.CancelEdit();
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_TRUE(Recorder.Boxes.empty());
}

TEST_F(GridTest, TheKeyboardEditsAndMovesAsDescribed)
{
    TDBGrid& grid = *Form->Grid;
    TClientDataSet& orders = *Form->Orders;
    auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        // The open editor takes the keys, as it has the focus; otherwise the grid does.
        QWidget* target = grid.EditorOpen() ? static_cast<QWidget*>(View().findChild<QLineEdit*>())
                                            : static_cast<QWidget*>(&View());
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(target, &event);
        uitest::ProcessEvents();  // the editor commits on Enter a moment later
    };
    Form->Show();
    grid.SetFocus();
    grid.SelectCell(1, 1);

    // Typing replaces the cell's text and starts editing; Enter writes it.
    press(Qt::Key_M, Qt::NoModifier, "M");
    ASSERT_TRUE(grid.EditorOpen());
    EXPECT_EQ(orders.State(), dsEdit);
    EXPECT_EQ(View().findChild<QLineEdit*>()->text(), "M");
    press(Qt::Key_Return);
    EXPECT_FALSE(grid.EditorOpen());
    EXPECT_EQ(orders.FieldByName("product_name").AsString(), "M");
    // Escape drops the record's changes.
    press(Qt::Key_Escape);
    EXPECT_EQ(orders.State(), dsBrowse);
    EXPECT_EQ(Column(1), (Cells{"Tea", "Coffee", "Cocoa"}));

    press(Qt::Key_Insert);
    EXPECT_EQ(orders.State(), dsInsert);
    EXPECT_EQ(grid.RowCount(), 4);
    press(Qt::Key_Escape);
    EXPECT_EQ(grid.RowCount(), 3);

    grid.SelectCell(2, 1);
    press(Qt::Key_Down);  // past the last row: a new record
    EXPECT_EQ(orders.State(), dsInsert);
    EXPECT_EQ(grid.CurrentRow(), 3);
    press(Qt::Key_Escape);

    Recorder.Answers = {true};
    grid.SelectCell(0, 1);
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Recorder.Questions.size(), 1u);
    EXPECT_EQ(Column(1), (Cells{"Coffee", "Cocoa"}));
    EXPECT_TRUE(Recorder.Boxes.empty());
}
