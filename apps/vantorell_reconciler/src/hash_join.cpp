// hash_join.cpp - the keyed join: index the right table once, probe it with each left row.
#include <vantorell_reconciler/hash_join.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join_key.hpp"
#include "position_index.hpp"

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

// The right rows' keys copied into one block, each record holding the row's position, the key's
// length and its bytes, 8-byte aligned. The index points into the block, so one read compares a
// key and names its row.
template <typename Word>
class KeyBlock {
 public:
  explicit KeyBlock(std::size_t reserve) { words_.reserve(reserve); }

  Word next_offset() const { return static_cast<Word>(words_.size()); }

  void append(Word row, std::string_view key) {
    const std::size_t at = words_.size();
    words_.resize(at + 2 + (key.size() + sizeof(Word) - 1) / sizeof(Word));
    words_[at] = row;
    words_[at + 1] = static_cast<Word>(key.size());
    if (!key.empty()) {
      std::memcpy(&words_[at + 2], key.data(), key.size());
    }
  }

  Word row_at(Word offset) const { return words_[offset]; }

  std::string_view key_at(Word offset) const {
    return {reinterpret_cast<const char*>(&words_[offset + 2]),
            static_cast<std::size_t>(words_[offset + 1])};
  }

  void prefetch(Word offset) const { __builtin_prefetch(&words_[offset]); }

 private:
  std::vector<Word> words_;
};

// The right rows' keys and the index over them: a key's offset in the block, found by its hash.
template <typename Word>
struct RightKeys {
  PositionIndex<Word> index;
  KeyBlock<Word> keys;
};

// Indexes every right row with cells. The index is filled from the last right row back and a key
// already present is kept, so the last row with a key wins. Every key is hashed first, in one
// sequential pass, so the insertions can touch the table a stretch of rows ahead of use whatever
// runs of empty rows lie between.
template <typename Word>
RightKeys<Word> index_right_keys(const Table& right, std::size_t right_key_bytes,
                                 const KeyHasher& hash_key) {
  RightKeys<Word> right_keys{
      PositionIndex<Word>(right.size()),
      KeyBlock<Word>(2 * right.size() + right_key_bytes / sizeof(Word) + right.size())};
  std::vector<std::uint64_t> hashes(right.size(), 0);
  for (std::size_t i = 0; i < right.size(); ++i) {
    if (!right[i].empty()) hashes[i] = hash_key(right[i].front());
  }
  for (std::size_t i = right.size(); i-- > 0;) {
    if (i >= PROBE_DISTANCE) {
      right_keys.index.prefetch(hashes[i - PROBE_DISTANCE]);
    }
    if (right[i].empty()) {
      continue;
    }
    const std::string_view key = right[i].front();
    const Word offset = right_keys.keys.next_offset();
    if (right_keys.index.insert_first(hashes[i], offset, [&](Word indexed) {
          return same_key(right_keys.keys.key_at(indexed), key);
        })) {
      right_keys.keys.append(static_cast<Word>(i), key);
    }
  }
  return right_keys;
}

// The left rows with cells and their partners (left row, right row), in left order. Left rows
// without cells are skipped: their positions never go in.
template <typename Word>
std::vector<std::pair<Word, Word>> find_partners(const Table& left,
                                                 const RightKeys<Word>& right_keys,
                                                 const KeyHasher& hash_key) {
  std::vector<Word> probed;
  probed.reserve(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (!left[i].empty()) {
      probed.push_back(static_cast<Word>(i));
    }
  }
  std::vector<std::pair<Word, Word>> pairs;
  pairs.reserve(probed.size());
  const KeyBlock<Word>& keys = right_keys.keys;
  probe_in_order(
      right_keys.index, probed.size(),
      [&](std::size_t n) { return hash_key(left[probed[n]].front()); },
      [&](Word offset) { keys.prefetch(offset); },
      [&](std::size_t n, Word offset) {
        return same_key(keys.key_at(offset), left[probed[n]].front());
      },
      [&](std::size_t n, Word offset) { pairs.emplace_back(probed[n], keys.row_at(offset)); },
      [](std::size_t) {});
  return pairs;
}

// One joined row for each pair, the result sized once. Right rows are read in left order: each
// row's header is fetched far ahead, its cells (and the left row's) half as far, once the header
// is there to say where they are.
template <typename Word>
void copy_joined_rows(const Table& left, const Table& right,
                      const std::vector<std::pair<Word, Word>>& pairs,
                      std::vector<JoinedRow>& rows) {
  constexpr std::size_t AHEAD = 32;
  rows.reserve(pairs.size());
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    if (n + AHEAD < pairs.size()) {
      __builtin_prefetch(&right[pairs[n + AHEAD].second]);
      __builtin_prefetch(&left[pairs[n + AHEAD].first]);
    }
    if (n + AHEAD / 2 < pairs.size()) {
      __builtin_prefetch(right[pairs[n + AHEAD / 2].second].data());
      __builtin_prefetch(left[pairs[n + AHEAD / 2].first].data());
    }
    // Each part is made where the row holds it, with no temporary row moved in.
    const std::vector<std::string>& left_row = left[pairs[n].first];
    const std::vector<std::string>& right_row = right[pairs[n].second];
    JoinedRow& row = rows.emplace_back();
    row.key = left_row.front();
    row.left.assign(left_row.begin() + 1, left_row.end());
    row.right.emplace(right_row.begin() + 1, right_row.end());
  }
}

// Indexes, probes and copies out. All pairs are found before any row is copied, so the result is
// sized once, and the index is gone before the copying starts.
template <typename Word>
void join_into(const Table& left, const Table& right, std::size_t right_key_bytes,
               std::vector<JoinedRow>& rows) {
  std::vector<std::pair<Word, Word>> pairs;
  {
    const KeyHasher hash_key;
    const RightKeys<Word> right_keys = index_right_keys<Word>(right, right_key_bytes, hash_key);
    pairs = find_partners(left, right_keys, hash_key);
  }  // the index and the key block are discarded here
  copy_joined_rows(left, right, pairs, rows);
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
    // The key hash is seeded per process, so the index's internal order differs between runs;
    // nothing below depends on that order.
    std::size_t right_key_bytes = 0;
    for (const std::vector<std::string>& row : right) {
      right_key_bytes += row.empty() ? 0U : row.front().size();
    }
    // 32-bit offsets while the key block stays below 2^32 words: two header words a row, the
    // key bytes and at most one word of padding a row come to under 2.5 * 2^30 words here.
    const std::size_t rows = left.size() > right.size() ? left.size() : right.size();
    if (rows < (std::size_t{1} << 29) && right_key_bytes < (std::size_t{1} << 32)) {
      join_into<std::uint32_t>(left, right, right_key_bytes, result.rows);
    } else {
      join_into<std::uint64_t>(left, right, right_key_bytes, result.rows);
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
