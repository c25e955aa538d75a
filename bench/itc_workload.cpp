// itc_workload.cpp - a purchase register and a GSTR-2B statement from files, reconciled.
#include <span>
#include <string>
#include <vector>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "bench_input.hpp"
#include "bench_report.hpp"
#include "workloads.hpp"

namespace vantorell_bench {

using vantorell_reconciler::Gstr2bEntry;
using vantorell_reconciler::ItcReconciliation;
using vantorell_reconciler::PurchaseInvoice;

// Loads a purchase register and a statement, times their reconciliation and reports the totals.
// Both files are parsed completely before measure starts, and the timed call works on the same two
// vectors each time, so neither reading nor number parsing is in the figures. A bad cell or a
// short row ends the run with an InputError naming the file and line.
void run_itc_workload(const WorkloadArgs& args) {
  const std::string& register_path = args.files[0];
  const std::string& statement_path = args.files[1];
  std::vector<PurchaseInvoice> purchases;
  for_each_record(register_path, [&](std::span<const std::string_view> cells, std::size_t line) {
    // Guards the indexing up to cells[5] below; further columns are ignored.
    require_cells(register_path, line, cells, 6);
    // Two texts, then four numbers, in the column order of the file.
    purchases.push_back(
        {std::string(cells[0]), std::string(cells[1]), parse_double(register_path, line, cells[2]),
         parse_double(register_path, line, cells[3]), parse_double(register_path, line, cells[4]),
         parse_double(register_path, line, cells[5])});
  });
  std::vector<Gstr2bEntry> statement;
  for_each_record(statement_path, [&](std::span<const std::string_view> cells, std::size_t line) {
    require_cells(statement_path, line, cells, 6);
    // Like the register, except that the sixth column must be exactly true or false.
    statement.push_back(
        {std::string(cells[0]), std::string(cells[1]), parse_double(statement_path, line, cells[2]),
         parse_double(statement_path, line, cells[3]), parse_double(statement_path, line, cells[4]),
         parse_bool(statement_path, line, cells[5])});
  });

  Timings timings;
  const ItcReconciliation result = measure(
      args.runs, [&] { return vantorell_reconciler::reconcile_itc(purchases, statement); },
      timings);

  const std::vector<std::string>& flagged = result.defaulting_suppliers;
  // At most five: three flagged suppliers are all listed, twelve give the first five.
  const std::size_t first = flagged.size() < 5 ? flagged.size() : 5;
  JsonObject json;
  json.add("invoices_processed", result.invoices_processed);
  json.add("fully_matched", result.fully_matched);
  json.add("missing_in_2b", result.missing_in_2b);
  json.add("mismatched", result.mismatched);
  json.add("eligible_itc", result.eligible_itc);
  json.add("blocked_itc", result.blocked_itc);
  json.add("defaulting_suppliers_count", static_cast<std::uint64_t>(flagged.size()));
  json.add("defaulting_suppliers_first",
           std::vector<std::string>(flagged.begin(), flagged.begin() + static_cast<long>(first)));
  // back() on an empty vector is undefined, so no suppliers gives an empty string. With five or
  // fewer, the last one is also in the list above.
  json.add("defaulting_suppliers_last", flagged.empty() ? std::string() : flagged.back());
  print_report("itc", timings, json);
}

}  // namespace vantorell_bench
