// The stored-table format: exact round trips of every type, files written by hand, and the
// errors for files that cannot be opened or are not valid stored tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <streambuf>

#include "db/TableFormat.h"
#include "db/orders.h"
#include "support/messages.h"

namespace fs = std::filesystem;

using testing_support::MessageOf;

namespace {

class ClientDataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path() / ("sheetcast-db-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
    }
    void TearDown() override
    {
        fs::remove_all(FDir);
        FormatSettings = TFormatSettings();
    }

    std::string Write(const std::string& Name, const std::string& Content)
    {
        const fs::path Path = FDir / Name;
        std::ofstream(Path, std::ios::binary) << Content;
        return Path.string();
    }

    fs::path FDir;
    TComponent FOwner{nullptr};
};

// A field of every type and the values that try its edges.
TClientDataSet* MakeEveryType(TComponent& Owner)
{
    auto* Table = new TClientDataSet(&Owner);
    TFieldDefs& Defs = Table->FieldDefs();
    Defs.Add("s", ftString, 8);
    Defs.Add("wide name\twith tab", ftWideString, 2);
    Defs.Add("m", ftMemo);
    Defs.Add("i16", ftSmallint);
    Defs.Add("i32", ftInteger);
    Defs.Add("u16", ftWord);
    Defs.Add("i64", ftLargeint);
    Defs.Add("b", ftBoolean);
    Defs.Add("f", ftFloat);
    Defs.Add("c", ftCurrency);
    Defs.Add("d", ftDate);
    Defs.Add("t", ftTime);
    Defs.Add("dt", ftDateTime);
    Table->CreateDataSet();

    const auto Row = [&](std::vector<TFieldValue> Values) {
        Table->Append();
        for (int i = 0; i < Table->FieldCount(); ++i)
            Table->Fields(i)->SetValue(Values[static_cast<std::size_t>(i)]);
        Table->Post();
    };
    const double DateTime = ComposeDateTime(EncodeDate(1, 1, 1), EncodeTime(23, 59, 59, 999)).Value;
    Row({std::string("Grüße"), std::string("日本"), std::string("tab\there\nnew line\r\\N \\ end"),
         std::int64_t(-32768), std::int64_t(std::numeric_limits<std::int32_t>::min()), std::int64_t(65535),
         std::int64_t(std::numeric_limits<std::int64_t>::min()), std::int64_t(1),
         std::numeric_limits<double>::denorm_min(), std::int64_t(std::numeric_limits<std::int64_t>::min()),
         EncodeDate(1, 1, 1).Value, EncodeTime(23, 59, 59, 999).Value, DateTime});
    Row({std::string(""), std::string("\\N"), std::string(""), std::int64_t(32767),
         std::int64_t(std::numeric_limits<std::int32_t>::max()), std::int64_t(0),
         std::int64_t(std::numeric_limits<std::int64_t>::max()), std::int64_t(0), -std::numeric_limits<double>::max(),
         std::int64_t(std::numeric_limits<std::int64_t>::max()), EncodeDate(9999, 12, 31).Value, 0.0,
         ComposeDateTime(EncodeDate(1850, 6, 30), EncodeTime(6, 0, 0, 1)).Value});
    Row({std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
         std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
         std::monostate{}});
    Row({std::string("x"), std::string("y"), std::string("z"), std::int64_t(0), std::int64_t(0), std::int64_t(0),
         std::int64_t(0), std::int64_t(0), -0.0, std::int64_t(-1), EncodeDate(1899, 12, 29).Value,
         EncodeTime(0, 0, 0, 1).Value, ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(12, 0, 0, 0)).Value});
    Row({std::string("0.1"), std::string(""), std::string(""), std::int64_t(1), std::int64_t(1), std::int64_t(1),
         std::int64_t(1), std::int64_t(1), 0.1, std::int64_t(123456789), EncodeDate(2024, 2, 29).Value,
         EncodeTime(12, 0, 0, 0).Value, ComposeDateTime(EncodeDate(2024, 2, 29), EncodeTime(12, 0, 0, 0)).Value});
    Table->First();
    return Table;
}

