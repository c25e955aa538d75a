// join_key.hpp - how the joins hash and compare their keys; internal to the engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <absl/hash/hash.h>

namespace vantorell_reconciler {

// Abseil's hash, seeded per process, so an index's internal order differs between runs; no
// result depends on it.
inline std::uint64_t hash_key(std::string_view key) { return absl::Hash<std::string_view>{}(key); }

// Byte-for-byte equality, eight bytes at a time: keys are short, and a call to memcmp for each
// comparison costs more than the comparison.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= a.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    if (x != y) return false;
  }
  for (; at < a.size(); ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

}  // namespace vantorell_reconciler
