// gst_itc_reconciler_test.cpp - classification, totals and the defaulting list.
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

namespace vantorell_reconciler {
namespace {

// Checks reconcile_itc and reconcile_itc_detailed against answers worked out by hand, so a change
// in the meaning of a result shows up even if two implementations agree with each other. Small
// builders make register lines and statement entries with short keys and mostly one tax figure;
// the results then go through one shared field-by-field check. A table covers the verdict rules
// one at a time, and separate tests pin the order of addition, a realistic register and the
// outcome of each invoice. The tests share no state and can run in any order.
PurchaseInvoice invoice(std::string number, std::string gstin, double igst, double cgst = 0.0,
                        double sgst = 0.0) {
  return {std::move(number), std::move(gstin), 0.0, igst, cgst, sgst};
}

// The filed flag comes before the second and third taxes here but last in the struct, so a case
// that splits its tax must pass the flag first, as in entry("I", "G", 0.0, true, 9000.0, 9000.0).
// The taxes are adjacent doubles, and swapping them would compile silently.
Gstr2bEntry entry(std::string number, std::string gstin, double igst, bool filed = true,
                  double cgst = 0.0, double sgst = 0.0) {
  return {std::move(number), std::move(gstin), igst, cgst, sgst, filed};
}

// Cases fill this by position: matched, missing, mismatched, eligible, blocked, then the flagged
// GSTINs in order of first appearance in the register. The three counts should add up to the
// register's size, which is passed separately.
struct Expected {
  std::uint64_t fully_matched, missing_in_2b, mismatched;
  double eligible_itc, blocked_itc;
  std::vector<std::string> defaulting_suppliers;
};

// Every check is an EXPECT, so one bad case reports all its wrong fields together. Totals are
// compared exactly, without tolerance: infinity equals itself and passes, but a NaN total could
// never pass, so no case may expect one.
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
  // A NaN difference makes "less than 1.0" false, so the invoice must come out mismatched; a test
  // written as "not 1.0 or more" would wrongly match it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity minus infinity is NaN, so even equal infinite taxes must not match.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<PurchaseInvoice> purchases;
    std::vector<Gstr2bEntry> statement;
    Expected expected;
  };
  // Whole-rupee figures keep the sums exact: 101.0 - 100.0 is precisely 1.0 and lands on the
  // excluded edge of the tolerance. In the case of the supplier flagged once, A1 and B1 are
  // missing and A2 is mismatched (99 against 30), so 10 + 20 + 30 = 60 is blocked while GA is
  // listed once, ahead of GB.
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
      {"number and GSTIN are two keys, not their bytes written together",
       {invoice("INV/2024-25/00012", "27AABCT1234F1Z5", 100.0)},
       {entry("INV/2024-25/000122", "7AABCT1234F1Z5", 100.0)},
       {0, 1, 0, 0.0, 100.0, {"27AABCT1234F1Z5"}}},
      {"a long number shared by two suppliers is two invoices",
       {invoice("GST/24-25/KA/000123", "29BBBCB9999P1Z8", 100.0),
        invoice("GST/24-25/KA/000123", "27AABCT1234F1Z5", 50.0)},
       {entry("GST/24-25/KA/000123", "27AABCT1234F1Z5", 500.0),
        entry("GST/24-25/KA/000123", "29BBBCB9999P1Z8", 100.0)},
       {1, 0, 1, 100.0, 50.0, {"27AABCT1234F1Z5"}}},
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
  // With no statement the single invoice is missing, so the blocked total is its own tax added to
  // zero, and no other rounding can hide the order of addition.
  const ItcReconciliation result = reconcile_itc(purchases, {});
  // EXPECT_DOUBLE_EQ would tolerate a last-bit difference and accept either order.
  EXPECT_EQ((0.1 + 0.2) + 0.3, result.blocked_itc);
}

TEST(ReconcileItcTest, BuiltInRegisters) {
  // Spelled out in full because the invoice helper sets the third field to zero; here it is large,
  // so a total that included it would be far off.
  const std::vector<PurchaseInvoice> purchases = {
      {"INV-2024-001", "27AABCT1234F1Z5", 200000.0, 36000.0, 0.0, 0.0},
      {"INV-2024-002", "07AAACG5678K1Z2", 150000.0, 0.0, 13500.0, 13500.0},
      {"INV-2024-003", "29BBBCB9999P1Z8", 80000.0, 14400.0, 0.0, 0.0},
  };
  const std::vector<Gstr2bEntry> statement = {
      {"INV-2024-001", "27AABCT1234F1Z5", 36000.0, 0.0, 0.0, true},
      {"INV-2024-002", "07AAACG5678K1Z2", 0.0, 13500.0, 13500.0, false},
  };
  // The first invoice matches for 36000. The second has equal tax but an unfiled supplier, and the
  // third has no entry, so 13500 + 13500 + 14400 = 41400 is blocked.
  expect_result({1, 1, 1, 36000.0, 41400.0, {"07AAACG5678K1Z2", "29BBBCB9999P1Z8"}},
                reconcile_itc(purchases, statement), 3);
}

TEST(ReconcileItcDetailedTest, EachInvoiceNamesItsVerdictAndTheEntryCompared) {
  const std::vector<PurchaseInvoice> purchases = {
      invoice("A", "G1", 100.0),  // matched by entry 1
      invoice("B", "G1", 50.0),   // entry 2 is first with its key; entry 3 would have agreed
      invoice("C", "G2", 10.0),   // missing
      invoice("A", "G1", 100.0),  // the same line again, the same entry
      invoice("D", "G2", 5.0),    // equal tax, supplier not filed
      invoice("a", "G1", 100.0),  // another case is another invoice
  };
  const std::vector<Gstr2bEntry> statement = {
      entry("X", "G9", 1.0),  entry("A", "G1", 100.5),      entry("B", "G1", 60.0),
      entry("B", "G1", 50.0), entry("D", "G2", 5.0, false),
  };
  // Entries are zero-based positions in the statement. A mismatch still names the entry it was
  // compared with; only a missing invoice has none, written as empty braces.
  const InvoiceOutcome expected[] = {
      {ItcVerdict::matched, 1}, {ItcVerdict::mismatched, 2}, {ItcVerdict::missing, {}},
      {ItcVerdict::matched, 1}, {ItcVerdict::mismatched, 4}, {ItcVerdict::missing, {}},
  };
  const ItcDetail detail = reconcile_itc_detailed(purchases, statement);
  // Both A lines count, giving 200 eligible; 50 + 10 + 5 + 100 = 165 is blocked. G1 is flagged
  // first, by B, although its A line matched.
  expect_result({2, 2, 2, 200.0, 165.0, {"G1", "G2"}}, detail.summary, purchases.size());
  // An ASSERT, since the loop below would index past the end of a shorter result.
  ASSERT_EQ(std::size(expected), detail.invoices.size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].verdict, detail.invoices[i].verdict);
    EXPECT_EQ(expected[i].entry, detail.invoices[i].entry);
  }
  // Outcomes follow the register, not the statement: five entries and no invoices give an empty
  // list.
  EXPECT_TRUE(reconcile_itc_detailed({}, statement).invoices.empty());
}

}  // namespace
}  // namespace vantorell_reconciler
