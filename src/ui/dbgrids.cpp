/*
 * Shows the records of a data set in a Qt table view and turns the user's keys, clicks and typing
 * into data set operations. The view asks a model that stores nothing and passes each question to
 * the grid, which answers from the fields for the current row and from the stored records for the
 * others. Data set events arrive through a data link and reset or repaint the view, while a move
 * in the view travels back through RowSelected to the data set's cursor. FSyncing marks moves the
 * grid makes itself, so that the two directions do not chase each other. Typed text reaches its
 * field through WriteCell, and a refused text puts the user back in the cell. The destructor has
 * to cut the link and detach the view before the model and delegate are deleted.
 */
#include "ui/dbgrids.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <sstream>

#include "db/DBClient.h"
#include "rtl/format.h"
#include "ui/description.h"
#include "ui/forms.h"

namespace {

// Reads the stored records of a data set without moving its cursor, as a grid must to
// show rows other than the current one. The record store is the data set's protected
// interface; this names it through a derived class, which C++ allows, and only reads.
struct TRecordReader : TDataSet {
    static TFieldView Value(const TDataSet& DataSet, int Index, int Field)
    {
        // The member belongs to TDataSet, so the pointer has that class's type and can be applied
        // to any data set. No object is ever cast to TRecordReader.
        TFieldView (TDataSet::*get)(int, int) const = &TRecordReader::InternalGetValue;
        return (DataSet.*get)(Index, Field);
    }
};

// The text of a stored value as the field shows its own (see TField::AsString).
std::string DisplayText(const TField& field, const TFieldView& value)
{
    // A null value shows as empty text. It has to be sorted out first, because std::get below
    // throws when the variant holds another alternative than the one asked for.
    if (std::holds_alternative<std::monostate>(value))
        return {};
    switch (field.DataType()) {
    case ftString:
    case ftWideString:
    case ftMemo:
        return std::string(std::get<std::string_view>(value));
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
        return IntToStr(std::get<std::int64_t>(value));
    case ftBoolean:
        return std::get<std::int64_t>(value) != 0 ? "True" : "False";
    case ftFloat:
        return FloatToStr(std::get<double>(value));
    // Currency is stored as a whole number of ten-thousandths: a stored 123456 is the amount
    // 12.3456.
    case ftCurrency:
        return FloatToStr(static_cast<long double>(std::get<std::int64_t>(value)) / 10000.0L);
    case ftDate:
        return DateToStr(TDateTime(std::get<double>(value)));
    case ftTime:
        return TimeToStr(TDateTime(std::get<double>(value)));
    case ftDateTime:
        return DateTimeToStr(TDateTime(std::get<double>(value)));
    default:
        return {};
    }
}

// Decides which columns are right-aligned when nobody set an alignment. Dates, times and booleans
// count as text here and stay on the left.
bool IsNumeric(const TField& field)
{
    switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
        return true;
    default:
        return false;
    }
}

