// libFuzzer target over the .xls reader: the compound file container, the BIFF8
// record stream, the formula decompiler and the mapping into the model.
//
// An input that begins with the compound file signature is read as a whole file.
// Any other input is taken as the workbook stream itself and wrapped in a valid
// container first, so that mutations reach the records directly instead of being
// spent on the container's own structures.
//
// Every failure must be a read_error: any other exception, a crash, a hang or a
// sanitizer report is a finding. A workbook that reads goes on through the trip of
// xlsx_round_trip.h (rows inserted, saved, read again), so that the parts made from
// the .xls records (drawings, charts, comments, formats by condition) are written too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "fuzz/xlsx_round_trip.h"
#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
    std::optional<sheet::workbook> book;
    try {
        if (sheet::xls::is_compound_file(input)) {
            book = sheet::xls::read_workbook("fuzz.xls", input);
        } else {
            const auto layout = sheet::xls::testing::build_compound_file(
                {{"Workbook", sheet::xls::testing::bytes(input.begin(), input.end())}});
            book = sheet::xls::read_workbook("fuzz.xls", layout.file);
        }
    } catch (const sheet::xls::read_error&) {
        return 0;
    }
    (void)sheet::testing::model_round_trip(std::move(*book));
    return 0;
}
