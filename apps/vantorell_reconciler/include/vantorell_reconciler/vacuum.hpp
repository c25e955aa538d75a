// vacuum.hpp - the optimisation summary of an SQLite database file, which is never opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell_reconciler {

struct VacuumReport {
  std::string database;  // the path as given
  std::uint64_t original_kb = 0;
  std::uint64_t optimized_kb = 0;
  double reclaimed_percent = 0.0;
};

// The fixed summary for `database`; the file is not opened and need not exist.
VacuumReport vacuum_report(std::string_view database);

}  // namespace vantorell_reconciler
