#include "support/scripted_host.h"

#include <charconv>
#include <sstream>

#include "automation/automation.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace testing_host {

namespace {

// The constructor registers the factory under this key and the destructor removes it by the same
// key.
constexpr const char* ProgId = "Excel.Application";

// One scripted failure. A non-zero CallNumber takes precedence, and ObjectMember is then not
// looked at.
struct TFailRule {
    int CallNumber = 0;        // fails the n-th call overall, when not 0
    std::string ObjectMember;  // or the k-th call of "<Object>.<Member>"
    int Occurrence = 1;
    // Grows with each matching call, so a rule by member fires once, when it equals Occurrence,
    // and later calls go through again.
    int Seen = 0;
    std::string Description;
};

// The parsed script. Sheets stays as parsed and is copied into the state for each new workbook,
// while the rules in Fails change as their Seen counters grow.
struct TScript {
    std::vector<TSheetData> Sheets;
    std::vector<TFailRule> Fails;
    // Empty means that creating the Application succeeds.
    std::string CreateFailure;
};

// Splits a script line into words; a word in double quotes may hold blanks, and "" in
// it stands for one quote.
std::vector<std::string> Words(const std::string& line, std::vector<bool>& quoted)
{
    std::vector<std::string> words;
    // Runs parallel to the returned words: quoted[n] tells whether word n stood in quotes, which
    // ParseValue needs to tell the text "5" from the number 5.
    quoted.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        // A # opens a comment only before a space or at the end of the line, so that values such
        // as #N/A and #DIV/0! still read as words.
        if (line[i] == '#' && (i + 1 >= line.size() || line[i + 1] == ' '))
            break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            while (i < line.size()) {
                // The doubled quote must be tested before the closing one, or "a""b" would end
                // after a. A quoted word with no closing quote runs to the end of the line.
                if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                } else if (line[i] == '"') {
                    ++i;
                    // The word ends here even if no blank follows, so "a"b gives the two words a
                    // and b.
                    break;
                } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
                    word += '\n';
                    i += 2;
                } else {
                    word += line[i++];
                }
            }
            quoted.push_back(true);
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word += line[i++];
            quoted.push_back(false);
        }
        words.push_back(word);
    }
    return words;
}

// The whole word must be a number: 12x, an empty word and a value too large for int all throw
// instead of giving a partial result.
int ToInt(const std::string& s)
{
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        throw Exception("scripted host: '" + s + "' is not an integer");
    return v;
}

// Quoted words are taken as text before anything else, so "true" in quotes stays a string. Bare
// words must be one of the keywords or a number, and every number becomes a double, even 5.
Variant ParseValue(const std::string& word, bool quoted)
{
    if (quoted)
        return Variant(word);
    if (word == "true")
        return Variant(true);
    if (word == "false")
        return Variant(false);
    if (word == "#N/A")
        return Variant::Error(TCellError::NA);
    if (word == "#DIV/0!")
        return Variant::Error(TCellError::Div0);
    if (word == "empty")
        return Variant();
    double d = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), d);
    if (ec != std::errc() || p != word.data() + word.size())
        throw Exception("scripted host: cannot read the value '" + word + "'");
    return Variant(d);
}

