// xbrl_validator.cpp - the two substring checks of a pre-filing validation.
#include <vantorell_reconciler/xbrl_validator.hpp>

namespace vantorell_reconciler {

// Searches the document's text for the words Assets and Liabilities and records an error for each
// one absent; the verdict is valid exactly when no error was recorded.
XbrlValidation validate_xbrl(std::string_view document) {
  const bool has_assets = document.find("Assets") != std::string_view::npos;
  const bool has_liabilities = document.find("Liabilities") != std::string_view::npos;
  XbrlValidation result;
  result.filing_type = XBRL_FILING_TYPE;
  // The checks are independent: an empty document collects both errors, assets first.
  if (!has_assets) result.errors.emplace_back(MISSING_ASSETS);
  if (!has_liabilities) result.errors.emplace_back(MISSING_LIABILITIES);
  result.is_valid = result.errors.empty();
  result.balance_reconciled = has_assets && has_liabilities;
  return result;
}

}  // namespace vantorell_reconciler
