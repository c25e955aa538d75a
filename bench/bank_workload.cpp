// bank_workload.cpp - a statement file as one text, parsed, totalled and categorised.
#include <cstdio>
#include <map>
#include <string>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include "bench_input.hpp"
#include "bench_report.hpp"
#include "workloads.hpp"

namespace vantorell_bench {

using data_etl_engine::ingest::BankPdfTransmuter;
using data_etl_engine::ingest::BankTransaction;
using data_etl_engine::ingest::LedgerEntry;
using data_etl_engine::ingest::TransmutationResult;

// Times the transmuter on a statement held whole in memory, then reduces its output to one JSON
// report. Only the transmute call runs inside measure; the counts, the tally per ledger head and
// the digest are worked out afterwards from the last result. The digest takes one tab-separated
// line per entry in result order, so two runs agree on it only if order and dumped fields agree.
void run_bank_workload(const WorkloadArgs& args) {
  const std::string text = read_text_file(args.files[0]);
  const BankPdfTransmuter transmuter;  // the pattern is compiled once, before the clock runs

  Timings timings;
  const TransmutationResult result = measure(
      args.runs, [&] { return transmuter.transmute(text); }, timings);

  std::uint64_t with_reference = 0;
  std::uint64_t credit_entries = 0;
  // A sorted map, so the heads are reported in byte order of their names, whatever order the
  // entries come in.
  std::map<std::string, std::uint64_t> per_head;
  Digest digest;
  std::string line;
  // One index reads both vectors, which relies on entry k and transaction k describing the same
  // statement line.
  for (std::size_t k = 0; k < result.entries.size(); ++k) {
    const LedgerEntry& entry = result.entries[k];
    const BankTransaction& transaction = result.transactions[k];
    with_reference += transaction.reference ? 1U : 0U;
    credit_entries += entry.is_credit ? 1U : 0U;
    ++per_head[entry.ledger_head];
    line.assign(entry.date).append("\t").append(entry.narration).append("\t");
    // A missing reference is dumped as an empty field, which keeps the number of tabs the same on
    // every line.
    line.append(transaction.reference.value_or("")).append("\t");
    line.append(g17(transaction.debit)).append("\t").append(g17(transaction.credit)).append("\t");
    line.append(g17(transaction.balance)).append("\t").append(entry.vendor).append("\t");
    line.append(entry.ledger_head).append("\t").append(g17(entry.amount)).append("\t");
    line.append(entry.is_credit ? "1" : "0").append("\n");
    digest.update(line);
  }
  JsonObject heads;
  for (const auto& [head, count] : per_head) {
    heads.add(head, count);
  }
  JsonObject json;
  json.add("count", result.count);
  json.add("total_debits", result.total_debits);
  json.add("total_credits", result.total_credits);
  json.add("with_reference", with_reference);
  json.add("credit_entries", credit_entries);
  json.add_object("ledger_heads", heads);
  json.add("dump_sha256", digest.hex());
  print_report("bank", timings, json);
}

}  // namespace vantorell_bench
