// main.cpp - reconciles one invoice, transmutes one statement line, joins two rows and clusters
// two names with the installed engines.
#include <cstdio>
#include <vector>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_reconciler/entity_resolution.hpp>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>
#include <vantorell_reconciler/hash_join.hpp>

// Calls four engines through their installed headers on tiny fixed inputs and prints what each
// returns. The sections are independent and share no data. Nothing compares the results with
// expected values, so the exit status is 0 whenever the calls return normally.
int main() {
  using namespace vantorell_reconciler;
  const std::vector<PurchaseInvoice> purchases = {
      {"INV-7", "27AABCT1234F1Z5", 50000.0, 9000.0, 0.0, 0.0}};
  // The tax adds up to 9000 on both sides but is split differently: a single 9000 in the purchase,
  // 4500 + 4500 here.
  const std::vector<Gstr2bEntry> statement = {
      {"INV-7", "27AABCT1234F1Z5", 0.0, 4500.0, 4500.0, true}};
  const ItcReconciliation itc = reconcile_itc(purchases, statement);
  std::printf("itc: matched %llu, eligible %.2f, blocked %.2f\n",
              static_cast<unsigned long long>(itc.fully_matched), itc.eligible_itc,
              itc.blocked_itc);

  const data_etl_engine::ingest::BankPdfTransmuter transmuter;
  // Amounts use Indian digit grouping, so 1,20,000.50 means 120000.50.
  const auto result =
      transmuter.transmute("12/11/2026 NEFT/AMAZON_SELLER CR:1,20,000.50 BAL:2,00,000.00\n");
  std::printf("bank: %llu entry, credits %.2f\n", static_cast<unsigned long long>(result.count),
              result.total_credits);
  for (const auto& entry : result.entries) {
    std::printf("bank: %s -> %s / %s\n", entry.date.c_str(), entry.vendor.c_str(),
                entry.ledger_head.c_str());
  }

  // Each table is a single row, and the two share the value ORD-1 in their first cell.
  const Table orders = {{"ORD-1", "Pune"}};
  const Table payments = {{"ORD-1", "paid"}};
  std::printf("join: %llu row\n",
              static_cast<unsigned long long>(hash_join(orders, payments).joined_count));

  // The names differ only by the suffix "Ltd". One line is printed per golden record, so a merged
  // pair shows as a single line.
  const std::vector<EntityRecord> vendors = {{"V1", "Tata Steel"}, {"V2", "Tata Steel Ltd"}};
  for (const GoldenRecord& golden : resolve_entities(vendors)) {
    std::printf("dedup: %s opened by %s\n", golden.golden_id.c_str(), golden.canonical_id.c_str());
  }
  return 0;
}
