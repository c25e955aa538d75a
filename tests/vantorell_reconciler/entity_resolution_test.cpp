// entity_resolution_test.cpp - trigram sets, similarity, the greedy clustering, and the engine
// against the plain reference on generated names.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/entity_resolution.hpp>

#include "entity_resolution_paths.hpp"
#include "entity_resolution_reference.hpp"

namespace vantorell_reconciler {
namespace {

float name_similarity(std::string_view a, std::string_view b) {
  return similarity(trigram_set(a), trigram_set(b));
}

TEST(TrigramSetTest, ShortTextIsTheOnlyElement) {
  struct Case {
    std::string_view name;
    std::string_view element;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\v\f\034\r", "\034"},  // the ASCII white space is tab to carriage return and space
      {"\u00A0\u2003\u3000\u0085\u2028", ""},  // white space beyond ASCII
      {"Ab", "ab"},
      {"  aB\t", "ab"},
      {"\u00C9\u00C9", "\u00E9\u00E9"},
      {"\u0130", "i\u0307"},  // dotted capital I lowers to two code points
      {"\U0001F50D", "\U0001F50D"},
      {"\u03A3", "\u03C3"},  // a lone sigma ends no word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrigramSet set = trigram_set(c.name);
    EXPECT_EQ(1U, set.size());
    EXPECT_TRUE(set.contains(c.element));
  }
}

TEST(TrigramSetTest, RunsOfThreeCodePointsEachOnce) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> trigrams;
  };
  const Case cases[] = {
      {"abc", {"abc"}},
      {"aaaaa", {"aaa"}},
      {"abcab", {"abc", "bca", "cab"}},
      {" Tata\u3000", {"tat", "ata"}},
      {"a b.", {"a b", " b."}},
      {"\v\fA\037B\177\t", {"a\037b", "\037b\177"}},
      // Inner white space counts like any character.
      {"a\u00A0b", {"a\u00A0b"}},
      // Devanagari: six code points, the virama and vowel signs among them.
      {"\u0928\u092E\u0938\u094D\u0924\u0947",
       {"\u0928\u092E\u0938", "\u092E\u0938\u094D", "\u0938\u094D\u0924", "\u094D\u0924\u0947"}},
      {"\u0130x", {"i\u0307x"}},
      // The final sigma: at the end of a word, before white space; not inside a word.
      {"\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF", "\u03B4\u03BF\u03C2"}},
      {"\u0394\u039F\u03A3 ", {"\u03B4\u03BF\u03C2"}},
      {"\u039F\u03A3\u0391", {"\u03BF\u03C3\u03B1"}},
      {"\u0394\u039F\u03A3 \u0391", {"\u03B4\u03BF\u03C2", "\u03BF\u03C2 ", "\u03C2 \u03B1"}},
      // Nothing else is rewritten: a zero-width space is not white space.
      {"\u200Bab", {"\u200Bab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrigramSet set = trigram_set(c.name);
    EXPECT_EQ(c.trigrams.size(), set.size());
    for (std::string_view trigram : c.trigrams) EXPECT_TRUE(set.contains(trigram)) << trigram;
  }
}

TEST(TrigramSetTest, IllFormedBytesAreKeptAsTheyAre) {
  EXPECT_TRUE(trigram_set("ab\xFF").contains("ab\xFF"));
  EXPECT_TRUE(trigram_set("AB\xC3").contains("ab\xC3"));
  EXPECT_TRUE(trigram_set("\xFF\xFE\xFD\xFC").contains("\xFE\xFD\xFC"));
  EXPECT_EQ(0.0F, name_similarity("\xFF", "\xFE"));
}

TEST(SimilarityTest, JaccardIndexInSinglePrecision) {
  struct Case {
    std::string_view a;
    std::string_view b;
    float expected;
  };
  const Case cases[] = {
      {"Reliance Retail Limited", "Reliance Retail Ltd", 0.65217394F},  // 15 of 23
      {"Reliance Retail Limited", "Reliance Retail Ltd.", 0.625F},      // 15 of 24
      {"Reliance Retail", "Reliance Retail Ltd", 0.7647059F},           // 13 of 17
      {"Tata Consultancy Services", "TCS Limited", 0.0F},
      {"abcdef", "abcdeg", 0.6F},  // 3 of 5
      // Case and surrounding white space make no difference; inner spaces and punctuation do.
      {"  RELIANCE retail\t", "reliance RETAIL", 1.0F},
      {"Reliance Retail", "RelianceRetail", 10.0F / 15.0F},
      {"Reliance Retail", "Reliance  Retail", 12.0F / 15.0F},
      {"Reliance Retail.", "Reliance Retail", 13.0F / 14.0F},
      // Short names are equal after trimming and lower-casing, or share nothing.
      {"ab", " AB ", 1.0F},
      {"ab", "abc", 0.0F},
      {"ab", "ba", 0.0F},
      {"", "\u3000 \t", 1.0F},
      {"", "a", 0.0F},
      // The dotted capital I keeps its dot as a combining mark.
      {"\u0130STANBUL", "i\u0307stanbul", 1.0F},
      {"\u0130stanbul", "istanbul", 0.625F},  // 5 of 8
      // The final sigma differs from the sigma inside a word.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", 1.0F},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", 1.0F / 3.0F},
      {"\u0393\u0395\u0399\u0391 \u03A3\u039F\u03A5", "\u03B3\u03B5\u03B9\u03B1 \u03C3\u03BF\u03C5",
       1.0F},
      {"\u041E\u041E\u041E \u0413\u0410\u0417", "\u043E\u043E\u043E \u0433\u0430\u0437", 1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(c.expected, name_similarity(c.a, c.b));
    EXPECT_EQ(c.expected, name_similarity(c.b, c.a));
  }
}

TEST(SimilarityTest, TwoEmptySetsShareNothing) {
  EXPECT_EQ(0.0F, similarity(TrigramSet{}, TrigramSet{}));
  EXPECT_EQ(0.0F, similarity(TrigramSet{}, trigram_set("")));
}

TEST(FormatGoldenIdTest, AtLeastFourDigits) {
  struct Case {
    std::uint64_t number;
    std::string_view expected;
  };
  const Case cases[] = {{1, "GOLDEN_CUST_0001"},
                        {42, "GOLDEN_CUST_0042"},
                        {9999, "GOLDEN_CUST_9999"},
                        {10000, "GOLDEN_CUST_10000"},
                        {1234567, "GOLDEN_CUST_1234567"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(c.expected, format_golden_id(c.number));
  }
}

// Blank is exactly what trigram_set trims to the empty text.
TEST(IsBlankNameTest, WhatTrigramSetTrimsToNothing) {
  const std::string_view names[] = {
      "",       " \t\r\n", "\u00A0\u2003\u3000\u0085\u2028",
      "\u180E",  // not White_Space
      "a",      "  a  ",   "\xFF",
      " \xC2 ",  // ill-formed stops the trim
  };
  for (const std::string_view name : names) {
    SCOPED_TRACE(name);
    const TrigramSet set = trigram_set(name);
    EXPECT_EQ(set.size() == 1 && set.contains(""), is_blank_name(name));
  }
  EXPECT_TRUE(is_blank_name("\u3000 \t"));
  EXPECT_FALSE(is_blank_name("\u3000x"));
}

void expect_golden(const GoldenRecord& expected, const GoldenRecord& actual) {
  EXPECT_EQ(expected.golden_id, actual.golden_id);
  EXPECT_EQ(expected.canonical_id, actual.canonical_id);
  EXPECT_EQ(expected.aliases, actual.aliases);
  EXPECT_EQ(expected.confidence, actual.confidence);
}

void expect_clusters(const std::vector<GoldenRecord>& expected,
                     const std::vector<GoldenRecord>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    expect_golden(expected[k], actual[k]);
  }
}

TEST(ResolveEntitiesTest, RelianceVariantsFormOneGoldenRecord) {
  const EntityRecord records[] = {{"R1", "Reliance Retail Limited"},
                                  {"R2", "Reliance Retail Ltd"},
                                  {"R3", "Reliance Retail Ltd."},
                                  {"T1", "Tata Consultancy Services"},
                                  {"T2", "TCS Limited"}};
  // The confidence is the best of 15/23 and 15/24, widened from single precision.
  expect_clusters({{"GOLDEN_CUST_0001", "R1", {"R2", "R3"}, 0.6521739363670349}},
                  resolve_entities(records));
}

TEST(ResolveEntitiesTest, NothingCloseEnoughGivesNoGoldenRecord) {
  struct Case {
    std::string_view label;
    std::vector<EntityRecord> records;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one record", {{"R1", "Reliance Retail"}}},
      {"one empty name", {{"E1", ""}}},
      {"no pair reaches the threshold",
       {{"A", "abcdefgh"}, {"B", "abcdefxy"}, {"C", "Tata Consultancy Services"}, {"D", "TCS"}}},
      {"same ids, different names", {{"R1", "Acme"}, {"R1", "Zeta Corp"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(resolve_entities(c.records).empty());
  }
}

TEST(ResolveEntitiesTest, ThresholdItselfMerges) {
  ASSERT_EQ(SIMILARITY_THRESHOLD, name_similarity("abcdef", "abcdeg"));
  ASSERT_LT(name_similarity("abcdefg", "abcdxyz"), SIMILARITY_THRESHOLD);
  const EntityRecord records[] = {{"A", "abcdef"}, {"B", "abcdeg"}, {"C", "abcdxy"}};
  expect_clusters({{"GOLDEN_CUST_0001", "A", {"B"}, 0.60000002384185791015625}},
                  resolve_entities(records));
}

TEST(ResolveEntitiesTest, EmptyAndWhiteSpaceNamesMergeFully) {
  const EntityRecord records[] = {{"E1", ""}, {"X", "ab"}, {"E2", " \t "}, {"E3", "\u3000"}};
  expect_clusters({{"GOLDEN_CUST_0001", "E1", {"E2", "E3"}, 1.0}}, resolve_entities(records));
}

TEST(ResolveEntitiesTest, ComparesWithTheOpenerOnly) {
  constexpr std::string_view a = "Reliance Retail";
  constexpr std::string_view b = "Reliance Retail Ltd";
  constexpr std::string_view c = "Reliance Retail Ltd India";
  constexpr std::string_view d = "Reliance Retail India Ltd";
  ASSERT_GE(name_similarity(a, b), SIMILARITY_THRESHOLD);
  ASSERT_GE(name_similarity(b, c), SIMILARITY_THRESHOLD);
  ASSERT_LT(name_similarity(a, c), SIMILARITY_THRESHOLD);
  ASSERT_LT(name_similarity(a, d), SIMILARITY_THRESHOLD);
  ASSERT_GE(name_similarity(c, d), SIMILARITY_THRESHOLD);

  // A takes B; C, close to B but not to A, stays out and opens its own cluster.
  const EntityRecord a_first[] = {{"A", a}, {"B", b}, {"C", c}, {"D", d}};
  expect_clusters({{"GOLDEN_CUST_0001", "A", {"B"}, static_cast<double>(13.0F / 17.0F)},
                   {"GOLDEN_CUST_0002", "C", {"D"}, static_cast<double>(20.0F / 26.0F)}},
                  resolve_entities(a_first));

  // With B first, B takes all three, and A, once merged, never opens a cluster.
  const EntityRecord b_first[] = {{"B", b}, {"A", a}, {"C", c}, {"D", d}};
  expect_clusters({{"GOLDEN_CUST_0001", "B", {"A", "C", "D"}, static_cast<double>(13.0F / 17.0F)}},
                  resolve_entities(b_first));
}

TEST(ResolveEntitiesTest, NumbersOnlyEmittedClusters) {
  const EntityRecord records[] = {{"X", "Tata Consultancy Services"},
                                  {"P1", "Acme Traders"},
                                  {"Y", "Infosys"},
                                  {"Q1", "Bharat Steel"},
                                  {"P2", "ACME TRADERS"},
                                  {"Q2", " bharat steel "}};
  expect_clusters(
      {{"GOLDEN_CUST_0001", "P1", {"P2"}, 1.0}, {"GOLDEN_CUST_0002", "Q1", {"Q2"}, 1.0}},
      resolve_entities(records));
}

TEST(ResolveEntitiesTest, IdsAreCopiedNeverCompared) {
  const EntityRecord records[] = {{"R1", "Acme Traders"}, {"R1", "acme traders"}, {"", "ACME"}};
  expect_clusters({{"GOLDEN_CUST_0001", "R1", {"R1"}, 1.0}}, resolve_entities(records));
}

// Names for comparing the engine with the reference: words in several scripts, characters that
// lower-case to more than one code point or depend on their neighbours, white space inside and
// around, and close variants of each base name so that pairs fall on both sides of the threshold.
class NameGenerator {
 public:
  explicit NameGenerator(std::uint32_t seed) : random_(seed) {}

  // A value from 0 to `bound` - 1, the same on every platform.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(random_() % bound); }

  std::string pick(const std::vector<std::string_view>& choices) {
    return std::string(choices[below(choices.size())]);
  }

  std::string base_name() {
    std::string name;
    const std::size_t words = 1 + below(4);
    for (std::size_t k = 0; k < words; ++k) {
      if (k > 0) name += pick(SEPARATORS);
      name += below(3) == 0 ? letters() : pick(WORDS);
    }
    return name;
  }

  // The name with one small change: a word added, a character changed or dropped, the case or
  // the surrounding white space altered.
  std::string variant(const std::string& name) {
    std::vector<std::string> characters = split(name);
    switch (below(6)) {
      case 0:
        return name + pick(SEPARATORS) + pick(WORDS);
      case 1:
        if (!characters.empty()) characters[below(characters.size())] = pick(LETTERS);
        break;
      case 2:
        if (!characters.empty())
          characters.erase(characters.begin() +
                           static_cast<std::ptrdiff_t>(below(characters.size())));
        break;
      case 3:
        for (std::string& c : characters) {
          if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z' && below(2) == 0)
            c[0] = static_cast<char>(c[0] - 'a' + 'A');
        }
        break;
      case 4:
        return pick(EDGES) + name + pick(EDGES);
      default:
        characters.push_back(pick(LETTERS));
        break;
    }
    std::string joined;
    for (const std::string& c : characters) joined += c;
    return joined;
  }

  std::string short_name() { return pick(SHORT_NAMES); }

 private:
  std::string letters() {
    std::string text;
    const std::size_t length = 2 + below(6);
    for (std::size_t k = 0; k < length; ++k) text += pick(LETTERS);
    return text;
  }

  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t length = 1;
      while (at + length < text.size() &&
             (static_cast<unsigned char>(text[at + length]) & 0xC0U) == 0x80U)
        ++length;
      characters.push_back(text.substr(at, length));
      at += length;
    }
    return characters;
  }

  inline static const std::vector<std::string_view> WORDS = {
      "Reliance",
      "Retail",
      "Limited",
      "Ltd",
      "Ltd.",
      "Pvt",
      "TCS",
      "Traders",
      "& Co",
      "\u039F\u0394\u039F\u03A3",
      "\u03A3\u039F\u03A6\u0399\u0391",
      "\u0395\u039B\u039B\u0391\u03A3",
      "\u0413\u0430\u0437\u043F\u0440\u043E\u043C",
      "\u041E\u041E\u041E",
      "\u091F\u093E\u091F\u093E",
      "\u092D\u093E\u0930\u0924",
      "\u682A\u5F0F\u4F1A\u793E",
      "\u0130STANBUL",
      "\u0130\u015F",
      "Stra\u00DFe",
      "STRA\u1E9EE",
      "\u023A\u023E",
      "\u212Aelvin",
      "\u01C5ungla",
      "Cafe\u0301",
      "\U0001F50D"};
  inline static const std::vector<std::string_view> LETTERS = {
      "a",      "b", "c",      "d", "e", "A",      "B",      "\u03A3", "\u03C3", "\u03C2", "\u0391",
      "\u0130", "i", "\u0301", "'", ".", "\u00AD", "\u0436", "\u0416", "\u0915", "\u4E2D", " "};
  inline static const std::vector<std::string_view> SEPARATORS = {" ",      "  ", "-",      ", ",
                                                                  "\u00A0", "\t", "\u03A3 "};
  inline static const std::vector<std::string_view> EDGES = {"",       " ",      "\t",     "\u00A0",
                                                             "\u3000", "\u2028", "\u0085", "\n "};
  inline static const std::vector<std::string_view> SHORT_NAMES = {
      "",       " ",      "\u3000", "a",      "A",       "ab",     "AB ",
      "\u03A3", "\u03C3", "\u03C2", "\u0130", "i\u0307", "\u00DF", "\U0001F50D"};

  std::mt19937 random_;
};

std::vector<std::string> generated_names(NameGenerator& generator) {
  std::vector<std::string> names;
  const std::size_t groups = 1 + generator.below(6);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::string base = generator.base_name();
    names.push_back(base);
    const std::size_t variants = generator.below(4);
    for (std::size_t v = 0; v < variants; ++v) {
      names.push_back(generator.variant(generator.below(2) == 0 ? base : names.back()));
    }
  }
  const std::size_t shorts = generator.below(3);
  for (std::size_t s = 0; s < shorts; ++s) names.push_back(generator.short_name());
  // Shuffle by the generator's own draws so the order is the same everywhere.
  for (std::size_t k = names.size(); k > 1; --k) std::swap(names[k - 1], names[generator.below(k)]);
  return names;
}

// Appends `count` names drawn from `pool`, each as it stands or as a variant, so that equal and
// nearly equal sets come again and again. `pool` must not be `names` itself.
void append_drawn_again(NameGenerator& generator, const std::vector<std::string>& pool,
                        std::size_t count, std::vector<std::string>& names) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& name = pool[generator.below(pool.size())];
    names.push_back(generator.below(2) == 0 ? name : generator.variant(name));
  }
}

