// hash_seed.hpp - the seed of the engines' hashing, drawn once a process; internal to the engines.
#pragma once

#include <cstdint>

namespace vantorell_reconciler {

// Eight random bytes from the kernel, drawn on the first call and kept for the rest of the
// process. Every hash index of the engines is seeded with it, so their internal order differs
// from run to run whatever the link (a program loaded at a fixed address included), and no input
// can be made to collide in every run. No result depends on it.
std::uint64_t process_hash_seed();

}  // namespace vantorell_reconciler
