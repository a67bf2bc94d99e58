// TDataSet: state, cursor, fields and editing over the record store of a descendant.
#include <algorithm>

#include "db/DBClient.h"
#include "db/DataSource.h"
#include "db/SqlQuery.h"
#include "rtl/text.h"

// Runs the state machine, cursor and edit buffer of a data set, while a descendant supplies the
// records through the Internal methods. Open builds one field for each definition, and all reads
// and writes of those fields come back to FieldValue and SetFieldValue. Edits collect in FBuffer
// and reach the store in Post; Cancel just drops them. Methods that move the cursor or start an
// insert call CheckBrowseMode first, so a pending edit is posted or dropped before the position
// changes. FCurrent counts from 0 and is -1 without a record, whereas RecNo counts from 1. Each
// change is announced to the attached data sources through DataEvent.
TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(*this) {}

// SetDataSet(nullptr) erases the source from FDataSources, and that is what shortens the list and
// ends the loop.
TDataSet::~TDataSet()
{
    // The fields are owned components and go with the base; the data sources stay, empty.
    while (!FDataSources.empty())
        FDataSources.back()->SetDataSet(nullptr);
}

void TDataSet::DeclareRtti(TClassBuilder<TDataSet>& c)
{
    c.Published("Active", &TDataSet::Active, &TDataSet::SetActive);
    c.Public("State", &TDataSet::State);
    c.Public("RecordCount", &TDataSet::RecordCount);
    c.Public("RecNo", &TDataSet::RecNo, &TDataSet::SetRecNo);
    c.Public("FieldCount", &TDataSet::FieldCount);
    c.Public("Bof", &TDataSet::Bof);
    c.Public("Eof", &TDataSet::Eof);
}

// Always throws, so callers use it as a guard with no return after it. A named data set puts its
// name in front, as in "tblOrders: Field 'x' not found".
void TDataSet::DatabaseError(const std::string& Message) const
{
    throw EDatabaseError(Name().empty() ? Message : Name() + ": " + Message);
}

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError("Cannot perform this operation on a closed dataset");
}

// ---------------------------------------------------------------------------
// Opening and closing.

void TDataSet::SetActive(bool Value)
{
    if (Value)
        Open();
    else
        Close();
}

// When InternalOpen raises, the state is still dsInactive and no field has been made. Fields and
// cursor are ready before SetState, since the handlers it calls may read them.
void TDataSet::Open()
{
    if (Active())
        return;
    InternalOpen();
    CreateFields();
    const int Count = InternalRecordCount();
    FCurrent = Count > 0 ? 0 : -1;
    FBof = true;
    FEof = Count == 0;
    FModified = false;
    SetState(dsBrowse);
    DataEvent(TDataEvent::DataSetChange);
}

// A pending edit is discarded here, not posted. The field objects are deleted, so a TField pointer
// kept from before is invalid, and reopening creates new ones.
void TDataSet::Close()
{
    if (!Active())
        return;
    FBuffer.clear();
    FModified = false;
    InternalClose();
    DestroyFields();
    FCurrent = -1;
    FBof = FEof = true;
    SetState(dsInactive);
    DataEvent(TDataEvent::DataSetChange);
}

void TDataSet::CreateFields()
{
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& Def = FFieldDefs.Items(i);
        TField* Field = nullptr;
        switch (Def.DataType) {
        case ftString: Field = new TStringField(this); break;
        case ftWideString: Field = new TWideStringField(this); break;
        case ftMemo: Field = new TMemoField(this); break;
        case ftSmallint: Field = new TSmallintField(this); break;
        case ftInteger: Field = new TIntegerField(this); break;
        case ftWord: Field = new TWordField(this); break;
        case ftLargeint: Field = new TLargeintField(this); break;
        case ftBoolean: Field = new TBooleanField(this); break;
        case ftFloat: Field = new TFloatField(this); break;
        case ftCurrency: Field = new TCurrencyField(this); break;
        case ftDate: Field = new TDateField(this); break;
        case ftTime: Field = new TTimeField(this); break;
        case ftDateTime: Field = new TDateTimeField(this); break;
        case ftUnknown: break;
        }
        Field->FFieldName = Def.Name;
        Field->FSize = Def.Size;
        // The same index addresses the definition, FBuffer and the store's field, so fields have
        // to be created in definition order without gaps.
        Field->FIndex = i;
        FFields.push_back(Field);
    }
}

