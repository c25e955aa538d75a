// Tests of the keyed hash join: matching rules, counts, match rate, ownership and timing.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/hash_join.hpp>

namespace vantorell_reconciler {

// Readable failure messages for joined rows.
void PrintTo(const JoinedRow& row, std::ostream* out) {
  // The lambda captures just the stream pointer, so both sides print in one form. Cells are quoted
  // to make an empty text or a trailing space visible: the left list {"a1", ""} prints as ["a1",
  // ""].
  const auto list = [out](const std::vector<std::string>& cells) {
    *out << "[";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      *out << (i == 0 ? "" : ", ") << '"' << cells[i] << '"';
    }
    *out << "]";
  };
  *out << "{key \"" << row.key << "\", left ";
  list(row.left);
  *out << ", right ";
  // A partner with no payload prints as [], while a missing partner prints as none, so the two
  // cannot be confused in a failure message.
  if (row.right.has_value()) {
    list(*row.right);
  } else {
    *out << "none";
  }
  *out << "}";
}

namespace {

using Cells = std::vector<std::string>;
using std::chrono::steady_clock;

// A clock that starts at an arbitrary instant and moves on by `step` at every reading.
class SteppingClock {
 public:
  explicit SteppingClock(steady_clock::duration step) : step_(step) {}

  // The reader captures `this`, so the clock must outlive it. Copies of the reader share this one
  // object, which keeps the count of readings complete. Each call returns the instant before
  // adding the step, so two successive readings differ by exactly one step.
  JoinClock reader() {
    return [this] {
      ++readings_;
      const steady_clock::time_point reading = current_;
      current_ += step_;
      return reading;
    };
  }

  int readings() const { return readings_; }