void expect_same_trigrams(std::string_view name) {
  const std::set<std::string> expected = reference::trigram_set(name);
  const TrigramSet actual = trigram_set(name);
  EXPECT_EQ(expected.size(), actual.size());
  for (const std::string& trigram : expected) EXPECT_TRUE(actual.contains(trigram)) << trigram;
}

TEST(ResolveEntitiesTest, MatchesTheReferenceOnGeneratedNames) {
  std::size_t merged_pairs = 0;
  std::size_t at_threshold = 0;
  std::size_t near_misses = 0;
  std::size_t golden_records = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    NameGenerator generator(seed);
    const std::vector<std::string> names = generated_names(generator);
    std::vector<EntityRecord> records;
    std::vector<std::string> ids;
    ids.reserve(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::string id = "E";
      id += std::to_string(k);
      ids.push_back(id);
    }
    for (std::size_t k = 0; k < names.size(); ++k) records.push_back({ids[k], names[k]});

    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      expect_same_trigrams(names[i]);
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        const float expected = reference::similarity(reference::trigram_set(names[i]),
                                                     reference::trigram_set(names[j]));
        EXPECT_EQ(expected, name_similarity(names[i], names[j])) << names[i] << " | " << names[j];
        if (expected >= SIMILARITY_THRESHOLD) ++merged_pairs;
        if (expected == SIMILARITY_THRESHOLD) ++at_threshold;
        if (expected < SIMILARITY_THRESHOLD && expected >= 0.5F) ++near_misses;
      }
    }
    const std::vector<GoldenRecord> expected = reference::resolve_entities(records);
    golden_records += expected.size();
    expect_clusters(expected, resolve_entities(records));
  }
  // The names must fall on both sides of the threshold for the comparison to mean anything.
  EXPECT_GT(merged_pairs, 100U);
  EXPECT_GT(at_threshold, 10U);
  EXPECT_GT(near_misses, 100U);
  EXPECT_GT(golden_records, 100U);
}

