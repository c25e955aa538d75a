// gst_itc_reconciler_differential_test.cpp - the indexed engine against the plain scans.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "vantorell_reconciler/gst_itc_reconciler_reference.hpp"

namespace vantorell_reconciler {
namespace {

// A prefix and a number, appended in place (GCC 12 warns falsely on operator+ here).
std::string numbered(std::string_view prefix, std::size_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// Registers and statements over a small key space, so keys repeat on both sides, first and
// later entries disagree, and GSTINs that differ only in case or a trailing byte sit side by side.
// Long keys are invoice numbers as suppliers write them (12 to 30 bytes, financial years, zero
// padding of several widths), the same numbers under many GSTINs, and GSTINs one byte shorter, so
// that number and GSTIN written together give the same bytes split in another place.
class Generator {
 public:
  Generator(std::uint64_t seed, bool long_keys) : random_(seed), long_keys_(long_keys) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  std::string invoice_number(std::size_t key_space) {
    if (!long_keys_) return numbered("INV-", below(key_space));
    static const std::vector<std::string> prefixes = {
        "INV/2024-25/", "INV/2023-24/", "GST/24-25/KA/", "SI/24-25/BLR01/", "2024-25/ABCD/INV/", "",
    };
    std::string number = std::to_string(below(key_space));
    number.insert(0, below(9), '0');  // a width from none to eight zeros
    return prefixes[below(prefixes.size())] + number;
  }

  std::string gstin() {
    static const std::vector<std::string> pool = {
        "27AABCT1234F1Z5",
        "27aabct1234f1z5",
        "27AABCT1234F1Z",
        "27AABCT1234F1Z5 ",
        "07AAACG5678K1Z2",
        "07AAACG5678k1Z2",
        "29BBBCB9999P1Z8",
        "",
        std::string("29BBBCB9999P1Z8\0", 16),
    };
    static const std::vector<std::string> long_pool = {
        "7AABCT1234F1Z5",  "07AABCT1234F1Z5", "027AABCT1234F1Z5",
        "24AAACR5055K1Z6", "33AAACT2727Q1ZW",
    };
    if (long_keys_ && chance(3)) return long_pool[below(long_pool.size())];
    return pool[below(pool.size())];
  }

  double tax() {
    switch (below(16)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return std::numeric_limits<double>::infinity();
      case 2:
        return -std::numeric_limits<double>::infinity();
      case 3:
        return -0.0;
      case 4:
        return 0.1;
      case 5:
        return 0.2;
      default:
        return static_cast<double>(below(200000)) / 100.0;
    }
  }

  // A statement tax close to the register's: equal, off by less than a rupee, by exactly one,
  // or by more.
  double near(double tax) {
    switch (below(6)) {
      case 0:
        return tax;
      case 1:
        return tax + 0.99;
      case 2:
        return tax - 0.99;
      case 3:
        return tax + 1.0;
      case 4:
        return tax - 1.0;
      default:
        return this->tax();
    }
  }

  bool chance(std::size_t one_in) { return below(one_in) == 0; }

 private:
  std::mt19937_64 random_;
  bool long_keys_;
};

struct Inputs {
  std::vector<PurchaseInvoice> purchases;
  std::vector<Gstr2bEntry> statement;
};

Inputs generate(std::uint64_t seed, std::size_t register_size, std::size_t statement_size,
                std::size_t key_space, bool long_keys) {
  Generator g(seed, long_keys);
  Inputs inputs;
  for (std::size_t i = 0; i < register_size; ++i) {
    inputs.purchases.push_back(
        {g.invoice_number(key_space), g.gstin(), g.tax(), g.tax(), g.tax(), g.tax()});
  }
  for (std::size_t i = 0; i < statement_size; ++i) {
    if (!inputs.purchases.empty() && g.chance(2)) {
      // An entry for a register line, its taxes near the line's.
      const PurchaseInvoice& p = inputs.purchases[g.below(inputs.purchases.size())];
      inputs.statement.push_back({p.invoice_number, g.chance(8) ? g.gstin() : p.supplier_gstin,
                                  g.near(p.igst), p.cgst, p.sgst, !g.chance(5)});
    } else {
      inputs.statement.push_back(
          {g.invoice_number(key_space), g.gstin(), g.tax(), g.tax(), g.tax(), !g.chance(5)});
    }
  }
  return inputs;
}

void expect_identical(const ItcReconciliation& expected, const ItcReconciliation& actual) {
  EXPECT_EQ(expected.defaulting_suppliers, actual.defaulting_suppliers);
  EXPECT_EQ(expected.invoices_processed, actual.invoices_processed);
  EXPECT_EQ(expected.fully_matched, actual.fully_matched);
  EXPECT_EQ(expected.missing_in_2b, actual.missing_in_2b);
  EXPECT_EQ(expected.mismatched, actual.mismatched);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(expected.eligible_itc),
            std::bit_cast<std::uint64_t>(actual.eligible_itc));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(expected.blocked_itc),
            std::bit_cast<std::uint64_t>(actual.blocked_itc));
}

// Calls `check` with eight generated inputs of each shape, empty lists and repeated keys among
// them, with short keys and with long ones, the seeds counting up from `first_seed`.
template <typename Check>
void for_each_generated(std::uint64_t first_seed, Check&& check) {
  struct Shape {
    std::size_t register_size, statement_size, key_space;
  };
  const std::vector<Shape> shapes = {
      {0, 0, 1},     {0, 5, 3},     {5, 0, 3},      {1, 1, 1},       {20, 20, 4},
      {60, 200, 10}, {200, 60, 10}, {300, 300, 50}, {500, 500, 400}, {3000, 3000, 600},
  };
  std::uint64_t seed = first_seed;
  for (const bool long_keys : {false, true}) {
    for (const Shape& shape : shapes) {
      for (int round = 0; round < 8; ++round, ++seed) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << ", " << shape.register_size << " x "
                     << shape.statement_size << (long_keys ? ", long keys" : ""));
        check(
            generate(seed, shape.register_size, shape.statement_size, shape.key_space, long_keys));
      }
    }
  }
}

