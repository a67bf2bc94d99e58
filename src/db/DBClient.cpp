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

#include "db/TableFormat.h"

namespace {

// The system's reason for errno, without a closing full stop.
std::string SystemReason(int Error)
{
    std::string Reason = std::strerror(Error);
    if (!Reason.empty() && Reason.back() == '.')
        Reason.pop_back();
    return Reason;
}

std::string FullPath(const std::string& FileName)
{
    if (FileName.empty())
        return FileName;
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(FileName, Error);
    return Error ? FileName : Path.lexically_normal().string();
}

// A file opened for reading only, closed when it goes.
class TReadOnlyFile {
public:
    explicit TReadOnlyFile(const std::string& FileName) : FPath(FullPath(FileName))
    {
        // Opened without blocking, so that a named pipe with no writer cannot hang the
        // program; reads block as usual afterwards.
        FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (FHandle < 0)
            Fail(errno);
        if (const int Flags = ::fcntl(FHandle, F_GETFL); Flags < 0 || ::fcntl(FHandle, F_SETFL, Flags & ~O_NONBLOCK) < 0)
            Fail(errno);
        struct stat Status {};
        if (::fstat(FHandle, &Status) != 0)
            Fail(errno);
        if (S_ISDIR(Status.st_mode))
            Fail(EISDIR);
        FSize = S_ISREG(Status.st_mode) ? static_cast<std::uint64_t>(Status.st_size) : 0;
    }
    ~TReadOnlyFile()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    const std::string& Path() const noexcept { return FPath; }
    // The size of a regular file; 0 for a pipe or device, whose size is not known.
    std::uint64_t Size() const noexcept { return FSize; }

    std::size_t Read(char* Buffer, std::size_t Size)
    {
        for (;;) {
            const ssize_t Got = ::read(FHandle, Buffer, Size);
            if (Got >= 0)
                return static_cast<std::size_t>(Got);
            if (errno != EINTR)
                throw EInOutError("Cannot read file \"" + FPath + "\". " + SystemReason(errno));
        }
    }

private:
    [[noreturn]] void Fail(int Error)
    {
        if (FHandle >= 0)
            ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + FPath + "\". " + SystemReason(Error));
    }

    std::string FPath;
    int FHandle = -1;
    std::uint64_t FSize = 0;
};

}  // namespace

void TClientDataSet::DeclareRtti(TClassBuilder<TClientDataSet>&) {}

void TClientDataSet::CreateDataSet()
{
    Close();
    if (FieldDefs().Count() == 0)
        DatabaseError("Cannot create a dataset without field definitions");
    FValues.clear();
    FCreated = true;
    Open();
}

void TClientDataSet::LoadFromFile(const std::string& FileName)
{
    Close();
    TReadOnlyFile File(FileName);
    const std::string Source = "\"" + File.Path() + "\"";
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
            Stream.read(Buffer, static_cast<std::streamsize>(Size));
            if (Stream.bad())
                throw EInOutError("Cannot read the table from the stream");
            return static_cast<std::size_t>(Stream.gcount());
        },
        "the stream"));
}

void TClientDataSet::Load(tableformat::TStoredTable&& Table)
{
    FieldDefs().Clear();
    for (const TFieldDef& Def : Table.Fields)
        FieldDefs().Add(Def.Name, Def.DataType, Def.Size);
    FValues = std::move(Table.Values);
    FCreated = true;
    Open();
}

void TClientDataSet::SaveToStream(std::ostream& Stream)
{
    CheckBrowseMode();
    std::vector<TFieldDef> Fields;
    for (int i = 0; i < FieldDefs().Count(); ++i)
        Fields.push_back(FieldDefs().Items(i));
    tableformat::Write(Stream, Fields, FValues);
}

void TClientDataSet::SaveToFile(const std::string& FileName)
{
    CheckBrowseMode();
    const std::string Path = FullPath(FileName);
    std::ostringstream Text;
    SaveToStream(Text);
    const std::string Bytes = std::move(Text).str();

    // A new file of a fresh name beside the old one (never a link planted there), with the
    // old file's permissions, flushed to disk and then renamed over it.
    std::string Temporary = Path + ".XXXXXX";
    const int Handle = ::mkostemp(Temporary.data(), O_CLOEXEC);
    if (Handle < 0)
        throw EInOutError("Cannot create file \"" + Path + "\". " + SystemReason(errno));
    struct stat Old {};
    const mode_t Mode = ::stat(Path.c_str(), &Old) == 0 ? (Old.st_mode & 07777) : 0644;
    bool Written = ::fchmod(Handle, Mode) == 0;
    for (std::size_t Done = 0; Written && Done < Bytes.size();) {
        const ssize_t n = ::write(Handle, Bytes.data() + Done, Bytes.size() - Done);
        if (n < 0 && errno == EINTR)
            continue;
        Written = n > 0;
        Done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    Written = Written && ::fsync(Handle) == 0;
    int Error = errno;
    if (::close(Handle) != 0 && Written) {
        Written = false;
        Error = errno;
    }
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
    return static_cast<int>(FValues.size() / static_cast<std::size_t>(FieldDefs().Count()));
}

const TFieldValue* TClientDataSet::InternalGetRecord(int Index) const
{
    return FValues.data() + static_cast<std::size_t>(Index) * static_cast<std::size_t>(FieldDefs().Count());
}

void TClientDataSet::InternalSetRecord(int Index, std::vector<TFieldValue> Values)
{
    std::move(Values.begin(), Values.end(), FValues.begin() + (InternalGetRecord(Index) - FValues.data()));
}

void TClientDataSet::InternalInsertRecord(int Index, std::vector<TFieldValue> Values)
{
    FValues.insert(FValues.begin() + (InternalGetRecord(Index) - FValues.data()),
                   std::make_move_iterator(Values.begin()), std::make_move_iterator(Values.end()));
}

void TClientDataSet::InternalDeleteRecord(int Index)
{
    const auto Start = FValues.begin() + (InternalGetRecord(Index) - FValues.data());
    FValues.erase(Start, Start + FieldDefs().Count());
}

void TClientDataSet::FieldDefsChanged()
{
    FValues.clear();
    FCreated = false;
}
