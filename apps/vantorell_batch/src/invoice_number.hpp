// invoice_number.hpp - an invoice number reduced to what survives the ways suppliers and buyers
// write the same number differently, for suggesting probable matches.
#pragma once

#include <string>
#include <string_view>

namespace vantorell_batch {

struct NormalisedNumber {
  std::string core;         // letters in upper case and digit runs without leading zeros
  int financial_year = -1;  // the first year of a financial year the number carries (24 for
                            // 2024-25 or 24-25), or -1
};

// Letter case, separators (anything but letters and digits) and the leading zeros of digit runs
// are left out; a financial year written 2024-25, 24-25, 2024/25 or 2024-2025 is taken out and
// kept apart, so that two numbers that both carry one can be required to agree on it.
// "INV/2024-25/0012" and "inv-12" have the same core, "INV12".
NormalisedNumber normalise_invoice_number(std::string_view number);

}  // namespace vantorell_batch