 private:
  steady_clock::duration step_;
  // Starting away from zero matters: a join that reported a single reading instead of a difference
  // would show at least 18,000,000 ms here.
  steady_clock::time_point current_ = steady_clock::time_point{} + std::chrono::hours(5);
  int readings_ = 0;
};

// The right side is present even when `right` is empty, so joined("L", {"l1"}, {}) expects a
// partner with no payload, not a missing partner.
JoinedRow joined(std::string key, Cells left, Cells right) {
  return JoinedRow{std::move(key), std::move(left), std::move(right)};
}

TEST(HashJoinTest, JoinsByKeyAndCountsEveryRow) {
  struct Case {
    std::string_view name;
    Table left;
    Table right;
    std::vector<JoinedRow> expected_rows;
    // A percentage of all left rows, those with no cells included: one joined row out of two gives
    // 50.0.
    double expected_match_rate;
    std::string_view printed_rate;  // with one decimal, as the join report shows it
  };
  // Texts holding a NUL byte are built with an explicit length, since a plain literal would end at
  // the NUL: "nul\0inside" is 3 + 1 + 6 = 10 bytes. In the byte-for-byte case, lower case, a
  // trailing space and a decomposed accent each miss, so one of four left rows joins and the rate
  // is 25.0.
  const Case cases[] = {
      {"every key present",
       {{"A", "a1"}, {"B", "b1"}},
       {{"B", "pb"}, {"A", "pa", "qa"}},
       {joined("A", {"a1"}, {"pa", "qa"}), joined("B", {"b1"}, {"pb"})},
       100.0,
       "100.0"},
      {"a later right row with the same key wins",
       {{"K", "left"}},
       {{"K", "first"}, {"X", "other"}, {"K", "second", "more"}},
       {joined("K", {"left"}, {"second", "more"})},
       100.0,
       "100.0"},
      {"a left key absent from the right table is left out",
       {{"ORD-1", "x"}, {"ORD-2", "y"}, {"ORD-3", "z"}},
       {{"ORD-1", "p"}, {"ORD-3", "r"}},
       {joined("ORD-1", {"x"}, {"p"}), joined("ORD-3", {"z"}, {"r"})},
       2.0 / 3.0 * 100.0,
       "66.7"},
      {"rows with no cells are skipped on both sides but counted",
       {{}, {"K1", "v"}},
       {{}, {"K1", "w"}, {}},
       {joined("K1", {"v"}, {"w"})},
       50.0,
       "50.0"},
      {"key-only rows join with empty lists",
       {{"K"}, {"L", "l1"}},
       {{"L"}, {"K", "k1"}},
       {joined("K", {}, {"k1"}), joined("L", {"l1"}, {})},
       100.0,
       "100.0"},
      {"an empty right table joins nothing", {{"K", "v"}}, {}, {}, 0.0, "0.0"},
      {"a right table of only empty rows joins nothing", {{"K", "v"}}, {{}, {}}, {}, 0.0, "0.0"},
      {"left order is kept, repeated left keys join each time",
       {{"C", "1"}, {"A", "2"}, {"C", "3"}, {"B", "4"}},
       {{"A", "a"}, {"B", "b"}, {"C", "c"}},
       {joined("C", {"1"}, {"c"}), joined("A", {"2"}, {"a"}), joined("C", {"3"}, {"c"}),
        joined("B", {"4"}, {"b"})},
       100.0,
       "100.0"},
      {"keys compare byte for byte",
       {{"ord-101", "lower"}, {"ORD-101 ", "space"}, {"e\xCC\x81", "decomposed"}, {"ORD-101"}},
       {{"ORD-101", "exact"}, {"\xC3\xA9", "precomposed"}},
       {joined("ORD-101", {}, {"exact"})},
       25.0,
       "25.0"},
      {"an empty key is a key like any other",
       {{""}, {"", "x"}},
       {{"", "blank"}},
       {joined("", {}, {"blank"}), joined("", {"x"}, {"blank"})},
       100.0,
       "100.0"},
      {"texts pass through unchanged",
       {{"K\t1", "₹145,000.00", std::string("nul\0inside", 10)}},
       {{"K\t1", "quote \" and \\ backslash"}},
       {joined("K\t1", {"₹145,000.00", std::string("nul\0inside", 10)},
               {"quote \" and \\ backslash"})},
       100.0,
       "100.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JoinResult result = hash_join(c.left, c.right);
    // Comparing whole vectors makes the order of the rows part of the check, not just their
    // contents.
    EXPECT_EQ(c.expected_rows, result.rows);
    EXPECT_EQ(c.left.size(), result.left_count);
    EXPECT_EQ(c.right.size(), result.right_count);
    EXPECT_EQ(c.expected_rows.size(), result.joined_count);
    EXPECT_DOUBLE_EQ(c.expected_match_rate, result.match_rate);
    // The rate is also checked as text because rounding happens there: 66.666... has to show as
    // 66.7.
    EXPECT_EQ(c.printed_rate, format_fixed(result.match_rate, 1));
  }
}

TEST(HashJoinTest, EmptyLeftTableJoinsNothingAndItsRateIsNotANumber) {
  struct Case {
    std::string_view name;
    Table right;
  };
  // The contents of the right table must not matter when there are no left rows, but its row count
  // still has to be reported, including the row without cells.
  const Case cases[] = {{"empty right", {}}, {"non-empty right", {{"K", "v"}, {}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JoinResult result = hash_join({}, c.right);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(0U, result.left_count);
    EXPECT_EQ(c.right.size(), result.right_count);
    EXPECT_EQ(0U, result.joined_count);
    // With no left rows the rate is 0/0. NaN compares unequal even to itself, so an equality check
    // could not pass here.
    EXPECT_TRUE(std::isnan(result.match_rate));
    EXPECT_GE(result.elapsed_ms, 0.01);
  }
}

// Rows without cells still count in the divisor, so the rate is 0/2 = 0.0 and not the NaN of an
// empty left table.
TEST(HashJoinTest, LeftTableOfOnlyEmptyRowsMatchesNone) {
  const JoinResult result = hash_join({{}, {}}, {{"K", "v"}});
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(2U, result.left_count);
  EXPECT_DOUBLE_EQ(0.0, result.match_rate);
}

TEST(HashJoinTest, ResultOwnsItsTextsAfterTheTablesAreGone) {
  // Texts longer than the small-string buffer, so a borrowed view would dangle on the heap.
  const std::string key(40, 'k');
  const std::string left_cell(40, 'l');
  const std::string right_cell(40, 'r');
  // Declared outside the block so that it outlives both tables.
  JoinResult result;
  {
    Table left = {{key, left_cell}};
    Table right = {{key, right_cell}};
    result = hash_join(left, right);
    // The new text has the same length as the old, so it fits the buffer already there. A result
    // that borrowed these texts would then show x's, without depending on what happens to freed
    // memory.
    left[0][0].assign(40, 'x');
    left[0][1].assign(40, 'x');
    right[0][1].assign(40, 'x');
  }
  ASSERT_EQ(1U, result.rows.size());
  EXPECT_EQ(joined(key, {left_cell}, {right_cell}), result.rows[0]);
}

TEST(HashJoinTest, ElapsedTimeIsTheClockDifferenceWithAFloor) {
  using std::chrono::nanoseconds;
  struct Case {
    std::string_view name;
    steady_clock::duration step;
    double expected_ms;
  };
  // The floor of 0.01 ms is 10,000 ns. A step of 9,999 ns would be 0.009999 ms and is raised to
  // it, while 10,001 ns comes through unrounded as 0.010001. The last case checks that whole
  // seconds and single nanoseconds both survive the conversion.
  const Case cases[] = {
      {"no time passes", nanoseconds(0), 0.01},
      {"below the floor", nanoseconds(9'999), 0.01},
      {"exactly the floor", nanoseconds(10'000), 0.01},
      {"just above the floor", nanoseconds(10'001), 0.010001},
      {"sub-millisecond", nanoseconds(437'500), 0.4375},
      {"whole seconds and nanoseconds", std::chrono::seconds(3) + nanoseconds(250'000'001),
       3250.000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteppingClock clock(c.step);
    const JoinResult result = hash_join({{"K", "v"}}, {{"K", "w"}}, clock.reader());
    EXPECT_DOUBLE_EQ(c.expected_ms, result.elapsed_ms);
    // One reading before and one after: an extra reading between them would stretch the measured
    // time to two steps.
    EXPECT_EQ(2, clock.readings());
    EXPECT_EQ(1U, result.joined_count);
  }
}

// No clock is passed in, so the exact time cannot be known beforehand and only its bounds are
// checked.
TEST(HashJoinTest, SteadyClockTimingIsNeverBelowTheFloor) {
  const JoinResult result = hash_join({{"K", "v"}}, {{"K", "w"}});
  EXPECT_TRUE(std::isfinite(result.elapsed_ms));
  EXPECT_GE(result.elapsed_ms, 0.01);
}

// The join spelt out without an index: the partner of a left row is the last right row with
// its key.
std::vector<JoinedRow> reference_join(const Table& left, const Table& right) {
  std::vector<JoinedRow> rows;
  for (const Cells& left_row : left) {
    // This guard must come before left_row[0] is read, as a row without cells has no key.
    if (left_row.empty()) {
      continue;
    }
    // The optional tells "no right row has this key" from "the right row holds only its key",
    // which leaves an empty list.
    std::optional<Cells> partner;
    // The scan does not stop at a match: each later one overwrites the partner, so the last right
    // row with the key wins.
    for (const Cells& right_row : right) {
      if (!right_row.empty() && right_row[0] == left_row[0]) {
        partner = Cells(right_row.begin() + 1, right_row.end());
      }
    }
    if (partner.has_value()) {
      rows.push_back(JoinedRow{left_row[0], Cells(left_row.begin() + 1, left_row.end()), partner});
    }
  }
  return rows;
}

TEST(HashJoinTest, AgreesWithAPlainScanOnGeneratedTables) {
  // The fixed seed gives the same tables on each run with the same standard library. All rounds
  // draw from this one generator, so repeating a later round means running the earlier ones first.
  std::mt19937 random(20240601U);
  // A small key alphabet, so repeated keys, misses and empty rows all occur often.
  const auto make_table = [&random](std::size_t rows) {
    std::uniform_int_distribution<int> key_pick(0, 11);
    // The width includes the key: 0 gives a row without cells, 1 a row with only a key, and 4 a
    // key with three payload cells.
    std::uniform_int_distribution<int> width_pick(0, 4);
    Table table;
    for (std::size_t r = 0; r < rows; ++r) {
      const int width = width_pick(random);
      Cells row;
      for (int cell = 0; cell < width; ++cell) {
        // Payload cells carry their row and column, such as "cell-7-2", so picking the wrong one
        // of several rows with the same key shows up in the comparison.
        row.push_back(cell == 0 ? "key-" + std::to_string(key_pick(random))
                                : "cell-" + std::to_string(r) + "-" + std::to_string(cell));
      }
      table.push_back(std::move(row));
    }
    return table;
  };
  std::uniform_int_distribution<std::size_t> size_pick(0, 30);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const Table left = make_table(size_pick(random));
    const Table right = make_table(size_pick(random));
    const std::vector<JoinedRow> expected = reference_join(left, right);
    const JoinResult result = hash_join(left, right);
    EXPECT_EQ(expected, result.rows);
    EXPECT_EQ(expected.size(), result.joined_count);
    // A size of 0 can be drawn, and the expected rate would then be NaN, which EXPECT_DOUBLE_EQ
    // never accepts.
    if (!left.empty()) {
      EXPECT_DOUBLE_EQ(
          static_cast<double>(expected.size()) / static_cast<double>(left.size()) * 100.0,
          result.match_rate);
    }
  }
}

}  // namespace
}  // namespace vantorell_reconciler
