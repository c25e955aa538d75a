// resolve_entities_fuzz.cpp - small record lists and a threshold decoded from the input: the
// clustering equals a plain run of the greedy rule, with the engine's similarity on any bytes and
// with the reference's trigrams on well-formed text, every record is in at most one golden record,
// and confidences and numbering keep their ranges.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vantorell_reconciler/entity_resolution.hpp>
#include <vantorell_text/utf8.hpp>

#include "fuzz_support.hpp"
#include "vantorell_reconciler/entity_resolution_reference.hpp"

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

bool same_clustering(const EntityClustering& a, const EntityClustering& b) {
  if (a.golden.size() != b.golden.size() || a.members.size() != b.members.size()) return false;
  for (std::size_t k = 0; k < a.golden.size(); ++k) {
    if (a.golden[k].golden_id != b.golden[k].golden_id ||
        a.golden[k].canonical_id != b.golden[k].canonical_id ||
        a.golden[k].aliases != b.golden[k].aliases ||
        a.golden[k].confidence != b.golden[k].confidence) {
      return false;
    }
  }
  for (std::size_t r = 0; r < a.members.size(); ++r) {
    if (a.members[r].golden_number != b.members[r].golden_number ||
        a.members[r].opener != b.members[r].opener ||
        a.members[r].similarity != b.members[r].similarity) {
      return false;
    }
  }
  return true;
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

  // The last byte picks the threshold: none left, the engine's own; otherwise one from 0.3 to 1.0.
  const std::uint8_t pick = input.byte();
  const float threshold =
      pick == 0 ? SIMILARITY_THRESHOLD : 0.3F + 0.7F * static_cast<float>(pick - 1) / 254.0F;

  const EntityClustering clustering = cluster_entities(records, threshold);
  const std::vector<GoldenRecord>& result = clustering.golden;
  std::vector<int> appearances(count, 0);
  for (const GoldenRecord& golden : result) {
    FUZZ_CHECK(!golden.aliases.empty());
    FUZZ_CHECK(golden.confidence >= static_cast<double>(threshold) && golden.confidence <= 1.0);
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
  if (threshold == SIMILARITY_THRESHOLD) {
    const std::vector<GoldenRecord> resolved = resolve_entities(records);
    FUZZ_CHECK(same_clustering(EntityClustering{resolved, {}}, {result, {}}));
  }

  const EntityClustering plain =
      reference::greedy_clustering(records, threshold, [](std::string_view a, std::string_view b) {
        return similarity(trigram_set(a), trigram_set(b));
      });
  FUZZ_CHECK(same_clustering(plain, clustering));
  bool well_formed = true;
  for (const std::string& name : names)
    well_formed = well_formed && vantorell_text::is_valid_utf8(name);
  if (well_formed)
    FUZZ_CHECK(same_clustering(reference::cluster_entities(records, threshold), clustering));
  return 0;
}
