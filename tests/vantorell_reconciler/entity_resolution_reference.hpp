// entity_resolution_reference.hpp - the golden-record clustering written out plainly, step by
// step, as the yardstick the engine is compared with. Slow on purpose: every comparison builds
// both trigram sets anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vantorell_reconciler/entity_resolution.hpp>
#include <vantorell_text/utf8.hpp>

namespace vantorell_reconciler::reference {

// Reduces each name to a set of trigrams, scores two names by the share of trigrams they have in
// common, and groups records greedily in input order. The conversion helpers carry text between
// UTF-8, UTF-16 and UTF-32, because ICU lower-cases UTF-16 while trimming and trigrams work on
// code points. greedy_clustering takes the score as a callable, and cluster_entities passes it the
// full computation. resolve_entities fixes the threshold and keeps only the golden records.
inline std::u32string to_utf32(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  const auto source_length = static_cast<std::int32_t>(text.size());
  // Without a buffer the call only measures: it stores the needed length and reports an overflow
  // in the status.
  u_strToUTF32(nullptr, 0, &length, text.data(), source_length, &status);
  std::u32string result(static_cast<std::size_t>(length), U'\0');
  // The measuring call leaves an error status behind, and ICU functions return at once when they
  // are given one. Without this reset the second call would write nothing.
  status = U_ZERO_ERROR;
  u_strToUTF32(reinterpret_cast<UChar32*>(result.data()), length, &length, text.data(),
               source_length, &status);
  return result;
}

// UTF-8 to code points by way of UTF-16; ill-formed bytes become U+FFFD (the engine keeps them,
// so comparisons use well-formed names only).
inline std::u32string to_utf32(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  const auto source_length = static_cast<std::int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), source_length, 0xFFFD, nullptr, &status);
  std::u16string utf16(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), length, &length, text.data(), source_length, 0xFFFD, nullptr,
                       &status);
  // UTF-16 holds a character above U+FFFF as two units, and this step joins them again. U+1F600
  // goes from four bytes to two units to one code point.
  return to_utf32(utf16);
}