// Reads one statement per line; blank and comment lines yield no words and are skipped. A line
// that fits no form throws with its text, so a typing error in a script does not pass unnoticed.
TScript ParseScript(const std::string& source)
{
    TScript script;
    std::istringstream in(source);
    std::string line;
    std::vector<bool> quoted;
    while (std::getline(in, line)) {
        const auto w = Words(line, quoted);
        if (w.empty())
            continue;
        // Form: sheet Data used 3 2 10 4, with an optional hidden or veryhidden at the end. The
        // numbers are first row, first column, row count and column count.
        if (w[0] == "sheet" && (w.size() == 7 || (w.size() == 8 && (w[7] == "hidden" || w[7] == "veryhidden"))) &&
            w[2] == "used") {
            TSheetData sheet;
            // These are Excel's own visibility values, 0 for hidden and 2 for very hidden;
            // Activate accepts only -1, visible.
            if (w.size() == 8)
                sheet.Visible = w[7] == "hidden" ? 0 : 2;
            sheet.Name = w[1];
            sheet.FirstRow = ToInt(w[3]);
            sheet.FirstColumn = ToInt(w[4]);
            sheet.Rows = ToInt(w[5]);
            sheet.Columns = ToInt(w[6]);
            // A cell line belongs to the sheet line most recently read, and one before the first
            // sheet is rejected. A second line for the same cell replaces the first.
            script.Sheets.push_back(std::move(sheet));
        } else if (w[0] == "cell" && w.size() == 4 && !script.Sheets.empty()) {
            script.Sheets.back().Cells[{ToInt(w[1]), ToInt(w[2])}] = ParseValue(w[3], quoted[3]);
        } else if (w[0] == "fail" && w.size() == 3 && w[1] == "create") {
            // Must come before the general fail form, which would take "create" for a call number
            // and throw in ToInt.
            script.CreateFailure = w[2];
        } else if (w[0] == "fail" && (w.size() == 3 || w.size() == 4)) {
            TFailRule rule;
            // A dot marks an object and member: fail Workbook.SaveAs 2 "disk full" fails the
            // second SaveAs, while fail 7 "busy" fails the seventh call of all.
            if (w[1].find('.') == std::string::npos)
                rule.CallNumber = ToInt(w[1]);
            else
                rule.ObjectMember = w[1];
            if (w.size() == 4)
                rule.Occurrence = ToInt(w[2]);
            rule.Description = w.back();
            script.Fails.push_back(std::move(rule));
        } else {
            throw Exception("scripted host: cannot read the line '" + line + "'");
        }
    }
    return script;
}

