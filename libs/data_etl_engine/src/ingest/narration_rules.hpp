// narration_rules.hpp - the keyword rules that book a narration under a vendor and ledger head;
// shared by the transmuter and categorise_narration, not part of the library's surface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace data_etl_engine::ingest::detail {

// A vendor and ledger head, viewing the rules' own texts.
struct NarrationCategory {
  std::string_view vendor;
  std::string_view ledger_head;
};

// The category of the first keyword rule whose keyword occurs anywhere in the narration
// upper-cased by the full Unicode rules; "General Vendor" and "General Administrative Expense"
// when none does.
NarrationCategory narration_category(std::string_view narration);

// The same category as the number of its rule (the rules' count for the general one), and its
// texts as new strings: each is copied by moves of its own known length rather than by a call.
std::size_t narration_rule_number(std::string_view narration);
std::string rule_vendor(std::size_t rule_number);
std::string rule_ledger_head(std::size_t rule_number);

}  // namespace data_etl_engine::ingest::detail