// Every value of every record, compared bit for bit (a -0.0 is not a 0.0).
void ExpectSameRecords(TDataSet& Expected, TDataSet& Actual)
{
    ASSERT_EQ(Actual.FieldCount(), Expected.FieldCount());
    for (int i = 0; i < Expected.FieldCount(); ++i) {
        EXPECT_EQ(Actual.Fields(i)->FieldName(), Expected.Fields(i)->FieldName());
        EXPECT_EQ(Actual.Fields(i)->DataType(), Expected.Fields(i)->DataType());
        EXPECT_EQ(Actual.Fields(i)->Size(), Expected.Fields(i)->Size());
    }
    ASSERT_EQ(Actual.RecordCount(), Expected.RecordCount());
    Expected.First();
    for (Actual.First(); !Actual.Eof(); Actual.Next(), Expected.Next())
        for (int i = 0; i < Expected.FieldCount(); ++i) {
            const TFieldValue& A = Actual.Fields(i)->Value();
            const TFieldValue& E = Expected.Fields(i)->Value();
            EXPECT_EQ(A.index(), E.index()) << "record " << Actual.RecNo() << " field " << i;
            if (const double* D = std::get_if<double>(&E))
                EXPECT_EQ(std::memcmp(D, &std::get<double>(A), sizeof(double)), 0)
                    << "record " << Actual.RecNo() << " field " << i;
            else
                EXPECT_EQ(A, E) << "record " << Actual.RecNo() << " field " << i;
        }
}

}  // namespace

TEST_F(ClientDataSetTest, EveryTypeRoundTripsExactlyWhateverTheLocale)
{
    // Regional settings with a decimal comma must not reach the file.
    FormatSettings.DecimalSeparator = ",";
    FormatSettings.ShortDateFormat = "dd/mm/yyyy";
    const char* OldLocale = std::setlocale(LC_ALL, nullptr);
    const std::string Saved = OldLocale ? OldLocale : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");

    TClientDataSet* Original = MakeEveryType(FOwner);
    const std::string Path = (FDir / "every.dat").string();
    Original->SaveToFile(Path);
    auto* Loaded = new TClientDataSet(&FOwner);
    Loaded->LoadFromFile(Path);
    std::setlocale(LC_ALL, Saved.c_str());

    EXPECT_EQ(Loaded->State(), dsBrowse);
    EXPECT_EQ(Loaded->RecNo(), 1);
    ExpectSameRecords(*Original, *Loaded);
    EXPECT_FALSE(fs::exists(Path + ".saving"));

    // The bytes themselves: one line per record, numbers as the C++ library writes them.
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Content;
    Content << In.rdbuf();
    EXPECT_NE(Content.str().find("\n0.1\t\t\t1\t1\t1\t1\tTrue\t0.1\t12345.6789\t2024-02-29\t12:00:00\t"
                                 "2024-02-29T12:00:00\n"),
              std::string::npos)
        << Content.str();
    EXPECT_NE(Content.str().find("tab\\there\\nnew line\\r\\\\N \\\\ end"), std::string::npos);

    // Saving again gives the same bytes.
    std::ostringstream Again;
    Loaded->SaveToStream(Again);
    EXPECT_EQ(Again.str(), Content.str());
}

TEST_F(ClientDataSetTest, AHandWrittenTableLoads)
{
    // As a person writes one: a byte order mark, Windows line ends, no line end at the close.
    const std::string Path = Write("orders.dat",
                                   "\xEF\xBB\xBFSheetcastTable\t1\r\n"
                                   "field\tid\tInteger\r\n"
                                   "field\tproduct_name\tString\t20\r\n"
                                   "field\torder_date\tDate\r\n"
                                   "field\tamount\tFloat\r\n"
                                   "records\r\n"
                                   "1\tTea\t2024-01-15\t12.5\r\n"
                                   "2\t\\N\t1899-12-31\t-3e-2\r\n"
                                   "\\.");
    TClientDataSet* Orders = db_testing::MakeOrders(FOwner);
    Orders->LoadFromFile(Path);
    ASSERT_EQ(Orders->RecordCount(), 2);
    EXPECT_EQ(Orders->FieldByName("product_name").Size(), 20);
    EXPECT_EQ(Orders->FieldByName("product_name").AsString(), "Tea");
    Orders->Next();
    EXPECT_TRUE(Orders->FieldByName("product_name").IsNull());
    EXPECT_EQ(Orders->FieldByName("order_date").AsDateTime(), EncodeDate(1899, 12, 31));
    EXPECT_EQ(Orders->FieldByName("amount").AsFloat(), -0.03);

    // A table of no records is open and empty.
    Orders->LoadFromFile(Write("none.dat", "SheetcastTable\t1\nfield\tid\tInteger\nrecords\n\\.\n"));
    EXPECT_TRUE(Orders->Active());
    EXPECT_EQ(Orders->RecordCount(), 0);
    EXPECT_EQ(Orders->FieldCount(), 1) << "the fields are the file's";
}

