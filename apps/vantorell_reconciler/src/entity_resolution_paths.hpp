// entity_resolution_paths.hpp - which of its CPU-chosen ways of counting the clustering takes.
// Internal: the engine's tests run every way on a CPU that has every feature, where only the
// fastest would run otherwise.
#pragma once

#include <cstdint>

namespace vantorell_reconciler {

// How the bounds on a candidate index's postings are counted.
enum class CountingPath : std::uint8_t {
  fastest,        // the fastest the CPU has: sixteen postings at a time on 512-bit vectors
  one_at_a_time,  // one posting at a time, by the CPU's population-count instruction
  portable,       // one posting at a time, counted in bit fields
};

// The path of every clustering that starts from now on (fastest until set); a path the CPU lacks
// falls back to the next slower one. Set it between clusterings, not during one.
void use_counting_path(CountingPath path);

}  // namespace vantorell_reconciler
