// TSQLQuery and the two database clients behind it: SQLite through libsqlite3 and
// PostgreSQL through libpq.
#include "db/SqlQuery.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <memory>

#include "db/TableFormat.h"
#include "db/TextValues.h"
#include "rtl/text.h"

void TSQLQuery::DeclareRtti(TClassBuilder<TSQLQuery>& c)
{
    c.Published("Database", &TSQLQuery::Database, &TSQLQuery::SetDatabase);
    c.Published("SQL", &TSQLQuery::SQL, &TSQLQuery::SetSQL);
}

void TSQLQuery::SetDatabase(const std::string& Value)
{
    Close();
    FDatabase = Value;
}

void TSQLQuery::SetSQL(const std::string& Value)
{
    Close();
    FSQL = Value;
}

void TSQLQuery::SetParam(const std::string& Name, const std::string& Value)
{
    for (auto& [Key, Old] : FParams)
        if (text::SameText(Key, Name)) {
            Old = Value;
            return;
        }
    FParams.emplace_back(Name, Value);
}

void TSQLQuery::InternalOpen()
{
    try {
        ReplaceTable(sqlquery::Run(FDatabase, FSQL, FParams));
    } catch (const EDatabaseError& e) {
        DatabaseError(e.Message);
    }
    TClientDataSet::InternalOpen();
}

namespace sqlquery {

namespace {

// One column of a result: its name, the field type the database declares for it
// (ftUnknown when it declares none), and its values as the database gave them.
struct TColumn {
    std::string Name;
    TFieldType Declared = ftUnknown;
};

// Collects a result row by row and turns it into a table, converting the values of
// declared columns and typing the others by what they hold.
class TResult {
public:
    TResult(std::string Source) : FSource(std::move(Source)) {}

    void SetColumns(std::vector<TColumn> Columns)
    {
        for (std::size_t c = 0; c < Columns.size(); ++c)
            for (std::size_t k = 0; k < c; ++k)
                if (text::SameText(Columns[c].Name, Columns[k].Name))
                    Fail("the result has two columns named '" + Columns[c].Name +
                         "'; give one of them another name with AS");
        for (const TColumn& Column : Columns)
            if (Column.Name.empty())
                Fail("a column of the result has no name; give it one with AS");
        FColumns = std::move(Columns);
    }
    std::size_t Columns() const noexcept { return FColumns.size(); }
    void Add(TFieldValue Value)
    {
        if (FValues.size() >= FLimits.MaxValues)
            Fail("the result holds more than " + std::to_string(FLimits.MaxValues) + " values");
        FValues.push_back(std::move(Value));
    }

    tableformat::TStoredTable Build()
    {
        const std::size_t n = FColumns.size();
        const std::size_t Rows = n == 0 ? 0 : FValues.size() / n;
        tableformat::TStoredTable Table;
        for (std::size_t c = 0; c < n; ++c) {
            TFieldType Type = FColumns[c].Declared;
            if (Type == ftUnknown)
                Type = Infer(c, Rows);
            // Text gets the size of its longest value.
            std::size_t Longest = 0;
            if (Type == ftWideString) {
                for (std::size_t r = 0; r < Rows; ++r)
                    if (const auto* Text = std::get_if<std::string>(&FValues[r * n + c]))
                        Longest = std::max(Longest, textvalues::Utf8Length(*Text));
                if (Longest > static_cast<std::size_t>(MaxFieldSize))
                    Type = ftMemo;
            }
            Table.Fields.push_back({FColumns[c].Name, Type, FieldTypeHasSize(Type) ? std::max<int>(1, int(Longest)) : 0});
        }
        Table.Records = TRecordStore(Table.Fields);
        Table.Records.Reserve(Rows, 0);
        for (std::size_t r = 0; r < Rows; ++r)
            for (std::size_t c = 0; c < n; ++c) {
                Table.Records.Append(ViewOf(Convert(std::move(FValues[r * n + c]), Table.Fields[c], r)));
                FValues[r * n + c] = TFieldValue();
            }
        FValues = {};
        return Table;
    }

