// utf8.hpp - UTF-8 well-formedness, decoding, encoding and counting.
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

// The number of code points in well-formed UTF-8 text; in ill-formed text every byte that does
// not continue a sequence counts as one.
std::size_t code_point_count(std::string_view text);

}  // namespace vantorell_text