void TDataSet::DestroyFields()
{
    std::vector<TField*> Fields;
    // FFields is emptied before the deletions begin, so a lookup made meanwhile cannot find a
    // field that is being destroyed.
    Fields.swap(FFields);
    for (TField* Field : Fields)
        delete Field;
}

// ---------------------------------------------------------------------------
// Fields.

TField* TDataSet::Fields(int Index) const
{
    if (Index < 0 || Index >= FieldCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FFields[static_cast<std::size_t>(Index)];
}

TField* TDataSet::FindField(std::string_view FieldName) const noexcept
{
    if (FieldName.empty())
        return nullptr;
    for (TField* Field : FFields)
        if (text::SameText(Field->FieldName(), FieldName))
            return Field;
    return nullptr;
}

TField& TDataSet::FieldByName(std::string_view FieldName) const
{
    TField* Field = FindField(FieldName);
    if (Field == nullptr)
        DatabaseError("Field '" + std::string(FieldName) + "' not found");
    return *Field;
}

// While editing or inserting, the values come from the buffer, otherwise from the store. A closed
// or empty data set gives null. A text view points into the buffer or the store, so use it before
// the value or record changes.
TFieldView TDataSet::FieldValue(const TField& Field) const
{
    if (FState == dsEdit || FState == dsInsert)
        return ViewOf(FBuffer[static_cast<std::size_t>(Field.FIndex)]);
    if (FState == dsBrowse && FCurrent >= 0)
        return InternalGetValue(FCurrent, Field.FIndex);
    return {};
}

void TDataSet::SetFieldValue(const TField& Field, TFieldValue Value)
{
    if (FState != dsEdit && FState != dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    // CheckFieldValue raises for an unsuitable value before the assignment, so the buffer keeps
    // the old value and FModified is not set by the failed write.
    FBuffer[static_cast<std::size_t>(Field.FIndex)] = CheckFieldValue(Field.Def(), std::move(Value));
    FModified = true;
    DataEvent(TDataEvent::RecordChange, const_cast<TField*>(&Field));
}

// ---------------------------------------------------------------------------
// The cursor.

int TDataSet::RecordCount() const
{
    CheckActive();
    return InternalRecordCount();
}

// During an insert this is the position the new record will take. An empty data set gives 0,
// because FCurrent is -1.
int TDataSet::RecNo() const
{
    if (FState == dsInsert)
        return FInsertAt + 1;
    return Active() ? FCurrent + 1 : 0;
}

void TDataSet::SetRecNo(int Value)
{
    // Comes before the range check because posting can add a record: with 3 stored and a modified
    // one being appended, record 4 is valid.
    CheckBrowseMode();
    if (Value < 1 || Value > InternalRecordCount())
        DatabaseError("Record " + std::to_string(Value) + " not found: the dataset holds " +
                      std::to_string(InternalRecordCount()) + " records");
    FBof = FEof = false;
    MoveTo(Value - 1);
}

// Sends no event when the index stays the same, even if the caller has just changed FBof or FEof.
void TDataSet::MoveTo(int Index)
{
    if (Index == FCurrent)
        return;
    FCurrent = Index;
    DataEvent(TDataEvent::DataSetScroll);
}

void TDataSet::First()
{
    CheckBrowseMode();
    const int Count = InternalRecordCount();
    FBof = true;
    FEof = Count == 0;
    MoveTo(Count > 0 ? 0 : -1);
}

void TDataSet::Last()
{
    CheckBrowseMode();
    const int Count = InternalRecordCount();
    FBof = Count == 0;
    FEof = true;
    // For an empty data set Count - 1 is -1, which is the value for no current record.
    MoveTo(Count - 1);
}

int TDataSet::MoveBy(int Distance)
{
    CheckBrowseMode();
    const int Count = InternalRecordCount();
    if (Count == 0) {
        FBof = FEof = true;
        return 0;
    }
    // The addition is done in long, so where long is wider than int a large Distance is clamped
    // instead of overflowing.
    const long Target = std::clamp(static_cast<long>(FCurrent) + Distance, 0L, static_cast<long>(Count - 1));
    const int Moved = static_cast<int>(Target - FCurrent);
    // The end flags are set by a move that falls short, not by arriving at the end. With 5 records
    // and FCurrent 3, MoveBy(1) reaches index 4 and Eof stays false; another MoveBy(1) moves 0 and
    // sets it. A loop on Eof and Next therefore still visits the last record. A Distance of 0
    // leaves both flags alone.
    if (Distance != 0) {
        FBof = Distance < 0 && Moved != Distance;
        FEof = Distance > 0 && Moved != Distance;
    }
    MoveTo(static_cast<int>(Target));
    return Moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

// ---------------------------------------------------------------------------
// Editing.

void TDataSet::SetState(TDataSetState Value)
{
    if (FState == Value)
        return;
    FState = Value;
    DataEvent(TDataEvent::StateChange);
}

// An insert in which no field was set is cancelled, so Append followed by a move leaves no blank
// record behind.
void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        if (FModified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::Edit()
{
    CheckActive();
    if (FState == dsEdit || FState == dsInsert)
        return;
    // There is no record to edit, so editing an empty data set begins an insert at position 0.
    if (InternalRecordCount() == 0) {
        Insert();
        return;
    }
    FBuffer.clear();
    FBuffer.reserve(FFields.size());
    // Each view is turned into a value that owns its text, so the buffer does not depend on the
    // store while it is edited.
    for (int i = 0; i < FieldCount(); ++i)
        FBuffer.push_back(ToFieldValue(InternalGetValue(FCurrent, i)));
    FModified = false;
    SetState(dsEdit);
}

// FCurrent keeps its old value during the insert, so Cancel returns to the record that was
// current. The buffer starts with a null for each field.
void TDataSet::StartInsert(int Position)
{
    FInsertAt = Position;
    FBuffer.assign(FFields.size(), TFieldValue());
    FModified = false;
    SetState(dsInsert);
    DataEvent(TDataEvent::DataSetChange);
}

void TDataSet::Insert()
{
    CheckBrowseMode();
    // The new record goes in front of the current one. In an empty data set FCurrent is -1, which
    // max turns into position 0.
    StartInsert(std::max(FCurrent, 0));
}

void TDataSet::Append()
{
    CheckBrowseMode();
    StartInsert(InternalRecordCount());
}

void TDataSet::Post()
{
    CheckActive();
    // The store is called before anything is reset. If it raises, the state, the buffer and
    // FModified stay as they were, and the user can correct the record or cancel. FCurrent moves
    // to the new record only once it is stored.
    if (FState == dsEdit) {
        InternalSetRecord(FCurrent, FBuffer);
    } else if (FState == dsInsert) {
        InternalInsertRecord(FInsertAt, FBuffer);
        FCurrent = FInsertAt;
        FBof = FEof = false;
    } else {
        return;
    }
    FBuffer.clear();
    FModified = false;
    SetState(dsBrowse);
    DataEvent(TDataEvent::DataSetChange);
}

void TDataSet::Cancel()
{
    if (FState != dsEdit && FState != dsInsert)
        return;
    FBuffer.clear();
    FModified = false;
    SetState(dsBrowse);
    DataEvent(TDataEvent::DataSetChange);
}

void TDataSet::Delete()
{
    CheckActive();
    // A record being inserted is not in the store yet, so cancelling is all that deleting it
    // takes.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (InternalRecordCount() == 0)
        DatabaseError("Cannot perform this operation on an empty dataset");
    Cancel();
    InternalDeleteRecord(FCurrent);
    const int Count = InternalRecordCount();
    // The record that followed becomes current. After deleting the last of 3, index 2 becomes 1;
    // after deleting the only one, it becomes -1.
    FCurrent = std::min(FCurrent, Count - 1);
    FBof = FEof = Count == 0;
    DataEvent(TDataEvent::DataSetChange);
}

// ---------------------------------------------------------------------------
// Notifications.

void TDataSet::DataEvent(TDataEvent Event, TField* Field)
{
    // A handler may detach a data source while the event goes round: each is told only
    // while it still shows this data set.
    const std::vector<TDataSource*> Sources = FDataSources;
    for (TDataSource* Source : Sources)
        if (std::find(FDataSources.begin(), FDataSources.end(), Source) != FDataSources.end())
            Source->DataEvent(Event, Field);
}

void RegisterDbClasses()
{
    RegisterClass(TClientDataSet::StaticClass());
    RegisterClass(TSQLQuery::StaticClass());
    RegisterClass(TDataSource::StaticClass());
}