    [[noreturn]] void Fail(const std::string& Why) const { throw EDatabaseError(FSource + ": " + Why); }

private:
    // The type of a column the database declares nothing for: integers, numbers, else
    // what the text of the values reads as.
    TFieldType Infer(std::size_t c, std::size_t Rows) const
    {
        const std::size_t n = FColumns.size();
        bool Integers = true, Numbers = true, Any = false;
        textvalues::TColumnTypes Types;
        Types.Resize(1);
        for (std::size_t r = 0; r < Rows; ++r) {
            const TFieldValue& Value = FValues[r * n + c];
            if (std::holds_alternative<std::monostate>(Value))
                continue;
            Any = true;
            if (const auto* Number = std::get_if<std::int64_t>(&Value)) {
                Types.Add(0, std::to_string(*Number));
            } else if (std::holds_alternative<double>(Value)) {
                Integers = false;
            } else {
                Integers = Numbers = false;
                Types.Add(0, std::get<std::string>(Value));
            }
        }
        if (!Any)
            return ftWideString;
        if (Integers)
            return Types.Type(0) == ftLargeint ? ftLargeint : ftInteger;
        if (Numbers)
            return ftFloat;
        // Text mixed with numbers stays text; text alone may read as dates or Booleans.
        bool AllText = true;
        for (std::size_t r = 0; r < Rows && AllText; ++r)
            AllText = !std::holds_alternative<std::int64_t>(FValues[r * n + c]) &&
                      !std::holds_alternative<double>(FValues[r * n + c]);
        const TFieldType Type = AllText ? Types.Type(0) : ftWideString;
        return Type == ftMemo ? ftWideString : Type;
    }

    TFieldValue Convert(TFieldValue Value, const TFieldDef& Def, std::size_t Row) const
    {
        if (std::holds_alternative<std::monostate>(Value))
            return Value;
        const bool IsText = Def.DataType == ftWideString || Def.DataType == ftMemo || Def.DataType == ftString;
        if (IsText) {
            if (const auto* Number = std::get_if<std::int64_t>(&Value))
                return std::to_string(*Number);
            if (const auto* Number = std::get_if<double>(&Value))
                return FloatText(*Number);
            return Value;
        }
        if (const auto* Number = std::get_if<std::int64_t>(&Value)) {
            if (Def.DataType == ftFloat)
                return static_cast<double>(*Number);
            if (Def.DataType == ftBoolean)
                return std::int64_t(*Number != 0);
            if (Def.DataType == ftInteger && (*Number < INT32_MIN || *Number > INT32_MAX))
                Fail("row " + std::to_string(Row + 1) + ", column '" + Def.Name + "': " + std::to_string(*Number) +
                     " does not fit a 32-bit integer");
            if (Def.DataType != ftDate && Def.DataType != ftDateTime)
                return Value;
        }
        if (const auto* Number = std::get_if<double>(&Value); Number && Def.DataType == ftFloat)
            return Value;
        const std::string Text = std::holds_alternative<std::string>(Value) ? std::get<std::string>(Value)
                                 : std::holds_alternative<double>(Value)  ? FloatText(std::get<double>(Value))
                                                                          : std::to_string(std::get<std::int64_t>(Value));
        if (auto Converted = textvalues::ConvertText(Text, Def.DataType == ftInteger ? ftLargeint : Def.DataType))
            if (Def.DataType != ftInteger || (std::get<std::int64_t>(*Converted) >= INT32_MIN &&
                                              std::get<std::int64_t>(*Converted) <= INT32_MAX))
                return std::move(*Converted);
        Fail("row " + std::to_string(Row + 1) + ", column '" + Def.Name + "': '" + Text + "' is not of the type " +
             std::string(FieldTypeName(Def.DataType)) + " that the column declares");
    }

    static std::string FloatText(double Value)
    {
        // The shortest text that reads back as the same number, whatever the locale.
        char Buffer[32];
        const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
        return std::string(Buffer, Result.ptr);
    }