inline std::u16string to_utf16(const std::u32string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  const auto* source = reinterpret_cast<const UChar32*>(text.data());
  const auto source_length = static_cast<std::int32_t>(text.size());
  u_strFromUTF32(nullptr, 0, &length, source, source_length, &status);
  std::u16string result(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF32(result.data(), length, &length, source, source_length, &status);
  return result;
}

inline std::string to_utf8(char32_t c) {
  std::string bytes;
  vantorell_text::append_utf8(bytes, c);
  return bytes;
}

// The Unicode property covers more than ASCII blanks: a no-break space, U+00A0, is trimmed too.
inline bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// The name " ABCD " is trimmed and lowered to abcd and gives the set abc, bcd. A repeated run
// counts once, so aaaa gives just aaa.
inline std::set<std::string> trigram_set(std::string_view name) {
  // 1. Trim White_Space from both ends.
  const std::u32string text = to_utf32(name);
  // The kept text is the half-open range from begin to end. A name of white space alone leaves
  // both equal, and so an empty text.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;

  // 2. Full lower-casing in the root locale, the whole text at once.
  const std::u16string trimmed = to_utf16(text.substr(begin, end - begin));
  const auto trimmed_length = static_cast<std::int32_t>(trimmed.size());
  UErrorCode status = U_ZERO_ERROR;
  // The lowered text can be longer than its source, as U+0130 becomes an i and a combining dot, so
  // the length is measured again.
  const std::int32_t lowered_length =
      u_strToLower(nullptr, 0, trimmed.data(), trimmed_length, "", &status);
  std::u16string lowered(static_cast<std::size_t>(lowered_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lowered.data(), lowered_length, trimmed.data(), trimmed_length, "", &status);

  // 3. The sequence of code points.
  std::vector<std::string> characters;
  for (const char32_t c : to_utf32(lowered)) characters.push_back(to_utf8(c));

  // 4. Fewer than three: the whole text.
  std::set<std::string> result;
  // A blank name ends here with a set holding one empty string, not with an empty set. Two blank
  // names therefore share their only element and score 1.
  if (characters.size() < 3) {
    std::string whole;
    for (const std::string& c : characters) whole += c;
    result.insert(whole);
    return result;
  }
  // 5. Every run of three.
  for (std::size_t k = 0; k + 3 <= characters.size(); ++k) {
    result.insert(characters[k] + characters[k + 1] + characters[k + 2]);
  }
  return result;
}

// The score is the size of the intersection over the size of the union. The sets abc, bcd and abc,
// bce share one of three trigrams, which gives about 0.33.
inline float similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> both;
  std::set<std::string> either = a;
  for (const std::string& trigram : b) {
    if (a.count(trigram) != 0) both.insert(trigram);
    either.insert(trigram);
  }
  // Two empty sets would otherwise divide zero by zero. Sets from trigram_set have at least one
  // element and do not get here.
  if (either.empty()) return 0.0F;
  return static_cast<float>(both.size()) / static_cast<float>(either.size());
}

// The greedy rule at `threshold`, with where each record ended up, the similarity of two names
// being `similarity_of(a, b)`.
template <typename SimilarityOf>
EntityClustering greedy_clustering(std::span<const EntityRecord> records, float threshold,
                                   SimilarityOf&& similarity_of) {
  // Holds the indices of records that already belong to a cluster. They can neither open another
  // one nor join it.
  std::set<std::size_t> visited;
  struct Cluster {
    std::size_t opener = 0;
    std::vector<std::size_t> aliases;
    std::vector<float> scores;
    float best = 0.0F;
  };
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (visited.count(i) != 0) continue;
    Cluster cluster{i, {}, {}, 0.0F};
    // Starting after i compares no pair twice, because an earlier record still free has already
    // been held against the later ones.
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (visited.count(j) != 0) continue;
      // Candidates are scored against the opener only. A record that resembles an alias but not
      // the opener stays out of the cluster.
      const float score = similarity_of(records[i].name, records[j].name);
      // A score equal to the threshold is enough to join.
      if (score >= threshold) {
        cluster.aliases.push_back(j);
        cluster.scores.push_back(score);
        visited.insert(j);
        if (score > cluster.best) cluster.best = score;
      }
    }
    // A record without a match opens no cluster, so each golden record has at least one alias.
    if (!cluster.aliases.empty()) {
      visited.insert(i);
      clusters.push_back(cluster);
    }
  }
  EntityClustering result;
  // Every record starts with golden number 0, itself as opener and score 0. Records in no cluster
  // keep these values, and an opener later changes only its number.
  for (std::size_t r = 0; r < records.size(); ++r) result.members.push_back({0, r, 0.0F});
  for (std::size_t k = 0; k < clusters.size(); ++k) {
    const Cluster& cluster = clusters[k];
    std::ostringstream golden_id;
    // The width applies to the next value written, which is the number, so the first cluster is
    // GOLDEN_CUST_0001. Numbers above 9999 grow longer and are not cut.
    golden_id << "GOLDEN_CUST_" << std::setw(4) << std::setfill('0') << k + 1;
    std::vector<std::string> aliases;
    for (const std::size_t j : cluster.aliases) aliases.emplace_back(records[j].id);
    // The confidence is the best alias score, not an average, and is widened from float to double
    // unrounded.
    result.golden.push_back(GoldenRecord{golden_id.str(), std::string(records[cluster.opener].id),
                                         aliases, static_cast<double>(cluster.best)});
    result.members[cluster.opener].golden_number = k + 1;
    for (std::size_t a = 0; a < cluster.aliases.size(); ++a) {
      result.members[cluster.aliases[a]] = {k + 1, cluster.opener, cluster.scores[a]};
    }
  }
  return result;
}

// The clustering at `threshold`, every comparison building both trigram sets anew.
inline EntityClustering cluster_entities(std::span<const EntityRecord> records, float threshold) {
  return greedy_clustering(records, threshold, [](std::string_view a, std::string_view b) {
    return similarity(trigram_set(a), trigram_set(b));
  });
}

inline std::vector<GoldenRecord> resolve_entities(std::span<const EntityRecord> records) {
  // The qualified name stops argument-dependent lookup from also considering a function of this
  // name in the namespace of EntityRecord.
  return reference::cluster_entities(records, SIMILARITY_THRESHOLD).golden;
}

}  // namespace vantorell_reconciler::reference