Qt::Alignment ToQtAlignment(TAlignment alignment)
{
    switch (alignment) {
    case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Runs a grid action that the user started; an error goes to the error box.
template <class F>
bool Guarded(TDBGrid* grid, F&& action)
{
    // Catches everything, so that no exception travels up through Qt's event handling. The result
    // tells the caller whether the action ran to its end; TGridModel::setData uses it to give a
    // refused text back to the user.
    try {
        action();
        return true;
    } catch (...) {
        if (Application != nullptr)
            Application->HandleException(grid);
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The model, the link, the editor and the view

class TGridModel : public QAbstractTableModel {
public:
    // The model keeps no copy of rows or columns. Whenever the data set or the columns change, the
    // view must be told through Reset or RowChanged, or it goes on showing what it last painted.
    explicit TGridModel(TDBGrid& grid) : FGrid(grid) {}

    // A cell has no children, as this is a table and not a tree; only the invalid root index has
    // rows.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FGrid.RowCount(); }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : FGrid.VisibleColumnCount();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QString::fromStdString(FGrid.CellText(index.row(), index.column()));
        if (role == Qt::TextAlignmentRole) {
            TAlignment alignment = taLeftJustify;
            if (FGrid.Columns()->Count() > 0) {
                // The view's column numbers skip hidden columns, so the visible ones are counted
                // up to the wanted number, as VisibleColumn does further down.
                int visible = -1;
                for (int i = 0; i < FGrid.Columns()->Count(); ++i)
                    if (FGrid.Columns()->Items(i)->Visible() && ++visible == index.column())
                        alignment = FGrid.Columns()->Items(i)->Alignment();
            } else if (const TField* field = FGrid.ColumnField(index.column()); field != nullptr && IsNumeric(*field)) {
                alignment = taRightJustify;
            }
            return QVariant::fromValue(ToQtAlignment(alignment));
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal) {
            if (role == Qt::DisplayRole)
                return QString::fromStdString(FGrid.ColumnTitle(section));
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(ToQtAlignment(FGrid.ColumnTitleAlignment(section)));
            return {};
        }
        // From here on the question is about the vertical header, which has one section for each
        // row.
        if (role != Qt::DisplayRole)
            return {};
        // The record indicator.
        const TDataSet* dataSet = FGrid.DataSet();
        if (dataSet == nullptr || section != FGrid.CurrentRow())
            return QString();
        switch (dataSet->State()) {
        case dsEdit: return QStringLiteral("I");
        case dsInsert: return QStringLiteral("*");
        default: return QString(QChar(0x25B6));
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        const TDataSource* source = FGrid.DataSource();
        // Worked out anew at each request, so a change of ReadOnly or AutoEdit takes effect
        // without a reset. A column whose field cannot be found is never editable.
        if (index.isValid() && !FGrid.ReadOnly() && source != nullptr && source->AutoEdit() &&
            FGrid.ColumnField(index.column()) != nullptr)
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void Reset()
    {
        // Nothing stands between the two calls because the data set has already changed by now. A
        // reset makes the view forget its current cell and invalidates persistent indexes, so
        // LayoutChanged restores the cell afterwards.
        beginResetModel();
        endResetModel();
    }
    void RowChanged(int row)
    {
        // Row may be -1, when there is no current record; then just the indicators are repainted.
        if (row >= 0 && row < rowCount({}))
            emit dataChanged(index(row, 0), index(row, std::max(columnCount({}) - 1, 0)));
        // The whole header is repainted because the indicator may have left a row that is not
        // known here. The lower bound of 0 keeps the last section from becoming -1 in an empty
        // grid.
        emit headerDataChanged(Qt::Vertical, 0, std::max(rowCount({}) - 1, 0));
    }

private:
    TDBGrid& FGrid;
};

class TGridLink : public TDataLink {
public:
    explicit TGridLink(TDBGrid& grid) : FGrid(grid) {}

protected:
    void DataSetChanged() override { FGrid.LayoutChanged(); }
    void RecordChanged(TField*) override
    {
        // FModel is null once the grid's destructor has deleted it.
        if (FGrid.FModel != nullptr)
            FGrid.FModel->RowChanged(FGrid.CurrentRow());
    }
    void DataSetScrolled() override { FGrid.SyncCurrentRow(); }
    void StateChanged() override
    {
        // Changing between browsing, editing and inserting alters the sign in the record
        // indicator.
        if (FGrid.FModel != nullptr)
            FGrid.FModel->RowChanged(FGrid.CurrentRow());
    }

private:
    TDBGrid& FGrid;
};

class TGridDelegate : public QStyledItemDelegate {
public:
    explicit TGridDelegate(TDBGrid& grid) : FGrid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        const TField* field = FGrid.ColumnField(index.column());
        // A text field holds at most Size characters: the editor takes no more.
        if (field != nullptr && (field->DataType() == ftString || field->DataType() == ftWideString) &&
            field->Size() > 0)
            editor->setMaxLength(field->Size());
        // Remembered so that CommitPendingEdits can find the open text and its cell without
        // waiting for the view to commit the editor.
        FEditor = editor;
        FIndex = index;
        // The first change the user makes puts the data set in edit state.
        QObject::connect(editor, &QLineEdit::textEdited, editor, [this] { StartEditing(); });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The editor takes the cell's text once, when it opens; the view asks again
        // whenever the row changes (as it does when editing starts), which must not undo
        // what the user typed.
        if (editor->property("sheetcastFilled").toBool())
            return;
        // The mark sits on the editor itself, so the next editor starts without it and is filled
        // once in its turn.
        editor->setProperty("sheetcastFilled", true);
        static_cast<QLineEdit*>(editor)->setText(QString::fromStdString(FGrid.CellText(index.row(), index.column())));
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        // Another editor may have been opened in the meantime; its pointer must survive the end of
        // this one.
        if (editor == FEditor)
            FEditor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    // Called by the textEdited signal, which typing raises but setText does not. Code that puts
    // text into an editor must therefore call this itself, as EditCurrentCell and
    // ReopenRefusedEdit do. In edit or insert state there is nothing left to start.
    void StartEditing() const
    {
        TDataSource* source = FGrid.DataSource();
        if (source != nullptr && source->DataSet() != nullptr && source->DataSet()->State() == dsBrowse)
            Guarded(&FGrid, [&] { source->Edit(); });
    }

    QLineEdit* Editor() const { return FEditor; }
    QModelIndex EditorIndex() const { return FIndex; }
    void CloseEditor()
    {
        if (QLineEdit* editor = FEditor) {
            // Cleared before the signal, so that anything running during the close already finds
            // no open editor. No commitData is sent, so this close does not ask the view to write
            // the text a second time.
            FEditor = nullptr;
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

private:
    TDBGrid& FGrid;
    // Mutable because Qt declares createEditor and destroyEditor const. The QPointer turns null by
    // itself when Qt deletes the editor.
    mutable QPointer<QLineEdit> FEditor;
    // Persistent, so it becomes invalid when the model is reset instead of naming a cell that may
    // now be another record's.
    mutable QPersistentModelIndex FIndex;
};

class TGridView : public QTableView {
public:
    explicit TGridView(TDBGrid* grid) : FGrid(grid) {}

    TGridDelegate* Delegate() const { return FGrid->FDelegate; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // While a cell is being edited these keys belong to the text and must not insert, delete
        // or cancel records.
        const bool editing = state() == QAbstractItemView::EditingState;
        if (!editing) {
            const TDataSet* dataSet = FGrid->DataSet();
            if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
                FGrid->InsertRecord();
                return;
            }
            if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
                FGrid->DeleteRecord();
                return;
            }
            if (event->key() == Qt::Key_Escape) {
                FGrid->CancelEdit();
                return;
            }
            // Down on the last row starts a new record. In an empty active data set CurrentRow is
            // -1 and RowCount() - 1 is also -1, so the key starts the first record too.
            if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && dataSet != nullptr &&
                dataSet->Active() && dataSet->State() == dsBrowse && FGrid->CurrentRow() == FGrid->RowCount() - 1) {
                FGrid->AppendRecord();
                return;
            }
        }
        QTableView::keyPressEvent(event);
    }

public:
    // Text that its field refused when the editor was committed: the user gets the cell
    // back with the text in its editor, as when a button found it refused, and the
    // record is neither posted nor left.
    void EditRefused(const QModelIndex& index, const QString& text)
    {
        // While this index is valid, currentChanged does not report the new row to the grid. It
        // must therefore be set before the view's move to another cell is finished.
        FRefused = QPersistentModelIndex(index);
        FRefusedText = text;
        // A delay of 0 runs the call from the event loop, after the commit and the cell change now
        // in progress have unwound. Opening an editor in the middle of them would interfere with
        // the view's own closing of the old one.
        QTimer::singleShot(0, this, [this] { ReopenRefusedEdit(); });
    }

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        // The base class commits an open editor first; a refused text keeps the row.
        QTableView::currentChanged(current, previous);
        // Going on would call RowSelected, which posts the record without the text the user is
        // about to get back.
        if (FRefused.isValid())
            return;
        // Moves within a row need no data set action. A missing previous cell, as after a reset,
        // counts as a new row; RowSelected ignores it if the data set is there already.
        if (current.isValid() && (!previous.isValid() || current.row() != previous.row()))
            FGrid->RowSelected(current.row());
    }

private:
    void ReopenRefusedEdit()
    {
        const QModelIndex index = FRefused;
        const QString text = FRefusedText;
        // Cleared before the cell is selected again, as setCurrentIndex comes back through
        // currentChanged and must find normal handling. Both values were copied for that reason.
        FRefused = QPersistentModelIndex();
        // The model was reset before the timer fired, so the cell can no longer be identified and
        // its text is dropped.
        if (!index.isValid())
            return;
        setCurrentIndex(index);
        edit(index);
        if (QLineEdit* editor = Delegate()->Editor()) {
            editor->setText(text);
            Delegate()->StartEditing();
        }
    }

    TDBGrid* FGrid;
    QPersistentModelIndex FRefused;
    QString FRefusedText;
};

bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    // True means that no error was raised. WriteCell also returns quietly when it has nothing to
    // write, and that counts as written, so the editor is not reopened.
    const bool written =
        Guarded(&FGrid, [&] { FGrid.WriteCell(index.row(), index.column(), value.toString().toStdString()); });
    if (!written)
        FGrid.View().EditRefused(index, value.toString());
    return written;
}

// ---------------------------------------------------------------------------
// TColumnTitle, TColumn, TDBGridColumns

void TColumnTitle::DeclareRtti(TClassBuilder<TColumnTitle>& c)
{
    c.Published("Caption", &TColumnTitle::Caption, &TColumnTitle::SetCaption)
        .Published("Alignment", &TColumnTitle::Alignment, &TColumnTitle::SetAlignment);
}

std::string TColumnTitle::Caption() const
{
    // The flag, not the text, decides: a caption deliberately set to nothing stays empty and does
    // not fall back to the field's label.
    if (FCaptionSet || FColumn == nullptr)
        return FCaption;
    if (const TField* field = FColumn->Field())
        return field->DisplayLabel();
    // Without a matching field, for instance before a data set is connected, the title still says
    // which field the column is meant for.
    return FColumn->FieldName();
}

void TColumnTitle::SetCaption(const std::string& Value)
{
    FCaption = Value;
    FCaptionSet = true;
    if (FColumn != nullptr)
        FColumn->Changed();
}

void TColumnTitle::SetAlignment(TAlignment Value)
{
    FAlignment = Value;
    if (FColumn != nullptr)
        FColumn->Changed();
}

void TColumn::DeclareRtti(TClassBuilder<TColumn>& c)
{
    c.Published("FieldName", &TColumn::FieldName, &TColumn::SetFieldName)
        .Published("Title", &TColumn::Title)
        .Published("Width", &TColumn::Width, &TColumn::SetWidth)
        .Published("Visible", &TColumn::Visible, &TColumn::SetVisible)
        .Published("Alignment", &TColumn::Alignment, &TColumn::SetAlignment);
}

TColumn::TColumn(TDBGridColumns& Collection) : FCollection(&Collection), FTitle(std::make_unique<TColumnTitle>())
{
    // Through this pointer the title finds the field for its default caption and reports changes
    // to the grid. Until it is set, a title's setters just store their values.
    FTitle->FColumn = this;
}

TDBGrid& TColumn::Grid() const
{
    return FCollection->Grid();
}

int TColumn::Index() const
{
    for (int i = 0; i < FCollection->Count(); ++i)
        if (FCollection->Items(i) == this)
            return i;
    return -1;
}

void TColumn::SetFieldName(const std::string& Value)
{
    // The name is not checked here. Field() looks it up at each use, so a column may be described
    // before its data set is connected, and it keeps no pointer to a field that could be
    // destroyed.
    FFieldName = Value;
    Changed();
}

TField* TColumn::Field() const
{
    const TDataSet* dataSet = Grid().DataSet();
    return dataSet != nullptr ? dataSet->FindField(FFieldName) : nullptr;
}

std::int32_t TColumn::Width() const
{
    if (FWidthSet)
        return FWidth;
    // The field's display width in characters of the grid's font, at least the title's.
    const QFontMetrics metrics(Grid().Font()->ToQFont());
    const QFontMetrics titleMetrics(Grid().TitleFont()->ToQFont());
    const TField* field = Field();
    const int characters = field != nullptr ? field->DisplayWidth() : 10;
    const int valueWidth = characters * metrics.horizontalAdvance(QLatin1Char('0'));
    const int titleWidth = titleMetrics.horizontalAdvance(QString::fromStdString(FTitle->Caption()));
    // With 10 characters of 7 pixels each and a title 90 pixels wide, the larger of 70 and 90 is
    // taken and the column becomes 94 pixels wide.
    return std::max(valueWidth, titleWidth) + 4;
}

void TColumn::SetWidth(std::int32_t Value)
{
    // A negative width becomes 0. From here on the column no longer follows its field, its title
    // or the fonts.
    FWidth = std::max(Value, 0);
    FWidthSet = true;
    Changed();
}

void TColumn::SetVisible(bool Value)
{
    FVisible = Value;
    Changed();
}

TAlignment TColumn::Alignment() const
{
    if (FAlignmentSet)
        return FAlignment;
    const TField* field = Field();
    return field != nullptr && IsNumeric(*field) ? taRightJustify : taLeftJustify;
}

void TColumn::SetAlignment(TAlignment Value)
{
    FAlignment = Value;
    FAlignmentSet = true;
    Changed();
}

// The property setters of a column and of its title end here. The call resets the model, so it
// must not be made while the user is dragging a header section.
void TColumn::Changed()
{
    Grid().LayoutChanged();
}

void TDBGridColumns::DeclareRtti(TClassBuilder<TDBGridColumns>& c)
{
    c.Public("Count", &TDBGridColumns::Count);
}

TColumn* TDBGridColumns::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FItems[static_cast<std::size_t>(Index)].get();
}

TColumn* TDBGridColumns::Add()
{
    // The first column added switches the grid from one column per field to the listed columns.
    // The collection owns the column; the returned pointer stays good while the list grows, until
    // Clear.
    FItems.push_back(std::make_unique<TColumn>(*this));
    FGrid->LayoutChanged();
    return FItems.back().get();
}

void TDBGridColumns::Clear()
{
    // Destroys the columns, so pointers from Add or Items end here. With the list empty, the grid
    // shows every field of the data set again.
    FItems.clear();
    FGrid->LayoutChanged();
}

// ---------------------------------------------------------------------------
// TDBGrid

void TDBGrid::DeclareRtti(TClassBuilder<TDBGrid>& c)
{
    c.Published("DataSource", &TDBGrid::DataSource, &TDBGrid::SetDataSource)
        .Published("Columns", &TDBGrid::Columns)
        .Published("TitleFont", &TDBGrid::TitleFont, &TDBGrid::SetTitleFont)
        .Published("ReadOnly", &TDBGrid::ReadOnly, &TDBGrid::SetReadOnly);
}

TDBGrid::TDBGrid(TComponent* AOwner)
    : TWinControl(AOwner, new TGridView(this)),
      FColumns(std::make_unique<TDBGridColumns>(*this)),
      FTitleFont(std::make_unique<TFont>()),
      FLink(std::make_unique<TGridLink>(*this))
{
    // The view was created before the grid's own members and has only stored the grid's address.
    // It gets its model and delegate below, before anything asks it for them.
    TGridView& view = View();
    // The grid owns its model and delegate: the view may go first, with its window.
    FModel = new TGridModel(*this);
    FDelegate = new TGridDelegate(*this);
    view.setModel(FModel);
    view.setItemDelegate(FDelegate);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectItems);
    view.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
    view.setShowGrid(true);
    view.setWordWrap(false);
    view.setCornerButtonEnabled(false);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view.horizontalHeader()->setHighlightSections(false);
    view.horizontalHeader()->setStretchLastSection(false);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setHighlightSections(false);
    view.verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    QObject::connect(view.horizontalHeader(), &QHeaderView::sectionResized, &view,
                     [this](int section, int, int size) {
                         // The signal also comes from resizeSection in LayoutChanged. Recording
                         // those sizes would freeze each automatic width at its first value.
                         if (FSyncing)
                             return;
                         // The user widened or narrowed a column: the column keeps it.
                         int visible = -1;
                         for (int i = 0; i < FColumns->Count(); ++i)
                             if (FColumns->Items(i)->Visible() && ++visible == section) {
                                 // Written directly and not through SetWidth, whose Changed would
                                 // reset the model in the middle of the user's drag.
                                 FColumns->Items(i)->FWidth = size;
                                 FColumns->Items(i)->FWidthSet = true;
                             }
                     });
    FTitleFont->OnChange = [this](TObject*) { ApplyFont(); };
    SetColor(clWindow);
    SetBounds(0, 0, 320, 120);
    SetTabStop(true);
    // The base constructor cannot reach this class's override, so the row height, the header fonts
    // and the indicator's width are set here.
    ApplyFont();
}