// Records with the names given, identified as E0, E1 and so on.
struct NumberedRecords {
  explicit NumberedRecords(const std::vector<std::string>& names) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::string id = "E";  // appended to, not joined with +, which GCC 12 warns about wrongly
      id += std::to_string(k);
      ids.push_back(id);
    }
    for (std::size_t k = 0; k < names.size(); ++k) records.push_back({ids[k], names[k]});
  }
  std::vector<std::string> ids;
  std::vector<EntityRecord> records;
};

// Names drawn again and again from a few, as they are or slightly changed, so that many records
// have equal trigram sets (the engine takes those together) and equal sets come before, after
// and between the records that open and take them.
TEST(ResolveEntitiesTest, MatchesTheReferenceWhenManySetsAreEqual) {
  std::size_t equal_sets_merged = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    NameGenerator generator(7000 + seed);
    const std::vector<std::string> pool = generated_names(generator);
    std::vector<std::string> names;
    append_drawn_again(generator, pool, 60, names);
    const NumberedRecords numbered(names);
    const std::vector<GoldenRecord> expected = reference::resolve_entities(numbered.records);
    for (const GoldenRecord& g : expected) equal_sets_merged += g.confidence == 1.0 ? 1 : 0;
    expect_clusters(expected, resolve_entities(numbered.records));
  }
  EXPECT_GT(equal_sets_merged, 40U);
}

