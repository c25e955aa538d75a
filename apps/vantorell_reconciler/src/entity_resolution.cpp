// entity_resolution.cpp - trigram sets of business names, their similarity, and the greedy
// golden-record clustering.
#include <vantorell_reconciler/entity_resolution.hpp>

#include "entity_resolution_paths.hpp"
#include "huge_page_allocator.hpp"
#include "join_key.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <vantorell_text/case_mapping.hpp>
#include <vantorell_text/utf8.hpp>
#include <vantorell_text/white_space.hpp>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTORELL_POPCNT_PATH 1
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VANTORELL_GLIBC_CPU_FEATURES 1
#else
#include <cpuid.h>
#define VANTORELL_GLIBC_CPU_FEATURES 0
#endif
#include <immintrin.h>
#else
#define VANTORELL_POPCNT_PATH 0
#endif

namespace vantorell_reconciler {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls `emit` with every trigram of `name` as trigram_set takes them (repeats included), or
// with the whole lower-cased text when it has fewer than three code points. `lowered` is room
// for the lower-cased name.
template <typename Emit>
void for_each_trigram(std::string_view name, std::string& lowered, Emit&& emit) {
  const std::string_view trimmed = vantorell_text::trim_white_space(name);
  if (is_ascii(trimmed)) {
    // Every character is one byte, and the full lower-case mapping of ASCII changes A to Z only.
    lowered.assign(trimmed);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view text(lowered);
    if (text.size() < 3) {
      emit(text);
      return;
    }
    for (std::size_t at = 0; at + 3 <= text.size(); ++at) emit(text.substr(at, 3));
    return;
  }
  lowered.clear();
  vantorell_text::append_lower_case(trimmed, lowered);
  // Byte offsets of the last three code points, the one numbered n at n % 3. An ill-formed byte
  // counts as one.
  std::size_t starts[3] = {0, 0, 0};
  std::size_t count = 0;
  for (std::size_t at = 0; at < lowered.size();) {
    starts[count % 3] = at;
    at += vantorell_text::decode_code_point(lowered, at).length;
    ++count;
    if (count >= 3) {
      const std::size_t first = starts[(count - 3) % 3];
      emit(std::string_view(lowered).substr(first, at - first));
    }
  }
  if (count < 3) emit(std::string_view(lowered));
}

}  // namespace

bool TrigramSet::contains(std::string_view trigram) const {
  return std::binary_search(trigrams_.begin(), trigrams_.end(), trigram, std::less<>{});
}

TrigramSet trigram_set(std::string_view name) {
  TrigramSet result;
  std::string lowered;
  for_each_trigram(name, lowered,
                   [&](std::string_view trigram) { result.trigrams_.emplace_back(trigram); });
  std::vector<std::string>& trigrams = result.trigrams_;
  std::sort(trigrams.begin(), trigrams.end());
  trigrams.erase(std::unique(trigrams.begin(), trigrams.end()), trigrams.end());
  return result;
}

float similarity(const TrigramSet& a, const TrigramSet& b) {
  // Both sets are sorted, so one merge counts the trigrams they share.
  std::uint64_t shared = 0;
  auto in_a = a.trigrams_.begin();
  auto in_b = b.trigrams_.begin();
  while (in_a != a.trigrams_.end() && in_b != b.trigrams_.end()) {
    if (*in_a < *in_b) {
      ++in_a;
    } else if (*in_b < *in_a) {
      ++in_b;
    } else {
      ++shared;
      ++in_a;
      ++in_b;
    }
  }
  const std::uint64_t either = std::uint64_t{a.size()} + std::uint64_t{b.size()} - shared;
  if (either == 0) return 0.0F;
  return static_cast<float>(shared) / static_cast<float>(either);
}

std::string format_golden_id(std::uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "GOLDEN_CUST_" + digits;
}

bool is_blank_name(std::string_view name) { return vantorell_text::trim_white_space(name).empty(); }

namespace {

// Every record's distinct trigrams as numbers, built once. A trigram's number is its rank among
// all trigrams by the count of records holding it (rarest first), so the first numbers of a set
// are its rarest trigrams. Only set sizes and shared counts are used, exactly as in similarity.
class CompactSets {
 public:
  std::size_t size(std::size_t record) const { return starts_[record + 1] - starts_[record]; }
  std::span<const std::uint32_t> ranks(std::size_t record) const {
    return {ranks_.data() + starts_[record], size(record)};
  }
  // The number of distinct trigrams: every rank below it is held by some record.
  std::uint32_t rank_count() const { return rank_count_; }
  // The ranks below this one are folded into the 64-bit signatures (signature_of).
  std::uint32_t signed_ranks() const { return signed_ranks_; }

 private:
  friend CompactSets compact_trigram_sets(std::span<const EntityRecord> records);
  friend void sort_by_rank(CompactSets& sets, std::span<const std::uint32_t> rank_of,
                           std::span<const std::uint32_t> holders);
  std::vector<std::size_t> starts_;  // record r's ranks are ranks_[starts_[r], starts_[r + 1])
  // Read at random places as candidates are verified: on huge pages where the system has them.
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> ranks_;
  std::uint32_t rank_count_ = 0;
  std::uint32_t signed_ranks_ = 0;
};

// A trigram's bytes and their count as one value. A trigram has three code points of at most four
// bytes (an ill-formed byte counts as one), and the whole text of a shorter name two, so at most
// twelve bytes.
struct TrigramKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  explicit TrigramKey(std::string_view trigram) : high(std::uint64_t{trigram.size()} << 56) {
    for (std::size_t k = 0; k < trigram.size(); ++k) {
      const std::uint64_t byte = static_cast<unsigned char>(trigram[k]);
      if (k < 8) {
        low |= byte << (8 * k);
      } else {
        high |= byte << (8 * (k - 8));
      }
    }
  }
  friend bool operator==(const TrigramKey&, const TrigramKey&) = default;
};

// The maps' hashes, seeded per process (KeyHasher), as the joins' are.
struct TrigramKeyHash {
  KeyHasher hasher;
  std::size_t operator()(const TrigramKey& key) const {
    char bytes[2 * sizeof(std::uint64_t)];
    std::memcpy(bytes, &key.low, sizeof key.low);
    std::memcpy(bytes + sizeof key.low, &key.high, sizeof key.high);
    return hasher(std::string_view(bytes, sizeof bytes));
  }
};

struct BytesHash {
  KeyHasher hasher;
  std::size_t operator()(absl::string_view bytes) const {
    return hasher(std::string_view(bytes.data(), bytes.size()));
  }
};

