// TDataSource links a data set to the controls that show and edit it; TDataLink is how a
// control (a data grid, say) listens.
//
// The data-link API, for controls:
//
//     class TGridLink : public TDataLink {
//         void DataSetChanged() override;              // rebuild every row
//         void RecordChanged(TField* Field) override;  // repaint the current row
//         void DataSetScrolled() override;             // move the selection to RecNo
//         void StateChanged() override;                // show browse / edit / insert
//     };
//     TGridLink link;
//     link.SetDataSource(DataSource);                  // DataSource->DataSet() is the table
//
// - DataSetChanged: the data set opened or closed, or its records changed as a whole:
//   a record was posted, inserted, appended, cancelled or deleted, or the table was
//   loaded. Re-read RecordCount, RecNo and the fields.
// - RecordChanged(Field): a field of the record being edited was written (Field is that
//   field).
// - DataSetScrolled: the cursor moved to another record (First, Next, MoveBy, RecNo, ...).
//   Read RecNo for the new position.
// - StateChanged: State went from one of dsInactive, dsBrowse, dsEdit, dsInsert to another.
// A link also gets DataSetChanged and StateChanged when its data source gets another data
// set, or is enabled or disabled; a disabled data source relays nothing.
//
// What a control reads and writes: DataSet->Active(), State(), RecordCount(), RecNo() and
// SetRecNo(n) (records counted from 1), FieldCount(), Fields(i), a field's FieldName(),
// DisplayLabel(), DisplayWidth() (characters), AsString() and SetAsString(text). Writing
// needs edit or insert state: call DataSource->Edit() first, which starts editing when
// AutoEdit is on. SetAsString raises EConvertError for text that does not read as the
// field's type ("'abc' is not a valid integer value for field 'id'") and EDatabaseError for
// a value the field cannot hold (too long, out of range); the field keeps its value. Then
// Insert(), Append(), Post(), Cancel() and Delete() on the data set. Handlers may read the
// data set; they should not move or change it.
//
// Building the demo's orders table in code, open and empty, before a file is loaded:
//
//     tblOrders->FieldDefs().Add("id", ftInteger);
//     tblOrders->FieldDefs().Add("product_name", ftString, 20);
//     tblOrders->FieldDefs().Add("order_date", ftDate);
//     tblOrders->FieldDefs().Add("amount", ftFloat);
//     tblOrders->CreateDataSet();
#pragma once

#include <vector>

#include "db/DB.h"

class TDataLink : public TPersistent {
    RTTI_CLASS(TDataLink, TPersistent)
public:
    TDataLink() = default;
    // Leaves its data source.
    ~TDataLink() override;

    TDataSource* DataSource() const noexcept { return FDataSource; }
    // Leaves the previous data source and joins this one (null for none); the link then
    // gets DataSetChanged and StateChanged.
    void SetDataSource(TDataSource* Value);
    // The data source's data set, or null.
    TDataSet* DataSet() const noexcept;
    // True when the data source is enabled and its data set is open.
    bool Active() const noexcept;

protected:
    friend class TDataSource;
    virtual void DataSetChanged() {}
    virtual void RecordChanged(TField* Field) { (void)Field; }
    virtual void DataSetScrolled() {}
    virtual void StateChanged() {}

private:
    TDataSource* FDataSource = nullptr;
};

class TDataSource : public TComponent {
    RTTI_CLASS(TDataSource, TComponent)
public:
    explicit TDataSource(TComponent* AOwner) : TComponent(AOwner) {}
    // Leaves its data set and lets its links go.
    ~TDataSource() override;

    TDataSet* DataSet() const noexcept { return FDataSet; }
    void SetDataSet(TDataSet* Value);
    // A disabled data source relays nothing, and its links are not Active. On by default.
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool Value);
    // Edit starts editing of the data set only when AutoEdit is on. On by default.
    bool AutoEdit() const noexcept { return FAutoEdit; }
    void SetAutoEdit(bool Value) { FAutoEdit = Value; }

    // The data set's state; dsInactive without a data set or when disabled.
    TDataSetState State() const noexcept;
    // Puts the data set in edit state when AutoEdit is on and it is browsing.
    void Edit();

private:
    friend class TDataSet;
    friend class TDataLink;
    // Relays one event of the data set to every link, when enabled.
    void DataEvent(TDataSet::TDataEvent Event, TField* Field);
    // Tells every link that the data set it shows has changed as a whole.
    void LinksChanged();

    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    bool FAutoEdit = true;
    std::vector<TDataLink*> FLinks;
};
