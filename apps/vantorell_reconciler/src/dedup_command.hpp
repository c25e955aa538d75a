// dedup_command.hpp - the lines of the dedup report, for any clustering result.
#pragma once

#include <span>

#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/entity_resolution.hpp>

namespace vantorell_reconciler {

// For each golden record, in order: its identifier, canonical identifier and confidence as a
// whole percentage, then its aliases in list notation. An empty result prints nothing.
void print_golden_records(std::span<const GoldenRecord> golden, Console& console);

}  // namespace vantorell_reconciler
