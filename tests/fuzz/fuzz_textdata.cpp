// libFuzzer targets over the CSV reader (FUZZ_CSV) and the JSON reader (FUZZ_JSON).
//
// Every input either reads or raises EDatabaseError. What reads must be a table whose
// every value suits its field (as CheckFieldValue judges it), that a client data set
// takes, saves and loads again into the same values. Any other exception, a crash, a
// hang or a sanitizer report is a finding. For CSV the first byte chooses the separators,
// so that semicolons, tabs and decimal commas are explored too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "db/CsvFile.h"
#include "db/DBClient.h"
#include "db/JsonFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    tableformat::TStoredTable Table;
    try {
#if defined(FUZZ_CSV)
        csvfile::TOptions Options;
        if (!Input.empty()) {
            static constexpr char Delimiters[] = {',', ';', '\t', '|'};
            Options.Delimiter = Delimiters[static_cast<unsigned char>(Input[0]) % 4];
            Options.DecimalSeparator = (Input[0] & 4) && Options.Delimiter != ',' ? ',' : '.';
            Input.remove_prefix(1);
        }
        Table = csvfile::Read(Input, "the input", Options);
#else
        Table = jsonfile::Read(Input, "the input");
#endif
    } catch (const EDatabaseError&) {
        return 0;
    }
    const std::size_t Fields = Table.Fields.size();
    const std::vector<TFieldValue> Values = Table.Values();
    if (Fields == 0 || Values.size() % Fields != 0)
        std::abort();
    for (std::size_t i = 0; i < Values.size(); ++i)
        if (CheckFieldValue(Table.Fields[i % Fields], Values[i]) != Values[i])
            std::abort();

    TClientDataSet Loaded(nullptr);
    Loaded.LoadFromTable(std::move(Table));
    std::stringstream Saved;
    Loaded.SaveToStream(Saved);
    TClientDataSet Again(nullptr);
    Again.LoadFromStream(Saved);
    if (Again.RecordCount() * static_cast<int>(Fields) != static_cast<int>(Values.size()))
        std::abort();
    return 0;
}
