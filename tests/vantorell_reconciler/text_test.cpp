// text_test.cpp - UTF-8 well-formedness and counting.
#include <string>

#include <gtest/gtest.h>
#include <vantorell_text/utf8.hpp>

namespace vantorell_reconciler {
namespace {

// Checks the UTF-8 helpers of vantorell_text on literal strings, with no state shared between the
// tests. A table of byte strings goes through the validity check, then characters of one to four
// bytes are counted, and the last test walks one mixed string at offsets that follow from the
// lengths reported by the decodes before.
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
    // Some cases hold a NUL or ill-formed bytes, so the trace shows gtest's escaped form instead
    // of the raw text.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.valid, vantorell_text::is_valid_utf8(c.text));
  }
}

TEST(CodePointCountTest, CountsCharactersNotBytes) {
  EXPECT_EQ(0u, vantorell_text::code_point_count(""));
  EXPECT_EQ(10u, vantorell_text::code_point_count("Amount (₹)"));
  // The scales are U+2696 followed by the variation selector U+FE0F, so one visible sign counts as
  // two.
  EXPECT_EQ(2u, vantorell_text::code_point_count("⚖️"));
  EXPECT_EQ(1u, vantorell_text::code_point_count("🏦"));
}

TEST(DecodeCodePointTest, DecodesAndStepsOverIllFormedBytes) {
  const std::string text = "a₹\xff🏦";
  vantorell_text::DecodedCodePoint d = vantorell_text::decode_code_point(text, 0);
  EXPECT_EQ(U'a', d.code_point);
  EXPECT_EQ(1u, d.length);
  d = vantorell_text::decode_code_point(text, 1);
  EXPECT_EQ(U'₹', d.code_point);
  EXPECT_EQ(3u, d.length);
  // The rupee sign takes bytes 1 to 3, so byte 4 is the lone 0xff. It is reported invalid with
  // length 1, which lets a caller step on to byte 5.
  d = vantorell_text::decode_code_point(text, 4);
  EXPECT_FALSE(d.valid);
  EXPECT_EQ(1u, d.length);
  d = vantorell_text::decode_code_point(text, 5);
  EXPECT_EQ(U'🏦', d.code_point);
  EXPECT_EQ(4u, d.length);
}

}  // namespace
}  // namespace vantorell_reconciler
