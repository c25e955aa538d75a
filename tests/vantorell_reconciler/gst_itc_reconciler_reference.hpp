// gst_itc_reconciler_reference.hpp - the reconciliation as plain scans, to check the engine by.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

namespace vantorell_reconciler::reference {

// One invoice against the statement searched from its start: the first entry with the same
// invoice number and GSTIN decides.
inline InvoiceOutcome invoice_outcome(const PurchaseInvoice& invoice,
                                      std::span<const Gstr2bEntry> gstr2b) {
  for (std::size_t k = 0; k < gstr2b.size(); ++k) {
    const Gstr2bEntry& entry = gstr2b[k];
    if (entry.invoice_number != invoice.invoice_number ||
        entry.supplier_gstin != invoice.supplier_gstin) {
      continue;
    }
    const double tax = invoice.igst + invoice.cgst + invoice.sgst;
    const double difference = (entry.igst + entry.cgst + entry.sgst) - tax;
    const bool matched = std::fabs(difference) < 1.0 && entry.supplier_filed;
    return {matched ? ItcVerdict::matched : ItcVerdict::mismatched, k};
  }
  return {ItcVerdict::missing, std::nullopt};
}

// Every invoice searches the whole statement from its start; a flagged GSTIN is looked for in
// the list itself. Quadratic, and the meaning of every result field.
inline ItcDetail reconcile_itc_detailed(std::span<const PurchaseInvoice> purchase_register,
                                        std::span<const Gstr2bEntry> gstr2b) {
  ItcDetail detail;
  ItcReconciliation& result = detail.summary;
  for (const PurchaseInvoice& invoice : purchase_register) {
    const double tax = invoice.igst + invoice.cgst + invoice.sgst;
    const InvoiceOutcome outcome = invoice_outcome(invoice, gstr2b);
    detail.invoices.push_back(outcome);
    if (outcome.verdict == ItcVerdict::matched) {
      ++result.fully_matched;
      result.eligible_itc += tax;
      continue;
    }
    ++(outcome.verdict == ItcVerdict::missing ? result.missing_in_2b : result.mismatched);
    result.blocked_itc += tax;
    auto& flagged = result.defaulting_suppliers;
    if (std::find(flagged.begin(), flagged.end(), invoice.supplier_gstin) == flagged.end()) {
      flagged.push_back(invoice.supplier_gstin);
    }
  }
  // A total that is not a number is reported as the positive quiet NaN.
  for (double* total : {&result.eligible_itc, &result.blocked_itc}) {
    if (std::isnan(*total)) *total = std::numeric_limits<double>::quiet_NaN();
  }
  result.invoices_processed = purchase_register.size();
  return detail;
}

inline ItcReconciliation reconcile_itc(std::span<const PurchaseInvoice> purchase_register,
                                       std::span<const Gstr2bEntry> gstr2b) {
  return reference::reconcile_itc_detailed(purchase_register, gstr2b).summary;
}

}  // namespace vantorell_reconciler::reference
