// gst_itc_reconciler.hpp - matches purchase invoices against the GSTR-2B statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorell_reconciler {

// One line of the purchase register; amounts in rupees.
struct PurchaseInvoice {
  std::string invoice_number;
  std::string supplier_gstin;
  double taxable_value = 0.0;  // carried, never compared
  double igst = 0.0;
  double cgst = 0.0;
  double sgst = 0.0;
};

// One line of the GSTR-2B statement; amounts in rupees.
struct Gstr2bEntry {
  std::string invoice_number;
  std::string supplier_gstin;
  double igst = 0.0;
  double cgst = 0.0;
  double sgst = 0.0;
  bool supplier_filed = false;  // false marks the supplier as defaulting
};

struct ItcReconciliation {
  std::vector<std::string> defaulting_suppliers;  // each once, in first-appearance order
  std::uint64_t invoices_processed = 0;
  std::uint64_t fully_matched = 0;
  std::uint64_t missing_in_2b = 0;
  std::uint64_t mismatched = 0;
  double eligible_itc = 0.0;  // rupees; a total that is not a number is the positive quiet NaN
  double blocked_itc = 0.0;   // rupees; likewise
};

// Classifies every invoice against the first statement entry with the same invoice number and
// GSTIN (exact bytes): missing without one; fully matched when the tax totals differ by less than
// one rupee and the supplier filed; mismatched otherwise. Never fails; no field is validated.
// Linear in the two lengths: the statement is indexed once, the flagged GSTINs kept in a set.
ItcReconciliation reconcile_itc(std::span<const PurchaseInvoice> purchase_register,
                                std::span<const Gstr2bEntry> gstr2b);

// How one invoice fared: fully matched, missing from the statement, or mismatched.
enum class ItcVerdict : std::uint8_t { matched, missing, mismatched };

struct InvoiceOutcome {
  ItcVerdict verdict = ItcVerdict::missing;
  std::optional<std::size_t> entry;  // the statement entry compared: the first with the same
                                     // invoice number and GSTIN; none when missing
};

struct ItcDetail {
  ItcReconciliation summary;             // exactly reconcile_itc's result
  std::vector<InvoiceOutcome> invoices;  // one per register line, in register order
};

// The reconciliation with every invoice's verdict and the statement entry it was compared with,
// found in the same single pass as reconcile_itc.
ItcDetail reconcile_itc_detailed(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b);

// Runs task(0) to task(count - 1), side by side where it can and in any order, and returns once
// all are done.
using RunTasks =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// reconcile_itc_detailed with its work cut into tasks that `run_tasks` runs side by side: the
// same result, field for field and bit for bit, for any number of threads and any order the
// tasks run in. The statement's index is built in parts by task, the register looked up in
// pieces by task; the counts, totals and flagged suppliers are then taken in register order.
ItcDetail reconcile_itc_detailed(std::span<const PurchaseInvoice> purchase_register,
                                 std::span<const Gstr2bEntry> gstr2b, const RunTasks& run_tasks);

}  // namespace vantorell_reconciler