// Replaces every record's trigram numbers by their ranks, in ascending order: the records are
// listed under each rank they hold, and the lists are read back in rank order.
void sort_by_rank(CompactSets& sets, std::span<const std::uint32_t> rank_of,
                  std::span<const std::uint32_t> holders) {
  std::vector<std::size_t> list_starts(rank_of.size() + 1, 0);
  for (std::size_t number = 0; number < rank_of.size(); ++number) {
    list_starts[rank_of[number] + 1] = holders[number];
  }
  for (std::size_t k = 1; k < list_starts.size(); ++k) list_starts[k] += list_starts[k - 1];
  std::vector<std::size_t> fill(list_starts.begin(), list_starts.end() - 1);
  std::vector<std::uint32_t> holders_by_rank(sets.ranks_.size());
  const std::size_t records = sets.starts_.size() - 1;
  for (std::size_t r = 0; r < records; ++r) {
    for (std::size_t at = sets.starts_[r]; at < sets.starts_[r + 1]; ++at) {
      holders_by_rank[fill[rank_of[sets.ranks_[at]]]++] = static_cast<std::uint32_t>(r);
    }
  }
  std::vector<std::size_t> next(sets.starts_.begin(), sets.starts_.end() - 1);
  for (std::size_t rank = 0; rank + 1 < list_starts.size(); ++rank) {
    for (std::size_t at = list_starts[rank]; at < list_starts[rank + 1]; ++at) {
      sets.ranks_[next[holders_by_rank[at]]++] = static_cast<std::uint32_t>(rank);
    }
  }
}

// Numbers trigrams in the order they are first seen. A trigram of three ASCII bytes is looked up
// by its 21 bits in a table, when the records are many enough to pay for the table; any other in
// a hash map.
class TrigramNumbering {
 public:
  explicit TrigramNumbering(std::size_t records) {
    constexpr std::size_t LEAST_RECORDS_FOR_TABLE = 256;
    if (records >= LEAST_RECORDS_FOR_TABLE) ascii_.assign(std::size_t{1} << 21, 0);
  }

  // The trigram's number, and whether it was first seen now.
  std::pair<std::uint32_t, bool> number(std::string_view trigram) {
    if (trigram.size() == 3 && !ascii_.empty()) {
      const auto b0 = static_cast<unsigned char>(trigram[0]);
      const auto b1 = static_cast<unsigned char>(trigram[1]);
      const auto b2 = static_cast<unsigned char>(trigram[2]);
      if ((b0 | b1 | b2) < 0x80) {
        std::uint32_t& slot = ascii_[b0 | std::size_t{b1} << 7 | std::size_t{b2} << 14];
        if (slot != 0) return {slot - 1, false};
        slot = ++count_;  // the number plus one, so that 0 is a trigram not yet seen
        return {slot - 1, true};
      }
    }
    const auto [slot, added] = others_.try_emplace(TrigramKey(trigram), count_);
    if (added) ++count_;
    return {slot->second, added};
  }

  std::uint32_t count() const { return count_; }

 private:
  std::vector<std::uint32_t> ascii_;  // the number plus one of each trigram seen, by its bits
  absl::flat_hash_map<TrigramKey, std::uint32_t, TrigramKeyHash> others_;
  std::uint32_t count_ = 0;
};

CompactSets compact_trigram_sets(std::span<const EntityRecord> records) {
  CompactSets sets;
  TrigramNumbering numbers(records.size());
  std::string lowered;
  std::vector<std::uint32_t> holders;      // records holding each trigram, by number
  std::vector<std::uint32_t> last_holder;  // 1 + the last record that held each trigram
  sets.starts_.reserve(records.size() + 1);
  // A name has about as many trigrams as code points (at most, but for the few characters that
  // lower-case to two), or one when shorter than three: room for that many at once, so that the
  // ranks are not copied again and again as they grow. Code points, not bytes: a name in an Indian
  // script has three bytes to each.
  std::size_t about_trigrams = 0;
  for (const EntityRecord& record : records) {
    std::size_t code_points = 0;
    for (const char c : record.name) {
      code_points += static_cast<std::size_t>((static_cast<unsigned char>(c) & 0xC0U) != 0x80U);
    }
    about_trigrams += std::max<std::size_t>(code_points, 1);
  }
  sets.ranks_.reserve(about_trigrams);
  sets.starts_.push_back(0);
  // Each record's distinct trigram numbers, in the order they first occur in it.
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto holder = static_cast<std::uint32_t>(r + 1);
    for_each_trigram(records[r].name, lowered, [&](std::string_view trigram) {
      const auto [number, added] = numbers.number(trigram);
      if (added) {
        holders.push_back(0);
        last_holder.push_back(0);
      }
      if (last_holder[number] == holder) return;
      last_holder[number] = holder;
      ++holders[number];
      sets.ranks_.push_back(number);
    });
    sets.starts_.push_back(sets.ranks_.size());
  }
  std::vector<std::uint32_t> order(numbers.count());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return holders[x] != holders[y] ? holders[x] < holders[y] : x < y;
  });
  std::vector<std::uint32_t> rank_of(order.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) rank_of[order[r]] = r;
  sort_by_rank(sets, rank_of, holders);
  sets.rank_count_ = numbers.count();
  // A signature of 64 bits tells sets apart while about half its bits are set; sets of many more
  // trigrams set nearly all. So the trigrams that most records hold, which tell least about a
  // pair, are left out of it, the commonest first, until the records hold on average at most
  // SIGNED_PER_RECORD of those left. Names of a few words leave all in.
  constexpr std::uint64_t SIGNED_PER_RECORD = 36;
  std::uint64_t held = sets.ranks_.size();
  std::uint32_t signed_ranks = numbers.count();
  while (signed_ranks > 0 && held > SIGNED_PER_RECORD * records.size()) {
    --signed_ranks;
    held -= holders[order[signed_ranks]];
  }
  sets.signed_ranks_ = signed_ranks;
  return sets;
}

// Records whose trigram sets are equal, in groups numbered in the order of their first records.
//
// Such records have the same similarity with any other record, and 1.0 with each other, so they
// share one fate: an opener before the first of them that takes one takes all (they are all
// later than it, and all free), and otherwise the first of them opens a cluster and takes the
// rest. So the clustering runs over the distinct sets, each standing for its records, and a
// set's first record is the one that opens.
class EqualSets {
 public:
  EqualSets(const CompactSets& sets, std::size_t records) {
    absl::flat_hash_map<absl::string_view, std::uint32_t, BytesHash> numbers;
    numbers.reserve(records);  // so that no set is hashed again as the map grows
    std::vector<std::uint32_t> group_of(records);
    for (std::size_t r = 0; r < records; ++r) {
      const std::span<const std::uint32_t> ranks = sets.ranks(r);
      // The ranks' bytes stand for the set: equal sets have equal sorted ranks.
      const absl::string_view bytes(reinterpret_cast<const char*>(ranks.data()),
                                    ranks.size() * sizeof(std::uint32_t));
      const auto [slot, added] =
          numbers.try_emplace(bytes, static_cast<std::uint32_t>(sets_.size()));
      if (added) sets_.push_back(ranks);
      group_of[r] = slot->second;
    }
    starts_.assign(sets_.size() + 1, 0);
    for (const std::uint32_t g : group_of) ++starts_[g + 1];
    for (std::size_t g = 1; g < starts_.size(); ++g) starts_[g] += starts_[g - 1];
    std::vector<std::size_t> fill(starts_.begin(), starts_.end() - 1);
    members_.resize(records);
    for (std::size_t r = 0; r < records; ++r) {
      members_[fill[group_of[r]]++] = static_cast<std::uint32_t>(r);
    }
  }

