// white_space_test.cpp - the White_Space characters in UTF-8: their lengths, runs and trimming.
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <vantorell_text/utf8.hpp>
#include <vantorell_text/white_space.hpp>

namespace vantorell_text {
namespace {

std::string utf8(UChar32 c) {
  std::string bytes;
  append_utf8(bytes, static_cast<char32_t>(c));
  return bytes;
}

TEST(WhiteSpaceLengthTest, FindsExactlyTheWhiteSpaceCharacters) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(c) + "x";
    const std::size_t expected = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ? text.size() - 1 : 0;
    ASSERT_EQ(expected, white_space_length(text, 0)) << "U+" << std::hex << c;
    if (c < 0x80) {
      ASSERT_EQ(expected == 1, is_ascii_white_space(static_cast<unsigned char>(c)));
    }
  }
  // A sequence cut short by the end of the text is no character, and nothing past it is read.
  for (const std::string_view cut : {"\xC2", "\xE2\x80", "\xE3\x80", "\xE1\x9A"}) {
    EXPECT_EQ(0U, white_space_length(cut, 0)) << testing::PrintToString(std::string(cut));
  }
  EXPECT_EQ(3U, white_space_length("a\xE2\x80\x83", 1));
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    EXPECT_FALSE(is_ascii_white_space(static_cast<unsigned char>(byte))) << byte;
  }
}

TEST(WhiteSpaceRunTest, CountsCharactersUpToTheFirstOther) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t end;
    std::size_t characters;
  };
  const Case cases[] = {
      {"a  b", 1, 3, 2},     {"a  b", 0, 0, 0},      {" \t\u3000\u00A0x", 0, 7, 4},
      {"  ", 0, 2, 2},       {" \xE2\x80", 0, 1, 1},  // a sequence cut short ends the run
      {" \u200B ", 0, 1, 1},                          // a zero-width space is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const WhiteSpaceRun run = white_space_run(c.text, c.at);
    EXPECT_EQ(c.end, run.end);
    EXPECT_EQ(c.characters, run.characters);
  }
}

TEST(TrimWhiteSpaceTest, BothEndsAndNothingElse) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \t\n\v\f\r", "a"},
      {"\u3000\u00A0\u2028Tata\u0085\u1680\u205F", "Tata"},
      {" \u3000 ", ""},
      {"\u00A0", ""},
      {"\x1C a \x1C", "\x1C a \x1C"},              // information separators are not White_Space
      {"\u200B a \u200B", "\u200B a \u200B"},      // nor is the zero-width space
      {" \xFF ", "\xFF"},                          // an ill-formed byte stops the trimming
      {" \xC2", "\xC2"},                           // and so does a sequence cut short
      {"a\xE2\x80\x83\x80", "a\xE2\x80\x83\x80"},  // white space and a stray continuation byte
      {"\xF0\xE2\x80\x83", "\xF0"},                // white space after an ill-formed lead byte
      {"\xE2\xE2\x80\x83 ", "\xE2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.trimmed, trim_white_space(c.text));
  }
}

}  // namespace
}  // namespace vantorell_text