TEST(ReconcileItcDifferentialTest, SameResultsAsPlainScans) {
  for_each_generated(1, [](const Inputs& inputs) {
    expect_identical(reference::reconcile_itc(inputs.purchases, inputs.statement),
                     reconcile_itc(inputs.purchases, inputs.statement));
  });
}

// The detailed form's summary is reconcile_itc's result, and each invoice's verdict and entry
// are the plain scan's.
TEST(ReconcileItcDifferentialTest, DetailedFormAgreesWithTheSummaryAndThePlainScans) {
  std::size_t verdicts[3] = {0, 0, 0};
  for_each_generated(1000, [&verdicts](const Inputs& inputs) {
    const ItcDetail detail = reconcile_itc_detailed(inputs.purchases, inputs.statement);
    expect_identical(reconcile_itc(inputs.purchases, inputs.statement), detail.summary);
    const ItcDetail expected =
        reference::reconcile_itc_detailed(inputs.purchases, inputs.statement);
    ASSERT_EQ(expected.invoices.size(), detail.invoices.size());
    for (std::size_t i = 0; i < expected.invoices.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(expected.invoices[i].verdict, detail.invoices[i].verdict);
      EXPECT_EQ(expected.invoices[i].entry, detail.invoices[i].entry);
      ++verdicts[static_cast<std::size_t>(detail.invoices[i].verdict)];
    }
  });
  // Every verdict must occur often for the comparison to mean anything.
  for (const std::size_t count : verdicts) EXPECT_GT(count, 1000U);
}

// Sums that differ in the last bit with the order of addition: the totals grow in register
// order, one invoice at a time.
TEST(ReconcileItcDifferentialTest, TotalsKeepRegisterOrder) {
  std::vector<PurchaseInvoice> purchases;
  std::vector<Gstr2bEntry> statement;
  const double taxes[] = {1e16, 1.0, -1e16, 0.1, 0.2, 0.3, 1e-3, 3.0};
  for (std::size_t i = 0; i < 64; ++i) {
    const std::string number = numbered("I", i);
    const double tax = taxes[i % 8];
    purchases.push_back({number, numbered("G", i % 3), 0.0, tax, 0.0, 0.0});
    if (i % 4 != 0) {
      statement.push_back({number, numbered("G", i % 3), tax, 0.0, 0.0, i % 5 != 0});
    }
  }
  expect_identical(reference::reconcile_itc(purchases, statement),
                   reconcile_itc(purchases, statement));
}

