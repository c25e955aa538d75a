// utf8_test.cpp - UTF-8 well-formedness, decoding, counting and the code points at the end.
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <vantorell_text/utf8.hpp>

namespace vantorell_text {
namespace {

TEST(IsValidUtf8Test, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"₹ ⚖️ 🏦 日本", true},
      {std::string("nul\0inside", 10), true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\x80", false},              // a lone continuation byte
      {"\xc3", false},              // truncated
      {"\xe2\x82", false},          // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.valid, is_valid_utf8(c.text));
  }
}

TEST(CodePointCountTest, CountsCharactersNotBytes) {
  EXPECT_EQ(0u, code_point_count(""));
  EXPECT_EQ(10u, code_point_count("Amount (₹)"));
  EXPECT_EQ(2u, code_point_count("⚖️"));
  EXPECT_EQ(1u, code_point_count("🏦"));
}

TEST(DecodeCodePointTest, DecodesAndStepsOverIllFormedBytes) {
  const std::string text = "a₹\xff🏦";
  DecodedCodePoint d = decode_code_point(text, 0);
  EXPECT_EQ(U'a', d.code_point);
  EXPECT_EQ(1u, d.length);
  d = decode_code_point(text, 1);
  EXPECT_EQ(U'₹', d.code_point);
  EXPECT_EQ(3u, d.length);
  d = decode_code_point(text, 4);
  EXPECT_FALSE(d.valid);
  EXPECT_EQ(1u, d.length);
  d = decode_code_point(text, 5);
  EXPECT_EQ(U'🏦', d.code_point);
  EXPECT_EQ(4u, d.length);
}

TEST(LastCodePointsStartTest, NeverSplitsASequence) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::size_t start;
  };
  const Case cases[] = {
      {"9811223344", 4, 6},
      {"1234", 4, 0},
      {"123", 4, 0},
      {"", 4, 0},
      {"98\u0967\u0968\u0969\u096A", 4, 2},  // Devanagari digits, three bytes each
      {"a\U0001F4DE", 1, 1},
      {"ab\x80\x80", 1, 1},  // continuation bytes belong to the code point before them
      {"\xFF\xFE", 1, 1},    // an ill-formed byte that starts nothing counts as one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.start, last_code_points_start(c.text, c.count));
  }
}

}  // namespace
}  // namespace vantorell_text