    std::string FSource;
    tableformat::TLimits FLimits;
    std::vector<TColumn> FColumns;
    std::vector<TFieldValue> FValues;
};

// Checks that every given parameter is used and every used one given.
void CheckParams(const TResult& Result, const std::vector<std::string>& Used,
                 const std::vector<std::pair<std::string, std::string>>& Params)
{
    for (const std::string& Name : Used) {
        bool Given = false;
        for (const auto& Param : Params)
            Given = Given || text::SameText(Param.first, Name);
        if (!Given)
            Result.Fail("the query's parameter ':" + Name + "' has no value");
    }
    for (const auto& Param : Params) {
        bool Found = false;
        for (const std::string& Name : Used)
            Found = Found || text::SameText(Param.first, Name);
        if (!Found)
            Result.Fail("the query has no parameter ':" + Param.first + "'");
    }
}

const std::string* ParamValue(const std::vector<std::pair<std::string, std::string>>& Params, std::string_view Name)
{
    for (const auto& Param : Params)
        if (text::SameText(Param.first, Name))
            return &Param.second;
    return nullptr;
}

// ---------------------------------------------------------------------------
// SQLite.

// A column's declared type by SQLite's own rules of affinity, with dates, times and
// Booleans told apart by name.
TFieldType SqliteDeclared(const char* Declared)
{
    if (Declared == nullptr || *Declared == '\0')
        return ftUnknown;
    const std::string Type = text::UpperCase(Declared);
    const auto Has = [&](std::string_view Part) { return Type.find(Part) != std::string::npos; };
    if (Has("INT"))
        return ftLargeint;
    if (Has("BOOL"))
        return ftBoolean;
    if (Has("DATETIME") || Has("TIMESTAMP"))
        return ftDateTime;
    if (Has("DATE"))
        return ftDate;
    if (Has("CHAR") || Has("CLOB") || Has("TEXT"))
        return ftWideString;
    if (Has("REAL") || Has("FLOA") || Has("DOUB") || Has("NUMERIC") || Has("DECIMAL"))
        return ftFloat;
    return ftUnknown;
}

tableformat::TStoredTable RunSqlite(const std::string& File, const std::string& Query,
                                    const std::vector<std::pair<std::string, std::string>>& Params)
{
    TResult Result("SQLite database \"" + File + "\"");
    sqlite3* Db = nullptr;
    // Read-only, and no creating of a file that is not there.
    const int Opened = sqlite3_open_v2(File.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> Guard(Db, sqlite3_close);
    if (Opened != SQLITE_OK)
        Result.Fail(Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Opened));
    sqlite3_stmt* Raw = nullptr;
    const char* Tail = nullptr;
    if (sqlite3_prepare_v2(Db, Query.c_str(), static_cast<int>(Query.size()), &Raw, &Tail) != SQLITE_OK)
        Result.Fail(sqlite3_errmsg(Db));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> Statement(Raw, sqlite3_finalize);
    if (Raw == nullptr)
        Result.Fail("the query is empty");
    if (Tail != nullptr && std::string_view(Tail).find_first_not_of(" \t\r\n;") != std::string_view::npos)
        Result.Fail("the query holds more than one statement");
    if (!sqlite3_stmt_readonly(Raw))
        Result.Fail("the query would change the database; only queries that read are run");

    std::vector<std::string> Used;
    for (int i = 1; i <= sqlite3_bind_parameter_count(Raw); ++i) {
        const char* Name = sqlite3_bind_parameter_name(Raw, i);
        if (Name == nullptr || (Name[0] != ':' && Name[0] != '@' && Name[0] != '$'))
            Result.Fail("the query has a parameter without a name; write it as :name");
        Used.emplace_back(Name + 1);
    }
    CheckParams(Result, Used, Params);
    for (int i = 1; i <= sqlite3_bind_parameter_count(Raw); ++i) {
        const std::string* Value = ParamValue(Params, sqlite3_bind_parameter_name(Raw, i) + 1);
        sqlite3_bind_text(Raw, i, Value->data(), static_cast<int>(Value->size()), SQLITE_TRANSIENT);
    }

    const int n = sqlite3_column_count(Raw);
    std::vector<TColumn> Columns;
    for (int c = 0; c < n; ++c)
        Columns.push_back({sqlite3_column_name(Raw, c), SqliteDeclared(sqlite3_column_decltype(Raw, c))});
    Result.SetColumns(std::move(Columns));
    for (;;) {
        const int Step = sqlite3_step(Raw);
        if (Step == SQLITE_DONE)
            break;
        if (Step != SQLITE_ROW)
            Result.Fail(sqlite3_errmsg(Db));
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(Raw, c)) {
            case SQLITE_INTEGER: Result.Add(static_cast<std::int64_t>(sqlite3_column_int64(Raw, c))); break;
            case SQLITE_FLOAT: Result.Add(sqlite3_column_double(Raw, c)); break;
            case SQLITE_TEXT: {
                const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Raw, c));
                std::string Value(Text, static_cast<std::size_t>(sqlite3_column_bytes(Raw, c)));
                if (textvalues::FindInvalidUtf8(Value) != std::string::npos)
                    Result.Fail(std::string("column '") + sqlite3_column_name(Raw, c) + "' holds text that is not UTF-8");
                Result.Add(std::move(Value));
                break;
            }
            case SQLITE_BLOB:
                Result.Fail(std::string("column '") + sqlite3_column_name(Raw, c) +
                            "' holds binary data, which no field can hold");
            default: Result.Add(TFieldValue{}); break;
            }
        }
    }
    return Result.Build();
}