// Hundreds of names at once, so the engine's candidate index holds long lists (and its ASCII
// trigrams are numbered by table, the others by hash beside them): groups of variants drawn from
// many seeds, near-threshold pairs, short, empty and white-space names, all interleaved.
TEST(ResolveEntitiesTest, MatchesTheReferenceOnLargeMixedLists) {
  for (std::uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> names;
    for (std::uint32_t seed = 1000 + 50 * round; names.size() < 500; ++seed) {
      NameGenerator generator(seed);
      for (std::string& name : generated_names(generator)) names.push_back(std::move(name));
    }
    NameGenerator shuffler(round + 7);
    for (std::size_t k = names.size(); k > 1; --k)
      std::swap(names[k - 1], names[shuffler.below(k)]);
    const NumberedRecords numbered(names);
    expect_clusters(reference::resolve_entities(numbered.records),
                    resolve_entities(numbered.records));
  }
}

// Names of up to 100,000 ideographs drawn from 64, so tens of thousands of trigrams each: one
// under the postings' limit, the others over it, sharing long runs with each other, and two short
// names beside them.
std::vector<std::string> tens_of_thousands_names() {
  NameGenerator generator(65536);
  std::vector<char32_t> code_points;
  for (std::size_t k = 0; k < 100000; ++k) {
    code_points.push_back(static_cast<char32_t>(0x4E00 + generator.below(64)));
  }
  const auto text = [](std::span<const char32_t> points) {
    std::string name;
    for (const char32_t c : points) {
      name += static_cast<char>(0xE0 | (c >> 12));
      name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
    return name;
  };
  const auto with_new_tail = [&](std::size_t kept) {
    std::vector<char32_t> points(code_points.begin(),
                                 code_points.begin() + static_cast<long>(kept));
    while (points.size() < code_points.size()) {
      points.push_back(static_cast<char32_t>(0x4E40 + generator.below(64)));
    }
    return text(points);
  };
  const std::string whole = text(code_points);
  return {
      text(std::span(code_points).first(60000)),  // under the postings' limit
      whole,
      with_new_tail(67500),
      with_new_tail(37500),
      "Reliance Retail Limited",
      "Reliance Retail Ltd",
      whole,
  };
}

// Sets of more trigrams than the engine's postings count are kept apart from them; they must
// still cluster as every other set, with each other and with sets just below that size.
TEST(ResolveEntitiesTest, NamesOfTensOfThousandsOfTrigramsMatchTheReference) {
  const std::vector<std::string> names = tens_of_thousands_names();
  const NumberedRecords numbered(names);
  expect_clusters(reference::resolve_entities(numbered.records),
                  resolve_entities(numbered.records));
}

TEST(TrigramSetTest, LongNamesMatchTheReference) {
  // The engine lower-cases a name of more than 4 KiB in pieces. Sigmas, case-ignorable and
  // uncased characters are gathered around the places where a piece may end.
  constexpr std::size_t piece = std::size_t{1} << 12;
  const std::vector<std::string_view> tail = {"\u03A3", "a", " ", "'", "\u0301", "\u00AD",
                                              "\u03A9", ".", "x", "1", "\u4E2D", "\u0130"};
  std::vector<std::string> names;
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    NameGenerator generator(seed);
    std::string name;
    const std::size_t pieces = 1 + generator.below(3);
    for (std::size_t p = 1; p <= pieces; ++p) {
      const std::size_t tail_start = p * piece - 8 + generator.below(16);
      while (name.size() < tail_start) name += static_cast<char>('A' + generator.below(26));
      for (std::size_t k = 0; k < 24; ++k) name += generator.pick(tail);
    }
    names.push_back(name);
  }
  // No place to cut for far longer than a piece: alternating sigmas and case-ignorables.
  std::string no_cut = "A";
  while (no_cut.size() < 3 * piece) no_cut += "\u03A3'";
  names.push_back(no_cut + " B");
  std::string sigma_run(piece, 'a');
  while (sigma_run.size() < 2 * piece) sigma_run += "\u03A3";
  names.push_back(sigma_run);

  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    expect_same_trigrams(name);
  }
}