TDBGrid::~TDBGrid()
{
    // Done first, so that no data set event reaches a grid that is partly taken down.
    FLink->SetDataSource(nullptr);
    // The view may outlive this grid for a moment (its widget goes last): it keeps no
    // model or delegate that would call back into it.
    if (Widget() != nullptr) {
        View().setModel(nullptr);
        View().setItemDelegate(nullptr);
    }
    delete FDelegate;
    FDelegate = nullptr;
    delete FModel;
    FModel = nullptr;
}

TGridView& TDBGrid::View() const
{
    // The cast holds because the constructor hands a TGridView to the base class. Widget() turns
    // null once Qt has destroyed the view, so code that can run after that must test it before
    // calling this.
    return *static_cast<TGridView*>(Widget());
}

TDataSource* TDBGrid::DataSource() const noexcept
{
    return FLink->DataSource();
}

TDataSet* TDBGrid::DataSet() const noexcept
{
    return FLink->DataSet();
}

void TDBGrid::SetDataSource(TDataSource* Value)
{
    if (Value == DataSource())
        return;
    // The request for a destruction notice moves with the link: it is withdrawn from the old
    // source and made to the new one, whose end Notification then handles.
    if (DataSource() != nullptr)
        DataSource()->RemoveFreeNotification(this);
    FLink->SetDataSource(Value);
    if (Value != nullptr)
        Value->FreeNotification(this);
    LayoutChanged();
}