// Suppliers by the thousand, so the flagged set grows many times over: GSTINs of 1 to 34 bytes,
// some sharing their first 16 bytes and the same length, each blocked many times in random order
// and some only matched, never flagged.
TEST(ReconcileItcDifferentialTest, ThousandsOfFlaggedSuppliers) {
  std::mt19937_64 random(7);
  std::vector<std::string> suppliers;
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string gstin = numbered(i % 3 == 0 ? "27AABCT1234F1Z5/BRANCH-" : "", i);
    gstin.resize(1 + i % 34, '0');
    suppliers.push_back(gstin);
  }
  std::vector<PurchaseInvoice> purchases;
  std::vector<Gstr2bEntry> statement;
  for (std::size_t i = 0; i < 10000; ++i) {
    const std::string& gstin = suppliers[random() % suppliers.size()];
    const std::string number = numbered("INV/24-25/", i);
    purchases.push_back({number, gstin, 0.0, 10.0, 0.0, 0.0});
    if (random() % 3 != 0) statement.push_back({number, gstin, 10.0, 0.0, 0.0, random() % 2 == 0});
  }
  const ItcReconciliation expected = reference::reconcile_itc(purchases, statement);
  EXPECT_GT(expected.defaulting_suppliers.size(), 2000U);
  expect_identical(expected, reconcile_itc(purchases, statement));
}

// Ways of running the side-by-side form's tasks: in order, backwards, shuffled, and on threads
// that take them as they come.
struct Runner {
  const char* name;
  RunTasks run;
};

std::vector<Runner> runners() {
  const auto on_threads = [](unsigned threads) {
    return [threads](std::size_t count, const std::function<void(std::size_t)>& task) {
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> workers;
      for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          for (std::size_t i = next++; i < count; i = next++) task(i);
        });
      }
      for (std::thread& worker : workers) worker.join();
    };
  };
  return {
      {"in order",
       [](std::size_t count, const std::function<void(std::size_t)>& task) {
         for (std::size_t i = 0; i < count; ++i) task(i);
       }},
      {"backwards",
       [](std::size_t count, const std::function<void(std::size_t)>& task) {
         for (std::size_t i = count; i > 0; --i) task(i - 1);
       }},
      {"shuffled",
       [](std::size_t count, const std::function<void(std::size_t)>& task) {
         std::vector<std::size_t> order(count);
         std::iota(order.begin(), order.end(), std::size_t{0});
         std::shuffle(order.begin(), order.end(), std::mt19937_64(count));
         for (const std::size_t i : order) task(i);
       }},
      {"two threads", on_threads(2)},
      {"eight threads", on_threads(8)},
  };
}

void expect_same_detail(const ItcDetail& expected, const ItcDetail& actual) {
  expect_identical(expected.summary, actual.summary);
  ASSERT_EQ(expected.invoices.size(), actual.invoices.size());
  for (std::size_t i = 0; i < expected.invoices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected.invoices[i].verdict, actual.invoices[i].verdict);
    EXPECT_EQ(expected.invoices[i].entry, actual.invoices[i].entry);
  }
}

// The side-by-side form gives the one-thread form's result however its tasks are run: on the
// generated inputs (empty lists, repeated and long keys, taxes that are not numbers, differences
// of 0.99 and 1.0 either way, unfiled entries), on registers long enough to be cut into many
// pieces, and with thousands of flagged suppliers.
TEST(ReconcileItcDifferentialTest, SideBySideFormEqualsTheOneThreadForm) {
  const std::vector<Runner> all = runners();
  const auto check = [&all](const Inputs& inputs) {
    const ItcDetail expected = reconcile_itc_detailed(inputs.purchases, inputs.statement);
    for (const Runner& runner : all) {
      SCOPED_TRACE(runner.name);
      expect_same_detail(expected,
                         reconcile_itc_detailed(inputs.purchases, inputs.statement, runner.run));
    }
  };
  for_each_generated(5000, check);
  for (const bool long_keys : {false, true}) {
    check(generate(long_keys ? 9001 : 9000, 40000, 30000, 20000, long_keys));
  }
  Inputs many_suppliers;
  std::mt19937_64 random(11);
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::string gstin = numbered("27AABCT", random() % 5000);
    const std::string number = numbered("INV/24-25/", i);
    many_suppliers.purchases.push_back({number, gstin, 0.0, 10.0, 0.0, 0.0});
    if (random() % 3 != 0) {
      many_suppliers.statement.push_back({number, gstin, 10.0, 0.0, 0.0, random() % 2 == 0});
    }
  }
  check(many_suppliers);
}

}  // namespace
}  // namespace vantorell_reconciler