  std::span<const std::span<const std::uint32_t>> sets() const { return sets_; }
  // The records of group g, in input order; the first one opens its cluster.
  std::span<const std::uint32_t> members(std::size_t g) const {
    return {members_.data() + starts_[g], starts_[g + 1] - starts_[g]};
  }

 private:
  std::vector<std::span<const std::uint32_t>> sets_;  // each group's trigram ranks
  std::vector<std::size_t> starts_;
  std::vector<std::uint32_t> members_;
};

// The filters below test against a bound a little under the threshold t, numerator /
// BOUND_DENOMINATOR in exact integer arithmetic with numerator floor(10000 t) - 1. Converting the
// two counts to single precision and dividing each round by at most 2^-24 relatively, so a pair
// whose single-precision similarity reaches t has a true quotient above t (1 - 3 * 2^-24), which
// is more than the bound: no such pair is ever filtered out.
constexpr std::uint64_t BOUND_DENOMINATOR = 10000;

constexpr std::uint64_t bound_numerator(float threshold) {
  // Exact: a float times 10000 fits a double's 53 bits.
  return static_cast<std::uint64_t>(static_cast<double>(threshold) * BOUND_DENOMINATOR) - 1;
}

// The bound for SIMILARITY_THRESHOLD is known when compiling, so the divisions by it compile to
// multiplications; any other threshold's is a value.
using DefaultNumerator =
    std::integral_constant<std::uint64_t, bound_numerator(SIMILARITY_THRESHOLD)>;
static_assert(DefaultNumerator::value == 5999);

// Postings hold sizes up to MOST_POSTED_SIZE; larger sets are kept apart
// (SplitPrefixIndex::large_sets).
constexpr std::size_t MOST_POSTED_SIZE = UINT16_MAX;

template <typename Numerator>
class Bound {
 public:
  explicit Bound(Numerator numerator) : numerator_(numerator) {}

  // Sizes a and b may reach the bound only when each is at least the bound times the other.
  std::uint64_t smallest_partner(std::uint64_t a) const {
    return (numerator() * a + BOUND_DENOMINATOR - 1) / BOUND_DENOMINATOR;
  }
  std::uint64_t largest_partner(std::uint64_t a) const {
    return BOUND_DENOMINATOR * a / numerator();
  }

  // A pair at the bound shares at least smallest_partner(size) trigrams of each set, so among the
  // rarest size - that + 1 trigrams of each set one is shared (prefix filtering).
  std::size_t prefix_length(std::uint64_t size) const {
    return static_cast<std::size_t>(size - smallest_partner(size) + 1);
  }

  // A set at the bound with a partner at least as large shares at least least_overlap(size,
  // size) trigrams, so its first shared trigram is among its rarest size - that + 1.
  std::size_t short_prefix_length(std::uint64_t size) const {
    return static_cast<std::size_t>(size - least_overlap(size, size) + 1);
  }

  // The least number of shared trigrams at which sets of sizes a and b can reach the bound:
  // shared / (a + b - shared) >= bound.
  std::uint64_t least_overlap(std::uint64_t a, std::uint64_t b) const {
    const std::uint64_t scale = numerator() + BOUND_DENOMINATOR;
    return (numerator() * (a + b) + scale - 1) / scale;
  }

  // If a posting's trigram is the first one its set (of `size` trigrams) shares with an opener of
  // size a, the two share at most `rest` trigrams, which reaches the least overlap exactly when
  // reach(size, rest) >= least_reach(a).
  std::int64_t reach(std::uint64_t size, std::uint64_t rest) const {
    const auto scale = static_cast<std::int64_t>(numerator() + BOUND_DENOMINATOR);
    return scale * static_cast<std::int64_t>(rest) - static_cast<std::int64_t>(numerator() * size);
  }
  std::int64_t least_reach(std::uint64_t a) const {
    return static_cast<std::int64_t>(numerator() * a);
  }

  // The greatest size a set may have and still reach the least overlap with an opener of size a
  // whose trigrams from place k on hold every shared one; 0 when none can (k too far along).
  std::uint64_t largest_partner_from(std::uint64_t a, std::uint64_t k) const {
    const std::uint64_t opener_room = (numerator() + BOUND_DENOMINATOR) * (a - k);
    if (opener_room < numerator() * a) return 0;
    return std::min(largest_partner(a), (opener_room - numerator() * a) / numerator());
  }

  // The bound is numerator() / BOUND_DENOMINATOR.
  std::uint64_t numerator() const { return numerator_; }

 private:
  Numerator numerator_;
};

// Asks for the memory at `address` to be brought near; only a hint.
void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// A set's trigrams of ranks below `signed_ranks` folded into 64 bits, each rank onto one bit. A bit
// of one signature that the other lacks stands for at least one trigram of that set that the other
// set lacks, and distinct bits for distinct trigrams: the bits of a's signature missing from b's
// are at most as many as the trigrams of a missing from b.
std::uint64_t signature_of(std::span<const std::uint32_t> ranks, std::uint32_t signed_ranks) {
  std::uint64_t signature = 0;
  for (const std::uint32_t rank : ranks) {
    if (rank >= signed_ranks) break;                       // ranks ascend
    const std::uint32_t bit = (rank * 2654435761U) >> 26;  // neighbouring ranks land far apart
    signature |= std::uint64_t{1} << bit;
  }
  return signature;
}

// The number of bits set in `a` and not in `b`, counted in parallel in bit fields (the portable
// build has no population-count instruction).
std::uint64_t bits_missing(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a & ~b;
  x -= (x >> 1) & 0x5555555555555555U;
  x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
  return (x * 0x0101010101010101U) >> 56;
}

// A set's trigrams folded into 128 bits the same way, with another spread: with fewer trigrams on
// each bit it tells apart more of the candidates that the 64 bits of a posting let through.
struct WideSignature {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  explicit WideSignature(std::span<const std::uint32_t> ranks) {
    for (const std::uint32_t rank : ranks) {
      const std::uint32_t bit = (rank * 2246822519U) >> 25;
      (bit < 64 ? low : high) |= std::uint64_t{1} << (bit % 64);
    }
  }
};

std::uint64_t bits_missing(const WideSignature& a, const WideSignature& b) {
  return bits_missing(a.low, b.low) + bits_missing(a.high, b.high);
}

// A candidate, its size, and the place in it of its first trigram shared with the opener.
struct Candidate {
  std::uint32_t set, size, first;
};

// What the bounds on one posting need of the opener: its set, size and signature, the least
// reach (Bound::least_reach) and the largest partner size for the list read.
struct PostingTest {
  std::uint32_t set;
  std::uint64_t size;
  std::uint64_t signature;
  std::int64_t least_reach;
  std::uint64_t upto;
};