void TDBGrid::Notification(TComponent* AComponent, TOperation Operation)
{
    TWinControl::Notification(AComponent, Operation);
    // The source is being destroyed; letting go of it here keeps DataSource() from returning a
    // dead pointer.
    if (Operation == TOperation::opRemove && AComponent == DataSource())
        FLink->SetDataSource(nullptr);
}

void TDBGrid::SetTitleFont(TFont* Value)
{
    if (Value != nullptr && Value != FTitleFont.get())
        FTitleFont->Assign(*Value);
}

void TDBGrid::SetReadOnly(bool Value)
{
    // Nothing needs repainting: the model's flags and the editing methods read this value when
    // they are called. Text in an editor that is already open will be ignored by WriteCell.
    FReadOnly = Value;
}

void TDBGrid::ApplyFont()
{
    if (Widget() == nullptr)
        return;
    TGridView& view = View();
    view.setFont(Font()->ToQFont());
    QPalette palette = view.palette();
    palette.setColor(QPalette::Text, ToQColor(Font()->Color()));
    view.setPalette(palette);
    view.horizontalHeader()->setFont(FTitleFont->ToQFont());
    view.verticalHeader()->setFont(Font()->ToQFont());
    const QFontMetrics metrics(Font()->ToQFont());
    // A font 16 pixels high gives rows of 20. The vertical header does not let the user change
    // them, so all rows keep this height.
    const int rowHeight = metrics.height() + 4;
    view.verticalHeader()->setMinimumSectionSize(rowHeight);
    view.verticalHeader()->setDefaultSectionSize(rowHeight);
    // Leaves room for the current-row marker that headerData returns, with 6 pixels to spare.
    view.verticalHeader()->setFixedWidth(metrics.horizontalAdvance(QChar(0x25B6)) + 6);
    // Automatic column widths are measured in both fonts, so they have to be worked out again.
    LayoutChanged();
}

