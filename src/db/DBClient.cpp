// TClientDataSet: records in memory, loaded from and saved to stored tables.
#include "db/DBClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>

#include "db/ReadOnlyFile.h"
#include "db/TableFormat.h"

using readonlyfile::FullPath;
using readonlyfile::SystemReason;
using readonlyfile::TReadOnlyFile;

// Keeps a table in memory and moves whole tables between the record store and a stored file,
// stream or ready-made table. Each way in closes the data set, puts definitions and records in
// place and sets FCreated before Open, because InternalOpen refuses a table without that flag. The
// base class drives the Internal methods with 0-based record indexes and they pass straight to
// FRecords. A change to the field definitions empties the store through FieldDefsChanged, so
// records are installed after the definitions. Saving settles a pending edit first, then writes
// definitions and records together.
void TClientDataSet::DeclareRtti(TClassBuilder<TClientDataSet>&) {}

void TClientDataSet::CreateDataSet()
{
    Close();
    if (FieldDefs().Count() == 0)
        DatabaseError("Cannot create a dataset without field definitions");
    // The store is laid out from this copy of the definitions. FieldDefs itself is left unchanged,
    // so FieldDefsChanged does not run and FCreated stays set for Open.
    std::vector<TFieldDef> Fields;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        Fields.push_back(FieldDefs().Items(i));
    FRecords = TRecordStore(Fields);
    FCreated = true;
    Open();
}

void TClientDataSet::LoadFromFile(const std::string& FileName)
{
    Close();
    TReadOnlyFile File(FileName);
    const std::string Source = "\"" + File.Path() + "\"";
    // The size is compared before a byte is read, so an oversized file is refused without being
    // loaded. The current table is replaced in Load, after Read has returned a complete one.
    if (const tableformat::TLimits Limits; File.Size() > Limits.MaxInputBytes)
        throw EDatabaseError("Cannot load the table from " + Source + ": the file is larger than " +
                             std::to_string(Limits.MaxInputBytes) + " bytes, the most a stored table may hold");
    Load(tableformat::Read([&](char* Buffer, std::size_t Size) { return File.Read(Buffer, Size); }, Source, {},
                           File.Size()));
}

void TClientDataSet::LoadFromStream(std::istream& Stream)
{
    Close();
    Load(tableformat::Read(
        [&](char* Buffer, std::size_t Size) -> std::size_t {
            // A short last block sets the stream's eof and fail bits, so neither counts as an
            // error here. With 10 bytes left and Size 4096, gcount gives 10, and the next call
            // gives 0, which marks the end.
            Stream.read(Buffer, static_cast<std::streamsize>(Size));
            if (Stream.bad())
                throw EInOutError("Cannot read the table from the stream");
            return static_cast<std::size_t>(Stream.gcount());
        },
        "the stream"));
}

void TClientDataSet::LoadFromTable(tableformat::TStoredTable&& Table)
{
    Close();
    Load(std::move(Table));
}

void TClientDataSet::Load(tableformat::TStoredTable&& Table)
{
    ReplaceTable(std::move(Table));
    Open();
}

void TClientDataSet::ReplaceTable(tableformat::TStoredTable&& Table)
{
    // A table without records may come without a store made for its fields.
    if (!Table.Records.MadeFor(Table.Fields) && Table.Records.RecordCount() == 0)
        Table.Records = TRecordStore(Table.Fields);
    // Both checks come before FieldDefs is cleared, so a table that does not match its own fields
    // leaves the present one untouched.
    if (!Table.Records.MadeFor(Table.Fields) || Table.Records.PartialRecord())
        DatabaseError("The table's records do not match its " + std::to_string(Table.Fields.size()) + " fields");
    FieldDefs().Clear();
    for (const TFieldDef& Def : Table.Fields)
        FieldDefs().Add(Def.Name, Def.DataType, Def.Size);
    // This must follow the definitions: Clear and each Add call FieldDefsChanged, which would
    // throw away records moved in earlier and reset FCreated.
    FRecords = std::move(Table.Records);
    FCreated = true;
}

