// key_join.hpp - the keyed join over borrowed key texts: which right row each left row joins,
// so a caller can join tables of any shape without copying a cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantorell_reconciler {

// Which right row a key that repeats on the right joins with.
enum class RepeatedKeyRule {
  last,   // the last, as hash_join takes it
  first,  // the first, as a spreadsheet VLOOKUP takes it
};

// A left row and the right row it joins with, as positions in the key lists.
struct KeyMatch {
  std::uint64_t left = 0;
  std::uint64_t right = 0;

  friend bool operator==(const KeyMatch&, const KeyMatch&) = default;
};

struct KeyJoin {
  std::vector<KeyMatch> matches;          // one per left key with a partner, in left order
  std::uint64_t repeated_right_keys = 0;  // distinct right keys that occur more than once
};

// Joins every left key with the right key equal to it byte for byte, taking the last or the
// first of the right keys that repeat. Left keys without a partner have no match (an inner join;
// a caller keeps them for a left join). With `rule` last, the matches name exactly the rows
// hash_join joins when the keys are its tables' cell 0. Never fails; either list may be empty.
// The keys are only borrowed: nothing is copied.
KeyJoin hash_join_keys(std::span<const std::string_view> left_keys,
                       std::span<const std::string_view> right_keys,
                       RepeatedKeyRule rule = RepeatedKeyRule::last);

// Key texts borrowed where a table holds them: key n is `first[n * stride]`, so a key column of
// rows whose cells lie one row after another is read in place, with no list of its own.
struct KeyColumn {
  const std::string_view* first = nullptr;  // the first key; unread when `count` is 0
  std::size_t count = 0;
  std::size_t stride = 1;  // cells from one key to the next
};

// As above, on key columns read in place.
KeyJoin hash_join_keys(KeyColumn left_keys, KeyColumn right_keys,
                       RepeatedKeyRule rule = RepeatedKeyRule::last);

}  // namespace vantorell_reconciler
