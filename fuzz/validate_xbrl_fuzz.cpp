// validate_xbrl_fuzz.cpp - any document gets a consistent verdict: valid exactly when there are
// no errors and the balance is reconciled, with at most the two known errors in their order.
#include <cstdint>
#include <string>
#include <string_view>

#include <vantorell_reconciler/xbrl_validator.hpp>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorell_reconciler;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const XbrlValidation result = validate_xbrl(document);

  FUZZ_CHECK(result.filing_type == XBRL_FILING_TYPE);
  FUZZ_CHECK(result.errors.size() <= 2);
  FUZZ_CHECK(result.is_valid == result.errors.empty());
  FUZZ_CHECK(result.balance_reconciled == result.is_valid);
  for (std::size_t i = 0; i < result.errors.size(); ++i) {
    const std::string& error = result.errors[i];
    FUZZ_CHECK(error == MISSING_ASSETS || error == MISSING_LIABILITIES);
    if (i == 1) FUZZ_CHECK(result.errors[0] == MISSING_ASSETS && error == MISSING_LIABILITIES);
  }

  // A document that names both items always passes, whatever surrounds them; one that lacks the
  // text "Assets" never does.
  const XbrlValidation completed = validate_xbrl(std::string(document) + "AssetsLiabilities");
  FUZZ_CHECK(completed.is_valid && completed.errors.empty());
  if (document.find("Assets") == std::string_view::npos) {
    FUZZ_CHECK(!result.is_valid && result.errors.front() == MISSING_ASSETS);
  }
  return 0;
}
