// narration_rules.hpp - the keyword rules that book a narration under a vendor and ledger head;
// shared by the transmuter and categorise_narration, not part of the library's surface.
#pragma once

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

}  // namespace data_etl_engine::ingest::detail
