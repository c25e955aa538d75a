// hash_join.cpp - the keyed join: index the right table once, probe it with each left row.
#include "hash_join.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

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

// The index holds right-row positions only, hashed and compared through the row's key, so
// building it copies no text; a slot is four bytes for any table of fewer than 2^32 rows.
template <typename Position>
class RowIndex {
 public:
  explicit RowIndex(const Table& right) : positions_(0, Hash{&right}, Equal{&right}) {
    positions_.reserve(right.size());
    // Filled from the last row back and never replaced, so the last row with a key wins.
    for (std::size_t i = right.size(); i-- > 0;) {
      if (!right[i].empty()) {
        positions_.insert(static_cast<Position>(i));
      }
    }
  }

  const Position* find(std::string_view key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &*found;
  }

 private:
  struct Hash {
    using is_transparent = void;
    const Table* rows;
    std::size_t operator()(std::string_view key) const { return absl::Hash<std::string_view>{}(key); }
    std::size_t operator()(Position p) const { return (*this)(std::string_view((*rows)[p].front())); }
  };
  struct Equal {
    using is_transparent = void;
    const Table* rows;
    std::string_view key(Position p) const { return (*rows)[p].front(); }
    std::string_view key(std::string_view k) const { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return key(a) == key(b);
    }
  };

  absl::flat_hash_set<Position, Hash, Equal> positions_;
};

// Builds, probes and copies out: the pairs are found first, so the result is sized once and
// every joined row is built in place.
template <typename Position>
void join_into(const Table& left, const Table& right, std::vector<JoinedRow>& rows) {
  std::vector<std::pair<Position, Position>> pairs;
  {
    const RowIndex<Position> index(right);
    pairs.reserve(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (left[i].empty()) {
        continue;
      }
      if (const Position* partner = index.find(left[i].front())) {
        pairs.emplace_back(static_cast<Position>(i), *partner);
      }
    }
  }
  rows.reserve(pairs.size());
  for (const auto& [l, r] : pairs) {
    const std::vector<std::string>& left_row = left[l];
    rows.push_back(JoinedRow{left_row.front(), payload_of(left_row), payload_of(right[r])});
  }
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
    if (left.size() <= UINT32_MAX && right.size() <= UINT32_MAX) {
      join_into<std::uint32_t>(left, right, result.rows);
    } else {
      join_into<std::size_t>(left, right, result.rows);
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
