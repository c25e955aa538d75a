// pseudonym_workload.cpp - one column of values, each given its referential pseudonym under the
// configured salt, with the prefix "clients": the anonymizer's two steps over a whole column.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_console/environment.hpp>

#include "bench_input.hpp"
#include "bench_report.hpp"
#include "workloads.hpp"

namespace vantorell_bench {

namespace cleaner = data_etl_engine::cleaner;

// Loads one column of values, turns each into a pseudonym with the prefix "clients", and reports
// the timings with a hash of the output. The timed call covers both steps: digesting the whole
// column at once, then formatting each digest as text. Reading the file, fetching the salt and
// hashing happen outside it.
void run_pseudonym_workload(const WorkloadArgs& args) {
  const std::string& path = args.files[0];
  std::vector<std::string> values;
  for_each_record(path, [&](std::span<const std::string_view> cells, std::size_t line) {
    require_cells(path, line, cells, 1);
    values.emplace_back(cells[0]);
  });
  // These views point into the strings of values, so that vector must not grow or change while
  // they are in use.
  const std::vector<std::string_view> views(values.begin(), values.end());
  const std::string salt =
      vantorell_reconciler::masking_salt(vantorell_reconciler::process_environment());

  Timings timings;
  const std::vector<std::string> pseudonyms = measure(
      args.runs,
      [&] {
        // Allocated inside the timed call, so each run pays for its own buffers; there is one slot
        // per value.
        std::vector<cleaner::PseudonymDigest> digests(views.size());
        cleaner::pseudonym_digests(salt, views, digests);
        std::vector<std::string> out;
        out.reserve(digests.size());
        for (const cleaner::PseudonymDigest digest : digests) {
          out.push_back(cleaner::pseudonym_text("clients", digest));
        }
        return out;
      },
      timings);

  Digest digest;
  for (const std::string& pseudonym : pseudonyms) {
    digest.update(pseudonym);
    // The newline marks where a pseudonym ends, so "a", "bc" and "ab", "c" hash differently.
    digest.update("\n");
  }
  JsonObject json;
  json.add("values", static_cast<std::uint64_t>(pseudonyms.size()));
  json.add("output_sha256", digest.hex());
  print_report("pseudonym", timings, json);
}

}  // namespace vantorell_bench
