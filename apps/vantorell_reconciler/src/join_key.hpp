// join_key.hpp - how the joins hash and compare their keys; internal to the engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "hash_seed.hpp"

namespace vantorell_reconciler {

// A seeded hash of one or two byte strings that reads them eight bytes at a time and mixes with
// 64 x 64 -> 128-bit products, folded. Short keys cost a few multiplications, where the general
// hash walks them byte by byte. The seed is the process's own (hash_seed.hpp), so an index's
// internal order differs between runs; no result depends on it.
class KeyHasher {
 public:
  KeyHasher() : seed_(process_hash_seed()) {}

  std::uint64_t operator()(std::string_view key) const { return finish(absorb(seed_, key)); }
  std::uint64_t operator()(std::string_view first, std::string_view second) const {
    return finish(absorb(absorb(seed_, first), second));
  }

 private:
  static constexpr std::uint64_t MIX_A = 0x9e3779b97f4a7c15U;
  static constexpr std::uint64_t MIX_B = 0xd6e8feb86659fd93U;
  static constexpr std::uint64_t MIX_C = 0xa0761d6478bd642fU;

  __extension__ typedef unsigned __int128 Product;

  static std::uint64_t fold(std::uint64_t x, std::uint64_t y) {
    const Product product = static_cast<Product>(x) * y;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64U);
  }
  static std::uint64_t word(const char* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  static std::uint64_t half_word(const char* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  }

  // Mixes `bytes` and their length into `state`. Up to 16 bytes are read as two (possibly
  // overlapping) words; longer keys 16 bytes a step, the last step ending at the last byte.
  static std::uint64_t absorb(std::uint64_t state, std::string_view bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (left > 16) {
      do {
        state = fold(word(at) ^ state ^ MIX_A, word(at + 8) ^ state ^ MIX_B);
        at += 16;
        left -= 16;
      } while (left > 16);
      low = word(at + left - 16);
      high = word(at + left - 8);
    } else if (left >= 8) {
      low = word(at);
      high = word(at + left - 8);
    } else if (left >= 4) {
      low = half_word(at);
      high = half_word(at + left - 4);
    } else if (left > 0) {
      const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
      low = (byte(at[0]) << 16U) | (byte(at[left / 2]) << 8U) | byte(at[left - 1]);
    }
    return fold(low ^ state ^ MIX_A, high ^ state ^ MIX_B ^ bytes.size());
  }

  std::uint64_t finish(std::uint64_t state) const { return fold(state ^ MIX_C, seed_ ^ MIX_B); }

  std::uint64_t seed_;
};

// Byte-for-byte equality, eight bytes at a time: keys are short, and a call to memcmp for each
// comparison costs more than the comparison. The last word ends at the last byte, overlapping
// the one before, so no key is walked byte by byte.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const auto word = [](const char* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  const auto half_word = [](const char* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (size >= sizeof(std::uint64_t)) {
    for (std::size_t at = 0; at + sizeof(std::uint64_t) < size; at += sizeof(std::uint64_t)) {
      if (word(a.data() + at) != word(b.data() + at)) return false;
    }
    return word(a.data() + size - 8) == word(b.data() + size - 8);
  }
  if (size >= sizeof(std::uint32_t)) {
    return ((half_word(a.data()) ^ half_word(b.data())) |
            (half_word(a.data() + size - 4) ^ half_word(b.data() + size - 4))) == 0;
  }
  // Up to three bytes: the first, the middle and the last are all of them.
  return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

}  // namespace vantorell_reconciler
