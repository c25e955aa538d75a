// engines_bench.cpp - micro-benchmarks of the engines on generated inputs (Google Benchmark).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>
#include <vantorell_reconciler/entity_resolution.hpp>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>
#include <vantorell_reconciler/hash_join.hpp>

namespace {

using namespace vantorell_reconciler;

// Measures the engines on inputs made in memory. Each benchmark builds its data before the timing
// loop, mostly from a generator with a fixed seed, so repeated runs work on the same rows; the
// pseudonym benchmark instead makes a new key inside the loop. Results go through DoNotOptimize,
// without which the compiler could drop the calls. The masking benchmarks share one fixture, so
// their figures can be compared. Sizes and thread counts come from the registration below each
// function.
std::string numbered(const char* prefix, std::uint64_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

void BM_ReconcileItc(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 random(1);
  std::vector<PurchaseInvoice> purchases;
  std::vector<Gstr2bEntry> statement;
  for (std::size_t i = 0; i < n; ++i) {
    // The supplier pool grows with n: 10,000 rows draw from 501 numbers, about twenty invoices
    // each.
    const std::string gstin = numbered("27AABCT", random() % (n / 20 + 1));
    purchases.push_back({numbered("INV-", i), gstin, 100.0, 18.0, 0.0, 0.0});
    // The supplier is that of purchase i but the invoice number is drawn afresh, so some numbers
    // repeat and others never appear. The final flag is false for about one entry in ten.
    statement.push_back(
        {numbered("INV-", random() % n), gstin, 18.0, 0.0, 0.0, random() % 10 != 0});
  }
  for (auto _ : state) benchmark::DoNotOptimize(reconcile_itc(purchases, statement));
  // Counts n per pass, so the rate is in purchase rows and leaves the statement rows out.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReconcileItc)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The detailed form on invoice numbers of 18 bytes (held outside the strings, as most real ones
// are), 2,000 suppliers and a statement in another order than the register, some entries taxed
// otherwise; range(1) threads run the side-by-side form's tasks, 0 calls the one-thread form.
void BM_ReconcileItcDetailed(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<unsigned>(state.range(1));
  std::mt19937_64 random(4);
  std::vector<PurchaseInvoice> purchases;
  std::vector<Gstr2bEntry> statement;
  for (std::size_t i = 0; i < n; ++i) {
    std::string number = std::to_string(i);
    // Pads to six digits, 42 becoming "000042", which with the 12-byte prefix makes 18. The min
    // keeps the unsigned subtraction from wrapping round if a number is longer than six digits.
    number.insert(0, 6 - std::min<std::size_t>(6, number.size()), '0');
    // Suppliers are numbered 1000 to 2999, so every GSTIN text has the same length.
    purchases.push_back({"INV/2024-25/" + number, numbered("27AABCT", random() % 2000 + 1000),
                         100.0, 18.0, 0.0, 0.0});
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Leaves out about one entry in twelve, which makes the statement shorter than the register.
    if (random() % 12 == 0) continue;
    // Drawn with replacement: a purchase may be listed several times or not at all, and the order
    // differs from the register's.
    const PurchaseInvoice& p = purchases[random() % n];
    // About one entry in ten carries 20.0 where the purchase has 18.0.
    statement.push_back(
        {p.invoice_number, p.supplier_gstin, random() % 10 == 0 ? 20.0 : 18.0, 0.0, 0.0, true});
  }
  // Runs task for every index below count and returns only when all are done. The calling thread
  // works too, so the loop starts at 1: four threads means three started here, and one means none.
  const RunTasks on_threads = [threads](std::size_t count,
                                        const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
      workers.emplace_back([&] {
        // The atomic increment hands each index to one thread only. Every thread stops on its
        // first index at or past count, so next ends above count.
        for (std::size_t i = next++; i < count; i = next++) task(i);
      });
    }
    for (std::size_t i = next++; i < count; i = next++) task(i);
    // The workers hold references to next and task, so they must finish before this call returns.
    for (std::thread& worker : workers) worker.join();
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(threads == 0
                                 ? reconcile_itc_detailed(purchases, statement)
                                 : reconcile_itc_detailed(purchases, statement, on_threads));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
// UseRealTime bases the figures on elapsed time; the default, the main thread's CPU time, would
// leave out the work of the other threads.
BENCHMARK(BM_ReconcileItcDetailed)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HashJoin(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 random(2);
  Table left;
  Table right;
  for (std::size_t i = 0; i < n; ++i) {
    // Left keys are drawn from the same n numbers the right side holds once each. Every left row
    // therefore has one partner, while some right rows are used several times and others never.
    left.push_back({numbered("ORD-", random() % n), "Laptop Core i9", "2"});
    right.push_back({numbered("ORD-", i), "145,000.00", "HDFC Bank"});
  }
  for (auto _ : state) benchmark::DoNotOptimize(hash_join(left, right));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_HashJoin)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ResolveEntities(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> stems = {"Reliance Retail", "Tata Steel", "Infosys Software",
                                          "Mahindra Motors", "Godrej Agro"};
  const std::vector<std::string> forms = {" Limited", " Ltd", " Ltd.", " Pvt Ltd", ""};
  std::mt19937_64 random(3);
  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    // A name is a stem, a number and a legal form. With 2,000 records the number is one of 667, so
    // the same stem and number come up again under different endings, which gives the resolver
    // something to merge.
    names.push_back(stems[random() % stems.size()] + numbered(" ", random() % (n / 3 + 1)) +
                    forms[random() % forms.size()]);
    ids.push_back(numbered("V", i));
  }
  std::vector<EntityRecord> records;
  // Filled only when ids and names are complete, so neither vector reallocates while records are
  // built from them.
  for (std::size_t i = 0; i < n; ++i) records.push_back({ids[i], names[i]});
  for (auto _ : state) benchmark::DoNotOptimize(resolve_entities(records));
}
BENCHMARK(BM_ResolveEntities)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_ReferentialPseudonym(benchmark::State& state) {
  // Counts on across iterations, so no key is repeated within a run. Building the key text is part
  // of the measured time.
  std::uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data_etl_engine::cleaner::referential_pseudonym(
        "quorvex_mask_pepper_8413", numbered("CL-", n++), "clients"));
  }
}
BENCHMARK(BM_ReferentialPseudonym);

// Customer records few enough to stay in cache, so the figure is the masking itself rather than
// memory: unless `varied`, every record has the plain shape (short codes, twelve-digit Aadhaar
// numbers, ten-digit phones); `varied`, the shapes vary as in real files (numbers, codes, UUIDs
// and identifiers past one digest block with the salt, half the Aadhaar numbers malformed,
// phones typed in other scripts or with a second number).
struct MaskRecordFixture {
  std::string table, id, pan, aadhaar, phone;
};

std::vector<MaskRecordFixture> mask_record_fixture(bool varied) {
  using Record = MaskRecordFixture;
  std::mt19937 random(20261220);
  const auto digits = [&random](std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text.push_back(static_cast<char>('0' + random() % 10));
    return text;
  };
  std::vector<Record> records;
  for (std::uint64_t i = 0; i < 4096; ++i) {
    // The draws inside the braces are made from left to right, as the language requires for braced
    // lists, so the seed fixes every field.
    Record r{"clients", numbered("CL-", 1'000'000 + i), "ABCDE" + digits(4) + "F", digits(12),
             "9" + digits(9)};
    if (varied) {
      // All four forms are built before one is picked, so the generator advances equally far
      // whichever is chosen.
      const std::string ids[] = {numbered("", 10'000'000 + i), numbered("C", i),
                                 "0df2d1af-f106-40f5-915c-" + digits(12),
                                 "CUSTOMER/PUNE/HYD07/2024-25/" + digits(12)};
      r.id = ids[random() % 4];
      // Two of the four fall short of twelve digits: the eleven drawn ones, and the eleven
      // followed by X. The labelled form still holds all twelve.
      const std::string aadhaars[] = {r.aadhaar, digits(11), "Aadhaar: " + r.aadhaar,
                                      r.aadhaar.substr(0, 11) + "X"};
      r.aadhaar = aadhaars[random() % 4];
      // The second form replaces the first two digits with Devanagari ones, the third is far too
      // short, and the last appends a second number.
      const std::string phones[] = {r.phone, "\u0966\u096f" + r.phone.substr(2), "871",
                                    r.phone + " / 022-24567890"};
      r.phone = phones[random() % 4];
      r.table = random() % 2 == 0 ? "c" : "vendor_kyc_records_2024";
    }
    records.push_back(std::move(r));
  }
  return records;
}

void BM_MaskRecord(benchmark::State& state) {
  using Record = MaskRecordFixture;
  const std::vector<Record> records = mask_record_fixture(state.range(0) != 0);
  std::vector<MaskedRecord> out;
  out.reserve(records.size());
  for (auto _ : state) {
    // clear keeps the capacity reserved above, so the vector itself does not allocate inside the
    // timed loop.
    out.clear();
    for (const Record& r : records) {
      out.push_back(mask_record("bench-compare-salt", r.table, r.id, r.pan, r.aadhaar, r.phone));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_MaskRecord)->ArgName("varied")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same records through the batch call, as the file commands hand them over.
void BM_MaskRecords(benchmark::State& state) {
  const std::vector<MaskRecordFixture> records = mask_record_fixture(state.range(0) != 0);
  // Built once outside the timing; records is declared first and so outlives whatever the fields
  // may refer to in it.
  std::vector<vantorell_reconciler::CustomerFields> fields;
  for (const MaskRecordFixture& r : records)
    fields.push_back({r.table, r.id, r.pan, r.aadhaar, r.phone});
  for (auto _ : state) {
    // The returned batch is created and destroyed on every pass, unlike the reused vector in
    // BM_MaskRecord, so that cost is in the figure.
    benchmark::DoNotOptimize(vantorell_reconciler::mask_records("bench-compare-salt", fields));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_MaskRecords)->ArgName("varied")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Transmute(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10'000; ++i) {
    // Only the order number differs between lines, so the figure is for one line shape repeated
    // 10,000 times.
    text += "01/04/2024 UPI/SWIGGY/ORDER " + std::to_string(i) +
            " REF:UTR123456 DR:1,234.50 BAL:1,23,456.78\n";
  }
  // Constructed outside the loop, so its set-up is not measured.
  const data_etl_engine::ingest::BankPdfTransmuter transmuter;
  for (auto _ : state) benchmark::DoNotOptimize(transmuter.transmute(text));
  // Reported as bytes of text per second, where the row-based benchmarks count items.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Transmute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
