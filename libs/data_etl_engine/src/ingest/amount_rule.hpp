// amount_rule.hpp - the quick reading of a statement amount, shared by the plain-line matcher,
// the amount rule and their tests; not part of the library's surface.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace data_etl_engine::ingest::detail {

// The amount rule read quickly on the leading run of digits, commas and points of `text`: its
// length, and its amount unless the run has more digits than a double holds exactly (then the
// full reading is needed).
struct QuickAmount {
  std::size_t length = 0;
  std::optional<double> value;
};
QuickAmount read_quick_amount(std::string_view text);

}  // namespace data_etl_engine::ingest::detail
