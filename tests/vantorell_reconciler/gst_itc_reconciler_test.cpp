// gst_itc_reconciler_test.cpp - classification, totals and the defaulting list.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

namespace vantorell_reconciler {
namespace {

PurchaseInvoice invoice(std::string number, std::string gstin, double igst, double cgst = 0.0,
                        double sgst = 0.0) {
  return {std::move(number), std::move(gstin), 0.0, igst, cgst, sgst};
}

Gstr2bEntry entry(std::string number, std::string gstin, double igst, bool filed = true,
                  double cgst = 0.0, double sgst = 0.0) {
  return {std::move(number), std::move(gstin), igst, cgst, sgst, filed};
}

struct Expected {
  std::uint64_t fully_matched, missing_in_2b, mismatched;
  double eligible_itc, blocked_itc;
  std::vector<std::string> defaulting_suppliers;
};

void expect_result(const Expected& expected, const ItcReconciliation& actual,
                   std::size_t register_size) {
  EXPECT_EQ(register_size, actual.invoices_processed);
  EXPECT_EQ(expected.fully_matched, actual.fully_matched);
  EXPECT_EQ(expected.missing_in_2b, actual.missing_in_2b);
  EXPECT_EQ(expected.mismatched, actual.mismatched);
  EXPECT_EQ(expected.eligible_itc, actual.eligible_itc);
  EXPECT_EQ(expected.blocked_itc, actual.blocked_itc);
  EXPECT_EQ(expected.defaulting_suppliers, actual.defaulting_suppliers);
}

TEST(ReconcileItcTest, Classification) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<PurchaseInvoice> purchases;
    std::vector<Gstr2bEntry> statement;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"0.99 above is matched",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", 100.99)},
       {1, 0, 0, 100.0, 0.0, {}}},
      {"0.99 below is matched",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", 99.01)},
       {1, 0, 0, 100.0, 0.0, {}}},
      {"exactly 1.0 is mismatched",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", 101.0)},
       {0, 0, 1, 0.0, 100.0, {"G"}}},
      {"unfiled supplier with equal tax",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", 100.0, false)},
       {0, 0, 1, 0.0, 100.0, {"G"}}},
      {"other GSTIN is missing",
       {invoice("I", "27AB", 100.0)},
       {entry("I", "27AC", 100.0)},
       {0, 1, 0, 0.0, 100.0, {"27AB"}}},
      {"lower-case GSTIN is missing",
       {invoice("I", "27AB", 100.0)},
       {entry("I", "27ab", 100.0)},
       {0, 1, 0, 0.0, 100.0, {"27AB"}}},
      {"invoice number compared exactly",
       {invoice("INV-1", "G", 100.0)},
       {entry("INV-1 ", "G", 100.0)},
       {0, 1, 0, 0.0, 100.0, {"G"}}},
      {"a supplier flagged once, at its first place",
       {invoice("A1", "GA", 10.0), invoice("B1", "GB", 20.0), invoice("A2", "GA", 30.0)},
       {entry("A2", "GA", 99.0)},
       {0, 2, 1, 0.0, 60.0, {"GA", "GB"}}},
      {"only the first of two entries counts",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", 500.0), entry("I", "G", 100.0)},
       {0, 0, 1, 0.0, 100.0, {"G"}}},
      {"a later good entry does not rescue an unfiled first",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", 100.0, false), entry("I", "G", 100.0, true)},
       {0, 0, 1, 0.0, 100.0, {"G"}}},
      {"the same invoice twice matches twice",
       {invoice("I", "G", 100.0), invoice("I", "G", 100.0)},
       {entry("I", "G", 100.0)},
       {2, 0, 0, 200.0, 0.0, {}}},
      {"only totals compared",
       {invoice("I", "G", 18000.0)},
       {entry("I", "G", 0.0, true, 9000.0, 9000.0)},
       {1, 0, 0, 18000.0, 0.0, {}}},
      {"eligible takes the register's figure",
       {invoice("I", "G", 100.5)},
       {entry("I", "G", 100.0)},
       {1, 0, 0, 100.5, 0.0, {}}},
      {"empty statement",
       {invoice("A", "GA", 1.0), invoice("B", "GB", 2.0), invoice("C", "GA", 4.0)},
       {},
       {0, 3, 0, 0.0, 7.0, {"GA", "GB"}}},
      {"empty register", {}, {entry("I", "G", 1.0)}, {0, 0, 0, 0.0, 0.0, {}}},
      {"surplus statement entries play no part",
       {invoice("I", "G", 1.0)},
       {entry("X", "G", 1.0), entry("I", "G", 1.0), entry("Y", "Z", 5.0)},
       {1, 0, 0, 1.0, 0.0, {}}},
      {"NaN statement tax is mismatched",
       {invoice("I", "G", 100.0)},
       {entry("I", "G", nan)},
       {0, 0, 1, 0.0, 100.0, {"G"}}},
      {"infinite taxes on both sides are mismatched",
       {invoice("I", "G", inf)},
       {entry("I", "G", inf)},
       {0, 0, 1, 0.0, inf, {"G"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_result(c.expected, reconcile_itc(c.purchases, c.statement), c.purchases.size());
  }
}

TEST(ReconcileItcTest, TaxIsAddedLeftToRight) {
  // (0.1 + 0.2) + 0.3 differs from 0.1 + (0.2 + 0.3) in the last bit.
  const std::vector<PurchaseInvoice> purchases = {invoice("I", "G", 0.1, 0.2, 0.3)};
  const ItcReconciliation result = reconcile_itc(purchases, {});
  EXPECT_EQ((0.1 + 0.2) + 0.3, result.blocked_itc);
}

TEST(ReconcileItcTest, BuiltInRegisters) {
  const std::vector<PurchaseInvoice> purchases = {
      {"INV-2024-001", "27AABCT1234F1Z5", 200000.0, 36000.0, 0.0, 0.0},
      {"INV-2024-002", "07AAACG5678K1Z2", 150000.0, 0.0, 13500.0, 13500.0},
      {"INV-2024-003", "29BBBCB9999P1Z8", 80000.0, 14400.0, 0.0, 0.0},
  };
  const std::vector<Gstr2bEntry> statement = {
      {"INV-2024-001", "27AABCT1234F1Z5", 36000.0, 0.0, 0.0, true},
      {"INV-2024-002", "07AAACG5678K1Z2", 0.0, 13500.0, 13500.0, false},
  };
  expect_result({1, 1, 1, 36000.0, 41400.0, {"07AAACG5678K1Z2", "29BBBCB9999P1Z8"}},
                reconcile_itc(purchases, statement), 3);
}

}  // namespace
}  // namespace vantorell_reconciler
