// Data sets: tables of records with named, typed fields, a current record and a cursor.
//
// TDataSet is the abstract table: its state (inactive, browse, edit, insert), its cursor
// (First, Last, Next, Prior, MoveBy, Bof, Eof, RecNo, RecordCount), its fields (Fields,
// FindField, FieldByName) and the editing of records (Edit, Insert, Append, Post, Cancel,
// Delete). A descendant keeps the records themselves (TClientDataSet keeps them in
// memory). A TField reads and writes one value of the current record; the typed fields
// (TIntegerField, TFloatField, TStringField, TDateField, ...) are created by the data set
// when it opens, one for each field definition, and destroyed when it closes, so a
// closed data set has no fields at all.
//
// Editing. Edit copies the current record into an edit buffer; Insert and Append start a
// blank one (Insert before the current record, Append after the last). Field writers
// change the buffer only. Post stores the buffer; Cancel drops it. Moving the cursor of a
// data set that is being edited first posts the record when a field was changed, and
// drops it when none was (an untouched inserted record never reaches the table). A walk
// from First until Eof therefore visits exactly RecordCount records. Close drops an
// unposted buffer.
//
// Values. Each field has a type of its own (DataType) and converts between it and text
// (AsString), numbers (AsFloat, AsInteger, AsCurrency), Booleans (AsBoolean), dates
// (AsDateTime) and variants (AsVariant). A field without a value (IsNull) reads as empty
// text, 0, false and the null variant. Text turns into and out of numbers and dates
// through the process-wide FormatSettings. A writer that gets a value the field cannot
// hold raises: EConvertError for text that does not read as the field's type,
// EDatabaseError for a value out of range or too long; the field is left as it was.
//
// Errors of a data set are EDatabaseError, with the data set's name in front when it has
// one ("tblOrders: Cannot perform this operation on a closed dataset").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtl/component.h"
#include "rtl/variant.h"

class EDatabaseError : public Exception {
    using Exception::Exception;
};

enum TFieldType : std::uint8_t {
    ftUnknown,
    ftString,      // text of at most Size characters
    ftSmallint,    // 16-bit signed integer
    ftInteger,     // 32-bit signed integer
    ftWord,        // 16-bit unsigned integer
    ftBoolean,
    ftFloat,       // IEEE double
    ftCurrency,    // fixed point with four decimals
    ftDate,        // a day, no time of day
    ftTime,        // a time of day, to the millisecond
    ftDateTime,    // a day and a time of day, to the millisecond
    ftMemo,        // text of any length
    ftWideString,  // text of at most Size characters
    ftLargeint,    // 64-bit signed integer
};
RTTI_ENUM(TFieldType, "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
          "ftCurrency", "ftDate", "ftTime", "ftDateTime", "ftMemo", "ftWideString", "ftLargeint")

// The type's name without its prefix ("Integer", "WideString"), as messages and the
// stored-table format spell it.
std::string_view FieldTypeName(TFieldType type) noexcept;
// True for ftString and ftWideString, whose definitions carry a size.
bool FieldTypeHasSize(TFieldType type) noexcept;

enum TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };
RTTI_ENUM(TDataSetState, "dsInactive", "dsBrowse", "dsEdit", "dsInsert")

// One stored value: null; an integer (also a Boolean as 0 or 1, and a currency amount
// scaled by 10,000); a double (floats, and dates and times as TDateTime day numbers); or
// text (UTF-8).
using TFieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// A stored value as read in place, its text a view into the record store (or the edit
// buffer) that is valid until the data set next changes.
using TFieldView = std::variant<std::monostate, std::int64_t, double, std::string_view>;

// The stored value that a view shows, with its own copy of the text.
TFieldValue ToFieldValue(const TFieldView& View);
// The view of a stored value, valid while the value is.
TFieldView ViewOf(const TFieldValue& Value) noexcept;

// The longest text a sized field may be declared to hold, in characters.
inline constexpr int MaxFieldSize = 65535;

class TDataSet;

// The definition of one field: name, type and, for text, the size in characters.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
};

