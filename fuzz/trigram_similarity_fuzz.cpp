// trigram_similarity_fuzz.cpp - trigram sets and their similarity for any pair of names: a value
// in [0, 1], symmetric, 1 for a name with itself, and blind to surrounding white space and to the
// case of ASCII letters.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <vantorell_reconciler/entity_resolution.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace vantorell_reconciler;

bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c <= 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The similarity of a and b lies in [0, 1] and does not depend on the order of the two.
float checked_similarity(const TrigramSet& a, const TrigramSet& b) {
  const float forward = similarity(a, b);
  FUZZ_CHECK(!std::isnan(forward) && forward >= 0.0F && forward <= 1.0F);
  FUZZ_CHECK(forward == similarity(b, a));
  return forward;
}

}  // namespace

// Two names separated by the byte 0xFF.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\xff');
  const std::string first(input.substr(0, cut));
  const std::string second(cut == std::string_view::npos ? std::string_view{}
                                                         : input.substr(cut + 1));

  const TrigramSet a = trigram_set(first);
  const TrigramSet b = trigram_set(second);
  FUZZ_CHECK(a.size() >= 1 && b.size() >= 1);
  checked_similarity(a, b);
  FUZZ_CHECK(checked_similarity(a, a) == 1.0F);

  // Surrounding white space (ASCII and other) is trimmed before the trigrams are taken.
  const TrigramSet padded = trigram_set(" \t\xe3\x80\x80" + first + "\n\xc2\xa0 ");
  FUZZ_CHECK(padded.size() == a.size());
  FUZZ_CHECK(checked_similarity(a, padded) == 1.0F);

  if (plain_ascii(first)) {
    FUZZ_CHECK(checked_similarity(a, trigram_set(ascii_upper(first))) == 1.0F);
    // A name of printable ASCII without spaces is its own characters: every run of three of the
    // lower-cased name is in the set, and nothing else.
    const std::string lower = ascii_lower(first);
    if (lower.size() < 3) {
      FUZZ_CHECK(a.size() == 1 && a.contains(lower));
    } else {
      FUZZ_CHECK(a.size() <= lower.size() - 2);
      for (std::size_t i = 0; i + 3 <= lower.size(); ++i)
        FUZZ_CHECK(a.contains(lower.substr(i, 3)));
    }
  }
  return 0;
}
