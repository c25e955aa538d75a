// position_index_test.cpp - the tagged open-addressing index when hashes and tags collide.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "position_index.hpp"

namespace vantorell_reconciler {
namespace {

// Keys are looked up with hashes chosen by the case, so every probe path is taken: one hash for
// all keys (every tag equal, keys told apart only by comparison), two hashes that share a home
// slot but not a tag, and distinct hashes. Wrapping past the last slot comes with a full run.
TEST(PositionIndexTest, FindsTheFirstRecordOfEachKeyWhateverTheHashes) {
  const std::vector<std::string> records = {"a", "b", "a", "c", "b", "d", "e", "a", "f", "g", "h"};
  const std::vector<std::string> queries = {"a", "z", "b", "c", "d", "e", "f", "g", "h", "y", "a"};
  const auto letter = [](const std::string& k) { return static_cast<std::uint64_t>(k[0]); };
  struct Case {
    const char* name;
    std::function<std::uint64_t(const std::string&)> hash;
  };
  const std::vector<Case> cases = {
      {"one hash for every key", [](const std::string&) { return std::uint64_t{15}; }},
      {"one home, tags differ", [&](const std::string& k) { return (letter(k) << 32) | 15U; }},
      {"distinct hashes", [&](const std::string& k) { return letter(k) * 0x9E3779B97F4A7C15U; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositionIndex<std::uint32_t> index(records.size());
    std::vector<bool> added;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      added.push_back(index.insert_first(c.hash(records[i]), i, [&](std::uint32_t earlier) {
        return records[earlier] == records[i];
      }));
    }
    EXPECT_EQ(
        (std::vector<bool>{true, true, false, true, false, true, true, false, true, true, true}),
        added);
    std::vector<std::optional<std::uint32_t>> found;
    probe_in_order(
        index, queries.size(), [&](std::size_t q) { return c.hash(queries[q]); },
        [](std::uint32_t) {},
        [&](std::size_t q, std::uint32_t p) { return records[p] == queries[q]; },
        [&](std::size_t, std::uint32_t p) { found.emplace_back(p); },
        [&](std::size_t) { found.emplace_back(std::nullopt); });
    const std::vector<std::optional<std::uint32_t>> expected = {
        0U, std::nullopt, 1U, 3U, 5U, 6U, 8U, 9U, 10U, std::nullopt, 0U};
    EXPECT_EQ(expected, found);
  }
}

}  // namespace
}  // namespace vantorell_reconciler