void TDBGrid::ApplyColor()
{
    if (Widget() == nullptr)
        return;
    // Starts from the widget's present palette, so the text colour that ApplyFont put there is
    // kept.
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Base, ToQColor(Color()));
    Widget()->setPalette(palette);
}

int TDBGrid::VisibleColumnCount() const
{
    // Once there are column objects they alone decide. If all of them are hidden the grid shows no
    // columns and does not fall back to the fields.
    if (FColumns->Count() > 0) {
        int count = 0;
        for (int i = 0; i < FColumns->Count(); ++i)
            count += FColumns->Items(i)->Visible() ? 1 : 0;
        return count;
    }
    const TDataSet* dataSet = DataSet();
    return dataSet != nullptr ? dataSet->FieldCount() : 0;
}

namespace {

// Translates a column number of the view into the column object. With Id hidden and Name and City
// visible, Name is counted as 0 and City as 1, so index 1 gives City. The count is at least 0 when
// compared, so a negative index finds nothing, like one past the end.
TColumn* VisibleColumn(const TDBGridColumns& columns, int index)
{
    int visible = -1;
    for (int i = 0; i < columns.Count(); ++i)
        if (columns.Items(i)->Visible() && ++visible == index)
            return columns.Items(i);
    return nullptr;
}

}  // namespace