TEST_F(ClientDataSetTest, TheValuesOfTheCommonTypesAreCheckedAtTheirEdges)
{
    // One field of each type large tables are made of; each case is one record line.
    const std::string Head = "SheetcastTable\t1\nfield\ti\tInteger\nfield\tl\tLargeint\nfield\tf\tFloat\n"
                             "field\td\tDate\nfield\ts\tString\t3\nrecords\n";
    const auto Read = [&](const std::string& Line) {
        std::istringstream In(Head + Line + "\n\\.\n");
        return tableformat::Read([&](char* Buffer, std::size_t Size) {
            In.read(Buffer, static_cast<std::streamsize>(Size));
            return static_cast<std::size_t>(In.gcount());
        }, "the test");
    };
    const tableformat::TStoredTable Edges = Read("-2147483648\t-9223372036854775808\t-0\t1899-12-30\tabc");
    EXPECT_EQ(Edges.Values(), (std::vector<TFieldValue>{std::int64_t(std::numeric_limits<std::int32_t>::min()),
                                                       std::int64_t(std::numeric_limits<std::int64_t>::min()), -0.0,
                                                       0.0, std::string("abc")}));
    EXPECT_TRUE(std::signbit(std::get<double>(Edges.Values()[2])));
    EXPECT_EQ(Read("\\N\t\\N\t\\N\t\\N\t\\N").Values(), std::vector<TFieldValue>(5));

    struct TCase {
        const char* Line;
        std::string Error;
    };
    const TCase Cases[] = {
        {"2147483648\t0\t0\t2024-01-01\ta", "field 'i'): Value for field 'i' (Integer) is out of range: "
                                               "2147483648 is not within -2147483648 to 2147483647"},
        {"0\t9223372036854775808\t0\t2024-01-01\ta", "field 'l'): '9223372036854775808' is not an integer"},
        {"0\t0\tinf\t2024-01-01\ta", "field 'f'): 'inf' is not a finite number in the range of a double"},
        {"0\t0\t1e999\t2024-01-01\ta", "field 'f'): '1e999' is not a finite number in the range of a double"},
        {"0\t0\t0\t2023-02-29\ta", "field 'd'): '2023-02-29' is not a date yyyy-mm-dd"},
        {"0\t0\t0\t0000-01-01\ta", "field 'd'): '0000-01-01' is not a date yyyy-mm-dd"},
        {"0\t0\t0\t2024-01-01\tabcd", "field 's'): Value for field 's' (String) is too long: 4 characters, at "
                                        "most 3 fit"},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(MessageOf([&] { Read(Case.Line); }),
                  "Cannot load the table from the test: line 8 (record 1, " + Case.Error)
            << Case.Line;
}

TEST_F(ClientDataSetTest, AFileThatCannotBeOpenedGivesTheFileOpenError)
{
    TClientDataSet* Orders = db_testing::MakeThreeOrders(FOwner);
    const fs::path Missing = FDir / "DatasetDemo.dat";
    EXPECT_EQ(MessageOf([&] { Orders->LoadFromFile(Missing.string()); }),
              "Cannot open file \"" + Missing.string() + "\". No such file or directory");
    EXPECT_THROW(Orders->LoadFromFile(Missing.string()), EFOpenError);
    EXPECT_FALSE(Orders->Active());
    EXPECT_FALSE(fs::exists(Missing)) << "nothing is written";

    // A relative name is shown as its full path.
    const fs::path Here = fs::current_path();
    fs::current_path(FDir);
    const std::string Relative = MessageOf([&] { Orders->LoadFromFile("./sub/../absent.dat"); });
    fs::current_path(Here);
    EXPECT_EQ(Relative, "Cannot open file \"" + (FDir / "absent.dat").string() + "\". No such file or directory");

    EXPECT_EQ(MessageOf([&] { Orders->LoadFromFile(FDir.string()); }),
              "Cannot open file \"" + FDir.string() + "\". Is a directory");

    // After a failed load the table is closed and keeps what it held.
    Orders->Open();
    EXPECT_EQ(Orders->RecordCount(), 3);
}

TEST_F(ClientDataSetTest, AFileThatIsNotAStoredTableGivesANamedError)
{
    const std::string Head = "SheetcastTable\t1\nfield\tid\tSmallint\nfield\tname\tString\t3\nrecords\n";
    struct TCase {
        const char* Label;
        std::string Content;
        std::string Error;
    };
    const TCase Cases[] = {
        {"empty", "", "it is empty, not a stored table"},
        {"other file", "PK\x03\x04 garbage", "line 1: it is not a stored table (it does not begin with \"SheetcastTable\")"},
        {"newer version", "SheetcastTable\t2\n", "line 1: version 2 of the format is not supported (this program "
                                                 "reads version 1)"},
        {"no version", "SheetcastTable\n", "line 1: the header is \"SheetcastTable<TAB>1\", with the version after "
                                           "one tab"},
        {"unknown type", "SheetcastTable\t1\nfield\tid\tInt\n", "line 2: field 'id' has the unknown type 'Int' (the "
                                                               "types are String, Smallint, Integer, Word, Boolean, "
                                                               "Float, Currency, Date, Time, DateTime, Memo, "
                                                               "WideString, Largeint)"},
        {"no size", "SheetcastTable\t1\nfield\tname\tString\n", "line 2: field 'name' of type String needs a size"},
        {"size on a number", "SheetcastTable\t1\nfield\tid\tInteger\t4\n", "line 2: field 'id' of type Integer "
                                                                          "takes no size"},
        {"same name twice", "SheetcastTable\t1\nfield\tid\tInteger\nfield\tID\tDate\n", "line 3: the field name 'ID' "
                                                                                       "is used twice"},
        {"no fields", "SheetcastTable\t1\nrecords\n\\.\n", "line 2: the table defines no fields"},
        {"stray line", "SheetcastTable\t1\nid\tInteger\n", "line 2: expected a field line or \"records\", found "
                                                           "'id\tInteger'"},
        {"too few values", Head + "1\n", "line 5 (record 1): the record has 1 values, the table has 2 fields"},
        {"not a number", Head + "1\tab\n2,5\tcd\n", "line 6 (record 2, field 'id'): '2,5' is not an integer"},
        {"empty number", Head + "\tab\n", "line 5 (record 1, field 'id'): '' is not an integer (write \\N for no "
                                          "value)"},
        {"out of range", Head + "40000\tab\n", "line 5 (record 1, field 'id'): Value for field 'id' (Smallint) is "
                                               "out of range: 40000 is not within -32768 to 32767"},
        {"too long", Head + "1\tabcd\n", "line 5 (record 1, field 'name'): Value for field 'name' (String) is too "
                                         "long: 4 characters, at most 3 fit"},
        {"bad escape", Head + "1\ta\\b\n", "line 5 (record 1, field 'name'): unknown escape \\b (the escapes are "
                                           "\\\\, \\t, \\n, \\r, and \\N for no value)"},
        {"not UTF-8", Head + "1\t\xFF\n", "line 5 (record 1, field 'name'): Value for field 'name' (String) is not "
                                          "valid UTF-8 text"},
        {"truncated header", "SheetcastTable\t1\nfield\tid\tInteger\n", "after line 2: the input ends before the "
                                                                        "line \"records\": it is truncated"},
        {"truncated records", Head + "1\tab\n2\tc", "after line 6: the input ends before the closing line \\.: it "
                                                    "is truncated"},
        {"text after the end", Head + "\\.\n1\tab\n", "line 6: text follows the closing line \\."},
    };
    const std::string Path = (FDir / "bad.dat").string();
    for (const TCase& Case : Cases) {
        Write("bad.dat", Case.Content);
        TClientDataSet* Orders = db_testing::MakeThreeOrders(FOwner);
        const std::string Message = MessageOf([&] { Orders->LoadFromFile(Path); });
        EXPECT_EQ(Message, "Cannot load the table from \"" + Path + "\": " + Case.Error) << Case.Label;
        EXPECT_THROW(Orders->LoadFromFile(Path), EDatabaseError) << Case.Label;
        EXPECT_FALSE(Orders->Active()) << Case.Label;
        delete Orders;
    }

    // The same from a stream, which names itself.
    std::istringstream Stream("garbage\n");
    TClientDataSet Table(nullptr);
    EXPECT_EQ(MessageOf([&] { Table.LoadFromStream(Stream); }),
              "Cannot load the table from the stream: line 1: it is not a stored table (it does not begin with "
              "\"SheetcastTable\")");
}

namespace {

// A stream of endless bytes: a line of text, then Fill over and over.
class TEndlessBuffer : public std::streambuf {
public:
    TEndlessBuffer(std::string Start, char Fill) : FStart(std::move(Start)), FChunk(1 << 16, Fill) {}
    std::uint64_t Served = 0;

protected:
    int_type underflow() override
    {
        std::string& Next = FStarted ? FChunk : FStart;
        FStarted = true;
        Served += Next.size();
        setg(Next.data(), Next.data(), Next.data() + Next.size());
        return traits_type::to_int_type(Next[0]);
    }

private:
    std::string FStart, FChunk;
    bool FStarted = false;
};

}  // namespace

TEST_F(ClientDataSetTest, HugeInputsFailEarlyWithoutReadingThemWhole)
{
    // A file of gigabytes (sparse: it takes no room on disk) fails before it is read.
    const std::string Path = (FDir / "huge.dat").string();
    {
        const int Handle = ::open(Path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(Handle, 0);
        ASSERT_EQ(::ftruncate(Handle, off_t(3) << 30), 0);
        ::close(Handle);
    }
    TClientDataSet Table(nullptr);
    EXPECT_EQ(MessageOf([&] { Table.LoadFromFile(Path); }),
              "Cannot load the table from \"" + Path + "\": the file is larger than 1073741824 bytes, the most a "
              "stored table may hold");

    // Endless garbage without a line break stops at the line cap.
    TEndlessBuffer NoBreaks("x", 'x');
    std::istream Garbage(&NoBreaks);
    EXPECT_EQ(MessageOf([&] { Table.LoadFromStream(Garbage); }),
              "Cannot load the table from the stream: line 1: the line is longer than 1048576 bytes");
    EXPECT_LT(NoBreaks.Served, std::uint64_t(4) << 20);

    // Endless lines after a valid start stop at the first one that is not a record.
    TEndlessBuffer Lines("SheetcastTable\t1\nfield\tm\tMemo\nrecords\n", '\n');
    std::istream Endless(&Lines);
    const tableformat::TLimits Small{1 << 20, 64, 4, 1000};
    EXPECT_EQ(MessageOf([&] {
                  tableformat::Read([&](char* B, std::size_t N) {
                      Endless.read(B, static_cast<std::streamsize>(N));
                      return static_cast<std::size_t>(Endless.gcount());
                  }, "the stream", Small);
              }),
              "Cannot load the table from the stream: line 1004 (record 1001): the table holds more than 1000 values "
              "(records times fields)");

    // The caps on the input and on the fields, with small limits.
    std::istringstream Wide("SheetcastTable\t1\nfield\ta\tDate\nfield\tb\tDate\nfield\tc\tDate\nfield\td\tDate\n"
                            "field\te\tDate\n");
    const auto ReadWide = [&](std::istream& In, const tableformat::TLimits& Limits) {
        return MessageOf([&] {
            tableformat::Read([&](char* B, std::size_t N) {
                In.read(B, static_cast<std::streamsize>(N));
                return static_cast<std::size_t>(In.gcount());
            }, "the stream", Limits);
        });
    };
    EXPECT_EQ(ReadWide(Wide, Small), "Cannot load the table from the stream: line 6: the table has more than 4 fields");
    TEndlessBuffer Bytes("SheetcastTable\t1\n", 'y');
    std::istream Big(&Bytes);
    EXPECT_EQ(ReadWide(Big, {1 << 18, 1 << 20, 4, 1000}),
              "Cannot load the table from the stream: line 2: the input is larger than 262144 bytes, the most a "
              "stored table may hold");
}

TEST_F(ClientDataSetTest, SavingNeedsAnOpenTableAndAFolderThatExists)
{
    TClientDataSet* Orders = db_testing::MakeThreeOrders(FOwner);
    const fs::path Target = FDir / "absent" / "orders.dat";
    EXPECT_EQ(MessageOf([&] { Orders->SaveToFile(Target.string()); }),
              "Cannot create file \"" + Target.string() + "\". No such file or directory");

    // A record being edited is posted first; an existing file is replaced whole.
    const std::string Path = Write("orders.dat", "old content");
    Orders->Edit();
    Orders->FieldByName("amount").SetAsFloat(1.25);
    Orders->SaveToFile(Path);
    TClientDataSet Loaded(nullptr);
    Loaded.LoadFromFile(Path);
    EXPECT_EQ(Loaded.FieldByName("amount").AsFloat(), 1.25);
    EXPECT_EQ(Loaded.RecordCount(), 3);

    Orders->Close();
    EXPECT_EQ(MessageOf([&] { Orders->SaveToFile(Path); }),
              "tblOrders: Cannot perform this operation on a closed dataset");
}

// A named pipe with no writer where the data file should be gives an error at once
// instead of hanging the program's start-up, and the table stays closed.
TEST_F(ClientDataSetTest, ANamedPipeWithoutWriterFailsAtOnce)
{
    const std::string Pipe = (FDir / "DatasetDemo.dat").string();
    ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
    TClientDataSet* Orders = db_testing::MakeOrders(FOwner);
    EXPECT_THROW(Orders->LoadFromFile(Pipe), Exception);
    EXPECT_FALSE(Orders->Active());
}

// Saving replaces the file through a new one of its own: the old file's permissions are
// kept, nothing is left beside it, and a link planted next to it is never followed.
TEST_F(ClientDataSetTest, SavingKeepsPermissionsAndLeavesNothingBehind)
{
    TClientDataSet* Orders = db_testing::MakeThreeOrders(FOwner);
    const std::string Path = Write("orders.dat", "old");
    ASSERT_EQ(::chmod(Path.c_str(), 0600), 0);
    const std::string Victim = Write("victim", "untouched");
    fs::create_symlink(Victim, Path + ".saving");

    Orders->SaveToFile(Path);

    EXPECT_EQ(fs::status(Path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::is_symlink(Path));
    std::ifstream In(Victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "untouched");
    int Entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(FDir))
        ++Entries;
    EXPECT_EQ(Entries, 3) << "orders.dat, victim and the planted link, and nothing else";
    TClientDataSet* Again = db_testing::MakeOrders(FOwner, "Again");
    Again->LoadFromFile(Path);
    EXPECT_EQ(Again->RecordCount(), 3);
}

// Records are kept field by field, texts in one shared arena: edits that grow and shrink
// texts, inserts and deletes anywhere (across the 64-record words of the null bits),
// cancelled edits and the rebuilding of the arena must leave every other value as it was.
// A seeded run of edits is checked against a plain model after every step, then saved
// and loaded again.
TEST_F(ClientDataSetTest, EditsAnywhereKeepEveryOtherValue)
{
    auto* Table = new TClientDataSet(&FOwner);
    Table->FieldDefs().Add("text", ftMemo);
    Table->FieldDefs().Add("i32", ftInteger);
    Table->FieldDefs().Add("i64", ftLargeint);
    Table->FieldDefs().Add("name", ftWideString, 12);
    Table->FieldDefs().Add("d", ftDate);
    Table->CreateDataSet();

    const std::string Texts[] = {"", std::string("nul\0inside", 10), "Grüße, 日本 🎉", std::string(700, 'x'),
                                 std::string(2500, 'y'), "\\N", "tab\tand\nline"};
    std::uint32_t Seed = 12345;
    const auto Random = [&](std::uint32_t Below) {
        Seed = Seed * 1664525u + 1013904223u;
        return (Seed >> 8) % Below;
    };
    const auto RandomRecord = [&]() -> std::vector<TFieldValue> {
        const auto Maybe = [&](TFieldValue Value) { return Random(5) == 0 ? TFieldValue() : Value; };
        return {Maybe(Texts[Random(std::size(Texts))] + std::to_string(Random(1000))),
                Maybe(Random(2) ? std::int64_t(std::numeric_limits<std::int32_t>::min()) : std::int64_t(Random(100000))),
                Maybe(Random(2) ? std::numeric_limits<std::int64_t>::max() : -std::int64_t(Random(9))),
                Maybe(std::string(Random(2) ? "ü" : "") + std::string(Random(11), 'n')),
                Maybe(EncodeDate(2000, 1, 1).Value + Random(9000))};
    };
    const auto Fill = [&](const std::vector<TFieldValue>& Values) {
        for (int i = 0; i < Table->FieldCount(); ++i)
            Table->Fields(i)->SetValue(Values[static_cast<std::size_t>(i)]);
    };

    std::vector<std::vector<TFieldValue>> Model;
    const auto ExpectModel = [&](int Step) {
        ASSERT_EQ(Table->RecordCount(), static_cast<int>(Model.size())) << "step " << Step;
        int r = 0;
        for (Table->First(); !Table->Eof(); Table->Next(), ++r)
            for (int i = 0; i < Table->FieldCount(); ++i)
                ASSERT_EQ(Table->Fields(i)->Value(), Model[r][i]) << "step " << Step << " record " << r << " field " << i;
    };
    for (int Step = 0; Step < 1500; ++Step) {
        const int Count = static_cast<int>(Model.size());
        const int At = Count == 0 ? 0 : static_cast<int>(Random(static_cast<std::uint32_t>(Count)));
        const std::uint32_t What = Count < 90 ? Random(2) : Random(6);
        const std::vector<TFieldValue> Values = RandomRecord();
        if (What <= 1) {  // insert in the middle or append at the end
            if (What == 0 && Count > 0) {
                Table->SetRecNo(At + 1);
                Table->Insert();
            } else {
                Table->Append();
            }
            Fill(Values);
            Table->Post();
            Model.insert(What == 0 && Count > 0 ? Model.begin() + At : Model.end(), Values);
        } else if (What <= 3) {  // an edit, every third one cancelled
            Table->SetRecNo(At + 1);
            Table->Edit();
            Fill(Values);
            if (Step % 3 == 0) {
                Table->Cancel();
            } else {
                Table->Post();
                Model[static_cast<std::size_t>(At)] = Values;
            }
        } else {
            Table->SetRecNo(At + 1);
            Table->Delete();
            Model.erase(Model.begin() + At);
        }
        if (Step % 100 == 0 || Step > 1450)
            ExpectModel(Step);
    }
    ExpectModel(-1);

    std::stringstream Saved;
    Table->SaveToStream(Saved);
    TClientDataSet Loaded(nullptr);
    Loaded.LoadFromStream(Saved);
    ExpectSameRecords(*Table, Loaded);
}

// A table handed over whole: its records must have been made for its fields. One without
// records may come without them; one whose records belong to other fields is refused and
// the data set keeps what it held.
TEST_F(ClientDataSetTest, ATableHandedOverNeedsRecordsOfItsFields)
{
    TClientDataSet Table(nullptr);
    tableformat::TStoredTable Empty;
    Empty.Fields = {{"id", ftInteger, 0}, {"name", ftString, 5}};
    Table.LoadFromTable(std::move(Empty));
    EXPECT_EQ(Table.RecordCount(), 0);
    Table.Append();
    Table.Fields(1)->SetAsString("Tea");
    Table.Post();

    tableformat::TStoredTable Other;
    Other.Fields = {{"id", ftInteger, 0}, {"name", ftString, 5}};
    Other.Records = TRecordStore({{"amount", ftFloat, 0}, {"name", ftString, 5}});
    Other.Records.AppendFloat(1.5);
    Other.Records.AppendText("x");
    EXPECT_EQ(MessageOf([&] { Table.LoadFromTable(std::move(Other)); }),
              "The table's records do not match its 2 fields");
    Table.Open();
    ASSERT_EQ(Table.RecordCount(), 1);
    EXPECT_EQ(Table.Fields(1)->AsString(), "Tea");
}