// Population counts as the portable build has them: bits_missing above.
struct PortableCount {
  static std::uint64_t missing(std::uint64_t a, std::uint64_t b) { return bits_missing(a, b); }
};

#if VANTORELL_POPCNT_PATH
// The same count by the CPU's instruction, for code compiled for it (count_postings_by_cpu).
struct CpuCount {
  static inline __attribute__((always_inline)) std::uint64_t missing(std::uint64_t a,
                                                                     std::uint64_t b) {
    return static_cast<std::uint64_t>(__builtin_popcountll(a & ~b));
  }
};
#endif

// A run of a prefix list. A posting stands for a set holding the list's trigram among its prefix
// trigrams: its size and how many of its trigrams, this one included, follow in rank order (its
// rest), as one word (size in the high half, so the words sort by size); its number; and its
// signature. The fields are kept apart.
struct PostingRun {
  const std::uint32_t* heads;
  const std::uint32_t* sets;
  const std::uint64_t* signatures;
  std::size_t count;
};

constexpr unsigned HEAD_SIZE_SHIFT = 16;
constexpr std::uint32_t HEAD_REST_MASK = 0xFFFF;

// Room for what count_postings writes: one place and one candidate per posting of a list.
struct PassedRoom {
  std::uint32_t* places;
  Candidate* candidates;
};

// The postings of the run, of at most t.upto trigrams, that pass the bounds needing nothing but
// the posting and the opener, as candidates into room.candidates; count_postings returns their
// count. If a posting's trigram is the first one the two share, none of the rarer ones before it
// is, so at most the shorter of the two rests can be (reach); each set may lack at most its size
// less the least overlap of the other's trigrams (signatures). These bounds pass or fail at
// random, so they are tested without a branch: each posting is stored, and counted only if it
// passes. The reach needs only the heads, so it goes first (reaching_places), and the rest of a
// posting is read only if it passes (close_candidates).
template <typename Numerator>
inline __attribute__((always_inline)) std::size_t reaching_places(const PostingRun& run,
                                                                  const Bound<Numerator>& bound,
                                                                  const PostingTest& t,
                                                                  std::uint32_t* places) {
  std::size_t reaching = 0;
  for (std::size_t at = 0; at < run.count; ++at) {
    const std::uint32_t head = run.heads[at];
    const std::uint64_t size = head >> HEAD_SIZE_SHIFT;
    if (size > t.upto) break;
    places[reaching] = static_cast<std::uint32_t>(at);
    reaching += static_cast<std::size_t>(bound.reach(size, head & HEAD_REST_MASK) >= t.least_reach);
  }
  return reaching;
}

template <typename Count, typename Numerator>
inline __attribute__((always_inline)) std::size_t close_candidates(const PostingRun& run,
                                                                   const Bound<Numerator>& bound,
                                                                   const PostingTest& t,
                                                                   PassedRoom room,
                                                                   std::size_t reaching) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < reaching; ++k) {
    const std::uint32_t at = room.places[k];
    const std::uint32_t head = run.heads[at];
    const std::uint32_t size = head >> HEAD_SIZE_SHIFT;
    const std::uint32_t set = run.sets[at];
    const std::uint64_t signature = run.signatures[at];
    const std::uint64_t need = bound.least_overlap(t.size, size);
    const bool close = (set > t.set) & (Count::missing(t.signature, signature) <= t.size - need) &
                       (Count::missing(signature, t.signature) <= size - need);
    room.candidates[count] = {set, size, size - (head & HEAD_REST_MASK)};
    count += static_cast<std::size_t>(close);
  }
  return count;
}

template <typename Count, typename Numerator>
inline __attribute__((always_inline)) std::size_t count_postings(const PostingRun& run,
                                                                 const Bound<Numerator>& bound,
                                                                 const PostingTest& t,
                                                                 PassedRoom room) {
  return close_candidates<Count>(run, bound, t, room, reaching_places(run, bound, t, room.places));
}

#if VANTORELL_POPCNT_PATH
// count_postings compiled for CPUs with the population-count instruction.
// The bits of sixteen signatures a (eight in each of a_low and a_high) missing from b, in 32-bit
// lanes. The masked forms of the instructions are used with every lane on, here and below: GCC 12
// warns of the unmasked ones, which it builds from an undefined vector.
inline __attribute__((always_inline, target("avx512f,avx512vpopcntdq"))) __m512i sixteen_missing(
    __m512i a_low, __m512i a_high, __m512i b_low, __m512i b_high) {
  constexpr __mmask8 ALL = 0xFF;
  const __m256i low = _mm512_maskz_cvtepi64_epi32(
      ALL, _mm512_popcnt_epi64(_mm512_maskz_andnot_epi64(ALL, b_low, a_low)));
  const __m256i high = _mm512_maskz_cvtepi64_epi32(
      ALL, _mm512_popcnt_epi64(_mm512_maskz_andnot_epi64(ALL, b_high, a_high)));
  return _mm512_maskz_inserti64x4(ALL, _mm512_castsi256_si512(low), high, 1);
}