// Checks that a stored value suits a field of this definition (its kind, range, size and
// calendar) and brings dates and times to whole days and milliseconds; returns the value
// as it is to be stored. Raises EDatabaseError naming the field otherwise.
TFieldValue CheckFieldValue(const TFieldDef& Def, TFieldValue Value);
// The same check on a value read in place (text is checked, never copied).
TFieldView CheckFieldView(const TFieldDef& Def, TFieldView Value);

// The field definitions of a data set, in order. A data set builds its fields from them
// when it opens.
class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet& DataSet) : FDataSet(DataSet) {}

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    // The definition at index (from 0); raises EListError outside 0 to Count() - 1.
    const TFieldDef& Items(int Index) const;
    // The index of the definition of that name (ASCII letter case ignored), or -1.
    int IndexOf(std::string_view Name) const noexcept;

    // Adds a definition. Size is required for ftString and ftWideString (1 to
    // MaxFieldSize) and ignored for the other types. Raises EDatabaseError for an empty
    // or duplicate name, ftUnknown, a size out of range, or when the data set is open.
    void Add(const std::string& Name, TFieldType DataType, int Size = 0);
    // Removes every definition; raises EDatabaseError when the data set is open.
    void Clear();

private:
    friend class TDataSet;
    void CheckInactive() const;

    TDataSet& FDataSet;
    std::vector<TFieldDef> FItems;
};

// ---------------------------------------------------------------------------
// Fields.

class TField : public TComponent {
    RTTI_CLASS(TField, TComponent)
public:
    // A field is created by its data set, which owns it.
    TField(TComponent* AOwner, TFieldType DataType);

    TDataSet* DataSet() const noexcept { return FDataSet; }
    const std::string& FieldName() const noexcept { return FFieldName; }
    TFieldType DataType() const noexcept { return FDataType; }
    // For text fields the most characters a value may hold; 0 for the other types.
    int Size() const noexcept { return FSize; }
    // The field's position among its data set's fields, from 0.
    int Index() const noexcept { return FIndex; }

    // The number of characters a grid column should show; a default follows from the
    // type and size until it is set.
    int DisplayWidth() const noexcept;
    void SetDisplayWidth(int Value) { FDisplayWidth = Value; }
    // The column title a grid shows; the field name until it is set.
    std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }

    bool IsNull() const;
    // Sets the field to no value.
    void Clear();

    std::string AsString() const;
    double AsFloat() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    bool AsBoolean() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    // The value as a variant of the field's own type: Integer for the small integer
    // types, Int64, Boolean, Double, Currency, Date for the date and time types, text;
    // the null variant when the field has no value.
    Variant AsVariant() const;
    // The text of a text field's value in place, valid until the data set next changes;
    // nothing for a null value and for the fields of other types.
    std::optional<std::string_view> TextView() const;

    // Writers: the data set must be in edit or insert state. Empty text sets a field of
    // any type but text to no value.
    void SetAsString(std::string_view Value);
    void SetAsFloat(double Value);
    void SetAsInteger(std::int32_t Value) { SetAsLargeInt(Value); }
    void SetAsLargeInt(std::int64_t Value);
    void SetAsBoolean(bool Value);
    void SetAsCurrency(Currency Value);
    void SetAsDateTime(TDateTime Value);
    // Null and empty variants clear the field; others go through the writer of their kind.
    void SetAsVariant(const Variant& Value);

    // The stored form of the field's value (a copy), and its writer (checked by
    // CheckFieldValue).
    TFieldValue Value() const;
    void SetValue(TFieldValue Value);

private:
    friend class TDataSet;
    enum class TKind { Integer, Boolean, Float, Currency, DateTime, Text };
    TKind Kind() const noexcept;
    [[noreturn]] void AccessError(std::string_view As) const;
    [[noreturn]] void ConvertError(std::string_view Text, std::string_view What) const;
    TFieldDef Def() const { return {FFieldName, FDataType, FSize}; }
    // The value in place: no copy of its text.
    TFieldView View() const;

    TDataSet* FDataSet = nullptr;
    std::string FFieldName;
    TFieldType FDataType;
    int FSize = 0;
    int FIndex = 0;
    int FDisplayWidth = 0;
    std::string FDisplayLabel;
};

