// Built-in worksheet functions of the binary format, by function index.
#pragma once

#include <cstdint>
#include <string_view>

namespace sheet::xls::detail {

struct function_info {
    std::string_view name;        // empty when the index is unknown or a macro command
    std::int8_t fixed_args = -1;  // the argument count of a fixed-count function, else -1
};

function_info builtin_function(std::uint16_t index);

}  // namespace sheet::xls::detail