// count_postings sixteen postings at a time, for CPUs with 512-bit vectors and their population
// count. Every field of a run is read in whole lines (most postings pass the reach, so the lines
// of their other fields are read in any case), and all bounds are tested in 32-bit lanes: a
// posted size and rest are below 2^16, and so is the opener's size (larger openers take the
// one-at-a-time path), so the numerator (below BOUND_DENOMINATOR) times any of them fits. The
// least overlap is not divided out: a count reaches ceil(x / scale) exactly when scale times it
// reaches x.
template <typename Numerator>
__attribute__((target("avx512f,avx512vpopcntdq"))) std::size_t count_postings_by_vectors(
    const PostingRun& run, const Bound<Numerator>& bound, const PostingTest& t, PassedRoom room) {
  if (t.size > UINT16_MAX) return count_postings<CpuCount>(run, bound, t, room);
  const auto numerator = static_cast<int>(bound.numerator());
  const auto scale = numerator + static_cast<int>(BOUND_DENOMINATOR);
  const __m512i size_weight = _mm512_set1_epi32(numerator);
  const __m512i rest_weight = _mm512_set1_epi32(scale);
  const __m512i opener_size = _mm512_set1_epi32(static_cast<int>(t.size));
  const __m512i opener_set = _mm512_set1_epi32(static_cast<int>(t.set));
  const __m512i opener_signature = _mm512_set1_epi64(static_cast<long long>(t.signature));
  const __m512i upto =
      _mm512_set1_epi32(static_cast<int>(std::min<std::uint64_t>(t.upto, UINT16_MAX)));
  const __m512i least = _mm512_set1_epi32(static_cast<int>(t.least_reach));
  const __m512i rest_mask = _mm512_set1_epi32(static_cast<int>(HEAD_REST_MASK));
  std::size_t count = 0;
  for (std::size_t at = 0; at < run.count; at += 16) {
    const std::size_t left = run.count - at;
    const auto present = static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1U << left) - 1);
    const __m512i heads = _mm512_maskz_loadu_epi32(present, run.heads + at);
    const __m512i size = _mm512_maskz_srli_epi32(0xFFFF, heads, HEAD_SIZE_SHIFT);
    const __m512i rest = _mm512_and_si512(heads, rest_mask);
    const __mmask16 within = _mm512_mask_cmple_epu32_mask(present, size, upto);
    const __m512i reach = _mm512_sub_epi32(_mm512_mullo_epi32(rest, rest_weight),
                                           _mm512_mullo_epi32(size, size_weight));
    __mmask16 pass = _mm512_mask_cmpge_epi32_mask(within, reach, least);
    const __m512i sets = _mm512_maskz_loadu_epi32(present, run.sets + at);
    pass = _mm512_mask_cmpgt_epu32_mask(pass, sets, opener_set);
    const __m512i theirs_low =
        _mm512_maskz_loadu_epi64(static_cast<__mmask8>(present), run.signatures + at);
    const __m512i theirs_high =
        _mm512_maskz_loadu_epi64(static_cast<__mmask8>(present >> 8), run.signatures + at + 8);
    // Each side lacks at most its size less the least overlap.
    const __m512i overlap_times_scale =
        _mm512_mullo_epi32(_mm512_add_epi32(opener_size, size), size_weight);
    const __m512i opener_room = _mm512_mullo_epi32(
        _mm512_sub_epi32(opener_size, sixteen_missing(opener_signature, opener_signature,
                                                      theirs_low, theirs_high)),
        rest_weight);
    const __m512i their_room = _mm512_mullo_epi32(
        _mm512_sub_epi32(
            size, sixteen_missing(theirs_low, theirs_high, opener_signature, opener_signature)),
        rest_weight);
    pass = _mm512_mask_cmple_epi32_mask(pass, overlap_times_scale, opener_room);
    pass = _mm512_mask_cmple_epi32_mask(pass, overlap_times_scale, their_room);
    if (pass != 0) {
      alignas(64) std::uint32_t passed_sets[16];
      alignas(64) std::uint32_t passed_sizes[16];
      alignas(64) std::uint32_t passed_firsts[16];
      _mm512_store_si512(passed_sets, _mm512_maskz_compress_epi32(pass, sets));
      _mm512_store_si512(passed_sizes, _mm512_maskz_compress_epi32(pass, size));
      _mm512_store_si512(passed_firsts,
                         _mm512_maskz_compress_epi32(pass, _mm512_sub_epi32(size, rest)));
      const auto passing = static_cast<std::size_t>(__builtin_popcount(pass));
      for (std::size_t k = 0; k < passing; ++k) {
        room.candidates[count + k] = {passed_sets[k], passed_sizes[k], passed_firsts[k]};
      }
      count += passing;
    }
    if (within != present) break;
  }
  return count;
}

template <typename Numerator>
__attribute__((target("popcnt"))) std::size_t count_postings_by_cpu(const PostingRun& run,
                                                                    const Bound<Numerator>& bound,
                                                                    const PostingTest& t,
                                                                    PassedRoom room, bool vectors) {
  if (vectors) return count_postings_by_vectors(run, bound, t, room);
  return count_postings<CpuCount>(run, bound, t, room);
}

__attribute__((target("popcnt"))) std::uint64_t wide_bits_missing_by_cpu(const WideSignature& a,
                                                                         const WideSignature& b) {
  return CpuCount::missing(a.low, b.low) + CpuCount::missing(a.high, b.high);
}

// Whether the CPU has 512-bit vectors and their population count, and the system keeps their
// registers; without the C library's answer, taken as no.
bool vectors_available() {
#if VANTORELL_GLIBC_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512_VPOPCNTDQ);
#else
  return false;
#endif
}

bool popcnt_available() {
#if VANTORELL_GLIBC_CPU_FEATURES
  // The C library asked the CPU once as the process started.
  return CPU_FEATURE_ACTIVE(POPCNT);
#else
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & (1U << 23)) != 0;
#endif
}
#else
bool popcnt_available() { return false; }
bool vectors_available() { return false; }
#endif

// The path use_counting_path set, read once as each clustering starts.
std::atomic<CountingPath> chosen_counting_path{CountingPath::fastest};

// What the CPU lends to the path chosen now: its population count, and its 512-bit vectors.
// Asked once as each clustering starts, out of line, so that the clustering is built as before.
struct CpuPaths {
  bool counts;
  bool vectors;
};

__attribute__((noinline)) CpuPaths cpu_paths() {
  const CountingPath path = chosen_counting_path.load(std::memory_order_relaxed);
  const bool counts = path != CountingPath::portable && popcnt_available();
  return {counts, counts && path == CountingPath::fastest && vectors_available()};
}

// For each trigram rank, the sets that hold it at a place of a given range of their prefix, by
// size, so that an opener reads of a list only the sizes that may reach it. The postings' fields
// are kept apart, so that the bounds on sizes read four bytes of a posting. Built in three steps:
// every posting counted under its rank, room made, and the postings added smallest set first.
class PrefixIndex {
 public:
  explicit PrefixIndex(std::uint32_t ranks)
      : lists_(ranks), fill_(static_cast<std::size_t>(ranks) + 1, 0) {}

  void count(std::uint32_t rank) { ++fill_[rank + 1]; }

  void make_room() {
    for (std::size_t k = 1; k < fill_.size(); ++k) {
      longest_ = std::max(longest_, fill_[k]);
      fill_[k] += fill_[k - 1];
    }
    for (std::size_t k = 0; k < lists_.size(); ++k) lists_[k] = {fill_[k], fill_[k + 1], 0};
    heads_.resize(fill_.back());
    sets_.resize(fill_.back());
    signatures_.resize(fill_.back());
  }

  // Sets added smallest first fill every list in the order of sizes; a list holds a set once, so
  // the order among sets of one size does not matter.
  void add(std::uint32_t rank, std::uint32_t head, std::uint32_t set, std::uint64_t signature) {
    const std::size_t at = fill_[rank]++;
    heads_[at] = head;
    sets_[at] = set;
    signatures_[at] = signature;
  }

  void done() { fill_ = {}; }

  std::size_t ranks() const { return lists_.size(); }

  // The number of postings in the longest list.
  std::size_t longest() const { return longest_; }

  // The postings of list `rank` from the first of at least `smallest` trigrams on.
  PostingRun from_size(std::uint32_t rank, std::uint64_t smallest) const {
    const List& list = lists_[rank];
    const auto heads = heads_.begin();
    const auto first = std::lower_bound(heads + static_cast<std::ptrdiff_t>(list.start),
                                        heads + static_cast<std::ptrdiff_t>(list.end),
                                        static_cast<std::uint32_t>(smallest << HEAD_SIZE_SHIFT));
    const auto at = static_cast<std::size_t>(first - heads);
    return {heads_.data() + at, sets_.data() + at, signatures_.data() + at, list.end - at};
  }

