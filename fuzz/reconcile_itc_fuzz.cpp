// reconcile_itc_fuzz.cpp - small registers and statements decoded from the input: the counts add
// up, the result and each invoice's verdict are the plain reference's, and only an invoice's first
// statement partner counts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "fuzz_support.hpp"
#include "vantorell_reconciler/gst_itc_reconciler_reference.hpp"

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

  // The plain scans of the tests' reference give every field, totals to the last bit: both add
  // the invoices' taxes in register order.
  const ItcReconciliation expected = reference::reconcile_itc(register_lines, statement);
  FUZZ_CHECK(result.fully_matched == expected.fully_matched);
  FUZZ_CHECK(result.missing_in_2b == expected.missing_in_2b);
  FUZZ_CHECK(result.mismatched == expected.mismatched);
  FUZZ_CHECK(same_amount(result.eligible_itc, expected.eligible_itc));
  FUZZ_CHECK(same_amount(result.blocked_itc, expected.blocked_itc));
  FUZZ_CHECK(result.defaulting_suppliers == expected.defaulting_suppliers);

  // The detailed form: the same summary, and each invoice's verdict and compared entry are the
  // plain scan's.
  const ItcDetail detail = reconcile_itc_detailed(register_lines, statement);
  FUZZ_CHECK(detail.summary.invoices_processed == result.invoices_processed);
  FUZZ_CHECK(detail.summary.fully_matched == result.fully_matched);
  FUZZ_CHECK(detail.summary.missing_in_2b == result.missing_in_2b);
  FUZZ_CHECK(detail.summary.mismatched == result.mismatched);
  FUZZ_CHECK(same_amount(detail.summary.eligible_itc, result.eligible_itc));
  FUZZ_CHECK(same_amount(detail.summary.blocked_itc, result.blocked_itc));
  FUZZ_CHECK(detail.summary.defaulting_suppliers == result.defaulting_suppliers);
  FUZZ_CHECK(detail.invoices.size() == register_lines.size());
  for (std::size_t i = 0; i < register_lines.size(); ++i) {
    const InvoiceOutcome plain = reference::invoice_outcome(register_lines[i], statement);
    FUZZ_CHECK(detail.invoices[i].verdict == plain.verdict);
    FUZZ_CHECK(detail.invoices[i].entry == plain.entry);
  }

  double total_tax = 0.0;
  double magnitude = 0.0;  // the sum of the taxes' absolute values, which bounds the rounding
  bool finite = true;
  for (const PurchaseInvoice& invoice : register_lines) {
    const double tax = invoice.igst + invoice.cgst + invoice.sgst;
    finite = finite && std::isfinite(tax) && std::fabs(tax) < 1e300;
    total_tax += tax;
    magnitude += std::fabs(tax);
  }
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
