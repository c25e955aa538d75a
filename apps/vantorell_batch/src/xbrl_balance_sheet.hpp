// xbrl_balance_sheet.hpp - the balance-sheet check of an XBRL instance: for each period of the
// entity's own figures, total assets against total equity and liabilities, within the rounding
// their decimals allow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbrl_instance.hpp"

namespace vantorell_batch {

// An exact amount in units of 10^-10: eighteen digits before the point and ten after, enough
// for any balance sheet in rupees and paise, added and compared without rounding.
struct DecimalAmount {
  __extension__ typedef __int128 Units;
  static constexpr int SCALE = 10;
  Units units = 0;

  friend bool operator==(const DecimalAmount&, const DecimalAmount&) = default;
};

// Reads an xs:decimal ("-1234.50", "+7", ".5"; no exponent), leading and trailing white space
// allowed; false for anything else, for more than eighteen digits before the point, and for
// digits other than zeros beyond the tenth after it.
bool parse_decimal_amount(std::string_view text, DecimalAmount& amount);

// The amount with exactly `decimals` decimals, rounded half to even, "-" for negative values.
std::string format_decimal_amount(const DecimalAmount& amount, int decimals);

// The amount exactly, with at least two decimals: 5 as "5.00", 0.005 as "0.005".
std::string format_exact_amount(const DecimalAmount& amount);

// One reported figure of a period.
struct ReportedFigure {
  DecimalAmount amount;
  std::string decimals;     // as reported ("-5", "INF"), or inferred from precision
  DecimalAmount tolerance;  // half a unit of its last accurate digit; 0 when exact
  std::string currency;     // ISO 4217 code, or the measure as written
  XbrlPosition at;
};

struct BalanceSheetPeriod {
  std::string instant;
  std::optional<ReportedFigure> assets;
  std::optional<ReportedFigure> equity_and_liabilities;
  std::optional<DecimalAmount> difference;  // assets less equity and liabilities
  std::optional<DecimalAmount> allowed;     // the two tolerances together
  bool balanced = false;
};

struct BalanceSheetCheck {
  std::vector<BalanceSheetPeriod> periods;  // latest first
  std::vector<std::string> problems;        // in the order found
  std::uint64_t dimensional_figures = 0;    // in contexts with a segment or scenario: not checked
  std::string taxonomy;                     // the namespace of the items found
  bool is_valid = false;                    // figures found, balanced, and no problem
  bool balance_reconciled = false;          // every period has both items and balances
};

// The check of a read instance. Never fails: what is wrong is a problem of the result.
BalanceSheetCheck check_balance_sheet(const XbrlInstance& instance);

}  // namespace vantorell_batch
