// utf8.hpp - UTF-8 well-formedness, decoding, encoding, counting, and finding code points from
// the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorell_text {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// One step of decoding: the code point at a position and how many bytes it takes. An ill-formed
// byte decodes as `invalid` with length 1, so a walk always moves forward.
struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

DecodedCodePoint decode_code_point(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Whether `byte` continues a multi-byte sequence (10xxxxxx) instead of starting a code point.
constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// The number of code points in well-formed UTF-8 text; in ill-formed text every byte that does
// not continue a sequence counts as one.
std::size_t code_point_count(std::string_view text);

// The byte at which the last `count` code points of `text` start, counted as code_point_count
// counts them; 0 when the text has fewer. A multi-byte sequence is never split.
inline std::size_t last_code_points_start(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t found = 0;
  while (start > 0 && found < count) {
    --start;
    if (!is_continuation_byte(text[start])) ++found;
  }
  return start;
}

}  // namespace vantorell_text
