// utf8.cpp - UTF-8 well-formedness, decoding, encoding and code point counting.
#include <vantorell_text/utf8.hpp>

#include <cstdint>

namespace vantorell_text {

namespace {

// Length of the well-formed sequence that starts at `pos`, or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // The lead byte is read before any length check, so `pos` must lie within `text`.
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range ever narrows, and these bounds hold it. The later bytes need only
  // be continuation bytes.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII, and 80 to BF
  // cannot start a sequence at all.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // This comes before the later bytes are read, so a sequence cut off by the end of the text is
  // refused without reading past it.
  if (pos + length > text.size()) return 0;
  const std::uint8_t second = byte(pos + 1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation_byte(text[pos + i])) return 0;
  }
  return length;
}

}  // namespace

DecodedCodePoint decode_code_point(std::string_view text, std::size_t pos) {
  const std::size_t length = sequence_length(text, pos);
  // `valid` tells this substitute from a real U+FFFD in the text. With length 1 the next step
  // tries the very next byte, so a cut-off E2 82 gives two invalid steps.
  if (length == 0) return {U'\uFFFD', 1, false};
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(text[pos + i]));
  };
  char32_t value = 0;
  switch (length) {
    case 1:
      value = byte(0);
      break;
    case 2:
      // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      value = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      value = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    default:
      value = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
              (byte(3) & 0x3F);
      break;
  }
  return {value, length, true};
}

// The value is not checked: a surrogate would come out as three bytes that sequence_length
// refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// Nothing is decoded or checked here, so a stray lead byte counts as one and a stray continuation
// byte as none.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation_byte(c)) ++count;
  }
  return count;
}

}  // namespace vantorell_text