TField* TDBGrid::ColumnField(int Index) const
{
    if (FColumns->Count() > 0) {
        const TColumn* column = VisibleColumn(*FColumns, Index);
        return column != nullptr ? column->Field() : nullptr;
    }
    const TDataSet* dataSet = DataSet();
    return dataSet != nullptr && Index >= 0 && Index < dataSet->FieldCount() ? dataSet->Fields(Index) : nullptr;
}

std::string TDBGrid::ColumnTitle(int Index) const
{
    if (FColumns->Count() > 0) {
        const TColumn* column = VisibleColumn(*FColumns, Index);
        return column != nullptr ? column->Title()->Caption() : std::string();
    }
    const TField* field = ColumnField(Index);
    return field != nullptr ? field->DisplayLabel() : std::string();
}

TAlignment TDBGrid::ColumnTitleAlignment(int Index) const
{
    if (FColumns->Count() > 0) {
        const TColumn* column = VisibleColumn(*FColumns, Index);
        return column != nullptr ? column->Title()->Alignment() : taLeftJustify;
    }
    return taLeftJustify;
}

std::int32_t TDBGrid::ColumnWidth(int Index) const
{
    if (FColumns->Count() > 0) {
        const TColumn* column = VisibleColumn(*FColumns, Index);
        return column != nullptr ? column->Width() : 0;
    }
    // Without column objects the width follows the same rule as TColumn::Width, and nothing is
    // remembered: it is computed again at each layout.
    const TField* field = ColumnField(Index);
    const QFontMetrics metrics(Font()->ToQFont());
    const QFontMetrics titleMetrics(FTitleFont->ToQFont());
    const int characters = field != nullptr ? field->DisplayWidth() : 10;
    return std::max(characters * metrics.horizontalAdvance(QLatin1Char('0')),
                    titleMetrics.horizontalAdvance(QString::fromStdString(ColumnTitle(Index)))) +
           4;
}

int TDBGrid::RowCount() const
{
    const TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !dataSet->Active() || !FLink->Active())
        return 0;
    // A record being inserted is not yet in RecordCount but needs a row of its own: 5 stored
    // records show as 6 rows during an insert.
    return dataSet->RecordCount() + (dataSet->State() == dsInsert ? 1 : 0);
}

