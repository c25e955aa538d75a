// join_key_test.cpp - the word-wise key hash and comparison read every byte and the length.
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "join_key.hpp"

namespace vantorell_reconciler {
namespace {

// A byte the hash skipped would only slow the indexes down, never change a result, so it is
// caught here: changing any one byte of a key of any length up to three 16-byte steps changes
// its hash, and so does appending a zero byte.
TEST(KeyHasherTest, EveryByteAndTheLengthCount) {
  const KeyHasher hasher;
  for (std::size_t length = 0; length <= 48; ++length) {
    std::string key;
    for (std::size_t i = 0; i < length; ++i) key += static_cast<char>('A' + i % 26);
    const std::uint64_t hash = hasher(key);
    for (std::size_t i = 0; i < length; ++i) {
      std::string changed = key;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      EXPECT_NE(hash, hasher(changed)) << "length " << length << ", byte " << i;
    }
    EXPECT_NE(hash, hasher(key + '\0')) << "length " << length;
  }
}

// The comparison reads whole and overlapping words: a copy (in another buffer) is equal at every
// length, a change of any one byte or one byte more or less is not.
TEST(SameKeyTest, EveryByteAndTheLengthCount) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string key;
    for (std::size_t i = 0; i < length; ++i) key += static_cast<char>('a' + i % 26);
    const std::string copy = key;
    EXPECT_TRUE(same_key(key, copy)) << "length " << length;
    for (std::size_t i = 0; i < length; ++i) {
      std::string changed = key;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);
      EXPECT_FALSE(same_key(key, changed)) << "length " << length << ", byte " << i;
    }
    EXPECT_FALSE(same_key(key, key + 'a')) << "length " << length;
  }
}

// An invoice number and a GSTIN written together give the same bytes split in another place;
// each split is a key of its own.
TEST(KeyHasherTest, PairsDifferByWhereTheySplit) {
  const KeyHasher hasher;
  const std::string joined = "INV/2024-25/000123427AABCT1234F1Z5";
  const std::uint64_t whole = hasher(joined);
  std::uint64_t previous = 0;
  for (std::size_t split = 0; split <= joined.size(); ++split) {
    const std::string_view bytes = joined;
    const std::uint64_t hash = hasher(bytes.substr(0, split), bytes.substr(split));
    EXPECT_NE(whole, hash) << "split " << split;
    if (split > 0) {
      EXPECT_NE(previous, hash) << "split " << split;
    }
    previous = hash;
  }
}

}  // namespace
}  // namespace vantorell_reconciler
