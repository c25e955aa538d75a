// dedup_command.cpp - the dedup report: golden records of the built-in company records.
#include "dedup_command.hpp"

#include <string_view>
#include <vector>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

constexpr std::string_view DEDUP_BANNER =
    "🔍 [SIMD FUZZY ENTITY RESOLUTION & DEDUPLICATION (RF7/FA10)]";

// Fixed input that keeps the report independent of the command line. R1 to R3 spell one company
// name three ways, differing only in the ending.
constexpr EntityRecord SAMPLE_ENTITIES[] = {
    {"R1", "Reliance Retail Limited"},
    {"R2", "Reliance Retail Ltd"},
    {"R3", "Reliance Retail Ltd."},
    {"T1", "Tata Consultancy Services"},
    {"T2", "TCS Limited"},
};

}  // namespace

void print_golden_records(std::span<const GoldenRecord> golden, Console& console) {
  for (const GoldenRecord& record : golden) {
    // The confidence is held as a fraction, so it is scaled before formatting without decimals:
    // 0.95 prints as 95%.
    console.print_line({"  [", styled(record.golden_id, Colour::yellow), "] ",
                        styled(record.canonical_id, Colour::green),
                        " (Confidence: ", format_fixed(record.confidence * 100.0, 0), "%)"});
    // A record that absorbed no others gets its first line only, so no empty list is printed.
    if (!record.aliases.empty()) {
      console.print_line({"    Aliases Clustered: ", format_list(record.aliases)});
    }
  }
}

CommandStatus run_dedup_command(const Invocation& /*args*/, Console& console) {
  console.banner(DEDUP_BANNER, Colour::bright_magenta);
  const std::vector<GoldenRecord> golden = resolve_entities(SAMPLE_ENTITIES);
  print_golden_records(golden, console);
  // Read after the last line is printed; run_unguarded turns a status that is not ok into an error
  // report and exit status 1.
  return console.status();
}

}  // namespace vantorell_reconciler
