// key_join_test.cpp - the join over key views against hash_join on the same tables, and its rules
// for keys that repeat.
#include <vantorell_reconciler/key_join.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/hash_join.hpp>

namespace vantorell_reconciler {
namespace {

// The rows hash_join would give, made from the matches and the tables themselves.
std::vector<JoinedRow> rows_of(const KeyJoin& join, const Table& left, const Table& right,
                               const std::vector<std::size_t>& left_rows,
                               const std::vector<std::size_t>& right_rows) {
  std::vector<JoinedRow> rows;
  for (const KeyMatch& match : join.matches) {
    // A match holds positions in the key lists, not in the tables, and the two drift apart after a
    // row without cells. With the rows {} and {"K1"}, key 0 belongs to table row 1, which
    // left_rows[0] gives.
    const std::vector<std::string>& l = left[left_rows[match.left]];
    const std::vector<std::string>& r = right[right_rows[match.right]];
    rows.push_back(
        {l.front(), {l.begin() + 1, l.end()}, std::vector<std::string>(r.begin() + 1, r.end())});
  }
  return rows;
}

TEST(KeyJoinTest, SameRowsAsHashJoinOnGeneratedTables) {
  std::mt19937_64 random(3);
  const std::vector<std::string> odd_keys = {"",    std::string("K\0", 2), "k1",
                                             "K1 ", std::string(40, 'K'),  "₹K1"};
  for (int round = 0; round < 200; ++round) {
    // At most 60 numbered keys for up to 79 rows a side, so repeats and misses both turn up.
    const std::size_t key_space = 1 + random() % 60;
    const auto table = [&](std::size_t rows) {
      Table t;
      for (std::size_t i = 0; i < rows; ++i) {
        if (random() % 20 == 0) {
          t.emplace_back();  // no cells: skipped by hash_join, and given no key here
          continue;
        }
        std::string key = "K";  // appended: GCC 12 warns falsely on operator+
        key += std::to_string(random() % key_space);
        std::vector<std::string> row = {random() % 10 == 0 ? odd_keys[random() % odd_keys.size()]
                                                           : key};
        for (std::size_t c = random() % 3; c > 0; --c)
          row.push_back(std::to_string(random() % 1000));
        t.push_back(std::move(row));
      }
      return t;
    };
    const Table left = table(random() % 80);
    const Table right = table(random() % 80);
    // The views point into the cells of `left` and `right`, which stay unchanged until the end of
    // the round; altering either table before the last check could leave them dangling.
    std::vector<std::string_view> left_keys, right_keys;
    std::vector<std::size_t> left_rows, right_rows;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (!left[i].empty()) {
        // Both lists grow together, so entry n of left_rows is always the table row of key n.
        left_keys.push_back(left[i].front());
        left_rows.push_back(i);
      }
    }
    for (std::size_t i = 0; i < right.size(); ++i) {
      if (!right[i].empty()) {
        right_keys.push_back(right[i].front());
        right_rows.push_back(i);
      }
    }
    SCOPED_TRACE(round);
    // hash_join lets the last right row with a key win, so only the `last` rule can be compared
    // with it directly.
    const KeyJoin join = hash_join_keys(left_keys, right_keys, RepeatedKeyRule::last);
    EXPECT_EQ(hash_join(left, right).rows, rows_of(join, left, right, left_rows, right_rows));

    // The first rule joins the same left rows, each with the first right row of its key; the
    // repeated keys are counted once each, whatever the rule.
    const KeyJoin first = hash_join_keys(left_keys, right_keys, RepeatedKeyRule::first);
    std::size_t repeated = 0;
    std::vector<std::string_view> seen;
    // A key is counted at its first position only. For A, B, A, A, the first A finds three equal
    // keys and adds one; the later two are already in `seen` and add nothing.
    for (std::size_t i = 0; i < right_keys.size(); ++i) {
      std::size_t count = 0;
      for (const std::string_view k : right_keys) count += k == right_keys[i] ? 1U : 0U;
      const bool new_key = std::find(seen.begin(), seen.end(), right_keys[i]) == seen.end();
      if (new_key) seen.push_back(right_keys[i]);
      if (new_key && count > 1) ++repeated;
    }
    EXPECT_EQ(repeated, join.repeated_right_keys);
    EXPECT_EQ(repeated, first.repeated_right_keys);
    // This has to stop the test on a mismatch, because the loop below uses the same index in both
    // lists.
    ASSERT_EQ(join.matches.size(), first.matches.size());
    for (std::size_t m = 0; m < first.matches.size(); ++m) {
      EXPECT_EQ(join.matches[m].left, first.matches[m].left);
      const std::string_view key = left_keys[first.matches[m].left];
      // std::find stops at the first equal key, which is the row the `first` rule must choose.
      // Were the key absent, the result would be the list's size, which is no valid position, and
      // the check would fail.
      const auto at = std::find(right_keys.begin(), right_keys.end(), key) - right_keys.begin();
      EXPECT_EQ(static_cast<std::uint64_t>(at), first.matches[m].right);
    }
  }
}

TEST(KeyJoinTest, RepeatedKeysTakeTheRuleRow) {
  const std::vector<std::string_view> left = {"A", "B", "C", "A"};
  const std::vector<std::string_view> right = {"A", "B", "A", "A", "D"};
  // A stands at right positions 0, 2 and 3, so `last` gives 3 and `first` gives 0 for both left
  // A's. The left C has no partner and the right D is never asked for, which leaves three matches
  // in left order.
  EXPECT_EQ((std::vector<KeyMatch>{{0, 3}, {1, 1}, {3, 3}}),
            hash_join_keys(left, right, RepeatedKeyRule::last).matches);
  EXPECT_EQ((std::vector<KeyMatch>{{0, 0}, {1, 1}, {3, 0}}),
            hash_join_keys(left, right, RepeatedKeyRule::first).matches);
  // Keys are counted, not surplus rows: A appears three times and still counts once.
  EXPECT_EQ(1U, hash_join_keys(left, right).repeated_right_keys);
  EXPECT_TRUE(hash_join_keys({}, right).matches.empty());
  EXPECT_TRUE(hash_join_keys(left, {}).matches.empty());
}

TEST(KeyJoinTest, KeyColumnsReadInPlaceJoinAsTheirLists) {
  // Rows of three cells one after another, the key in the middle cell.
  const std::vector<std::string_view> left_cells = {"l0", "A", "x", "l1", "B", "x",
                                                    "l2", "C", "x", "l3", "A", "x"};
  const std::vector<std::string_view> right_cells = {"r0", "A",  "y", "r1", "B",  "y", "r2", "A",
                                                     "y",  "r3", "A", "y",  "r4", "D", "y"};
  const std::vector<std::string_view> left = {"A", "B", "C", "A"};
  const std::vector<std::string_view> right = {"A", "B", "A", "A", "D"};
  // Start, number of keys, and distance between keys in cells: the left keys are read from cells
  // 1, 4, 7 and 10. The other cells equal neither a key nor a cell of the other side, so a read
  // from the wrong cell loses matches instead of passing by chance.
  const KeyColumn left_column{left_cells.data() + 1, left.size(), 3};
  const KeyColumn right_column{right_cells.data() + 1, right.size(), 3};
  for (const RepeatedKeyRule rule : {RepeatedKeyRule::last, RepeatedKeyRule::first}) {
    const KeyJoin lists = hash_join_keys(left, right, rule);
    const KeyJoin columns = hash_join_keys(left_column, right_column, rule);
    EXPECT_EQ(lists.matches, columns.matches);
    EXPECT_EQ(lists.repeated_right_keys, columns.repeated_right_keys);
  }
  // A default-made column acts as a side without keys, on the left as well as on the right.
  EXPECT_TRUE(hash_join_keys(KeyColumn{}, right_column).matches.empty());
  EXPECT_TRUE(hash_join_keys(left_column, KeyColumn{}).matches.empty());
}

}  // namespace
}  // namespace vantorell_reconciler
