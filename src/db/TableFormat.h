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

namespace tableformat {

inline constexpr std::string_view Magic = "SheetcastTable";
inline constexpr int Version = 1;

// Caps on what one stored table may hold. A value takes some 40 bytes in memory, so the
// cap on values bounds the memory a load takes to about 1.3 GB.
struct TLimits {
    std::uint64_t MaxInputBytes = std::uint64_t(1) << 30;  // 1 GiB
    std::size_t MaxLineBytes = std::size_t(1) << 20;       // 1 MiB
    int MaxFields = 1024;
    std::size_t MaxValues = std::size_t(1) << 25;          // records times fields
};

struct TStoredTable {
    std::vector<TFieldDef> Fields;
    std::vector<TFieldValue> Values;  // the records one after another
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
void Write(std::ostream& Out, const std::vector<TFieldDef>& Fields, const std::vector<TFieldValue>& Values);

}  // namespace tableformat