void expect_clustering(const EntityClustering& expected, const EntityClustering& actual) {
  expect_clusters(expected.golden, actual.golden);
  ASSERT_EQ(expected.members.size(), actual.members.size());
  for (std::size_t r = 0; r < expected.members.size(); ++r) {
    SCOPED_TRACE(testing::Message() << "record " << r);
    EXPECT_EQ(expected.members[r].golden_number, actual.members[r].golden_number);
    EXPECT_EQ(expected.members[r].opener, actual.members[r].opener);
    EXPECT_EQ(expected.members[r].similarity, actual.members[r].similarity);
  }
}

TEST(ClusterEntitiesTest, MembersSayWhereEachRecordWent) {
  const EntityRecord records[] = {{"T1", "Tata Consultancy Services"},
                                  {"R1", "Reliance Retail Limited"},
                                  {"R2", "Reliance Retail Ltd"},
                                  {"R3", "Reliance Retail Ltd."},
                                  {"A1", "Acme"},
                                  {"A2", "ACME"}};
  const EntityClustering clustering = cluster_entities(records, SIMILARITY_THRESHOLD);
  expect_clusters(resolve_entities(records), clustering.golden);
  const EntityMembership expected[] = {{0, 0, 0.0F},          {1, 1, 0.0F}, {1, 1, 15.0F / 23.0F},
                                       {1, 1, 15.0F / 24.0F}, {2, 4, 0.0F}, {2, 4, 1.0F}};
  ASSERT_EQ(std::size(expected), clustering.members.size());
  for (std::size_t r = 0; r < std::size(expected); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(expected[r].golden_number, clustering.members[r].golden_number);
    EXPECT_EQ(expected[r].opener, clustering.members[r].opener);
    EXPECT_EQ(expected[r].similarity, clustering.members[r].similarity);
  }
}