// Builds the letters from the right in base 26 without a zero digit, hence the c - 1. For 28, 27 %
// 26 = 1 gives B, then c = 27 / 26 = 1 gives A, so the name is AB. Column 0 gives an empty name.
std::string ColumnName(int column)
{
    std::string name;
    for (int c = column; c > 0; c = (c - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    return name;
}

// These words appear in the call log, so tests that compare log lines depend on them.
std::string KindName(TInvokeKind kind)
{
    switch (kind) {
    case TInvokeKind::Method: return "call";
    case TInvokeKind::PropertyGet: return "get";
    case TInvokeKind::PropertyPut: return "put";
    case TInvokeKind::CallOrGet: return "call-or-get";
    }
    return "?";
}

struct THost;

// The size of every sheet of the host.
constexpr int SheetRows = 1048576, SheetColumns = 16384;

// One object of the host. Every object is of one class; Type tells which it is.
class TObjectRef : public IDispatch {
public:
    // Selects the branch of Invoke and so which members the object has. Counter is what Rows and
    // Columns without arguments return; it answers only Count.
    enum class TType { Application, Workbooks, Workbook, Sheets, Sheet, UsedRange, Counter, Range };

    TObjectRef(std::shared_ptr<THost> host, TType type, std::string name)
        : Host(std::move(host)), Type(type), Name(std::move(name))
    {
    }

    Variant Invoke(std::string_view member, TInvokeKind kind, std::span<const Variant> args) override;

    // Shared ownership keeps the script and state alive for as long as a caller holds any object.
    std::shared_ptr<THost> Host;
    TType Type;
    // Serves both as the start of each log line and as the object part that failure rules are
    // matched against, so changing how names are built affects scripts and tests alike.
    std::string Name;
    // Counted from 0, unlike the index passed to Sheets.Item. It has a meaning only for Sheet,
    // UsedRange and Range objects.
    int SheetIndex = 0;
    // A range: rows and columns from 1; 0 for a whole row or column.
    int Row1 = 0, Column1 = 0, Row2 = 0, Column2 = 0;
    // Used by Counter objects only.
    int Count = 0;
};

// Shared by all objects of one TScriptedHost, so call numbers and rule counters run on across
// objects, and even across several Applications.
struct THost {
    std::shared_ptr<THostState> State;
    TScript Script;
    int CallCount = 0;

    // Does no range check: the index must come from Item, which checks it against the sheets
    // present.
    TSheetData& Sheet(int index) { return State->Sheets[static_cast<std::size_t>(index)]; }
};

// The name follows from which coordinates are 0: columns 2 to 4 with rows 0 give Sheet1!B:D, rows
// 3 to 3 with columns 0 give Sheet1!3:3, and a single cell gives Sheet1!B3. Log lines and failure
// rules use this name.
std::shared_ptr<TObjectRef> MakeRange(const std::shared_ptr<THost>& host, int sheet, int r1, int c1, int r2, int c2)
{
    const std::string& sheetName = host->Sheet(sheet).Name;
    std::string name;
    if (r1 == 0)
        name = ColumnName(c1) + ":" + ColumnName(c2);
    else if (c1 == 0)
        name = std::to_string(r1) + ":" + std::to_string(r2);
    else if (r1 == r2 && c1 == c2)
        name = TScriptedHost::CellName(r1, c1);
    else
        name = TScriptedHost::CellName(r1, c1) + ":" + TScriptedHost::CellName(r2, c2);
    auto range = std::make_shared<TObjectRef>(host, TObjectRef::TType::Range, sheetName + "!" + name);
    range->SheetIndex = sheet;
    range->Row1 = r1;
    range->Column1 = c1;
    range->Row2 = r2;
    range->Column2 = c2;
    return range;
}

// Raises the error a late-bound caller gets for a name the server does not know. Invoke ends here
// whenever no branch took the call.
[[noreturn]] void Unknown(const TObjectRef& o, std::string_view member, TInvokeKind kind)
{
    throw EOleException("scripted host: " + o.Name + " has no member " + std::string(member) + " for " +
                            KindName(kind),
                        DISP_E_UNKNOWNNAME);
}

void NeedArgs(std::string_view member, std::span<const Variant> args, std::size_t n)
{
    if (args.size() != n)
        throw EOleException("scripted host: " + std::string(member) + " takes " + std::to_string(n) +
                                " arguments, got " + std::to_string(args.size()),
                            DISP_E_BADPARAMCOUNT);
}

// Logs, counts, applies the failure rules and then dispatches on Type. Reads mostly test only that
// the call is not a put, so a method call, a get and a call-or-get all reach the same branch.
Variant TObjectRef::Invoke(std::string_view member, TInvokeKind kind, std::span<const Variant> args)
{
    THost& h = *Host;
    std::string line = Name + " " + KindName(kind) + " " + std::string(member) + "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        line += (i ? ", " : "") + DescribeArgument(args[i]);
    line += ")";
    // Recorded and counted before the rules run, so a call that is made to fail still shows in the
    // log and still takes up a call number.
    h.State->Calls.push_back(line);
    ++h.CallCount;
    for (auto& rule : h.Script.Fails) {
        bool hit = false;
        if (rule.CallNumber != 0)
            hit = rule.CallNumber == h.CallCount;
        else if (text::SameText(rule.ObjectMember, Name + "." + std::string(member)))
            hit = ++rule.Seen == rule.Occurrence;
        if (hit)
            throw EOleException(rule.Description, DISP_E_EXCEPTION, "scripted host");
    }

    const auto is = [&](std::string_view name) { return text::SameText(member, name); };
    const bool put = kind == TInvokeKind::PropertyPut;

    switch (Type) {
    case TType::Application:
        if (is("EnableEvents") && put) {
            // A put carries the new value as its last argument, after any indexes.
            h.State->EnableEvents = args.back().AsBoolean();
            return {};
        }
        if (is("Visible") && put) {
            h.State->Visible = args.back().AsBoolean();
            return {};
        }
        if (is("Visible"))
            return h.State->Visible;
        if (is("Workbooks"))
            return std::make_shared<TObjectRef>(Host, TType::Workbooks, "Workbooks");
        break;
    case TType::Workbooks:
        if (is("Add") && !put) {
            NeedArgs(member, args, 1);
            h.State->AddedFrom = args[0].AsString();
            // Starts again from the script's sheets, so a second Add discards everything written
            // before it. The host keeps one set of sheets, and older sheet objects then refer to
            // the new set by index.
            h.State->Sheets = h.Script.Sheets;
            ++h.State->WorkbooksAdded;
            return std::make_shared<TObjectRef>(Host, TType::Workbook, "Workbook");
        }
        break;
    case TType::Workbook:
        // Worksheets serves the same sheets: a script describes worksheets alone.
        if ((is("Sheets") || is("Worksheets")) && !put)
            return std::make_shared<TObjectRef>(Host, TType::Sheets, "Sheets");
        if (is("FullName") && !put)
            return h.State->SavedAs.empty() ? std::string("Book1") : h.State->SavedAs;
        if (is("SaveAs") && !put) {
            NeedArgs(member, args, 1);
            h.State->SavedAs = args[0].AsString();
            return {};
        }
        if (is("Save") && !put) {
            h.State->SavedAs = "/scripted/Book1.xlsx";
            return {};
        }
        break;
    case TType::Sheets:
        if (is("Count") && !put)
            return static_cast<std::int32_t>(h.State->Sheets.size());
        if (is("Item") && !put) {
            NeedArgs(member, args, 1);
            const int index = args[0].AsInteger();
            // Callers count sheets from 1 and the vector from 0, hence index - 1 below. With three
            // sheets, 1 to 3 are accepted.
            if (index < 1 || index > static_cast<int>(h.State->Sheets.size()))
                throw EOleException("scripted host: no sheet " + std::to_string(index), DISP_E_BADINDEX);
            auto sheet = std::make_shared<TObjectRef>(Host, TType::Sheet, h.Sheet(index - 1).Name);
            sheet->SheetIndex = index - 1;
            return sheet;
        }
        break;
    case TType::Sheet: {
        // Refers to the live sheet in the state, so writes through it are seen by later reads and
        // by THostState::Cell.
        TSheetData& sheet = h.Sheet(SheetIndex);
        if (is("Activate") && !put) {
            if (sheet.Visible != -1)
                throw EOleException("scripted host: " + sheet.Name + " is hidden", DISP_E_EXCEPTION);
            h.State->ActiveSheet = sheet.Name;
            return {};
        }
        if (is("Visible") && !put)
            return sheet.Visible;
        if (is("Name") && !put)
            return sheet.Name;
        if (is("UsedRange") && !put) {
            auto used = std::make_shared<TObjectRef>(Host, TType::UsedRange, sheet.Name + ".UsedRange");
            used->SheetIndex = SheetIndex;
            return used;
        }
        if (is("Cells") && put) {
            NeedArgs(member, args, 3);
            // Stores one value directly, without making a range object; such a write is not added
            // to ValueWrites.
            sheet.Cells[{args[0].AsInteger(), args[1].AsInteger()}] = args[2];
            return {};
        }
        if (is("Cells")) {
            NeedArgs(member, args, 2);
            const int r = args[0].AsInteger(), c = args[1].AsInteger();
            return MakeRange(Host, SheetIndex, r, c, r, c);
        }
        // Without arguments these describe the whole sheet and only serve Count. This test must
        // precede the indexed forms below, which demand exactly one argument.
        if ((is("Rows") || is("Columns")) && !put && args.empty()) {
            auto counter = std::make_shared<TObjectRef>(Host, TType::Counter, Name + "." + std::string(member));
            counter->Count = is("Rows") ? SheetRows : SheetColumns;
            return counter;
        }
        if (is("Columns") && !put) {
            NeedArgs(member, args, 1);
            const int c = args[0].AsInteger();
            // Rows 0 to 0 mark a whole column; the Rows branch marks a whole row with columns 0 in
            // the same way.
            return MakeRange(Host, SheetIndex, 0, c, 0, c);
        }
        if (is("Rows") && !put) {
            NeedArgs(member, args, 1);
            const int r = args[0].AsInteger();
            return MakeRange(Host, SheetIndex, r, 0, r, 0);
        }
        if (is("Range") && !put) {
            NeedArgs(member, args, 2);
            const auto* a = dynamic_cast<TObjectRef*>(args[0].AsDispatch().get());
            const auto* b = dynamic_cast<TObjectRef*>(args[1].AsDispatch().get());
            if (a == nullptr || b == nullptr)
                throw EOleException("scripted host: Range needs two ranges", DISP_E_TYPEMISMATCH);
            // Takes the rectangle that encloses both corners, so their order does not matter: C3
            // and A1 give A1:C3.
            return MakeRange(Host, SheetIndex, std::min(a->Row1, b->Row1), std::min(a->Column1, b->Column1),
                             std::max(a->Row2, b->Row2), std::max(a->Column2, b->Column2));
        }
        break;
    }
    // Position and size come from the script's sheet line; writing cells or inserting rows in
    // Invoke does not change them.
    case TType::UsedRange: {
        const TSheetData& sheet = h.Sheet(SheetIndex);
        if (is("Row") && !put)
            return sheet.FirstRow;
        if (is("Column") && !put)
            return sheet.FirstColumn;
        if (is("Formula") && !put) {
            // The cells as formulas: a script's texts as they are.
            Variant block = VarArrayCreate({1, sheet.Rows, 1, sheet.Columns});
            for (const auto& [pos, value] : sheet.Cells)
                if (pos.first >= sheet.FirstRow && pos.first < sheet.FirstRow + sheet.Rows &&
                    pos.second >= sheet.FirstColumn && pos.second < sheet.FirstColumn + sheet.Columns)
                    block.At(pos.first - sheet.FirstRow + 1, pos.second - sheet.FirstColumn + 1) = value;
            return block;
        }
        if ((is("Rows") || is("Columns")) && !put) {
            auto counter = std::make_shared<TObjectRef>(Host, TType::Counter, Name + "." + std::string(member));
            counter->Count = is("Rows") ? sheet.Rows : sheet.Columns;
            return counter;
        }
        break;
    }
    case TType::Counter:
        if (is("Count") && !put)
            return Count;
        break;
    case TType::Range: {
        TSheetData& sheet = h.Sheet(SheetIndex);
        // An empty member name means the default property, which is Value for a range.
        if ((member.empty() || is("Value")) && !put) {
            // A single cell gives its bare value, a larger range a two-dimensional array from 1,
            // as Excel does. Callers must be ready for both shapes.
            if (Row1 == Row2 && Column1 == Column2) {
                auto it = sheet.Cells.find({Row1, Column1});
                return it == sheet.Cells.end() ? Variant() : it->second;
            }
            Variant block = VarArrayCreate({1, Row2 - Row1 + 1, 1, Column2 - Column1 + 1});
            for (int r = Row1; r <= Row2; ++r)
                for (int c = Column1; c <= Column2; ++c) {
                    auto it = sheet.Cells.find({r, c});
                    if (it != sheet.Cells.end())
                        block.At(r - Row1 + 1, c - Column1 + 1) = it->second;
                }
            return block;
        }
        if ((member.empty() || is("Value")) && put) {
            const Variant& v = args.back();
            if (v.IsArray()) {
                h.State->ValueWrites.push_back(v);
                // The array's own bounds decide how many cells are written, starting at the
                // range's top left cell. Subtracting the low bound makes arrays from 0 and from 1
                // land in the same place.
                for (int i = v.ArrayLowBound(1); i <= v.ArrayHighBound(1); ++i)
                    for (int j = v.ArrayLowBound(2); j <= v.ArrayHighBound(2); ++j)
                        sheet.Cells[{Row1 + i - v.ArrayLowBound(1), Column1 + j - v.ArrayLowBound(2)}] = v.At(i, j);
            } else {
                // A single value fills every cell of the range.
                for (int r = Row1; r <= Row2; ++r)
                    for (int c = Column1; c <= Column2; ++c)
                        sheet.Cells[{r, c}] = v;
            }
            return {};
        }
        if (is("Hidden") && put) {
            // Only hiding that starts at whole column 1 is remembered; for other ranges the put is
            // accepted and leaves no trace but the log line.
            if (Row1 == 0 && Column1 == 1)
                sheet.Column1Hidden = args.back().AsBoolean();
            return {};
        }
        if (is("Insert") && !put) {
            if (Column1 != 0)
                throw EOleException("scripted host: Insert is only for whole rows", DISP_E_MEMBERNOTFOUND);
            // Cells at or below Row1 move down one row: inserting at row 3 moves row 3 to 4 and
            // leaves row 2. A second map is needed because a map's keys cannot be changed in
            // place.
            std::map<std::pair<int, int>, Variant> moved;
            for (auto& [pos, value] : sheet.Cells)
                moved[{pos.first >= Row1 ? pos.first + 1 : pos.first, pos.second}] = std::move(value);
            sheet.Cells = std::move(moved);
            return true;
        }
        if ((is("WrapText") || is("VerticalAlignment")) && put)
            return {};
        // Scripts hold no merged ranges.
        if (is("MergeCells") && !put)
            return false;
        // Accepted without filling any cells, so a test can only see the call in the log.
        if (is("AutoFill") && !put) {
            NeedArgs(member, args, 2);
            return true;
        }
        // Uses three of the seven arguments: the text, the cell to search after, and in the fourth
        // whether the whole cell must match. The others only show in the log.
        if (is("Find") && !put) {
            NeedArgs(member, args, 7);
            const auto* after = dynamic_cast<TObjectRef*>(args[1].AsDispatch().get());
            if (after == nullptr)
                throw EOleException("scripted host: Find needs the cell to search after", DISP_E_TYPEMISMATCH);
            const std::string what = args[0].AsString();
            const bool whole = args[3].AsInteger() == 1;
            const auto matches = [&](const Variant& v) {
                const std::string text = v.AsString();
                // Empty cells never match. In whole mode a lone * matches any cell with text;
                // otherwise the text must be equal, or merely contained when not in whole mode.
                return !text.empty() && (whole ? what == "*" || text == what : text.find(what) != std::string::npos);
            };
            const auto inside = [&](const std::pair<int, int>& p) {
                return p.first >= Row1 && p.first <= Row2 && p.second >= Column1 && p.second <= Column2;
            };
            const std::pair<int, int> from{after->Row1, after->Column1};
            // Searches row by row, as the map is ordered by row and then column. The first round
            // runs from just after the start cell to the end, the second from the beginning up to
            // and including the start cell. Starting after A1, a match in C2 is therefore found
            // before one in A1 itself.
            for (int round = 0; round < 2; ++round)
                for (auto it = round == 0 ? sheet.Cells.upper_bound(from) : sheet.Cells.begin(); it != sheet.Cells.end();
                     ++it) {
                    if (round == 1 && it->first > from)
                        break;
                    if (inside(it->first) && matches(it->second))
                        return MakeRange(Host, SheetIndex, it->first.first, it->first.second, it->first.first,
                                         it->first.second);
                }
            // No match gives a null object reference, not an empty value, so the caller tests the
            // returned object.
            return Variant(DispatchRef());
        }
        if (is("Row") && !put)
            return Row1;
        if (is("Column") && !put)
            return Column1;
        break;
    }
    }
    Unknown(*this, member, kind);
}

}  // namespace

std::string TScriptedHost::CellName(int row, int column)
{
    return ColumnName(column) + std::to_string(row);
}

// Writes one argument for the call log with its variant type, so a test can tell the text "5" from
// the number 5.
std::string DescribeArgument(const Variant& v)
{
    switch (v.VarType()) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varUString: return "UnicodeString \"" + v.AsString() + "\"";
    case varDispatch: {
        // An object is shown by its Name, and one that is not from this host as a question mark.
        const auto* o = dynamic_cast<const TObjectRef*>(v.AsDispatch().get());
        return "Dispatch " + (o ? o->Name : std::string("?"));
    }
    case varError: return "Error " + v.AsString();
    default: break;
    }
    // Gives only the size, rows by columns: bounds 1 to 3 and 1 to 2 give Array 3x2. The array
    // must have two dimensions.
    if (v.IsArray())
        return "Array " + std::to_string(v.ArrayHighBound(1) - v.ArrayLowBound(1) + 1) + "x" +
               std::to_string(v.ArrayHighBound(2) - v.ArrayLowBound(2) + 1);
    return VarTypeName(v.VarType()) + " " + v.AsString();
}

