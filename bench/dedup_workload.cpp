// dedup_workload.cpp - business names from a file, clustered into golden records.
#include <span>
#include <string>
#include <vector>

#include <vantorell_reconciler/entity_resolution.hpp>

#include "bench_input.hpp"
#include "bench_report.hpp"
#include "workloads.hpp"

namespace vantorell_bench {

using vantorell_reconciler::EntityRecord;
using vantorell_reconciler::GoldenRecord;

// Reads ids and names from a file, times resolve_entities on them and reports how many golden
// records and aliases came out. A digest over the golden records stands for the full result; it
// depends on the order of the records and of the aliases within each.
void run_dedup_workload(const WorkloadArgs& args) {
  const std::string& path = args.files[0];
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for_each_record(path, [&](std::span<const std::string_view> cells, std::size_t line) {
    // Has to come before cells[1] is read.
    require_cells(path, line, cells, 2);
    ids.emplace_back(cells[0]);
    names.emplace_back(cells[1]);
  });
  // Built in a second pass, when ids and names have stopped growing, so anything a record may
  // refer to in them no longer moves.
  std::vector<EntityRecord> records;
  records.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    records.push_back({ids[k], names[k]});
  }

  Timings timings;
  const std::vector<GoldenRecord> golden = measure(
      args.runs, [&] { return vantorell_reconciler::resolve_entities(records); }, timings);

  std::uint64_t aliases_total = 0;
  Digest digest;
  std::string line;
  for (const GoldenRecord& g : golden) {
    aliases_total += g.aliases.size();
    line.assign(g.golden_id).append("\t").append(g.canonical_id).append("\t");
    for (std::size_t k = 0; k < g.aliases.size(); ++k) {
      // Aliases A and B become "A,B"; no aliases leave the field empty.
      line.append(k == 0 ? "" : ",").append(g.aliases[k]);
    }
    line.append("\t").append(g17(g.confidence)).append("\n");
    digest.update(line);
  }
  JsonObject json;
  json.add("golden_records", static_cast<std::uint64_t>(golden.size()));
  json.add("aliases_total", aliases_total);
  json.add("golden_sha256", digest.hex());
  print_report("dedup", timings, json);
}

}  // namespace vantorell_bench