// The typed fields. The type decides the conversions; these classes name it.
class TStringField : public TField {
    RTTI_CLASS(TStringField, TField)
public:
    explicit TStringField(TComponent* AOwner) : TField(AOwner, ftString) {}
protected:
    TStringField(TComponent* AOwner, TFieldType DataType) : TField(AOwner, DataType) {}
};
class TWideStringField : public TStringField {
    RTTI_CLASS(TWideStringField, TStringField)
public:
    explicit TWideStringField(TComponent* AOwner) : TStringField(AOwner, ftWideString) {}
};
class TMemoField : public TField {
    RTTI_CLASS(TMemoField, TField)
public:
    explicit TMemoField(TComponent* AOwner) : TField(AOwner, ftMemo) {}
};
class TIntegerField : public TField {
    RTTI_CLASS(TIntegerField, TField)
public:
    explicit TIntegerField(TComponent* AOwner) : TField(AOwner, ftInteger) {}
protected:
    TIntegerField(TComponent* AOwner, TFieldType DataType) : TField(AOwner, DataType) {}
};
class TSmallintField : public TIntegerField {
    RTTI_CLASS(TSmallintField, TIntegerField)
public:
    explicit TSmallintField(TComponent* AOwner) : TIntegerField(AOwner, ftSmallint) {}
};
class TWordField : public TIntegerField {
    RTTI_CLASS(TWordField, TIntegerField)
public:
    explicit TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord) {}
};
class TLargeintField : public TField {
    RTTI_CLASS(TLargeintField, TField)
public:
    explicit TLargeintField(TComponent* AOwner) : TField(AOwner, ftLargeint) {}
};
class TBooleanField : public TField {
    RTTI_CLASS(TBooleanField, TField)
public:
    explicit TBooleanField(TComponent* AOwner) : TField(AOwner, ftBoolean) {}
};
class TFloatField : public TField {
    RTTI_CLASS(TFloatField, TField)
public:
    explicit TFloatField(TComponent* AOwner) : TField(AOwner, ftFloat) {}
protected:
    TFloatField(TComponent* AOwner, TFieldType DataType) : TField(AOwner, DataType) {}
};
// A currency field is not a float field: its type is ftCurrency, and its values are
// exact to four decimals.
class TCurrencyField : public TFloatField {
    RTTI_CLASS(TCurrencyField, TFloatField)
public:
    explicit TCurrencyField(TComponent* AOwner) : TFloatField(AOwner, ftCurrency) {}
};
class TDateTimeField : public TField {
    RTTI_CLASS(TDateTimeField, TField)
public:
    explicit TDateTimeField(TComponent* AOwner) : TField(AOwner, ftDateTime) {}
protected:
    TDateTimeField(TComponent* AOwner, TFieldType DataType) : TField(AOwner, DataType) {}
};
class TDateField : public TDateTimeField {
    RTTI_CLASS(TDateField, TDateTimeField)
public:
    explicit TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}
};
class TTimeField : public TDateTimeField {
    RTTI_CLASS(TTimeField, TDateTimeField)
public:
    explicit TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}
};

// ---------------------------------------------------------------------------
// Data sets.

class TDataSource;

class TDataSet : public TComponent {
    RTTI_CLASS(TDataSet, TComponent)
public:
    explicit TDataSet(TComponent* AOwner);
    // Leaves every data source that shows this data set.
    ~TDataSet() override;

    bool Active() const noexcept { return FState != dsInactive; }
    void SetActive(bool Value);
    // Builds the fields from the field definitions, puts the cursor on the first record
    // and tells the linked controls. Does nothing when the data set is open.
    void Open();
    // Drops an unposted edit, destroys the fields and tells the linked controls. Does
    // nothing when the data set is closed.
    void Close();
    TDataSetState State() const noexcept { return FState; }

