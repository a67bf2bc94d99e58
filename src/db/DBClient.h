// TClientDataSet: a data set that keeps its records in memory, field by field in a
// TRecordStore (RecordStore.h), and loads and saves them in the stored-table format
// described in docs/clientdataset-format.md.
//
// A client data set gets its records in one of two ways: CreateDataSet makes an empty
// table from the field definitions, LoadFromFile / LoadFromStream reads definitions and
// records from a stored table. Either way it is then open. Close keeps the records, so
// Open shows them again; changing the field definitions discards them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "db/DB.h"
#include "db/RecordStore.h"

namespace tableformat {
struct TStoredTable;
}

class TClientDataSet : public TDataSet {
    RTTI_CLASS(TClientDataSet, TDataSet)
public:
    explicit TClientDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

    // Closes the data set, empties it and opens it with the fields of FieldDefs and no
    // records. Raises EDatabaseError when there are no field definitions.
    void CreateDataSet();

    // Closes the data set, reads the stored table at FileName (opened for reading only),
    // and opens the data set with the file's fields and records, the first record
    // current. A file that cannot be opened raises EFOpenError
    // 'Cannot open file "<full path>". <reason>'; a file that is not a valid stored table
    // raises EDatabaseError naming the file and the line, record and field at fault.
    // After a failure the data set is closed and keeps what it held before.
    void LoadFromFile(const std::string& FileName);
    // As LoadFromFile, from a stream; errors name the stream as "the stream".
    void LoadFromStream(std::istream& Stream);
    // Closes the data set and opens it with the table's fields and records, as read by
    // one of the readers of data files (CSV, JSON, a query); the values must suit their
    // fields, as those readers leave them.
    void LoadFromTable(tableformat::TStoredTable&& Table);
    // Posts a record being edited and writes the table to FileName: to a new file beside
    // it first, which then replaces it, so a failed save leaves the old file as it was.
    // Raises the closed-dataset error when closed, EInOutError when the file cannot be
    // written.
    void SaveToFile(const std::string& FileName);
    void SaveToStream(std::ostream& Stream);

protected:
    void InternalOpen() override;
    int InternalRecordCount() const override;
    TFieldView InternalGetValue(int Record, int Field) const override;
    void InternalSetRecord(int Index, const std::vector<TFieldValue>& Values) override;
    void InternalInsertRecord(int Index, const std::vector<TFieldValue>& Values) override;
    void InternalDeleteRecord(int Index) override;
    void FieldDefsChanged() override;
    // Replaces the field definitions and records with the table's, while closed; for a
    // descendant that makes its table when it opens.
    void ReplaceTable(tableformat::TStoredTable&& Table);

private:
    // Replaces the field definitions and records with the table's and opens.
    void Load(tableformat::TStoredTable&& Table);

    TRecordStore FRecords;
    bool FCreated = false;  // FRecords belongs to the current field definitions
};
