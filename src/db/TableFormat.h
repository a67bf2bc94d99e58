// The stored-table format of TClientDataSet: a UTF-8 text file with a header line, one
// line per field definition and one line per record, values separated by tabs. The
// format is described for people who write such files in docs/clientdataset-format.md.
//
//     SheetcastTable<TAB>1
//     field<TAB>id<TAB>Integer
//     field<TAB>product_name<TAB>String<TAB>20
//     records
//     1<TAB>Tea
//     2<TAB>\N
//     \.
//
// Reading is bounded: the input, each line, the fields and the values have caps, so that
// a huge or hostile file fails early with an error instead of exhausting memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "db/DB.h"
#include "db/RecordStore.h"

namespace tableformat {

inline constexpr std::string_view Magic = "SheetcastTable";
inline constexpr int Version = 1;

// Caps on what one stored table may hold. A value takes 4 to 12 bytes and a bit besides
// its text, whose bytes the cap on the input bounds.
struct TLimits {
    std::uint64_t MaxInputBytes = std::uint64_t(1) << 30;  // 1 GiB
    std::size_t MaxLineBytes = std::size_t(1) << 20;       // 1 MiB
    int MaxFields = 1024;
    std::size_t MaxValues = std::size_t(1) << 25;          // records times fields
};

struct TStoredTable {
    std::vector<TFieldDef> Fields;
    TRecordStore Records;  // made for Fields once they are known

    // Every value, the records one after another, as copies: for checks and small tables.
    std::vector<TFieldValue> Values() const
    {
        std::vector<TFieldValue> All;
        All.reserve(Records.RecordCount() * Fields.size());
        for (std::size_t r = 0; r < Records.RecordCount(); ++r)
            for (int f = 0; f < Records.FieldCount(); ++f)
                All.push_back(ToFieldValue(Records.Get(r, f)));
        return All;
    }
};

// Reads up to Size bytes into Buffer; returns how many, 0 at the end of the input.
using TReadBytes = std::function<std::size_t(char* Buffer, std::size_t Size)>;

// Reads a stored table. Every failure raises EDatabaseError whose message begins with
// "Cannot load the table from <Source>: " and names the line, and the record and field
// where there is one. Source is how the message names the input ('"/path/orders.dat"').
// SizeHint, the input's size when known (else 0), lets the records be stored without
// growing their storage over and over.
TStoredTable Read(const TReadBytes& ReadBytes, const std::string& Source, const TLimits& Limits = {},
                  std::uint64_t SizeHint = 0);

// Writes the table. The values must suit their fields (as CheckFieldValue leaves them).
void Write(std::ostream& Out, const std::vector<TFieldDef>& Fields, const TRecordStore& Records);

}  // namespace tableformat
