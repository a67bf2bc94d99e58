// libFuzzer target over the client data set's loader and its stored-table format.
//
// Every input either loads or raises EDatabaseError (the table then stays closed). What
// loads must read back field by field, save, and load again into the same table: saving
// the copy gives the same bytes. Any other exception, a crash, a hang or a sanitizer
// report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "db/DBClient.h"

namespace {

std::string Saved(TClientDataSet& Table)
{
    std::ostringstream Out;
    Table.SaveToStream(Out);
    return Out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::istringstream Input(std::string(reinterpret_cast<const char*>(Data), Size));
    TClientDataSet Table(nullptr);
    try {
        Table.LoadFromStream(Input);
    } catch (const EDatabaseError&) {
        if (Table.Active())
            std::abort();
        return 0;
    }

    int Visited = 0;
    for (Table.First(); !Table.Eof(); Table.Next(), ++Visited)
        for (int i = 0; i < Table.FieldCount(); ++i) {
            TField& Field = *Table.Fields(i);
            const std::string Text = Field.AsString();
            const Variant Value = Field.AsVariant();
            if (Field.IsNull() != Value.IsNull() || (Field.IsNull() && !Text.empty()))
                std::abort();
        }
    if (Visited != Table.RecordCount())
        std::abort();

    const std::string First = Saved(Table);
    std::istringstream Again(First);
    TClientDataSet Copy(nullptr);
    Copy.LoadFromStream(Again);
    if (Saved(Copy) != First)
        std::abort();
    return 0;
}
