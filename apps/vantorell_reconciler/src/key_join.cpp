// key_join.cpp - the join over key views: the right keys indexed once, the left keys probed a
// stretch ahead so that their cache misses overlap.
#include <vantorell_reconciler/key_join.hpp>

#include "join_key.hpp"
#include "position_index.hpp"

namespace vantorell_reconciler {

namespace {

// Key n of a column, read in place.
class Keys {
 public:
  explicit Keys(KeyColumn column) : column_(column) {}
  std::size_t size() const { return column_.count; }
  const std::string_view& operator[](std::size_t n) const {
    return column_.first[n * column_.stride];
  }

 private:
  KeyColumn column_;
};

template <typename Position>
KeyJoin join(Keys left_keys, Keys right_keys, RepeatedKeyRule rule) {
  KeyJoin result;
  const KeyHasher hash_key;
  PositionIndex<Position> index(right_keys.size());
  std::vector<std::uint64_t> hashes(right_keys.size());
  for (std::size_t i = 0; i < right_keys.size(); ++i) hashes[i] = hash_key(right_keys[i]);
  // The index keeps the first position inserted with a key, so the last row wins when the rows
  // go in from the back. A key's first repeat marks the kept row, so each repeated key counts
  // once.
  std::vector<bool> repeated(right_keys.size(), false);
  const auto insert = [&](std::size_t i) {
    const std::string_view key = right_keys[i];
    Position kept = 0;
    const bool added = index.insert_first(hashes[i], static_cast<Position>(i), [&](Position at) {
      kept = at;
      return same_key(right_keys[at], key);
    });
    if (!added && !repeated[kept]) {
      repeated[kept] = true;
      ++result.repeated_right_keys;
    }
  };
  if (rule == RepeatedKeyRule::last) {
    for (std::size_t i = right_keys.size(); i-- > 0;) {
      if (i >= PROBE_DISTANCE) index.prefetch(hashes[i - PROBE_DISTANCE]);
      insert(i);
    }
  } else {
    for (std::size_t i = 0; i < right_keys.size(); ++i) {
      if (i + PROBE_DISTANCE < right_keys.size()) index.prefetch(hashes[i + PROBE_DISTANCE]);
      insert(i);
    }
  }
  result.matches.reserve(left_keys.size());
  probe_in_order(
      index, left_keys.size(), [&](std::size_t n) { return hash_key(left_keys[n]); },
      [&](Position at) { __builtin_prefetch(&right_keys[at]); },
      [&](std::size_t n, Position at) { return same_key(right_keys[at], left_keys[n]); },
      [&](std::size_t n, Position at) {
        result.matches.push_back({n, at});
      },
      [](std::size_t) {});
  return result;
}

}  // namespace

KeyJoin hash_join_keys(std::span<const std::string_view> left_keys,
                       std::span<const std::string_view> right_keys, RepeatedKeyRule rule) {
  return hash_join_keys(KeyColumn{left_keys.data(), left_keys.size(), 1},
                        KeyColumn{right_keys.data(), right_keys.size(), 1}, rule);
}

KeyJoin hash_join_keys(KeyColumn left_keys, KeyColumn right_keys, RepeatedKeyRule rule) {
  // 32-bit positions while they fit: the index is then half the size.
  if (right_keys.count < (std::size_t{1} << 31)) {
    return join<std::uint32_t>(Keys(left_keys), Keys(right_keys), rule);
  }
  return join<std::uint64_t>(Keys(left_keys), Keys(right_keys), rule);
}

}  // namespace vantorell_reconciler