// Gives an empty Variant both for a cell never set and for an unknown sheet, so a misspelt sheet
// name looks like an empty cell.
Variant THostState::Cell(const std::string& sheet, int row, int column) const
{
    for (const auto& s : Sheets)
        if (s.Name == sheet) {
            auto it = s.Cells.find({row, column});
            return it == s.Cells.end() ? Variant() : it->second;
        }
    return {};
}

// Keeps the order of the calls. Searching backwards from position 0 tests the start of the string
// only; an empty prefix returns the whole log.
std::vector<std::string> THostState::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> result;
    for (const auto& c : Calls)
        if (c.rfind(prefix, 0) == 0)
            result.push_back(c);
    return result;
}

TScriptedHost::TScriptedHost(const std::string& script) : FState(std::make_shared<THostState>())
{
    auto host = std::make_shared<THost>();
    host->State = FState;
    // A faulty script throws here, before COM is initialised and the factory registered, which
    // matters because the destructor does not run after a failed constructor.
    host->Script = ParseScript(script);
    CoInitialize(nullptr);
    // The factory holds the host by shared pointer, so host and script live on after the
    // constructor returns.
    RegisterClassFactory(ProgId, [host]() -> DispatchRef {
        // Throws before the counter is raised, so ApplicationsCreated counts successful creations
        // only.
        if (!host->Script.CreateFailure.empty())
            throw EOleSysError(host->Script.CreateFailure, E_FAIL);
        ++host->State->ApplicationsCreated;
        return std::make_shared<TObjectRef>(host, TObjectRef::TType::Application, "Application");
    });
}

// Undoes the constructor's steps in reverse order. Objects a caller still holds keep the host and
// its state alive beyond this point.
TScriptedHost::~TScriptedHost()
{
    UnregisterClassFactory(ProgId);
    CoUninitialize();
}

}  // namespace testing_host
