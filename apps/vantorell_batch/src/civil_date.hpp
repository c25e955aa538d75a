// civil_date.hpp - dates as Indian registers, bank exports and the GST portal write them, read
// into a calendar date and written back in ISO 8601.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell_batch {

struct CivilDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the month's length

  // Days in calendar order, for comparing dates.
  std::int32_t ordinal() const { return year * 10000 + month * 100 + day; }
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Reads a date written day first: dd/mm/yyyy, dd-mm-yyyy or dd.mm.yyyy (one or two digits for
// day and month), the same with a two-digit year (20yy), "15 Jan 2024", "15-Jan-24" or
// "15-January-2024" (month names in any case), or ISO yyyy-mm-dd. False for anything else or
// for a day the month does not have (31/02/2024).
bool read_civil_date(std::string_view text, CivilDate& date);

// yyyy-mm-dd.
std::string iso_date(const CivilDate& date);

}  // namespace vantorell_batch