TEST(ClusterEntitiesTest, ThresholdDecidesWhoJoins) {
  // Against R0: 15/23, 15/24 and 13/21; R1 against R2 17/18 and R3 13/17; R2 against R3 13/18.
  const EntityRecord records[] = {{"R0", "Reliance Retail Limited"},
                                  {"R1", "Reliance Retail Ltd"},
                                  {"R2", "Reliance Retail Ltd."},
                                  {"R3", "Reliance Retail"}};
  struct Cluster {
    std::string canonical;
    std::vector<std::string> aliases;
  };
  struct Case {
    float threshold;
    std::vector<Cluster> clusters;
  };
  const Case cases[] = {{0.3F, {{"R0", {"R1", "R2", "R3"}}}},
                        {0.625F, {{"R0", {"R1", "R2"}}}},
                        {0.63F, {{"R0", {"R1"}}, {"R2", {"R3"}}}},
                        {0.7F, {{"R1", {"R2", "R3"}}}},
                        {0.8F, {{"R1", {"R2"}}}},
                        {1.0F, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    const EntityClustering clustering = cluster_entities(records, c.threshold);
    ASSERT_EQ(c.clusters.size(), clustering.golden.size());
    for (std::size_t k = 0; k < c.clusters.size(); ++k) {
      EXPECT_EQ(c.clusters[k].canonical, clustering.golden[k].canonical_id);
      EXPECT_EQ(c.clusters[k].aliases, clustering.golden[k].aliases);
    }
  }
}

TEST(ClusterEntitiesTest, ThresholdsOutsideTheRangeCountAsItsNearerEnd) {
  NameGenerator generator(99);
  const std::vector<std::string> names = generated_names(generator);
  const NumberedRecords numbered(names);
  struct Case {
    float given;
    float counted;
  };
  const Case cases[] = {{0.0F, 0.3F},
                        {-1.0F, 0.3F},
                        {0.2999F, 0.3F},
                        {1.5F, 1.0F},
                        {std::numeric_limits<float>::infinity(), 1.0F},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    expect_clustering(cluster_entities(numbered.records, c.counted),
                      cluster_entities(numbered.records, c.given));
  }
}

constexpr float THRESHOLDS[] = {0.3F, 0.45F, SIMILARITY_THRESHOLD, 0.8F, 1.0F};

TEST(ClusterEntitiesTest, MatchesTheReferenceAtSeveralThresholds) {
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    NameGenerator generator(seed);
    std::vector<std::string> names = generated_names(generator);
    // Now and then the same few names again and again, so that equal sets open and join.
    if (seed % 3 == 0) {
      const std::vector<std::string> pool = names;
      append_drawn_again(generator, pool, 30, names);
    }
    const NumberedRecords numbered(names);
    for (const float threshold : THRESHOLDS) {
      SCOPED_TRACE(threshold);
      expect_clustering(reference::cluster_entities(numbered.records, threshold),
                        cluster_entities(numbered.records, threshold));
    }
  }
}

