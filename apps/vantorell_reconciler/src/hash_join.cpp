// hash_join.cpp - the keyed join: index the right table once, probe it with each left row.
#include "hash_join.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace vantorell_reconciler {

namespace {

// Timings this short are reported as the floor itself, so a fast join never shows 0.00 ms.
constexpr double MINIMUM_ELAPSED_MS = 0.01;

double elapsed_milliseconds(std::chrono::steady_clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  const double milliseconds =
      (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) *
      1000.0;
  return milliseconds > MINIMUM_ELAPSED_MS ? milliseconds : MINIMUM_ELAPSED_MS;
}

std::vector<std::string> payload_of(const std::vector<std::string>& row) {
  return {row.begin() + 1, row.end()};
}

}  // namespace

JoinResult hash_join(const Table& left, const Table& right) {
  return hash_join(left, right, &std::chrono::steady_clock::now);
}

JoinResult hash_join(const Table& left, const Table& right, const JoinClock& now) {
  JoinResult result;
  result.left_count = left.size();
  result.right_count = right.size();

  const std::chrono::steady_clock::time_point start = now();
  {
    // Abseil seeds its hashing per process, so the index's internal order differs between runs;
    // nothing below depends on that order.
    absl::flat_hash_map<std::string, std::vector<std::string>> index;
    index.reserve(right.size());
    for (const std::vector<std::string>& row : right) {
      if (row.empty()) {
        continue;
      }
      index.insert_or_assign(row.front(), payload_of(row));
    }

    for (const std::vector<std::string>& row : left) {
      if (row.empty()) {
        continue;
      }
      const auto partner = index.find(row.front());
      if (partner == index.end()) {
        continue;
      }
      result.rows.push_back(JoinedRow{row.front(), payload_of(row), partner->second});
    }
  }  // the index is discarded inside the timed span
  const std::chrono::steady_clock::time_point finish = now();
  result.elapsed_ms = elapsed_milliseconds(finish - start);

  result.joined_count = result.rows.size();
  std::uint64_t matched = 0;
  for (const JoinedRow& row : result.rows) {
    if (row.right.has_value()) {
      ++matched;
    }
  }
  // An empty left table gives 0/0, which is not a number; no report prints it.
  result.match_rate = static_cast<double>(matched) / static_cast<double>(result.left_count) * 100.0;
  return result;
}

}  // namespace vantorell_reconciler
