// itc_command.cpp - the itc report: the built-in register reconciled against GSTR-2B.
#include <string>
#include <string_view>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

// Prints a reconciliation of two fixed sample tables. run_itc_command hands both arrays to
// reconcile_itc in one call, then writes the counts, rupee totals and supplier list of the result
// to the console. The command's arguments are not read, so every run reconciles the same rows.
constexpr std::string_view ITC_BANNER =
    "⚖️ [GST 2B VS PURCHASE REGISTER 3-WAY ITC RECONCILER (RF3)]";

// In each row the last three figures add up to 18% of the first: 36000 of 200000, 13500 + 13500 of
// 150000, 14400 of 80000.
const PurchaseInvoice SAMPLE_PURCHASE_REGISTER[] = {
    {"INV-2024-001", "27AABCT1234F1Z5", 200000.0, 36000.0, 0.0, 0.0},
    {"INV-2024-002", "07AAACG5678K1Z2", 150000.0, 0.0, 13500.0, 13500.0},
    {"INV-2024-003", "29BBBCB9999P1Z8", 80000.0, 14400.0, 0.0, 0.0},
};

// INV-2024-003 has no row here, and INV-2024-002 repeats the register's tax figures but carries
// false where INV-2024-001 has true.
const Gstr2bEntry SAMPLE_GSTR2B[] = {
    {"INV-2024-001", "27AABCT1234F1Z5", 36000.0, 0.0, 0.0, true},
    {"INV-2024-002", "07AAACG5678K1Z2", 0.0, 13500.0, 13500.0, false},
};

}  // namespace

CommandStatus run_itc_command(const Invocation& /*args*/, Console& console) {
  console.banner(ITC_BANNER, Colour::bright_yellow);
  const ItcReconciliation result = reconcile_itc(SAMPLE_PURCHASE_REGISTER, SAMPLE_GSTR2B);
  console.detail("Invoices Processed", std::to_string(result.invoices_processed));
  console.detail_rupees("100% Eligible ITC", result.eligible_itc, Colour::green);
  console.detail_rupees("High-Risk Blocked ITC", result.blocked_itc, Colour::red);
  console.detail("Fully Matched Invoices",
                 styled(std::to_string(result.fully_matched), Colour::green));
  console.detail("Missing in GSTR-2B", styled(std::to_string(result.missing_in_2b), Colour::red));
  console.detail("Defaulting Suppliers Flagged", format_list(result.defaulting_suppliers));
  return console.status();
}

}  // namespace vantorell_reconciler
