// hash_join.hpp - joins two tables of text rows by key through an in-memory hash index.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorell_reconciler {

// A list of rows; a row is a list of text cells, cell 0 being its key and the rest its payload.
// Rows may differ in length, and a row may have no cells at all.
using Table = std::vector<std::vector<std::string>>;

struct JoinedRow {
  std::string key;
  std::vector<std::string> left;                  // cells 1 onward of the left row
  std::optional<std::vector<std::string>> right;  // cells 1 onward of the partner; set by hash_join

  friend bool operator==(const JoinedRow&, const JoinedRow&) = default;
};

struct JoinResult {
  std::vector<JoinedRow> rows;    // left-table order
  std::uint64_t left_count = 0;   // rows given, empty ones included
  std::uint64_t right_count = 0;  // rows given, empty ones included
  std::uint64_t joined_count = 0;
  double elapsed_ms = 0.0;  // milliseconds, never below 0.01
  double match_rate = 0.0;  // percent of left rows joined; not a number for an empty left table
};

// A reading of a monotonic clock.
using JoinClock = std::function<std::chrono::steady_clock::time_point()>;

// Inner join of `left` with `right` on cell 0, in left-table order. Rows with no cells are
// skipped but counted; when several right rows share a key the last one wins. Keys compare byte
// for byte. The time covers building, probing and discarding the index, read from the steady
// clock. Never fails; either table may be empty.
JoinResult hash_join(const Table& left, const Table& right);

// The same join timed by `now`, which is read exactly twice; it lets a test fix the elapsed time.
JoinResult hash_join(const Table& left, const Table& right, const JoinClock& now);

}  // namespace vantorell_reconciler