// Gives the stored record behind a row, or -1 for the new record. With 5 stored records and an
// insert at RecNo 3, inserted is 2: rows 0 and 1 are records 0 and 1, row 2 is the new one, and
// rows 3 to 5 are records 2 to 4. The data set must not be null.
int TDBGrid::RecordIndexOfRow(int Row) const
{
    const TDataSet* dataSet = DataSet();
    if (dataSet->State() != dsInsert)
        return Row;
    const int inserted = dataSet->RecNo() - 1;
    if (Row == inserted)
        return -1;
    return Row < inserted ? Row : Row - 1;
}

std::string TDBGrid::CellText(int Row, int Column) const
{
    const TDataSet* dataSet = DataSet();
    const TField* field = ColumnField(Column);
    // A row that passes this test also proves that there is an active data set, as RowCount is 0
    // without one. The code below relies on that.
    if (field == nullptr || Row < 0 || Row >= RowCount())
        return {};
    // The current row shows the fields themselves: the record being edited, if any.
    if (Row == CurrentRow())
        return field->AsString();
    const int index = RecordIndexOfRow(Row);
    if (index < 0 || index >= dataSet->RecordCount())
        return {};
    // The field's own Index is used, not Column, because the grid's columns may be reordered,
    // hidden or fewer than the fields.
    return DisplayText(*field, TRecordReader::Value(*dataSet, index, field->Index()));
}

int TDBGrid::CurrentRow() const
{
    if (RowCount() == 0)
        return -1;
    // RecNo counts from 1 and rows from 0. During an insert it gives the place of the new record.
    return DataSet()->RecNo() - 1;
}

int TDBGrid::CurrentColumn() const
{
    return Widget() != nullptr ? std::max(View().currentIndex().column(), 0) : 0;
}

void TDBGrid::LayoutChanged()
{
    if (Widget() == nullptr || FModel == nullptr)
        return;
    // The former value is kept and put back, not simply cleared: RowSelected may be running with
    // the flag set, and its protection must last until it ends.
    const bool syncing = FSyncing;
    FSyncing = true;
    // Read before the reset, which takes the current cell away.
    const int column = View().currentIndex().column();
    FModel->Reset();
    QHeaderView* header = View().horizontalHeader();
    for (int i = 0; i < VisibleColumnCount(); ++i)
        header->resizeSection(i, ColumnWidth(i));
    FSyncing = syncing;
    // The view returns to the data set's record, in the column the user was in, or in column 0 if
    // there was none. The flag is set again so that this move is not taken for the user's.
    const int row = CurrentRow();
    if (row >= 0 && VisibleColumnCount() > 0) {
        FSyncing = true;
        View().setCurrentIndex(FModel->index(row, std::max(column, 0)));
        FSyncing = syncing;
    }
}

// Follows a move of the data set's cursor. The rows themselves have not changed, so the model is
// not reset; the view moves its current cell, scrolls to it and repaints the indicators.
void TDBGrid::SyncCurrentRow()
{
    if (Widget() == nullptr || FModel == nullptr)
        return;
    const int row = CurrentRow();
    const bool syncing = FSyncing;
    FSyncing = true;
    if (row >= 0 && VisibleColumnCount() > 0) {
        const QModelIndex index = FModel->index(row, CurrentColumn());
        View().selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        View().scrollTo(index);
    }
    FModel->RowChanged(row);
    FSyncing = syncing;
}

void TDBGrid::RowSelected(int Row)
{
    // The grid moved the cell itself to follow the data set. Acting on it would post or move a
    // record that the user never left.
    if (FSyncing)
        return;
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !dataSet->Active() || Row == CurrentRow())
        return;
    // Posting and moving below raise data set events that set the view's current cell; this keeps
    // them from coming back here. It can be cleared plainly afterwards because it was false on
    // entry.
    FSyncing = true;
    Guarded(this, [&] {
        // Leaving the row posts its record (or drops an untouched new one); the rows after
        // a dropped new record move up by one.
        const bool inserting = dataSet->State() == dsInsert;
        // Place and count must be taken before CheckBrowseMode, which may drop or store the new
        // record and so change both.
        const int inserted = dataSet->RecNo() - 1;
        const int before = dataSet->RecordCount();
        dataSet->CheckBrowseMode();
        int target = Row;
        // An unchanged count means the new record was dropped. With 5 stored records, a new one at
        // row 2 and a click on row 4, the wanted record is now at row 3. Had the new record been
        // posted, the count would be 6 and row 4 would still be right.
        if (inserting && dataSet->RecordCount() == before && Row > inserted)
            target = Row - 1;
        // In a data set left without records this gives -1, and no move is made.
        target = std::min(target, dataSet->RecordCount() - 1);
        if (target >= 0)
            dataSet->SetRecNo(target + 1);
    });
    FSyncing = false;
    // Brings the view to wherever the data set ended up. If posting failed, the data set has
    // stayed on its record and the view goes back to it.
    SyncCurrentRow();
}

