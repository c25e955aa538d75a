// case_mapping.cpp - ICU's UTF-8 case mappings applied piece by piece, the pieces cut where the
// final-sigma rule cannot see the cut.
#include <vantorell_text/case_mapping.hpp>

#include <cstddef>
#include <cstdint>
#include <new>

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <vantorell_text/utf8.hpp>

namespace vantorell_text {

namespace {

using Mapping = std::int32_t (*)(const char* locale, std::uint32_t options, const char* src,
                                 std::int32_t src_length, char* dest, std::int32_t dest_capacity,
                                 icu::Edits* edits, UErrorCode& status);

constexpr const char* ROOT_LOCALE = "";

// Appends the mapping of `piece`, which is short enough for ICU.
void append_mapped(Mapping map, std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  const std::size_t start = out.size();
  // Mapping lengthens UTF-8 by at most half, but for a few characters that upper-case into three
  // (U+0390 grows from two bytes to six); ICU says how much room it needs for those.
  std::size_t room = piece.size() + piece.size() / 2 + 4;
  for (;;) {
    out.resize(start + room);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        map(ROOT_LOCALE, 0, piece.data(), static_cast<std::int32_t>(piece.size()),
            out.data() + start, static_cast<std::int32_t>(room), nullptr, status);
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(written) > room) {
      room = static_cast<std::size_t>(written);
      continue;
    }
    if (U_FAILURE(status)) {
      out.resize(start);
      throw std::bad_alloc();
    }
    out.resize(start + static_cast<std::size_t>(written));
    return;
  }
}

constexpr UChar32 CAPITAL_SIGMA = 0x03A3;

// Whether the text may be cut between `before` and `at` (-1 for an ill-formed byte) without
// changing how the final-sigma rule sees any sigma's neighbourhood, the only context the root
// locale's mappings read. That rule looks past case-ignorable characters to the nearest other
// character on each side and asks whether it is cased. A cut is invisible to it just before a
// character that is neither cased nor case-ignorable (it reads like the end of the text), and
// between two characters that are neither case-ignorable nor a capital sigma (every look stops at
// one of them, on the sigma's own side).
bool is_invisible_cut(UChar32 before, UChar32 at) {
  if (before < 0 || at < 0 || u_hasBinaryProperty(at, UCHAR_CASE_IGNORABLE)) return false;
  if (!u_hasBinaryProperty(at, UCHAR_CASED)) return true;
  return at != CAPITAL_SIGMA && before != CAPITAL_SIGMA &&
         !u_hasBinaryProperty(before, UCHAR_CASE_IGNORABLE);
}

// ICU measures texts in int32_t, so a long text is mapped piece by piece. A piece grows to at
// least PIECE_BYTES and ends at the next invisible cut; only a text with no invisible cut in
// `most` bytes (half a gigabyte or more of alternating sigmas and case-ignorable characters) is
// cut elsewhere. The most is as much as keeps the piece's mapping within ICU's lengths: lower-
// casing grows a text by at most half, upper-casing to at most three times its length.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 12;
constexpr std::size_t MOST_LOWER_CASED_BYTES = std::size_t{1} << 30;
constexpr std::size_t MOST_UPPER_CASED_BYTES = std::size_t{1} << 29;

void append_mapped_in_pieces(Mapping map, std::size_t most, std::string_view text,
                             std::string& out) {
  std::size_t begin = 0;
  UChar32 previous = -1;
  for (std::size_t at = 0; at < text.size() && text.size() - begin > PIECE_BYTES;) {
    const DecodedCodePoint current = decode_code_point(text, at);
    const UChar32 value = current.valid ? static_cast<UChar32>(current.code_point) : -1;
    const std::size_t piece = at - begin;
    if (piece >= PIECE_BYTES &&
        (is_invisible_cut(previous, value) || piece + current.length > most)) {
      append_mapped(map, text.substr(begin, piece), out);
      begin = at;
    }
    previous = value;
    at += current.length;
  }
  append_mapped(map, text.substr(begin), out);
}

}  // namespace

void append_lower_case(std::string_view text, std::string& out) {
  append_mapped_in_pieces(icu::CaseMap::utf8ToLower, MOST_LOWER_CASED_BYTES, text, out);
}

void append_upper_case(std::string_view text, std::string& out) {
  append_mapped_in_pieces(icu::CaseMap::utf8ToUpper, MOST_UPPER_CASED_BYTES, text, out);
}

}  // namespace vantorell_text
