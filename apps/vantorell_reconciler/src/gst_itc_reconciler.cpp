// gst_itc_reconciler.cpp - the three-way check of register, statement and filing status.
#include "gst_itc_reconciler.hpp"

#include <algorithm>
#include <cmath>

namespace vantorell_reconciler {

namespace {

double tax_of(double igst, double cgst, double sgst) { return igst + cgst + sgst; }

}  // namespace

ItcReconciliation reconcile_itc(std::span<const PurchaseInvoice> purchase_register,
                                std::span<const Gstr2bEntry> gstr2b) {
  ItcReconciliation result;
  const auto flag_supplier = [&](const std::string& gstin) {
    auto& flagged = result.defaulting_suppliers;
    if (std::find(flagged.begin(), flagged.end(), gstin) == flagged.end()) {
      flagged.push_back(gstin);
    }
  };

  for (const PurchaseInvoice& invoice : purchase_register) {
    const double tax = tax_of(invoice.igst, invoice.cgst, invoice.sgst);
    // Only the first entry with the same invoice number and GSTIN counts.
    const auto entry = std::find_if(gstr2b.begin(), gstr2b.end(), [&](const Gstr2bEntry& e) {
      return e.invoice_number == invoice.invoice_number &&
             e.supplier_gstin == invoice.supplier_gstin;
    });
    if (entry == gstr2b.end()) {
      ++result.missing_in_2b;
      result.blocked_itc += tax;
      flag_supplier(invoice.supplier_gstin);
      continue;
    }
    const double difference = tax_of(entry->igst, entry->cgst, entry->sgst) - tax;
    // A difference that is not a number fails the comparison and blocks the credit.
    if (std::fabs(difference) < 1.0 && entry->supplier_filed) {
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

}  // namespace vantorell_reconciler
