// gst_itc_reconciler_reference.hpp - the reconciliation as plain scans, to check the engine by.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

namespace vantorell_reconciler::reference {

// Every invoice searches the whole statement from its start; a flagged GSTIN is looked for in
// the list itself. Quadratic, and the meaning of every result field.
inline ItcReconciliation reconcile_itc(std::span<const PurchaseInvoice> purchase_register,
                                       std::span<const Gstr2bEntry> gstr2b) {
  ItcReconciliation result;
  const auto flag_supplier = [&](const std::string& gstin) {
    auto& flagged = result.defaulting_suppliers;
    if (std::find(flagged.begin(), flagged.end(), gstin) == flagged.end()) {
      flagged.push_back(gstin);
    }
  };
  for (const PurchaseInvoice& invoice : purchase_register) {
    const double tax = invoice.igst + invoice.cgst + invoice.sgst;
    const Gstr2bEntry* found = nullptr;
    for (const Gstr2bEntry& entry : gstr2b) {
      if (entry.invoice_number == invoice.invoice_number &&
          entry.supplier_gstin == invoice.supplier_gstin) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) {
      ++result.missing_in_2b;
      result.blocked_itc += tax;
      flag_supplier(invoice.supplier_gstin);
      continue;
    }
    const double difference = (found->igst + found->cgst + found->sgst) - tax;
    if (std::fabs(difference) < 1.0 && found->supplier_filed) {
      ++result.fully_matched;
      result.eligible_itc += tax;
    } else {
      ++result.mismatched;
      result.blocked_itc += tax;
      flag_supplier(invoice.supplier_gstin);
    }
  }
  result.invoices_processed = purchase_register.size();
  return result;
}

}  // namespace vantorell_reconciler::reference