void TClientDataSet::SaveToStream(std::ostream& Stream)
{
    // Posts a modified record, drops an unmodified edit or insert, and raises when the data set is
    // closed, so the store written below is settled.
    CheckBrowseMode();
    std::vector<TFieldDef> Fields;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        Fields.push_back(FieldDefs().Items(i));
    tableformat::Write(Stream, Fields, FRecords);
}

void TClientDataSet::SaveToFile(const std::string& FileName)
{
    CheckBrowseMode();
    const std::string Path = FullPath(FileName);
    std::ostringstream Text;
    // The whole text is built in memory before a file is created, so an error while formatting
    // leaves nothing on disk.
    SaveToStream(Text);
    const std::string Bytes = std::move(Text).str();

    // A new file of a fresh name beside the old one (never a link planted there), with the
    // old file's permissions, flushed to disk and then renamed over it.
    std::string Temporary = Path + ".XXXXXX";
    // mkostemp writes the chosen name over the X characters in Temporary, so the later rename and
    // unlink use the real name. Being in the same directory keeps the rename within one file
    // system.
    const int Handle = ::mkostemp(Temporary.data(), O_CLOEXEC);
    if (Handle < 0)
        throw EInOutError("Cannot create file \"" + Path + "\". " + SystemReason(errno));
    struct stat Old {};
    // mkostemp creates the file with mode 0600, so the mode has to be set explicitly. Where no old
    // file can be examined it becomes 0644, and fchmod does not apply the umask.
    const mode_t Mode = ::stat(Path.c_str(), &Old) == 0 ? (Old.st_mode & 07777) : 0644;
    bool Written = ::fchmod(Handle, Mode) == 0;
    // write may take part of the data: of 10000 bytes it may accept 4096, and the next turn then
    // offers the remaining 5904. An interrupted call is repeated, and a result of 0 ends the loop
    // as a failure.
    for (std::size_t Done = 0; Written && Done < Bytes.size();) {
        const ssize_t n = ::write(Handle, Bytes.data() + Done, Bytes.size() - Done);
        if (n < 0 && errno == EINTR)
            continue;
        Written = n > 0;
        Done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    Written = Written && ::fsync(Handle) == 0;
    // Saved at once because close can overwrite errno. A close error replaces it only when
    // everything before succeeded, so the first failure is the one reported.
    int Error = errno;
    if (::close(Handle) != 0 && Written) {
        Written = false;
        Error = errno;
    }
    // The rename is tried only after a complete write. Its errno is taken before unlink, which
    // could change it.
    if (!Written || std::rename(Temporary.c_str(), Path.c_str()) != 0) {
        if (Written)
            Error = errno;
        ::unlink(Temporary.c_str());
        throw EInOutError("Cannot write file \"" + Path + "\". " + SystemReason(Error ? Error : EIO));
    }
}

// ---------------------------------------------------------------------------
// The record store.

void TClientDataSet::InternalOpen()
{
    if (!FCreated)
        DatabaseError("The dataset has no data: call CreateDataSet or load a file before opening it");
}

int TClientDataSet::InternalRecordCount() const
{
    return static_cast<int>(FRecords.RecordCount());
}

TFieldView TClientDataSet::InternalGetValue(int Record, int Field) const
{
    return FRecords.Get(static_cast<std::size_t>(Record), Field);
}

void TClientDataSet::InternalSetRecord(int Index, const std::vector<TFieldValue>& Values)
{
    FRecords.Set(static_cast<std::size_t>(Index), Values.data());
}

void TClientDataSet::InternalInsertRecord(int Index, const std::vector<TFieldValue>& Values)
{
    FRecords.Insert(static_cast<std::size_t>(Index), Values.data());
}

void TClientDataSet::InternalDeleteRecord(int Index)
{
    FRecords.Delete(static_cast<std::size_t>(Index));
}

// Called by TFieldDefs after each change. The store's layout follows the old field list, so it
// cannot be kept.
void TClientDataSet::FieldDefsChanged()
{
    FRecords = TRecordStore();
    FCreated = false;
}
