// memory_budget.hpp - how much a workbook read may hold: a sheet that needs more is refused with
// a message rather than left to exhaust the machine.
#pragma once

#include <cstdint>

namespace vantorell_workbook {

// Half of what this process may use: the machine's memory, or the address-space or data limit
// set on the process when that is lower.
std::uint64_t default_memory_limit();

}  // namespace vantorell_workbook
