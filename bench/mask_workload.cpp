// mask_workload.cpp - customer records from a file, each masked under the configured salt.
#include <span>
#include <string>
#include <vector>

#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "bench_input.hpp"
#include "bench_report.hpp"
#include "workloads.hpp"

namespace vantorell_bench {

using vantorell_reconciler::MaskedRecord;

using vantorell_reconciler::CustomerFields;

// Reads customer records from the one input file, has them masked under the environment's salt,
// and reports timings with totals that let two builds be compared. Loading, view building and
// hashing stay outside the measured call, so only mask_records is timed. The records are views
// into one text, which must stay alive and unchanged until measuring ends.
void run_mask_workload(const WorkloadArgs& args) {
  // The cells of every record back to back in one text, and each record's fields as views into
  // it, as a program holding the file's text would hand them over.
  const std::string& path = args.files[0];
  constexpr std::size_t FIELDS = 5;
  std::string text;
  std::vector<std::size_t> ends;
  for_each_record(path, [&](std::span<const std::string_view> cells, std::size_t line) {
    // Must run before the indexing below: cells[k] is unchecked, and one record with fewer offsets
    // would shift the fields of every record after it.
    require_cells(path, line, cells, FIELDS);
    for (std::size_t k = 0; k < FIELDS; ++k) {
      text.append(cells[k]);
      ends.push_back(text.size());
    }
  });
  // The views are made only now that the text is complete, since a growing string may move its
  // buffer and leave earlier views dangling. Ten offsets give two records.
  std::vector<CustomerFields> records(ends.size() / FIELDS);
  std::size_t begin = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::string_view* fields[FIELDS] = {&records[r].table, &records[r].id, &records[r].pan,
                                        &records[r].aadhaar, &records[r].phone};
    for (std::size_t k = 0; k < FIELDS; ++k) {
      // Each cell starts where the previous one ended: cells "ab" and "c" store ends 2 and 3,
      // giving the ranges 0-2 and 2-3.
      const std::size_t end = ends[r * FIELDS + k];
      *fields[k] = std::string_view(text).substr(begin, end - begin);
      begin = end;
    }
  }
  ends = {};
  const std::string salt =
      vantorell_reconciler::masking_salt(vantorell_reconciler::process_environment());

  Timings timings;
  const std::vector<MaskedRecord> masked = measure(
      args.runs, [&] { return vantorell_reconciler::mask_records(salt, records); }, timings);

  std::uint64_t aadhaar_pseudonyms = 0;
  std::uint64_t score_sum = 0;
  Digest digest;
  std::string line;
  for (const MaskedRecord& m : masked) {
    aadhaar_pseudonyms += m.masked_aadhaar.starts_with("AADHAAR_") ? 1U : 0U;
    // The score enters the report only through this sum; the hashed lines leave it out.
    score_sum += m.synthetic_credit_score;
    line.clear();
    line.append(m.master_id).append("\t").append(m.masked_pan).append("\t");
    line.append(m.masked_aadhaar).append("\t").append(m.masked_phone).append("\n");
    digest.update(line);
  }
  JsonObject json;
  json.add("records", static_cast<std::uint64_t>(masked.size()));
  json.add("aadhaar_pseudonyms", aadhaar_pseudonyms);
  json.add("score_sum", score_sum);
  json.add("output_sha256", digest.hex());
  print_report("mask", timings, json);
}

}  // namespace vantorell_bench
