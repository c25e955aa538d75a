// hash_join_differential_test.cpp - the position-indexed join against the plain one.
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/hash_join.hpp>

#include "vantorell_reconciler/hash_join_reference.hpp"

namespace vantorell_reconciler {
namespace {

// Tables over a small key space: keys repeat on both sides; rows may be empty or hold only a
// key; keys include the empty text, a NUL byte and texts too long to be stored inline.
// `empty_percent` of the rows have no cells, so long runs of them come up too.
Table generate_table(std::mt19937_64& random, std::size_t rows, std::size_t key_space,
                     std::uint64_t empty_percent = 5) {
  static const std::vector<std::string> odd_keys = {"",    std::string("K\0", 2), "k1",
                                                    "K1 ", std::string(40, 'K'),  "₹K1"};
  Table table;
  for (std::size_t i = 0; i < rows; ++i) {
    if (random() % 100 < empty_percent) {
      table.emplace_back();  // no cells at all
      continue;
    }
    const std::uint64_t roll = random() % 20;
    std::vector<std::string> row;
    if (roll == 1) {
      row.push_back(odd_keys[random() % odd_keys.size()]);
    } else {
      std::string key = "K";
      key += std::to_string(random() % key_space);  // appended: GCC 12 warns falsely on operator+
      row.push_back(std::move(key));
    }
    const std::size_t payload = random() % 4;
    for (std::size_t c = 0; c < payload; ++c) {
      row.push_back(std::string(random() % 30, static_cast<char>('a' + random() % 26)));
    }
    table.push_back(std::move(row));
  }
  return table;
}

TEST(HashJoinDifferentialTest, SameRowsAndCountsAsPlainJoin) {
  struct Shape {
    std::size_t left, right, key_space;
    std::uint64_t empty_percent = 5;
  };
  const std::vector<Shape> shapes = {{0, 0, 1},
                                     {0, 10, 4},
                                     {10, 0, 4},
                                     {1, 1, 1},
                                     {50, 50, 8},
                                     {200, 50, 30},
                                     {50, 200, 30},
                                     {1000, 1000, 300},
                                     {5000, 5000, 20000},
                                     {2000, 6000, 400, 90},
                                     {3000, 3000, 500, 50}};
  std::uint64_t seed = 1;
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 6; ++round, ++seed) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << ", " << shape.left << " x " << shape.right);
      std::mt19937_64 random(seed);
      const Table left = generate_table(random, shape.left, shape.key_space, shape.empty_percent);
      const Table right = generate_table(random, shape.right, shape.key_space, shape.empty_percent);
      const JoinResult expected = reference::hash_join(left, right);
      const JoinResult actual = hash_join(left, right);
      EXPECT_EQ(expected.left_count, actual.left_count);
      EXPECT_EQ(expected.right_count, actual.right_count);
      EXPECT_EQ(expected.joined_count, actual.joined_count);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(expected.match_rate),
                std::bit_cast<std::uint64_t>(actual.match_rate));
      ASSERT_EQ(expected.rows.size(), actual.rows.size());
      for (std::size_t i = 0; i < expected.rows.size(); ++i) {
        ASSERT_TRUE(expected.rows[i] == actual.rows[i]) << "first difference at row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vantorell_reconciler