  // The count of gone sets (as the caller counts them) when list `rank` was last compacted.
  std::size_t gone_when_compacted(std::uint32_t rank) const { return lists_[rank].gone; }

  // Drops from list `rank` every posting whose set `gone` says is gone, `gone_now` of them in
  // all; the order of the rest is kept.
  template <typename Gone>
  void compact(std::uint32_t rank, std::size_t gone_now, Gone&& gone) {
    List& list = lists_[rank];
    std::size_t kept = list.start;
    for (std::size_t at = list.start; at < list.end; ++at) {
      if (gone(sets_[at])) continue;
      heads_[kept] = heads_[at];
      sets_[kept] = sets_[at];
      signatures_[kept] = signatures_[at];
      ++kept;
    }
    list.end = kept;
    list.gone = gone_now;
  }

 private:
  // List k's postings are at [start, end) of each field; compaction moves the end down.
  struct List {
    std::size_t start, end, gone;
  };
  std::vector<List> lists_;
  // The postings are read at random lists, so they lie on huge pages where the system has them.
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>
      heads_;  // size and rest (PostingRun)
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> sets_;
  std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> signatures_;
  std::vector<std::size_t> fill_;  // while building: where each list's next posting goes
  std::size_t longest_ = 0;
};

// The sets of at most MOST_POSTED_SIZE trigrams, by size and, within a size, in order.
std::vector<std::uint32_t> posted_by_size(std::span<const std::span<const std::uint32_t>> sets) {
  // Counted up to the largest size present: a short list makes a short count, not one of
  // every size there could be.
  std::size_t largest = 0;
  for (const std::span<const std::uint32_t> set : sets) {
    if (set.size() <= MOST_POSTED_SIZE) largest = std::max(largest, set.size());
  }
  std::vector<std::size_t> starts(largest + 2, 0);
  for (const std::span<const std::uint32_t> set : sets) {
    if (set.size() <= MOST_POSTED_SIZE) ++starts[set.size() + 1];
  }
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  std::vector<std::uint32_t> ordered(starts.back());
  for (std::size_t r = 0; r < sets.size(); ++r) {
    const std::size_t size = sets[r].size();
    if (size <= MOST_POSTED_SIZE) ordered[starts[size]++] = static_cast<std::uint32_t>(r);
  }
  return ordered;
}

// The postings of all sets, in two indexes. The first shared trigram of a pair lies in the short
// prefix of the smaller set (or of either, when they are equal in size) and in the prefix of the
// larger one. So an opener finds the sets up to its own size in the short-prefix index, read over
// its prefix, and the larger sets in both indexes (the rest of their prefixes in the second),
// read over its short prefix only: the long tails of common trigrams are never read against each
// other. Sets of more than MOST_POSTED_SIZE trigrams have no postings; they are listed apart, in
// order.
struct SplitPrefixIndex {
  template <typename Numerator>
  SplitPrefixIndex(std::span<const std::span<const std::uint32_t>> sets, std::uint32_t ranks,
                   std::span<const std::uint64_t> signatures, const Bound<Numerator>& bound)
      : short_prefixes(ranks), rest_of_prefixes(ranks) {
    for (std::size_t r = 0; r < sets.size(); ++r) {
      const std::span<const std::uint32_t> set = sets[r];
      if (set.size() > MOST_POSTED_SIZE) {
        large_sets.push_back(static_cast<std::uint32_t>(r));
        continue;
      }
      const std::size_t short_length = bound.short_prefix_length(set.size());
      const std::size_t length = bound.prefix_length(set.size());
      for (std::size_t k = 0; k < short_length; ++k) short_prefixes.count(set[k]);
      for (std::size_t k = short_length; k < length; ++k) rest_of_prefixes.count(set[k]);
    }
    short_prefixes.make_room();
    rest_of_prefixes.make_room();
    // The sets in the order of sizes lie anywhere in memory: each is asked for a few ahead, and
    // the place of its ranks once it is near.
    const std::vector<std::uint32_t> order = posted_by_size(sets);
    constexpr std::size_t AHEAD = 8;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 2 * AHEAD < order.size()) prefetch(&sets[order[i + 2 * AHEAD]]);
      if (i + AHEAD < order.size()) {
        const std::uint32_t ahead = order[i + AHEAD];
        prefetch(sets[ahead].data());
        prefetch(&signatures[ahead]);
      }
      const std::uint32_t r = order[i];
      const std::span<const std::uint32_t> set = sets[r];
      const std::size_t size = set.size();
      const std::size_t short_length = bound.short_prefix_length(size);
      const std::size_t length = bound.prefix_length(size);
      for (std::size_t k = 0; k < length; ++k) {
        const auto head = static_cast<std::uint32_t>(size << HEAD_SIZE_SHIFT | (size - k));
        PrefixIndex& index = k < short_length ? short_prefixes : rest_of_prefixes;
        index.add(set[k], head, r, signatures[r]);
      }
    }
    short_prefixes.done();
    rest_of_prefixes.done();
  }

  PrefixIndex short_prefixes;
  PrefixIndex rest_of_prefixes;
  std::vector<std::uint32_t> large_sets;
};

// The greedy clustering over the distinct trigram sets. Each free set in turn opens a cluster:
// the later free sets that may reach the threshold with it are gathered from the prefix index,
// each is verified by counting the trigrams it shares, and those that reach the threshold join;
// a cluster that took any record is kept.
template <typename Numerator>
class GreedyClustering {
 public:
  GreedyClustering(std::span<const EntityRecord> records, float threshold, Bound<Numerator> bound)
      : records_(records),
        threshold_(threshold),
        bound_(bound),
        compact_(compact_trigram_sets(records)),
        groups_(compact_, records.size()),
        sets_(groups_.sets()),
        signatures_(signatures_of(sets_, compact_.signed_ranks())),
        index_(sets_, compact_.rank_count(), signatures_, bound_),
        state_(sets_.size(), UNSEEN),
        wide_signatures_(wide_signatures_of(sets_)),
        in_opener_(index_.short_prefixes.ranks(), 0),
        places_(std::max(index_.short_prefixes.longest(), index_.rest_of_prefixes.longest())),
        passed_(places_.size()),
        cpu_(cpu_paths()) {}