void TDBGrid::SelectCell(int Row, int Column)
{
    if (FModel == nullptr)
        return;
    // Goes through the view, so the move takes the same path as a click: currentChanged, then
    // RowSelected.
    View().setCurrentIndex(FModel->index(Row, Column));
}

// Errors are left to the caller: the model's setData shows them and reopens the editor, while
// CommitPendingEdits passes them on.
void TDBGrid::WriteCell(int Row, int Column, const std::string& Text)
{
    TField* field = ColumnField(Column);
    TDataSet* dataSet = DataSet();
    if (field == nullptr || dataSet == nullptr || FReadOnly)
        return;
    // A field gives access to the current record alone, so text meant for another row would land
    // in the wrong record.
    if (Row != CurrentRow())
        return;
    // Text that the field already shows changes nothing and starts no edit.
    if (field->AsString() == Text)
        return;
    // The data set must be in edit state before the field is assigned. In edit or insert state it
    // already is.
    if (dataSet->State() == dsBrowse)
        DataSource()->Edit();
    field->SetAsString(Text);
}

void TDBGrid::EditCurrentCell(const std::string& Text)
{
    TGridView& view = View();
    const QModelIndex index = view.currentIndex();
    if (!index.isValid())
        return;
    // If the model's flags do not allow editing, no editor appears and the text is dropped.
    view.edit(index);
    if (QLineEdit* editor = view.Delegate()->Editor()) {
        editor->setText(QString::fromStdString(Text));
        view.Delegate()->StartEditing();
    }
}

bool TDBGrid::EditorOpen() const
{
    return Widget() != nullptr && View().Delegate()->Editor() != nullptr;
}

void TDBGrid::CommitPendingEdits()
{
    if (Widget() == nullptr)
        return;
    TGridDelegate* delegate = View().Delegate();
    QLineEdit* editor = delegate->Editor();
    if (editor == nullptr)
        return;
    // Taken from the delegate and not from the view, as the text belongs to the cell in which the
    // editor was opened.
    const QModelIndex index = delegate->EditorIndex();
    // If the field refuses the text, the exception leaves before CloseEditor, so the editor stays
    // open with what the user typed.
    if (index.isValid())
        WriteCell(index.row(), index.column(), editor->text().toStdString());
    delegate->CloseEditor();
}

void TDBGrid::InsertRecord()
{
    TDataSet* dataSet = DataSet();
    if (dataSet != nullptr && dataSet->Active() && !FReadOnly)
        Guarded(this, [&] { dataSet->Insert(); });
}

void TDBGrid::AppendRecord()
{
    TDataSet* dataSet = DataSet();
    if (dataSet != nullptr && dataSet->Active() && !FReadOnly)
        Guarded(this, [&] { dataSet->Append(); });
}

void TDBGrid::DeleteRecord()
{
    TDataSet* dataSet = DataSet();
    if (dataSet == nullptr || !dataSet->Active() || FReadOnly)
        return;
    // A record that was never stored is simply abandoned, without a question. Calling Delete is
    // kept for stored records.
    if (dataSet->State() == dsInsert) {
        Guarded(this, [&] { dataSet->Cancel(); });
        return;
    }
    if (dataSet->RecordCount() == 0)
        return;
    if (ConfirmBox("Delete record?"))
        Guarded(this, [&] { dataSet->Delete(); });
}

void TDBGrid::CancelEdit()
{
    TDataSet* dataSet = DataSet();
    // Works in a read-only grid too, since giving up changes writes nothing.
    if (dataSet != nullptr && dataSet->Active())
        Guarded(this, [&] { dataSet->Cancel(); });
}

void RegisterDbControlClasses()
{
    RegisterDbClasses();
    RegisterClass(TDBGrid::StaticClass());
    // The first function empties the collection and the second adds one item and hands it back to
    // be filled. The item stays owned by the collection.
    RegisterCollectionClass(TDBGridColumns::StaticClass(),
                            {[](TObject& columns) { static_cast<TDBGridColumns&>(columns).Clear(); },
                             [](TObject& columns) -> TPersistent& { return *static_cast<TDBGridColumns&>(columns).Add(); }});
    // A client data set's table travels in a description as its stored form.
    RegisterBinaryProperty(TClientDataSet::StaticClass(), "Data", [](TObject& instance, const std::string& bytes) {
        // The string keeps its length, so zero bytes in the stored table pass into the stream
        // unharmed.
        std::istringstream stream(bytes);
        static_cast<TClientDataSet&>(instance).LoadFromStream(stream);
    });
}
