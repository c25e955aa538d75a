// resolve_entities_fuzz.cpp - small record lists decoded from the input: the clustering equals a
// plain run of the greedy rule, every record is in at most one golden record, and confidences and
// numbering keep their ranges.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <vantorell_reconciler/entity_resolution.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace vantorell_reconciler;

// Variants of a few names, so that clusters form often.
const std::vector<std::string> NAMES = {"Reliance Retail Limited",
                                        "Reliance Retail Ltd",
                                        "Reliance Retail Ltd.",
                                        "RELIANCE RETAIL",
                                        "Tata Consultancy Services",
                                        "TCS Limited",
                                        "ab",
                                        "AB",
                                        "",
                                        "  ",
                                        "\xce\xa3\xce\x91\xce\xa3"};

// The greedy rule, step by step: each free record opens a cluster and takes every later free
// record at or above the threshold against the opener; clusters without aliases are dropped.
std::vector<GoldenRecord> plain_resolve(const std::vector<EntityRecord>& records) {
  std::vector<bool> visited(records.size(), false);
  std::vector<GoldenRecord> clusters;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (visited[i]) continue;
    GoldenRecord cluster;
    float best = 0.0F;
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (visited[j]) continue;
      const float score = similarity(trigram_set(records[i].name), trigram_set(records[j].name));
      if (score >= SIMILARITY_THRESHOLD) {
        cluster.aliases.emplace_back(records[j].id);
        visited[j] = true;
        if (score > best) best = score;
      }
    }
    if (cluster.aliases.empty()) continue;
    visited[i] = true;
    char number[32];
    std::snprintf(number, sizeof number, "GOLDEN_CUST_%04zu", clusters.size() + 1);
    cluster.golden_id = number;
    cluster.canonical_id = std::string(records[i].id);
    cluster.confidence = static_cast<double>(best);
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

// The position that an identifier R<n> names; it must name one of the records.
std::size_t position_of(const std::string& id, std::size_t count) {
  FUZZ_CHECK(id.size() >= 2 && id.size() <= 3 && id[0] == 'R');
  std::size_t position = 0;
  for (const char c : id.substr(1)) {
    FUZZ_CHECK(c >= '0' && c <= '9');
    position = position * 10 + static_cast<std::size_t>(c - '0');
  }
  FUZZ_CHECK(position < count);
  return position;
}

}  // namespace

// Up to twelve records; each takes one of the names above or free text. Identifiers are the
// positions, R0, R1 and so on, so that each names exactly one record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const std::size_t count = input.below(13);
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(std::string("R").append(std::to_string(i)));
    names.push_back(input.text_from(NAMES));
  }
  std::vector<EntityRecord> records;
  for (std::size_t i = 0; i < count; ++i) records.push_back(EntityRecord{ids[i], names[i]});

  const std::vector<GoldenRecord> result = resolve_entities(records);
  std::vector<int> appearances(count, 0);
  for (const GoldenRecord& golden : result) {
    FUZZ_CHECK(!golden.aliases.empty());
    FUZZ_CHECK(golden.confidence >= static_cast<double>(SIMILARITY_THRESHOLD) &&
               golden.confidence <= 1.0);
    // Aliases follow their opener in input order.
    std::size_t previous = position_of(golden.canonical_id, count);
    ++appearances[previous];
    for (const std::string& alias : golden.aliases) {
      const std::size_t position = position_of(alias, count);
      FUZZ_CHECK(position > previous);
      previous = position;
      ++appearances[position];
    }
  }
  for (const int n : appearances) FUZZ_CHECK(n <= 1);

  const std::vector<GoldenRecord> expected = plain_resolve(records);
  FUZZ_CHECK(result.size() == expected.size());
  for (std::size_t k = 0; k < result.size(); ++k) {
    FUZZ_CHECK(result[k].golden_id == expected[k].golden_id);
    FUZZ_CHECK(result[k].canonical_id == expected[k].canonical_id);
    FUZZ_CHECK(result[k].aliases == expected[k].aliases);
    FUZZ_CHECK(result[k].confidence == expected[k].confidence);
  }
  return 0;
}