  // The golden records, and where each record ended up unless `members` is empty.
  std::vector<GoldenRecord> run(std::span<EntityMembership> members) {
    std::vector<GoldenRecord> golden;
    for (std::size_t r = 0; r < members.size(); ++r) members[r] = {0, r, 0.0F};
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      if (state_[i] == TAKEN) continue;
      ++gone_sets_;
      const auto opener = static_cast<std::uint32_t>(i);
      gather_candidates(opener);
      take_close_candidates(opener);
      // A record that took nothing is in no golden record.
      if (taken_.empty()) continue;
      state_[i] = TAKEN;
      keep_cluster(opener, golden, members);
    }
    return golden;
  }

 private:
  // For each set, TAKEN once it is in a cluster, otherwise the last opener that listed it as a
  // candidate (UNSEEN before any).
  static constexpr std::uint32_t TAKEN = UINT32_MAX;
  static constexpr std::uint32_t UNSEEN = TAKEN - 1;

  static constexpr std::uint32_t UNKNOWN_FIRST = UINT32_MAX;
  // A record merged into the cluster being built, and its similarity to the opener.
  struct Taken {
    std::uint32_t record;
    float similarity;
  };

  // Every later free set that shares a prefix trigram with the opener and passes the size,
  // positional and signature bounds; no other set can reach the threshold.
  void gather_candidates(std::uint32_t opener) {
    const std::span<const std::uint32_t> own = sets_[opener];
    const std::uint64_t a = own.size();
    const Opener o{opener, a, signatures_[opener], bound_.smallest_partner(a),
                   bound_.least_reach(a)};
    candidates_.clear();
    // The runs to read are found first and asked for, then read in the same order, so that the
    // memory of each is on its way while those before it are read.
    runs_.clear();
    const std::size_t short_length = bound_.short_prefix_length(a);
    for (std::size_t k = 0; k < bound_.prefix_length(a); ++k) {
      // The opener's trigrams from this one on reach the least overlap with sizes up to this.
      const std::uint64_t upto = bound_.largest_partner_from(a, k);
      if (upto == 0) break;
      if (k < short_length) {
        find_run(o, k, upto, index_.short_prefixes);
        find_run(o, k, upto, index_.rest_of_prefixes, a + 1);
      } else {
        find_run(o, k, std::min(upto, a), index_.short_prefixes);
      }
    }
    for (const RunToRead& r : runs_) gather_from(o, r);
    // Sets too large for postings are listed whenever their sizes allow, their first shared
    // trigram unknown.
    if (bound_.largest_partner(a) > MOST_POSTED_SIZE) {
      for (const std::uint32_t set : index_.large_sets) {
        const std::uint64_t size = sets_[set].size();
        if (set <= opener || state_[set] == TAKEN || size < o.smallest ||
            size > bound_.largest_partner(a)) {
          continue;
        }
        candidates_.push_back({set, static_cast<std::uint32_t>(size), UNKNOWN_FIRST});
      }
    }
  }

  // What gathering needs of the opener.
  struct Opener {
    std::uint32_t set;
    std::uint64_t size;
    std::uint64_t signature;
    std::uint64_t smallest;  // the smallest partner size
    std::int64_t least_reach;
  };

  // A run of a prefix list to read, and the largest partner size in it.
  struct RunToRead {
    PostingRun run;
    std::uint64_t upto;
  };

  // The run of sizes from `smallest` (at least the opener's smallest partner) in the list of the
  // opener's trigram at place k of `index`, to be read up to the size `upto`, into runs_; its
  // first postings are asked for.
  void find_run(const Opener& o, std::size_t k, std::uint64_t upto, PrefixIndex& index,
                std::uint64_t smallest = 0) {
    const std::uint32_t rank = sets_[o.set][k];
    smallest = std::max(smallest, o.smallest);
    if (smallest > upto) return;
    clear_gone_postings(o.set, rank, index);
    const PostingRun run = index.from_size(rank, smallest);
    if (run.count == 0) return;
    // The first few lines of each field; the CPU follows on from there.
    constexpr std::size_t LINE_POSTINGS = 16;  // four-byte fields in a line of 64 bytes
    const std::size_t lines = std::min<std::size_t>(run.count, 16 * LINE_POSTINGS);
    for (std::size_t at = 0; at < lines; at += LINE_POSTINGS) {
      prefetch(run.heads + at);
      prefetch(run.sets + at);
      prefetch(run.signatures + at);
      prefetch(run.signatures + at + LINE_POSTINGS / 2);
    }
    runs_.push_back({run, upto});
  }

  // The candidates in one run. A later shared trigram leaves less to share than the first, so a
  // set stepped over here was never listed for this opener before.
  void gather_from(const Opener& o, const RunToRead& r) {
    const PostingTest test{o.set, o.size, o.signature, o.least_reach, r.upto};
    const PassedRoom room{places_.data(), passed_.data()};
    const std::size_t passed = cpu_.counts
                                   ? count_postings_on_cpu(r.run, test, room)
                                   : count_postings<PortableCount>(r.run, bound_, test, room);
    // The wide signatures tell apart nearly every set the posting's signature let through, so
    // only the few they do not are verified.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t k = 0; k < std::min(passed, AHEAD); ++k) prefetch_set(passed_[k].set);
    for (std::size_t k = 0; k < passed; ++k) {
      if (k + AHEAD < passed) prefetch_set(passed_[k + AHEAD].set);
      const Candidate& c = passed_[k];
      std::uint32_t& seen = state_[c.set];
      if (seen == TAKEN || seen == o.set) continue;
      seen = o.set;
      if (!wide_signatures_close(o.set, o.size, c)) continue;
      candidates_.push_back(c);
    }
  }

  // Asks for what listing a set reads of it.
  void prefetch_set(std::uint32_t set) const {
    prefetch(&state_[set]);
    prefetch(&wide_signatures_[set]);
  }

  // Whether the wide signatures of the opener and the candidate allow the least overlap.
  bool wide_signatures_close(std::uint32_t opener, std::uint64_t a, const Candidate& c) const {
    const std::uint64_t need = bound_.least_overlap(a, c.size);
    const WideSignature& own = wide_signatures_[opener];
    const WideSignature& theirs = wide_signatures_[c.set];
    return wide_bits_missing(own, theirs) <= a - need &&
           wide_bits_missing(theirs, own) <= c.size - need;
  }

  std::uint64_t wide_bits_missing(const WideSignature& x, const WideSignature& y) const {
#if VANTORELL_POPCNT_PATH
    if (cpu_.counts) return wide_bits_missing_by_cpu(x, y);
#endif
    return bits_missing(x, y);
  }

  std::size_t count_postings_on_cpu(const PostingRun& run, const PostingTest& test,
                                    PassedRoom room) const {
#if VANTORELL_POPCNT_PATH
    return count_postings_by_cpu(run, bound_, test, room, cpu_.vectors);
#else
    return count_postings<PortableCount>(run, bound_, test, room);
#endif
  }

  // Sets up to the opener (openers come in order) and sets in a cluster never matter to a list
  // again. Once a sixteenth of the sets that were left when a list was last cleared are gone, it
  // is cleared again, so later openers do not read them: a list is read far more often than it is
  // cleared, so it pays to clear it well before its gone postings are many.
  void clear_gone_postings(std::uint32_t opener, std::uint32_t rank, PrefixIndex& index) {
    constexpr std::size_t CLEAR_AT_SHARE = 16;  // cleared once 1 / CLEAR_AT_SHARE of the rest went
    const std::size_t n = sets_.size();
    const std::size_t then = index.gone_when_compacted(rank);
    if ((gone_sets_ - then) * CLEAR_AT_SHARE > n - then) {
      index.compact(rank, gone_sets_,
                    [&](std::uint32_t set) { return set <= opener || state_[set] == TAKEN; });
    }
  }

  // The opener's own group, then every candidate that reaches the threshold, go into taken_.
  void take_close_candidates(std::uint32_t opener) {
    const std::span<const std::uint32_t> own = sets_[opener];
    const std::uint64_t a = own.size();
    // The opener's own group joins it at the similarity 1.0.
    const std::span<const std::uint32_t> own_records = groups_.members(opener);
    taken_.clear();
    for (const std::uint32_t r : own_records.subspan(1)) taken_.push_back({r, 1.0F});
    best_ = taken_.empty() ? 0.0F : 1.0F;
    for (const std::uint32_t rank : own) in_opener_[rank] = 1;
    for (std::size_t at = 0; at < candidates_.size(); ++at) {
      // The candidates' sets lie anywhere in memory: ask for them a few candidates ahead.
      if (at + 8 < candidates_.size()) {
        prefetch(&sets_[candidates_[at + 8].set]);
      }
      if (at + 4 < candidates_.size()) {
        const Candidate& ahead = candidates_[at + 4];
        prefetch(sets_[ahead.set].data() + (ahead.first == UNKNOWN_FIRST ? 0 : ahead.first));
      }
      const Candidate& c = candidates_[at];
      const std::optional<float> score = verified_similarity(opener, a, c);
      if (score && *score >= threshold_) {
        for (const std::uint32_t r : groups_.members(c.set)) taken_.push_back({r, *score});
        state_[c.set] = TAKEN;
        ++gone_sets_;
        best_ = std::max(best_, *score);
      }
    }
    for (const std::uint32_t rank : own) in_opener_[rank] = 0;
  }

  static std::vector<std::uint64_t> signatures_of(
      std::span<const std::span<const std::uint32_t>> sets, std::uint32_t signed_ranks) {
    std::vector<std::uint64_t> signatures;
    signatures.reserve(sets.size());
    for (const std::span<const std::uint32_t> set : sets) {
      signatures.push_back(signature_of(set, signed_ranks));
    }
    return signatures;
  }

  static std::vector<WideSignature> wide_signatures_of(
      std::span<const std::span<const std::uint32_t>> sets) {
    std::vector<WideSignature> signatures;
    signatures.reserve(sets.size());
    for (const std::span<const std::uint32_t> set : sets) signatures.emplace_back(set);
    return signatures;
  }

  // The candidate's similarity to the opener (whose trigrams are marked in in_opener_), or
  // nullopt once it is plain that it cannot reach the bound, and so not the threshold either.
  std::optional<float> verified_similarity(std::uint32_t opener, std::uint64_t a,
                                           const Candidate& c) const {
    const std::size_t b = c.size;
    const std::span<const std::uint32_t> theirs = sets_[c.set];
    const std::uint64_t need = bound_.least_overlap(a, b);
    if (c.first == UNKNOWN_FIRST && !wide_signatures_close(opener, a, c)) return std::nullopt;
    // The candidate's trigrams before the first shared one are not the opener's; counting those
    // that are not, stop once too many are for the bound.
    const std::size_t may_miss = b - need;
    std::size_t missed = 0;
    std::size_t place = 0;
    if (c.first != UNKNOWN_FIRST) {
      missed = c.first;
      place = c.first + 1;
    }
    for (; place < b && missed <= may_miss; ++place) {
      missed += 1U - in_opener_[theirs[place]];
    }
    if (missed > may_miss) return std::nullopt;
    const std::uint64_t shared = b - missed;
    const std::uint64_t either = a + std::uint64_t{b} - shared;
    return static_cast<float>(shared) / static_cast<float>(either);
  }

  // The golden record of the cluster in taken_, and the place of every record in it.
  void keep_cluster(std::uint32_t opener, std::vector<GoldenRecord>& golden,
                    std::span<EntityMembership> members) {
    // Aliases in input order, as a scan of the later records would list them.
    std::sort(taken_.begin(), taken_.end(),
              [](const Taken& x, const Taken& y) { return x.record < y.record; });
    const std::uint32_t opener_record = groups_.members(opener).front();
    std::vector<std::string> aliases;
    aliases.reserve(taken_.size());
    for (const Taken& t : taken_) aliases.emplace_back(records_[t.record].id);
    golden.push_back(GoldenRecord{format_golden_id(golden.size() + 1),
                                  std::string(records_[opener_record].id), std::move(aliases),
                                  static_cast<double>(best_)});
    if (members.empty()) return;
    const std::uint64_t number = golden.size();
    members[opener_record].golden_number = number;
    for (const Taken& t : taken_) members[t.record] = {number, opener_record, t.similarity};
  }

  std::span<const EntityRecord> records_;
  float threshold_;
  Bound<Numerator> bound_;
  CompactSets compact_;
  EqualSets groups_;
  std::span<const std::span<const std::uint32_t>> sets_;
  std::vector<std::uint64_t> signatures_;  // each set's, as its postings hold it
  SplitPrefixIndex index_;
  std::vector<std::uint32_t> state_;
  std::vector<WideSignature> wide_signatures_;
  std::vector<std::uint8_t> in_opener_;  // the opener's trigrams, marked by rank
  std::vector<Candidate> candidates_;
  std::vector<RunToRead> runs_;  // gather_candidates' runs for the opener
  // Room for one list's postings that pass the bounds (count_postings).
  std::vector<std::uint32_t> places_;
  std::vector<Candidate> passed_;
  CpuPaths cpu_;  // whether the population count and 512-bit vectors are used
  std::vector<Taken> taken_;
  float best_ = 0.0F;
  // Sets up to the opener or in a cluster.
  std::size_t gone_sets_ = 0;
};