    TFieldDefs& FieldDefs() noexcept { return FFieldDefs; }
    const TFieldDefs& FieldDefs() const noexcept { return FFieldDefs; }

    // The cursor. Each of these raises the closed-dataset error on a closed data set,
    // and first posts or drops a record being edited (see the top of this file).
    // First and Last set Bof and Eof respectively; Next on the last record sets Eof and
    // Prior on the first sets Bof, without moving. MoveBy returns how far it moved.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int Distance);
    // Both true for a closed or empty data set.
    bool Bof() const noexcept { return !Active() || FBof; }
    bool Eof() const noexcept { return !Active() || FEof; }
    // The current record's number from 1; 0 when there is none. While a record is being
    // inserted, the number it will have once posted.
    int RecNo() const;
    // Makes record Value (from 1) current; raises EDatabaseError outside 1 to RecordCount.
    void SetRecNo(int Value);
    // The number of stored records (a record being inserted is not counted until posted).
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    // The fields, in the order of the field definitions; none while closed.
    int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
    // The field at index (from 0); raises EListError outside 0 to FieldCount() - 1.
    TField* Fields(int Index) const;
    // The field of that name, ASCII letter case ignored; null for an unknown or empty name.
    TField* FindField(std::string_view FieldName) const noexcept;
    // As FindField; raises EDatabaseError "tblOrders: Field 'x' not found" instead of null.
    TField& FieldByName(std::string_view FieldName) const;

    // Editing (see the top of this file). Edit of an empty data set inserts. Post and
    // Cancel do nothing in browse state. Delete removes the current record (or cancels
    // an insert) and raises EDatabaseError on an empty data set.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // True when a field of the record being edited was written.
    bool Modified() const noexcept { return FModified; }
    // Posts a changed record, drops an unchanged one; raises on a closed data set.
    void CheckBrowseMode();

    // Raises the closed-dataset error when the data set is not open.
    void CheckActive() const;
    // Raises EDatabaseError with the data set's name in front of message.
    [[noreturn]] void DatabaseError(const std::string& Message) const;

protected:
    // The record store of a descendant. Records are numbered from 0; each holds one value
    // per field definition, in order.
    // Called by Open before the fields are built: raises when there is nothing to open.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    virtual int InternalRecordCount() const = 0;
    // The value of field Field (its index) of record Record; a text view stays valid
    // until the store next changes.
    virtual TFieldView InternalGetValue(int Record, int Field) const = 0;
    virtual void InternalSetRecord(int Index, const std::vector<TFieldValue>& Values) = 0;
    virtual void InternalInsertRecord(int Index, const std::vector<TFieldValue>& Values) = 0;
    virtual void InternalDeleteRecord(int Index) = 0;
    // The field definitions changed while closed: records kept for the old ones are void.
    virtual void FieldDefsChanged() {}

private:
    friend class TField;
    friend class TFieldDefs;
    friend class TDataSource;

    enum class TDataEvent { DataSetChange, RecordChange, DataSetScroll, StateChange };
    void DataEvent(TDataEvent Event, TField* Field = nullptr);
    void SetState(TDataSetState Value);
    void CreateFields();
    void DestroyFields();
    // Moves the cursor to record Index (from 0), telling the controls when it moved.
    void MoveTo(int Index);
    TFieldView FieldValue(const TField& Field) const;
    void SetFieldValue(const TField& Field, TFieldValue Value);
    void StartInsert(int Position);

    TFieldDefs FFieldDefs;
    std::vector<TField*> FFields;  // owned as components
    std::vector<TDataSource*> FDataSources;
    TDataSetState FState = dsInactive;
    int FCurrent = -1;  // the current record, from 0; -1 when empty
    bool FBof = true;
    bool FEof = true;
    int FInsertAt = 0;  // where a record being inserted goes
    bool FModified = false;
    std::vector<TFieldValue> FBuffer;  // the record being edited or inserted
};

// Makes the data-set classes that window descriptions create by name known
// (TClientDataSet, TSQLQuery, TDataSource).
void RegisterDbClasses();
