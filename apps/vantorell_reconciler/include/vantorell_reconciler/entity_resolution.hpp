// entity_resolution.hpp - clusters differently spelt business names into golden records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell_reconciler {

// One input record; both texts are borrowed from the caller for the duration of the call.
struct EntityRecord {
  std::string_view id;
  std::string_view name;
};

// One cluster of the result.
struct GoldenRecord {
  std::string golden_id;             // "GOLDEN_CUST_" and the cluster number, at least four digits
  std::string canonical_id;          // id of the record that opened the cluster
  std::vector<std::string> aliases;  // ids of the merged records, in input order; never empty
  double confidence = 0.0;           // highest similarity among the merged records
};

// The least similarity at which a record joins a cluster (0.60000002384185791015625).
inline constexpr float SIMILARITY_THRESHOLD = 0.6F;

// The distinct trigrams of a name. Only its size and membership are observable, so the result
// of a comparison never depends on iteration order or hashing.
class TrigramSet {
 public:
  TrigramSet() = default;

  std::size_t size() const { return trigrams_.size(); }
  bool contains(std::string_view trigram) const;

 private:
  friend TrigramSet trigram_set(std::string_view name);
  friend float similarity(const TrigramSet& a, const TrigramSet& b);

  std::vector<std::string> trigrams_;  // distinct, in byte order
};

// The name with Unicode white space trimmed from both ends and fully lower-cased, cut into every
// run of three consecutive code points; a text of fewer than three code points is the set's
// only element, even when empty. A byte that is not part of well-formed UTF-8 is kept as it is
// and counts as one code point.
TrigramSet trigram_set(std::string_view name);

// The Jaccard index of two trigram sets, divided in single precision; 0.0 when both are empty.
float similarity(const TrigramSet& a, const TrigramSet& b);

// "GOLDEN_CUST_" and `number` in decimal, zero-padded to at least four digits.
std::string format_golden_id(std::uint64_t number);

// Greedy clustering: each record not yet in a cluster opens one and takes every later free
// record whose name reaches SIMILARITY_THRESHOLD against the opener's name (compared with the
// opener only, so merging is not transitive). Only clusters that took at least one record are
// returned, numbered from 1 in the order of their openers.
std::vector<GoldenRecord> resolve_entities(std::span<const EntityRecord> records);

// Where one record ended up.
struct EntityMembership {
  std::uint64_t golden_number = 0;  // 1-based number of its golden record; 0: in none
  std::size_t opener = 0;           // position of the record that opened its cluster (itself
                                    // for an opener and for a record in no cluster)
  float similarity = 0.0F;          // to the opener's name; set only for a merged record
};

struct EntityClustering {
  std::vector<GoldenRecord> golden;       // as resolve_entities returns them
  std::vector<EntityMembership> members;  // one per record, in input order
};

// The thresholds a caller may choose for cluster_entities, as given (before the rounding to
// single precision that the comparison uses).
inline constexpr double LEAST_CLUSTER_THRESHOLD = 0.3;
inline constexpr double GREATEST_CLUSTER_THRESHOLD = 1.0;

// True for a name that is empty or only White_Space, which trigram_set trims to nothing. Every
// such name has the similarity 1.0 with every other, so callers that take names from files leave
// blank names out of the clustering instead of merging them all into one cluster.
bool is_blank_name(std::string_view name);

// The clustering at `threshold` (0.3 to 1.0): a pair qualifies when its single-precision
// similarity is at least the threshold, as SIMILARITY_THRESHOLD does for resolve_entities, whose
// result `golden` equals at that threshold. A threshold above 1.0 or not a number counts as 1.0,
// one below 0.3 as 0.3.
EntityClustering cluster_entities(std::span<const EntityRecord> records, float threshold);

}  // namespace vantorell_reconciler