// Thresholds outside 0.3 to 1.0 are brought to the nearer end; one that is not a number counts
// as 1.0.
float threshold_in_range(float threshold) {
  constexpr float LEAST = 0.3F;
  constexpr float MOST = 1.0F;
  if (!(threshold <= MOST)) return MOST;
  return threshold < LEAST ? LEAST : threshold;
}

std::vector<GoldenRecord> cluster_into(std::span<const EntityRecord> records, float threshold,
                                       std::span<EntityMembership> members) {
  threshold = threshold_in_range(threshold);
  if (threshold == SIMILARITY_THRESHOLD) {
    return GreedyClustering(records, threshold, Bound(DefaultNumerator{})).run(members);
  }
  return GreedyClustering(records, threshold, Bound(bound_numerator(threshold))).run(members);
}

}  // namespace

void use_counting_path(CountingPath path) {
  chosen_counting_path.store(path, std::memory_order_relaxed);
}

std::vector<GoldenRecord> resolve_entities(std::span<const EntityRecord> records) {
  return cluster_into(records, SIMILARITY_THRESHOLD, {});
}

EntityClustering cluster_entities(std::span<const EntityRecord> records, float threshold) {
  EntityClustering clustering;
  clustering.members.resize(records.size());
  clustering.golden = cluster_into(records, threshold, clustering.members);
  return clustering;
}

}  // namespace vantorell_reconciler
