// position_index.hpp - an open-addressing index from a key to the position of one record holding
// it, probed many keys at a time so that memory latency overlaps.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "huge_page_allocator.hpp"

namespace vantorell_reconciler {

// Positions of records, indexed by the 64-bit hash of their keys. A slot holds 32 bits of the
// hash as a tag and the position; keys are compared through the caller's `same_key(position,
// ...)` only when the tags agree, so most probes read the table alone. The hash function is the
// caller's (a per-process seeded one); no result depends on where a key lands.
template <typename Position>
class PositionIndex {
 public:
  // At most half full, so probe sequences stay short.
  explicit PositionIndex(std::size_t records) : PositionIndex(records, 0) {}

  // An index in 2^part_bits parts, each a table of its own, at most half full with
  // `records_per_part`, for the hashes that part_of() gives it. Parts share no slot, so they may
  // be filled side by side, each by one thread.
  PositionIndex(std::size_t records_per_part, unsigned part_bits)
      : part_mask_(std::bit_ceil(std::max(std::size_t{16}, records_per_part * 2)) - 1),
        part_shift_(static_cast<unsigned>(std::countr_zero(part_mask_ + 1))),
        part_bits_(part_bits),
        slots_(HugePageAllocator<Slot>().allocate_zeroed((part_mask_ + 1) << part_bits),
               FreeSlots{(part_mask_ + 1) << part_bits}) {}

  // Which of 2^part_bits parts holds `hash`: the bits just below its tag.
  static std::size_t part_of(std::uint64_t hash, unsigned part_bits) {
    return static_cast<std::size_t>(hash >> (32U - part_bits)) &
           ((std::size_t{1} << part_bits) - 1);
  }

  // Adds `position` under `hash` unless a record with the same key is already indexed, so the
  // first record inserted with a key is the one kept; true when it was added.
  // `same_key(indexed)` compares the keys.
  template <typename SameKey>
  bool insert_first(std::uint64_t hash, Position position, SameKey&& same_key) {
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = home(hash);; i = next(i)) {
      Slot& slot = slots_[i];
      if (slot.stored == 0) {
        slot = {tag, position + 1};
        return true;
      }
      if (slot.tag == tag && same_key(slot.stored - 1)) {
        return false;
      }
    }
  }

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

  // Where to start looking: the first slot at or after `from` whose tag matches, or the end of
  // the probe sequence. A candidate is only a guess until its key is compared.
  struct Candidate {
    std::size_t slot;
    bool found;
  };

  Candidate first_candidate(std::uint64_t hash) const { return scan(hash, home(hash)); }

  Position position_at(const Candidate& candidate) const {
    return slots_[candidate.slot].stored - 1;
  }

  // Completes a lookup from a candidate: `same_key(position)` compares keys; a mismatch goes on
  // along the probe sequence.
  template <typename SameKey>
  std::optional<Position> resolve(std::uint64_t hash, Candidate candidate,
                                  SameKey&& same_key) const {
    while (candidate.found) {
      const Position position = position_at(candidate);
      if (same_key(position)) {
        return position;
      }
      candidate = scan(hash, next(candidate.slot));
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    Position stored = 0;  // position + 1; 0 marks an empty slot
  };

  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  // A hash's first slot in its part, and the slot after `i` in the same part, wrapping there.
  std::size_t home(std::uint64_t hash) const {
    return (part_of(hash, part_bits_) << part_shift_) |
           (static_cast<std::size_t>(hash) & part_mask_);
  }
  std::size_t next(std::size_t i) const { return (i & ~part_mask_) | ((i + 1) & part_mask_); }

  Candidate scan(std::uint64_t hash, std::size_t from) const {
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t i = from;; i = next(i)) {
      const Slot& slot = slots_[i];
      if (slot.stored == 0) {
        return {i, false};
      }
      if (slot.tag == tag) {
        return {i, true};
      }
    }
  }

  struct FreeSlots {
    std::size_t count;
    void operator()(Slot* slots) const { HugePageAllocator<Slot>().deallocate(slots, count); }
  };

  std::size_t part_mask_;  // slots in a part - 1, a power of two - 1
  unsigned part_shift_;    // log2 of the slots in a part
  unsigned part_bits_;
  std::unique_ptr<Slot[], FreeSlots> slots_;  // all zero bytes at first: every slot empty
};

// How many keys ahead a batched probe prefetches the table, and half as far, the records.
inline constexpr std::size_t PROBE_DISTANCE = 16;

// Looks up `count` keys in order. `hash_of(i)` hashes key i, `prefetch_record(position)` brings a
// candidate record in, `same_key(i, position)` compares, and `found(i, position)` or `missing(i)`
// is called for each key in order. The table is touched PROBE_DISTANCE keys ahead and candidate
// records half as far ahead, so their cache misses overlap instead of following one another.
template <typename Position, typename HashOf, typename PrefetchRecord, typename SameKey,
          typename Found, typename Missing>
void probe_in_order(const PositionIndex<Position>& index, std::size_t count, HashOf&& hash_of,
                    PrefetchRecord&& prefetch_record, SameKey&& same_key, Found&& found,
                    Missing&& missing) {
  using Candidate = typename PositionIndex<Position>::Candidate;
  constexpr std::size_t RING = 2 * PROBE_DISTANCE;  // a power of two
  constexpr std::size_t HALF = PROBE_DISTANCE / 2;
  std::uint64_t hashes[RING];
  Candidate candidates[RING];
  const auto start_hash = [&](std::size_t i) {
    hashes[i % RING] = hash_of(i);
    index.prefetch(hashes[i % RING]);
  };
  const auto start_candidate = [&](std::size_t i) {
    const Candidate candidate = index.first_candidate(hashes[i % RING]);
    candidates[i % RING] = candidate;
    if (candidate.found) {
      prefetch_record(index.position_at(candidate));
    }
  };
  for (std::size_t i = 0; i < count && i < PROBE_DISTANCE; ++i) {
    start_hash(i);
  }
  for (std::size_t i = 0; i < count && i < HALF; ++i) {
    start_candidate(i);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i + PROBE_DISTANCE < count) {
      start_hash(i + PROBE_DISTANCE);
    }
    if (i + HALF < count) {
      start_candidate(i + HALF);
    }
    const std::optional<Position> position = index.resolve(
        hashes[i % RING], candidates[i % RING], [&](Position p) { return same_key(i, p); });
    if (position) {
      found(i, *position);
    } else {
      missing(i);
    }
  }
}

}  // namespace vantorell_reconciler
