// reconcile_itc_fuzz.cpp - small registers and statements decoded from the input: the counts add
// up, each invoice gets the verdict of its first statement partner, and the result is the sum of
// the results of reconciling each invoice on its own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace vantorell_reconciler;

// Few distinct identifiers, so that invoices and statement entries meet often.
const std::vector<std::string> INVOICE_NUMBERS = {"INV-1", "INV-2", "INV-3", "inv-1", ""};
const std::vector<std::string> GSTINS = {"27AABCT1234F1Z5", "07AAACG5678K1Z2", "27aabct1234f1z5",
                                         "27AABCT1234F1Z5 ", ""};

// Two doubles agree when they hold the same value or are both not a number.
bool same_amount(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  std::vector<PurchaseInvoice> register_lines(input.below(9));
  for (PurchaseInvoice& invoice : register_lines) {
    invoice.invoice_number = input.text_from(INVOICE_NUMBERS);
    invoice.supplier_gstin = input.text_from(GSTINS);
    invoice.taxable_value = input.amount();
    invoice.igst = input.amount();
    invoice.cgst = input.amount();
    invoice.sgst = input.amount();
  }
  std::vector<Gstr2bEntry> statement(input.below(9));
  for (Gstr2bEntry& entry : statement) {
    entry.invoice_number = input.text_from(INVOICE_NUMBERS);
    entry.supplier_gstin = input.text_from(GSTINS);
    entry.igst = input.amount();
    entry.cgst = input.amount();
    entry.sgst = input.amount();
    entry.supplier_filed = input.flag();
  }

  const ItcReconciliation result = reconcile_itc(register_lines, statement);
  FUZZ_CHECK(result.invoices_processed == register_lines.size());
  FUZZ_CHECK(result.fully_matched + result.missing_in_2b + result.mismatched ==
             result.invoices_processed);
  FUZZ_CHECK(result.defaulting_suppliers.size() <= result.missing_in_2b + result.mismatched);
  if (result.fully_matched == 0) FUZZ_CHECK(result.eligible_itc == 0.0);
  if (result.missing_in_2b + result.mismatched == 0) FUZZ_CHECK(result.blocked_itc == 0.0);

  // Each invoice is classified on its own: the totals are the per-invoice taxes added in register
  // order, and the blocked invoices' GSTINs, each once in first-appearance order, are the flagged
  // suppliers.
  double eligible = 0.0;
  double blocked = 0.0;
  double total_tax = 0.0;
  double magnitude = 0.0;  // the sum of the taxes' absolute values, which bounds the rounding
  bool finite = true;
  std::uint64_t matched = 0;
  std::vector<std::string> flagged;
  for (const PurchaseInvoice& invoice : register_lines) {
    const ItcReconciliation single = reconcile_itc(std::span(&invoice, 1), statement);
    FUZZ_CHECK(single.invoices_processed == 1);
    FUZZ_CHECK(single.fully_matched + single.missing_in_2b + single.mismatched == 1);
    const double tax = invoice.igst + invoice.cgst + invoice.sgst;
    // The rule itself: the first entry of the same invoice number and GSTIN decides; its tax
    // within less than one rupee and a filed return make the credit eligible.
    const Gstr2bEntry* partner = nullptr;
    for (const Gstr2bEntry& entry : statement) {
      if (entry.invoice_number == invoice.invoice_number &&
          entry.supplier_gstin == invoice.supplier_gstin) {
        partner = &entry;
        break;
      }
    }
    FUZZ_CHECK(single.missing_in_2b == (partner == nullptr ? 1U : 0U));
    if (partner != nullptr) {
      const double difference = partner->igst + partner->cgst + partner->sgst - tax;
      const bool eligible_credit = std::fabs(difference) < 1.0 && partner->supplier_filed;
      FUZZ_CHECK(single.fully_matched == (eligible_credit ? 1U : 0U));
    }
    finite = finite && std::isfinite(tax) && std::fabs(tax) < 1e300;
    total_tax += tax;
    magnitude += std::fabs(tax);
    if (single.fully_matched == 1) {
      ++matched;
      eligible += tax;
      FUZZ_CHECK(single.defaulting_suppliers.empty());
    } else {
      blocked += tax;
      FUZZ_CHECK(single.defaulting_suppliers.size() == 1 &&
                 single.defaulting_suppliers[0] == invoice.supplier_gstin);
      if (std::find(flagged.begin(), flagged.end(), invoice.supplier_gstin) == flagged.end()) {
        flagged.push_back(invoice.supplier_gstin);
      }
    }
  }
  FUZZ_CHECK(matched == result.fully_matched);
  FUZZ_CHECK(same_amount(eligible, result.eligible_itc));
  FUZZ_CHECK(same_amount(blocked, result.blocked_itc));
  FUZZ_CHECK(flagged == result.defaulting_suppliers);
  if (finite && std::isfinite(magnitude)) {
    // Eligible and blocked credit make up the register's tax, up to rounding.
    FUZZ_CHECK(std::fabs(result.eligible_itc + result.blocked_itc - total_tax) <=
               magnitude * 1e-15 * static_cast<double>(register_lines.size() + 2));
  }

  // Only the first partner counts: an entry appended to the statement can give a missing invoice
  // its partner, but never changes the verdict on an invoice that already had one.
  std::vector<Gstr2bEntry> extended = statement;
  extended.push_back(Gstr2bEntry{"INV-1", "27AABCT1234F1Z5", 1.0, 2.0, 3.0, true});
  const ItcReconciliation again = reconcile_itc(register_lines, extended);
  FUZZ_CHECK(again.invoices_processed == result.invoices_processed);
  FUZZ_CHECK(again.missing_in_2b <= result.missing_in_2b);
  FUZZ_CHECK(again.fully_matched >= result.fully_matched);
  FUZZ_CHECK(again.mismatched >= result.mismatched);
  return 0;
}