// Names built from distinct characters, so that each has as many trigrams as characters less
// two, and pairs share an exact number of them: for every union size, the least shared count
// whose similarity reaches the threshold and the one below it. Each pair shares a run of the
// first name's characters at any place, and other names holding pieces of those runs make the
// shared trigrams commoner or rarer than the others.
class BoundaryNames {
 public:
  explicit BoundaryNames(std::uint32_t seed) : generator_(seed) {}

  void add_pair(std::uint64_t shared, std::uint64_t either) {
    const std::uint64_t only_first = generator_.below(either - shared + 1);
    const std::uint64_t a = shared + only_first;
    const std::uint64_t b = either - only_first;
    if (a == 0 || b == 0) return;
    // The first name: a trigrams.
    std::vector<std::string> first;
    for (std::uint64_t k = 0; k < a + 2; ++k) first.push_back(fresh());
    names_.push_back(joined(first, 0, first.size()));
    // The second: the run of shared + 2 characters, wrapped in fresh ones up to b trigrams.
    const std::size_t at = generator_.below(a - shared + 1);
    const std::size_t before = generator_.below(b - shared + 1);
    std::string second;
    for (std::size_t k = 0; k < before; ++k) second += fresh();
    second += joined(first, at, at + shared + 2);
    for (std::size_t k = before; k < b - shared; ++k) second += fresh();
    names_.push_back(second);
    if (generator_.below(3) == 0) {
      // A third name holding part of the shared run.
      const std::size_t length = 3 + generator_.below(shared + 1);
      names_.push_back(fresh() + joined(first, at, std::min(first.size(), at + length)));
    }
  }

  std::vector<std::string> shuffled() {
    std::vector<std::string> names = names_;
    for (std::size_t k = names.size(); k > 1; --k) {
      std::swap(names[k - 1], names[generator_.below(k)]);
    }
    return names;
  }

 private:
  std::string fresh() { return reference::to_utf8(next_++); }

  static std::string joined(const std::vector<std::string>& characters, std::size_t from,
                            std::size_t to) {
    std::string text;
    for (std::size_t k = from; k < to; ++k) text += characters[k];
    return text;
  }

  NameGenerator generator_;
  char32_t next_ = U'\u4E00';  // ideographs: no case, no white space
  std::vector<std::string> names_;
};

TEST(ClusterEntitiesTest, MatchesTheReferenceOnNamesAtTheBoundary) {
  std::size_t at_threshold = 0;
  std::size_t just_below = 0;
  for (const float threshold : THRESHOLDS) {
    SCOPED_TRACE(threshold);
    for (std::uint32_t round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      BoundaryNames boundary(round + 1);
      for (std::uint64_t either = 1; either <= 40; ++either) {
        // The least shared count that reaches the threshold in single precision.
        std::uint64_t shared = 0;
        while (shared <= either &&
               static_cast<float>(shared) / static_cast<float>(either) < threshold) {
          ++shared;
        }
        if (shared <= either) {
          boundary.add_pair(shared, either);
          if (static_cast<float>(shared) / static_cast<float>(either) == threshold) ++at_threshold;
        }
        if (shared > 0 && shared - 1 <= either) {
          boundary.add_pair(shared - 1, either);
          ++just_below;
        }
      }
      const std::vector<std::string> names = boundary.shuffled();
      const NumberedRecords numbered(names);
      expect_clustering(reference::cluster_entities(numbered.records, threshold),
                        cluster_entities(numbered.records, threshold));
    }
  }
  EXPECT_GT(at_threshold, 100U);
  EXPECT_GT(just_below, 500U);
}

