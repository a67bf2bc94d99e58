// Errors of the legacy binary workbook reader.
//
// Every failure while reading a compound file or its workbook stream is one of a
// few kinds, each with one fixed description in describe(). The container and the
// record reader raise read_error with the kind and a detail (which sector, which
// record at which offset); read_workbook() puts the file's path in front, so the
// message a user sees reads "<path>: <description>: <detail>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "spreadsheet/model.h"

namespace sheet::xls {

enum class read_status {
    not_compound_file,   // the bytes do not begin with the compound file signature
    corrupt_container,   // a header field, chain, sector or directory entry is invalid
    no_workbook_stream,  // the container holds no workbook stream
    old_format,          // a workbook of an earlier binary format (BIFF5 or before)
    encrypted,           // the workbook is protected by a password
    truncated_record,    // a record runs past the end of the stream
    corrupt_record,      // a record's contents contradict its length or the file
};

// The one-line description of a status, as shown to the user.
std::string_view describe(read_status status);

class read_error : public sheet::error {
public:
    read_error(read_status kind, std::string message) : sheet::error(std::move(message)), status(kind) {}

    read_status status;
};

// Raises read_error with "<description>: <detail>" as its message.
[[noreturn]] void fail(read_status status, const std::string& detail);

}  // namespace sheet::xls
