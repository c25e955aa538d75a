// white_space.hpp - the Unicode White_Space characters in UTF-8: the length of one, a run of them,
// and a text trimmed of them at both ends. The ASCII cases are decided inline, where they are
// asked.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vantorell_text {

namespace detail {

// For each byte, whether it is a White_Space character on its own: tab to carriage return, and
// the space. A table, since a load costs the hot loops that ask less than comparisons do.
inline constexpr std::array<bool, 256> ASCII_WHITE_SPACE = [] {
  std::array<bool, 256> members{};
  for (const char c : std::string_view("\t\n\v\f\r ")) {
    members[static_cast<unsigned char>(c)] = true;
  }
  return members;
}();

// white_space_length for a byte from 0x80 up.
std::size_t non_ascii_white_space_length(std::string_view text, std::size_t at);

// trim_white_space for a text that starts or ends with white space or a byte from 0x80 up.
std::string_view trim_white_space_ends(std::string_view text);

}  // namespace detail

// The White_Space characters below U+0080; no byte from 0x80 up is one.
constexpr bool is_ascii_white_space(unsigned char byte) { return detail::ASCII_WHITE_SPACE[byte]; }

// The length in bytes of the White_Space character starting at byte `at` of `text` (which must be
// within it), or 0 when none starts there. Ill-formed UTF-8, a sequence cut short by the end of
// the text included, is never white space; nothing past the text is read.
inline std::size_t white_space_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return is_ascii_white_space(lead) ? 1 : 0;
  return detail::non_ascii_white_space_length(text, at);
}

struct WhiteSpaceRun {
  std::size_t end = 0;         // the byte after the run
  std::size_t characters = 0;  // the run's length in code points
};

// The run of White_Space characters that starts at byte `at` of `text`; empty when none does.
inline WhiteSpaceRun white_space_run(std::string_view text, std::size_t at) {
  WhiteSpaceRun run{at, 0};
  while (run.end < text.size()) {
    const std::size_t length = white_space_length(text, run.end);
    if (length == 0) break;
    run.end += length;
    ++run.characters;
  }
  return run;
}

// `text` without White_Space at either end. Ill-formed UTF-8 is not white space and so stops the
// trimming. Only the ends are read, and a text that starts and ends with an ASCII character other
// than white space, as most do, is decided here.
inline std::string_view trim_white_space(std::string_view text) {
  const auto plain_end = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && !is_ascii_white_space(byte);
  };
  if (!text.empty() && plain_end(text.front()) && plain_end(text.back())) return text;
  return detail::trim_white_space_ends(text);
}

}  // namespace vantorell_text