// The engine picks its way of counting by CPU feature; every way must cluster as the reference.
struct NamedPath {
  CountingPath path;
  const char* name;
};
constexpr NamedPath COUNTING_PATHS[] = {{CountingPath::fastest, "fastest"},
                                        {CountingPath::one_at_a_time, "one at a time"},
                                        {CountingPath::portable, "portable"}};

// Sets the path for as long as it lives, and puts back the fastest.
class PathInUse {
 public:
  explicit PathInUse(CountingPath path) { use_counting_path(path); }
  PathInUse(const PathInUse&) = delete;
  PathInUse& operator=(const PathInUse&) = delete;
  ~PathInUse() { use_counting_path(CountingPath::fastest); }
};

void expect_every_path_as_the_reference(const std::vector<std::string>& names, float threshold) {
  const NumberedRecords numbered(names);
  const EntityClustering expected = reference::cluster_entities(numbered.records, threshold);
  for (const NamedPath& p : COUNTING_PATHS) {
    SCOPED_TRACE(p.name);
    const PathInUse in_use(p.path);
    expect_clustering(expected, cluster_entities(numbered.records, threshold));
    if (threshold == SIMILARITY_THRESHOLD) {
      expect_clusters(expected.golden, resolve_entities(numbered.records));
    }
  }
}

TEST(ClusterEntitiesTest, EveryCountingPathMatchesTheReference) {
  {
    SCOPED_TRACE("generated names, some drawn again and again");
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(seed);
      NameGenerator generator(seed);
      std::vector<std::string> names = generated_names(generator);
      if (seed % 2 == 0) {
        const std::vector<std::string> pool = names;
        append_drawn_again(generator, pool, 30, names);
      }
      for (const float threshold : THRESHOLDS) {
        SCOPED_TRACE(threshold);
        expect_every_path_as_the_reference(names, threshold);
      }
    }
  }
  {
    // Long lists: postings read sixteen at a time in full and in part.
    SCOPED_TRACE("a large mixed list");
    std::vector<std::string> names;
    for (std::uint32_t seed = 2000; names.size() < 500; ++seed) {
      NameGenerator generator(seed);
      for (std::string& name : generated_names(generator)) names.push_back(std::move(name));
    }
    expect_every_path_as_the_reference(names, SIMILARITY_THRESHOLD);
  }
  for (const float threshold : THRESHOLDS) {
    // Pairs that share just enough trigrams, and one fewer.
    SCOPED_TRACE(testing::Message() << "names at the boundary, " << threshold);
    BoundaryNames boundary(static_cast<std::uint32_t>(threshold * 100));
    for (std::uint64_t either = 1; either <= 40; ++either) {
      std::uint64_t shared = 0;
      while (shared <= either &&
             static_cast<float>(shared) / static_cast<float>(either) < threshold) {
        ++shared;
      }
      if (shared <= either) boundary.add_pair(shared, either);
      if (shared > 0) boundary.add_pair(shared - 1, either);
    }
    expect_every_path_as_the_reference(boundary.shuffled(), threshold);
  }
  {
    // Names of many words, each group of variants sharing a long tail and every name a common
    // legal form: so many trigrams a name that the signatures leave out those most names hold.
    SCOPED_TRACE("long names");
    std::vector<std::string> names;
    for (std::uint32_t seed = 3000; names.size() < 300; ++seed) {
      NameGenerator generator(seed);
      const std::vector<std::string> group = generated_names(generator);
      std::string tail = generator.base_name();
      tail += " ";
      tail += generator.base_name();
      tail += " Private Limited";
      for (const std::string& name : group) names.push_back(name + " " + tail);
    }
    for (const float threshold : {0.3F, SIMILARITY_THRESHOLD}) {
      SCOPED_TRACE(threshold);
      expect_every_path_as_the_reference(names, threshold);
    }
  }
  {
    // Openers of 2^16 trigrams or more are counted one at a time on every path.
    SCOPED_TRACE("names of tens of thousands of trigrams");
    expect_every_path_as_the_reference(tens_of_thousands_names(), SIMILARITY_THRESHOLD);
  }
}

}  // namespace
}  // namespace vantorell_reconciler
