// One trip of a workbook through the host, shared by the fuzz targets and the tests that
// replay their seeds and regression inputs: read (an .xlsx package, or a model that the
// .xls reader made), rows inserted into every sheet, names made valid and written to
// memory, as a save does, and read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "rtl/exceptions.h"
#include "spreadsheet/engine.h"
#include "spreadsheet/xlsx/packager.h"

namespace sheet::testing {

enum class trip { refused, saved };

// Rows inserted into every sheet of a workbook that was read, and the workbook saved to
// memory and read again. Raises std::logic_error when what the host saved does not load;
// a refusal to save is an Exception and ends the trip as `refused`.
inline trip model_round_trip(workbook book) {
    std::string saved;
    try {
        for (std::int32_t s = 0; s < sheet_count(book); ++s) {
            try {
                insert_rows(book, s, 2);
                insert_rows(book, s, 7, 3);
                apply_pending_inserts(book);
            } catch (const error&) {
                // A row insertion that the sheet does not allow (a chart sheet, an
                // array formula cut in two, a value pushed off the end) changes nothing.
            }
        }
        make_names_valid(book);  // as every save does
        saved = xlsx::write_package(book);
    } catch (const Exception&) {
        return trip::refused;
    }
    try {
        (void)xlsx::read_package(std::span(reinterpret_cast<const std::byte*>(saved.data()), saved.size()),
                                 "saved.xlsx");
    } catch (const Exception& e) {
        throw std::logic_error(std::string("a saved package does not load again: ") + e.what());
    }
    return trip::saved;
}

// The trip of an .xlsx package: refused when it does not load, else as model_round_trip.
inline trip xlsx_round_trip(std::span<const std::byte> input) {
    std::optional<workbook> book;
    try {
        book = xlsx::read_package(input, "fuzz.xlsx");
    } catch (const Exception&) {
        return trip::refused;
    }
    return model_round_trip(std::move(*book));
}

}  // namespace sheet::testing
