// entity_resolution.cpp - trigram sets of business names, their similarity, and the greedy
// golden-record clustering.
#include "entity_resolution.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "text.hpp"

namespace vantorell_reconciler {
namespace {

// The code point at byte `at`, or -1 for an ill-formed byte (which counts as one character).
struct CodePoint {
  UChar32 value = -1;
  std::size_t length = 1;  // in bytes
};

CodePoint decode_at(std::string_view text, std::size_t at) {
  const DecodedCodePoint decoded = decode_code_point(text, at);
  return {decoded.valid ? static_cast<UChar32>(decoded.code_point) : -1, decoded.length};
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// The text without White_Space characters at either end; an ill-formed byte is never white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint current = decode_at(text, at);
    if (!is_white_space(current.value)) {
      begin = std::min(begin, at);
      end = at + current.length;
    }
    at += current.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Lower-casing by the root locale. The map is immutable once opened, so every call shares it.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
    // Opening the root locale's map fails only when memory runs out.
    if (U_FAILURE(status) || opened == nullptr) throw std::bad_alloc();
    return opened;
  }();
  return map.get();
}

// Appends the full lower-case mapping of `piece` (at most MAX_PIECE_BYTES long). ICU copies
// ill-formed bytes unchanged.
void append_lower_case(std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  const std::size_t start = out.size();
  // Lower-casing lengthens UTF-8 by at most half (U+0130, U+023A and U+023E grow from two bytes
  // to three); ICU says how much room it needs should that ever change.
  std::size_t room = piece.size() + piece.size() / 2 + 4;
  for (;;) {
    out.resize(start + room);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        ucasemap_utf8ToLower(root_case_map(), out.data() + start, static_cast<std::int32_t>(room),
                             piece.data(), static_cast<std::int32_t>(piece.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(written) > room) {
      room = static_cast<std::size_t>(written);
      continue;
    }
    // With valid arguments and room enough, the mapping fails only when memory runs out.
    if (U_FAILURE(status)) throw std::bad_alloc();
    out.resize(start + static_cast<std::size_t>(written));
    return;
  }
}

constexpr UChar32 CAPITAL_SIGMA = 0x03A3;

// Whether the text may be cut between `before` and `at` without changing how the final-sigma
// rule sees any sigma's neighbourhood. That rule looks past case-ignorable characters to the
// nearest other character on each side and asks whether it is cased. A cut is invisible to it
// just before a character that is neither cased nor case-ignorable (it reads like the end of the
// text), and between two characters that are neither case-ignorable nor a capital sigma (every
// look stops at one of them, on the sigma's own side).
bool is_invisible_cut(UChar32 before, UChar32 at) {
  if (before < 0 || at < 0 || u_hasBinaryProperty(at, UCHAR_CASE_IGNORABLE)) return false;
  if (!u_hasBinaryProperty(at, UCHAR_CASED)) return true;
  return at != CAPITAL_SIGMA && before != CAPITAL_SIGMA &&
         !u_hasBinaryProperty(before, UCHAR_CASE_IGNORABLE);
}

// ICU measures texts in int32_t, so a long text is lower-cased piece by piece. A piece grows to
// at least PIECE_BYTES and ends at the next invisible cut; only a text with no invisible cut in
// MAX_PIECE_BYTES (a gigabyte of alternating sigmas and case-ignorable characters) is cut
// elsewhere.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 12;
constexpr std::size_t MAX_PIECE_BYTES = std::size_t{1} << 30;

std::string lower_case(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  std::size_t begin = 0;
  UChar32 previous = -1;
  for (std::size_t at = 0; at < text.size() && text.size() - begin > PIECE_BYTES;) {
    const CodePoint current = decode_at(text, at);
    const std::size_t piece = at - begin;
    if (piece >= PIECE_BYTES &&
        (is_invisible_cut(previous, current.value) || piece + current.length > MAX_PIECE_BYTES)) {
      append_lower_case(text.substr(begin, piece), lowered);
      begin = at;
    }
    previous = current.value;
    at += current.length;
  }
  append_lower_case(text.substr(begin), lowered);
  return lowered;
}

}  // namespace

TrigramSet trigram_set(std::string_view name) {
  const std::string lowered = lower_case(trim_white_space(name));
  TrigramSet result;
  // Byte offsets of the last three code points, the one numbered n at n % 3.
  std::size_t starts[3] = {0, 0, 0};
  std::size_t count = 0;
  for (std::size_t at = 0; at < lowered.size();) {
    starts[count % 3] = at;
    at += decode_at(lowered, at).length;
    ++count;
    if (count >= 3) {
      const std::size_t first = starts[(count - 3) % 3];
      result.trigrams_.emplace(std::string_view(lowered).substr(first, at - first));
    }
  }
  if (count < 3) result.trigrams_.emplace(lowered);
  return result;
}

float similarity(const TrigramSet& a, const TrigramSet& b) {
  const bool a_smaller = a.size() <= b.size();
  const TrigramSet& smaller = a_smaller ? a : b;
  const TrigramSet& larger = a_smaller ? b : a;
  std::uint64_t shared = 0;
  for (const std::string& trigram : smaller.trigrams_) {
    if (larger.contains(trigram)) ++shared;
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

std::vector<GoldenRecord> resolve_entities(std::span<const EntityRecord> records) {
  std::vector<GoldenRecord> golden;
  std::vector<bool> visited(records.size(), false);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (visited[i]) continue;
    const TrigramSet opener = trigram_set(records[i].name);
    std::vector<std::string> aliases;
    float best = 0.0F;
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (visited[j]) continue;
      const float score = similarity(opener, trigram_set(records[j].name));
      if (score >= SIMILARITY_THRESHOLD) {
        aliases.emplace_back(records[j].id);
        visited[j] = true;
        best = std::max(best, score);
      }
    }
    // A record that took nothing is in no golden record.
    if (aliases.empty()) continue;
    visited[i] = true;
    golden.push_back(GoldenRecord{format_golden_id(golden.size() + 1), std::string(records[i].id),
                                  std::move(aliases), static_cast<double>(best)});
  }
  return golden;
}

}  // namespace vantorell_reconciler
