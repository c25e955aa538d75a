// white_space.cpp - the White_Space characters from U+0080 up, matched byte by byte, and the
// trimming of both ends.
#include <vantorell_text/white_space.hpp>

#include <cstdint>

namespace vantorell_text::detail {

namespace {

// The length of the White_Space character that ends at byte `end` of `text` and starts no
// earlier than `begin`, or 0. A character starts with a lead byte, and reading from the front
// reaches every lead byte as the start of a code point whatever comes before it (no sequence,
// well-formed or not, takes a lead byte as its continuation), so the character found here is the
// one a reading from the front ends with.
std::size_t white_space_length_before(std::string_view text, std::size_t begin, std::size_t end) {
  constexpr std::size_t LONGEST = 3;  // every White_Space character takes at most three bytes
  for (std::size_t length = 1; length <= LONGEST && length <= end - begin; ++length) {
    if (white_space_length(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::size_t non_ascii_white_space_length(std::string_view text, std::size_t at) {
  const auto byte = [text, at](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::size_t left = text.size() - at;
  switch (byte(0)) {
    case 0xC2:  // U+0085, U+00A0
      return left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return left >= 3 && byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
      if (left < 3) return 0;
      if (byte(1) == 0x80) {
        const std::uint8_t last = byte(2);
        return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3
                                                                                              : 0;
      }
      return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return left >= 3 && byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

std::string_view trim_white_space_ends(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = white_space_length(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = white_space_length_before(text, begin, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vantorell_text::detail