// ---------------------------------------------------------------------------
// PostgreSQL.

// The query with its named parameters written as $1, $2, ... in the order of their first
// use, and the names in that order. Quoted text, quoted names, comments, dollar-quoted
// text and "::" casts are passed over unchanged.
std::pair<std::string, std::vector<std::string>> NumberParams(const std::string& Query)
{
    std::string Out;
    std::vector<std::string> Names;
    const auto IsNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    const std::size_t n = Query.size();
    for (std::size_t i = 0; i < n;) {
        const char c = Query[i];
        std::size_t End = i + 1;
        if (c == '\'' || c == '"') {
            End = Query.find(c, i + 1);
            End = End == std::string::npos ? n : End + 1;
        } else if (c == '-' && i + 1 < n && Query[i + 1] == '-') {
            End = Query.find('\n', i);
            End = End == std::string::npos ? n : End;
        } else if (c == '/' && i + 1 < n && Query[i + 1] == '*') {
            End = Query.find("*/", i + 2);
            End = End == std::string::npos ? n : End + 2;
        } else if (c == '$') {
            std::size_t Tag = i + 1;
            while (Tag < n && IsNameChar(Query[Tag]) && !(Query[Tag] >= '0' && Query[Tag] <= '9'))
                ++Tag;
            if (Tag < n && Query[Tag] == '$') {
                const std::string Delimiter = Query.substr(i, Tag - i + 1);
                End = Query.find(Delimiter, Tag + 1);
                End = End == std::string::npos ? n : End + Delimiter.size();
            }
        } else if (c == ':' && i + 1 < n && Query[i + 1] == ':') {
            End = i + 2;
        } else if (c == ':' && i + 1 < n && IsNameChar(Query[i + 1]) && !(Query[i + 1] >= '0' && Query[i + 1] <= '9')) {
            End = i + 1;
            while (End < n && IsNameChar(Query[End]))
                ++End;
            const std::string Name = Query.substr(i + 1, End - i - 1);
            std::size_t Number = 0;
            while (Number < Names.size() && !text::SameText(Names[Number], Name))
                ++Number;
            if (Number == Names.size())
                Names.push_back(Name);
            Out += '$' + std::to_string(Number + 1);
            i = End;
            continue;
        }
        Out.append(Query, i, End - i);
        i = End;
    }
    return {Out, Names};
}

TFieldType PostgresType(Oid Type)
{
    // The type numbers of the server's built-in types (pg_type.oid), which never change.
    switch (Type) {
    case 16: return ftBoolean;                 // bool
    case 20: return ftLargeint;                // int8
    case 21: case 23: return ftInteger;        // int2, int4
    case 700: case 701: case 1700: return ftFloat;  // float4, float8, numeric
    case 1082: return ftDate;                  // date
    case 1114: return ftDateTime;              // timestamp without time zone
    default: return ftWideString;              // text, varchar and every other type as its text
    }
}

