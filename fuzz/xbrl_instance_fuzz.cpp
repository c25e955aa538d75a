// xbrl_instance_fuzz.cpp - any bytes read as an XBRL filing: no crash and no hang, the same result
// whether the document arrives whole or in pieces, an error always with its position, and a
// balance-sheet check whose verdicts agree with its periods.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "xbrl_balance_sheet.hpp"
#include "xbrl_instance.hpp"

namespace {

using namespace vantorell_batch;

bool same_facts(const XbrlInstance& a, const XbrlInstance& b) {
  if (a.facts.size() != b.facts.size() || a.contexts.size() != b.contexts.size() ||
      a.units.size() != b.units.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.facts.size(); ++i) {
    const XbrlFact& x = a.facts[i];
    const XbrlFact& y = b.facts[i];
    if (x.item != y.item || x.value != y.value || x.context_ref != y.context_ref ||
        x.unit_ref != y.unit_ref || x.decimals != y.decimals || x.nil != y.nil) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.contexts.size(); ++i) {
    if (a.contexts[i].id != b.contexts[i].id || a.contexts[i].instant != b.contexts[i].instant ||
        a.contexts[i].dimensional != b.contexts[i].dimensional) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  XbrlInstance whole;
  XbrlReadError whole_error;
  const bool read = read_xbrl_instance(document, whole, whole_error);

  // The same bytes fed a few at a time, in pieces whose sizes the bytes themselves choose.
  XbrlReader pieces;
  std::string_view rest = document;
  bool fed = true;
  while (fed && !rest.empty()) {
    const std::size_t piece =
        std::min<std::size_t>(rest.size(), 1 + static_cast<std::uint8_t>(rest[0]) % 13);
    fed = pieces.feed(rest.substr(0, piece));
    rest.remove_prefix(piece);
  }
  const bool read_in_pieces = fed && pieces.finish();
  FUZZ_CHECK(read == read_in_pieces);

  if (!read) {
    FUZZ_CHECK(whole_error.at.line >= 1);
    FUZZ_CHECK(!whole_error.message.empty());
    FUZZ_CHECK(pieces.error().at.line >= 1);
    return 0;
  }
  FUZZ_CHECK(same_facts(whole, pieces.instance()));
  for (const XbrlFact& fact : whole.facts) FUZZ_CHECK(fact.at.line >= 1);

  const BalanceSheetCheck check = check_balance_sheet(whole);
  FUZZ_CHECK(!check.is_valid || (check.balance_reconciled && check.problems.empty()));
  FUZZ_CHECK(check.balance_reconciled ==
             (!check.periods.empty() &&
              std::all_of(check.periods.begin(), check.periods.end(),
                          [](const BalanceSheetPeriod& p) { return p.balanced; })));
  FUZZ_CHECK(!check.periods.empty() || check.problems.size() >= 2);
  for (const BalanceSheetPeriod& period : check.periods) {
    FUZZ_CHECK(!period.balanced || (period.assets && period.equity_and_liabilities));
  }
  return 0;
}
