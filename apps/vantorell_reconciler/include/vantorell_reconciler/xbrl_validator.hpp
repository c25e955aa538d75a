// xbrl_validator.hpp - checks an XBRL balance-sheet filing for its two headline items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorell_reconciler {

inline constexpr std::string_view XBRL_FILING_TYPE = "MCA21_AOC4_XBRL";
inline constexpr std::string_view MISSING_ASSETS = "Missing required XBRL tag: TotalAssets";
inline constexpr std::string_view MISSING_LIABILITIES =
    "Missing required XBRL tag: TotalLiabilities";

struct XbrlValidation {
  std::string filing_type;
  std::vector<std::string> errors;  // in the order of the checks: assets, then liabilities
  bool is_valid = false;            // no errors
  bool balance_reconciled = false;  // both items found
};

// The items are present when the text holds "Assets" and "Liabilities" anywhere (exact bytes,
// case-sensitive); markup and amounts play no part. Accepts any text.
XbrlValidation validate_xbrl(std::string_view document);

}  // namespace vantorell_reconciler