tableformat::TStoredTable RunPostgres(const std::string& Uri, const std::string& Query,
                                      const std::vector<std::pair<std::string, std::string>>& Params)
{
    TResult Result("PostgreSQL database \"" + MaskPassword(Uri) + "\"");
    // The connection string first; the settings after it take precedence over any it holds:
    // a read-only session, and dates written the ISO way.
    const char* Keywords[] = {"dbname", "options", "connect_timeout", "client_encoding", nullptr};
    const char* Values[] = {Uri.c_str(), "-c default_transaction_read_only=on -c DateStyle=ISO", "10", "UTF8",
                            nullptr};
    const std::unique_ptr<PGconn, void (*)(PGconn*)> Connection(PQconnectdbParams(Keywords, Values, 1), PQfinish);
    const auto ServerMessage = [&] {
        std::string Message = PQerrorMessage(Connection.get());
        while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' '))
            Message.pop_back();
        return Message;
    };
    if (!Connection || PQstatus(Connection.get()) != CONNECTION_OK)
        Result.Fail(Connection ? ServerMessage() : "out of memory");

    const auto [Numbered, Used] = NumberParams(Query);
    CheckParams(Result, Used, Params);
    std::vector<const char*> Bound;
    for (const std::string& Name : Used)
        Bound.push_back(ParamValue(Params, Name)->c_str());
    const std::unique_ptr<PGresult, void (*)(PGresult*)> Answer(
        PQexecParams(Connection.get(), Numbered.c_str(), static_cast<int>(Bound.size()), nullptr, Bound.data(),
                     nullptr, nullptr, 0),
        PQclear);
    const ExecStatusType Status = Answer ? PQresultStatus(Answer.get()) : PGRES_FATAL_ERROR;
    if (Status == PGRES_COMMAND_OK)
        Result.Fail("the statement returns no rows; give a query that reads (SELECT ...)");
    if (Status != PGRES_TUPLES_OK) {
        std::string Message = Answer ? PQresultErrorMessage(Answer.get()) : ServerMessage();
        while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' '))
            Message.pop_back();
        Result.Fail(Message);
    }
    PGresult* Rows = Answer.get();
    const int n = PQnfields(Rows);
    std::vector<TColumn> Columns;
    for (int c = 0; c < n; ++c)
        Columns.push_back({PQfname(Rows, c), PostgresType(PQftype(Rows, c))});
    Result.SetColumns(std::move(Columns));
    for (int r = 0; r < PQntuples(Rows); ++r)
        for (int c = 0; c < n; ++c) {
            if (PQgetisnull(Rows, r, c)) {
                Result.Add(TFieldValue{});
                continue;
            }
            std::string Text(PQgetvalue(Rows, r, c), static_cast<std::size_t>(PQgetlength(Rows, r, c)));
            // Booleans come as "t" and "f".
            if (PQftype(Rows, c) == 16)
                Text = Text == "t" ? "true" : "false";
            Result.Add(std::move(Text));
        }
    return Result.Build();
}

}  // namespace

std::string MaskPassword(const std::string& Database)
{
    std::string Masked = Database;
    // scheme://user:password@host...
    if (const std::size_t Scheme = Masked.find("://"); Scheme != std::string::npos) {
        const std::size_t Start = Scheme + 3;
        const std::size_t At = Masked.find('@', Start);
        const std::size_t Slash = Masked.find('/', Start);
        if (At != std::string::npos && (Slash == std::string::npos || At < Slash)) {
            const std::size_t Colon = Masked.find(':', Start);
            if (Colon != std::string::npos && Colon < At)
                Masked.replace(Colon + 1, At - Colon - 1, "***");
        }
    }
    // password=secret as a setting, in a URI's query or a keyword list.
    for (std::size_t From = 0;;) {
        const std::size_t Key = text::UpperCase(Masked).find("PASSWORD=", From);
        if (Key == std::string::npos)
            break;
        const std::size_t Start = Key + 9;
        std::size_t End = Masked.find_first_of("& ", Start);
        if (End == std::string::npos)
            End = Masked.size();
        Masked.replace(Start, End - Start, "***");
        From = Start + 3;
    }
    return Masked;
}

std::vector<std::string> ParameterNames(const std::string& Query)
{
    return NumberParams(Query).second;
}

tableformat::TStoredTable Run(const std::string& Database, const std::string& Query,
                              const std::vector<std::pair<std::string, std::string>>& Params)
{
    if (Database.rfind("sqlite:", 0) == 0 && Database.size() > 7)
        return RunSqlite(Database.substr(7), Query, Params);
    if (Database.rfind("postgresql://", 0) == 0 || Database.rfind("postgres://", 0) == 0)
        return RunPostgres(Database, Query, Params);
    throw EDatabaseError("The database \"" + MaskPassword(Database) +
                         "\" is neither sqlite:FILE nor a postgresql:// connection");
}

}  // namespace sqlquery
