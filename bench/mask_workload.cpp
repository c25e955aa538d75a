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

namespace {

struct CustomerRecord {
  std::string table, id, pan, aadhaar, phone;
};

}  // namespace

void run_mask_workload(const WorkloadArgs& args) {
  const std::string& path = args.files[0];
  std::vector<CustomerRecord> records;
  for_each_record(path, [&](std::span<const std::string_view> cells, std::size_t line) {
    require_cells(path, line, cells, 5);
    records.push_back({std::string(cells[0]), std::string(cells[1]), std::string(cells[2]),
                       std::string(cells[3]), std::string(cells[4])});
  });
  const std::string salt =
      vantorell_reconciler::masking_salt(vantorell_reconciler::process_environment());

  Timings timings;
  const std::vector<MaskedRecord> masked = measure(
      args.runs,
      [&] {
        std::vector<MaskedRecord> out;
        out.reserve(records.size());
        for (const CustomerRecord& r : records) {
          out.push_back(
              vantorell_reconciler::mask_record(salt, r.table, r.id, r.pan, r.aadhaar, r.phone));
        }
        return out;
      },
      timings);

  std::uint64_t aadhaar_pseudonyms = 0;
  std::uint64_t score_sum = 0;
  Digest digest;
  std::string line;
  for (const MaskedRecord& m : masked) {
    aadhaar_pseudonyms += m.masked_aadhaar.starts_with("AADHAAR_") ? 1U : 0U;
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
