// TDBGrid: a grid that shows the records of a data set, one row each, and edits them.
//
// The grid has a title row with each column's caption, a record-indicator column that
// marks the current record (a triangle while browsing, "I" while it is edited, "*" for
// a record being inserted), resizable columns and grid lines. The current row follows
// the data set's cursor and the cursor follows the current row. Typing in a cell opens
// an editor (no longer than a text field's size) and puts the data set in edit state;
// leaving the cell writes the text into the field, leaving the row posts the record.
// Insert inserts a record before the current one, the down arrow on the last row
// appends one, Escape cancels the edit, and Ctrl+Delete deletes the current record after
// asking "Delete record?". An error from the data set (text that does not read as the
// field's type, for instance) is shown in the error box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/DataSource.h"
#include "ui/controls.h"

class TDBGrid;
class TDBGridColumns;
class TGridModel;
class TGridLink;
class TGridView;
class TGridDelegate;

// The title of a column: its caption (the field's display label unless set), its
// alignment and font.
class TColumnTitle : public TPersistent {
    RTTI_CLASS(TColumnTitle, TPersistent)
public:
    TColumnTitle() = default;

    std::string Caption() const;
    void SetCaption(const std::string& Value);
    TAlignment Alignment() const noexcept { return FAlignment; }
    void SetAlignment(TAlignment Value);

private:
    friend class TColumn;
    class TColumn* FColumn = nullptr;
    std::string FCaption;
    bool FCaptionSet = false;
    TAlignment FAlignment = taLeftJustify;
};

// One column of a grid: the field it shows, its title and its width in pixels (the
// field's display width in characters of the grid's font unless set).
class TColumn : public TPersistent {
    RTTI_CLASS(TColumn, TPersistent)
public:
    explicit TColumn(TDBGridColumns& Collection);

    const std::string& FieldName() const noexcept { return FFieldName; }
    void SetFieldName(const std::string& Value);
    // The grid's data set's field of this name, or null.
    TField* Field() const;

    TColumnTitle* Title() const noexcept { return FTitle.get(); }
    std::int32_t Width() const;
    void SetWidth(std::int32_t Value);
    bool Visible() const noexcept { return FVisible; }
    void SetVisible(bool Value);
    // The alignment of the values in the cells; left for text, right for numbers unless set.
    TAlignment Alignment() const;
    void SetAlignment(TAlignment Value);

    TDBGrid& Grid() const;
    int Index() const;

private:
    friend class TColumnTitle;
    friend class TDBGrid;
    void Changed();

    TDBGridColumns* FCollection;
    std::string FFieldName;
    std::unique_ptr<TColumnTitle> FTitle;
    std::int32_t FWidth = 0;
    bool FWidthSet = false;
    bool FVisible = true;
    TAlignment FAlignment = taLeftJustify;
    bool FAlignmentSet = false;
};

// The columns of a grid, in order. Without columns of its own the grid shows one column
// for each field of its data set.
class TDBGridColumns : public TPersistent {
    RTTI_CLASS(TDBGridColumns, TPersistent)
public:
    explicit TDBGridColumns(TDBGrid& Grid) : FGrid(&Grid) {}

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    // The column at Index (from 0); raises EListError outside 0 to Count() - 1.
    TColumn* Items(int Index) const;
    TColumn* Add();
    void Clear();

    TDBGrid& Grid() const noexcept { return *FGrid; }

private:
    friend class TColumn;
    TDBGrid* FGrid;
    std::vector<std::unique_ptr<TColumn>> FItems;
};

class TDBGrid : public TWinControl {
    RTTI_CLASS(TDBGrid, TWinControl)
public:
    explicit TDBGrid(TComponent* AOwner);
    ~TDBGrid() override;

    TDataSource* DataSource() const noexcept;
    void SetDataSource(TDataSource* Value);
    TDataSet* DataSet() const noexcept;

    TDBGridColumns* Columns() const noexcept { return FColumns.get(); }
    TFont* TitleFont() const noexcept { return FTitleFont.get(); }
    void SetTitleFont(TFont* Value);
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool Value);

    // The columns on screen: the grid's own visible columns, or one per field.
    int VisibleColumnCount() const;
    // The field shown in on-screen column Index (from 0), or null.
    TField* ColumnField(int Index) const;
    // The caption, alignment and pixel width of on-screen column Index.
    std::string ColumnTitle(int Index) const;
    TAlignment ColumnTitleAlignment(int Index) const;
    std::int32_t ColumnWidth(int Index) const;

    // The number of rows shown (records, and one being inserted) and the text of a cell;
    // row and column from 0.
    int RowCount() const;
    std::string CellText(int Row, int Column) const;
    // The row and column of the current cell, from 0; row -1 when there is none.
    int CurrentRow() const;
    int CurrentColumn() const;
    // Makes a cell current, as a click on it does: the data set's cursor follows.
    void SelectCell(int Row, int Column);

    // Opens the editor on the current cell with Text typed into it, as typing does.
    void EditCurrentCell(const std::string& Text);
    bool EditorOpen() const;
    // Writes the open editor's text into its field; raises when the field refuses it,
    // leaving the editor open.
    void CommitPendingEdits() override;

    // The keyboard's record operations, as the keys described above carry them out.
    void InsertRecord();
    void AppendRecord();
    void DeleteRecord();
    void CancelEdit();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void ApplyFont() override;
    void ApplyColor() override;

private:
    friend class TGridModel;
    friend class TGridLink;
    friend class TGridView;
    friend class TColumn;
    friend class TColumnTitle;
    friend class TGridDelegate;
    friend class TDBGridColumns;

    void LayoutChanged();
    void SyncCurrentRow();
    void RowSelected(int Row);
    void WriteCell(int Row, int Column, const std::string& Text);
    int RecordIndexOfRow(int Row) const;
    TGridView& View() const;

    std::unique_ptr<TDBGridColumns> FColumns;
    std::unique_ptr<TFont> FTitleFont;
    std::unique_ptr<TGridLink> FLink;
    TGridModel* FModel = nullptr;
    TGridDelegate* FDelegate = nullptr;
    bool FReadOnly = false;
    bool FSyncing = false;
};

// Registers the grid, its columns and the data-set classes for window descriptions;
// a client data set's "Data" in a description is its stored table.
void RegisterDbControlClasses();
