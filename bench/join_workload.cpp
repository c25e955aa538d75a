// join_workload.cpp - two tables from files, joined on their first cells.
#include <span>
#include <string>
#include <vector>

#include <vantorell_reconciler/hash_join.hpp>

#include "bench_input.hpp"
#include "bench_report.hpp"
#include "workloads.hpp"

namespace vantorell_bench {

using vantorell_reconciler::JoinResult;
using vantorell_reconciler::Table;

namespace {

// Loads two tables, times their hash join and reports its counts and match rate. Rows are copied
// cell by cell into owned strings, since the reader hands out views. Instead of a digest, the
// first and last keys and the bytes carried on each side serve as a compact check of the joined
// rows and their order.
Table load_table(const std::string& path) {
  Table table;
  for_each_record(path, [&](std::span<const std::string_view> cells, std::size_t) {
    std::vector<std::string>& row = table.emplace_back();
    row.reserve(cells.size());
    for (const std::string_view cell : cells) row.emplace_back(cell);
  });
  return table;
}

// Counts cell contents only, without separators: "ab" and "cde" give 5.
std::uint64_t payload_bytes(const std::vector<std::string>& cells) {
  std::uint64_t bytes = 0;
  for (const std::string& cell : cells) {
    bytes += cell.size();
  }
  return bytes;
}

}  // namespace

void run_join_workload(const WorkloadArgs& args) {
  const Table left = load_table(args.files[0]);
  const Table right = load_table(args.files[1]);

  Timings timings;
  const JoinResult result = measure(
      args.runs, [&] { return vantorell_reconciler::hash_join(left, right); }, timings);

  std::uint64_t left_bytes = 0;
  std::uint64_t right_bytes = 0;
  for (const auto& row : result.rows) {
    left_bytes += payload_bytes(row.left);
    // A row without a partner has no right side and adds nothing.
    right_bytes += row.right ? payload_bytes(*row.right) : 0U;
  }
  JsonObject json;
  json.add("left_count", result.left_count);
  json.add("right_count", result.right_count);
  json.add("joined_count", result.joined_count);
  json.add("match_rate", result.match_rate);
  // front() and back() need at least one row, so an empty join reports empty keys.
  json.add("first_key", result.rows.empty() ? std::string() : result.rows.front().key);
  json.add("last_key", result.rows.empty() ? std::string() : result.rows.back().key);
  json.add("left_payload_bytes", left_bytes);
  json.add("right_payload_bytes", right_bytes);
  print_report("join", timings, json);
}

}  // namespace vantorell_bench
