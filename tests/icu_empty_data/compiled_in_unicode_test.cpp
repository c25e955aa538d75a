// compiled_in_unicode_test.cpp - the case mapping and character properties the engines use work
// without ICU's data archive, which the statically linked program and this test leave out.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

// Checks ICU's case mapping and character properties against fixed expected values, and that a
// static program stays too small to hold ICU's data archive. map_case runs a UTF-8 string through
// ICU and hands back the result at its exact length, which the mapping test compares with the
// expected text. The property test asks ICU about single code points directly. The last test looks
// only at the size of the built program and is skipped for a shared build.
enum class Casing { upper, lower };

std::string map_case(Casing casing, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // Room for growth: U+0390 takes two bytes and its upper case is three characters of two bytes
  // each, so its 2 * 3 = 6 bytes fit the seven made here. The extra byte leaves room for a
  // terminator and keeps the buffer from being empty.
  std::string out(text.size() * 3 + 1, '\0');
  const auto in_length = static_cast<std::int32_t>(text.size());
  const auto capacity = static_cast<std::int32_t>(out.size());
  const std::int32_t length =
      casing == Casing::upper
          ? ucasemap_utf8ToUpper(map, out.data(), capacity, text.data(), in_length, &status)
          : ucasemap_utf8ToLower(map, out.data(), capacity, text.data(), in_length, &status);
  ucasemap_close(map);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // ICU reports how many bytes it wrote; the zero bytes left after them would make the comparison
  // with the expected text fail.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

TEST(CompiledInUnicodeTest, FullCaseMappingInTheRootLocale) {
  struct Case {
    Casing casing;
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {Casing::upper, "stra\u00DFe", "STRASSE"},                    // one letter becomes two
      {Casing::upper, "\uFB01le", "FILE"},                          // a ligature
      {Casing::upper, "\u0149", "\u02BCN"},                         // n preceded by apostrophe
      {Casing::upper, "\u0390", "\u0399\u0308\u0301"},              // iota with two marks
      {Casing::upper, "\u0105\u0434\u0997", "\u0104\u0414\u0997"},  // uncased letters stay
      {Casing::lower, "\u0130", "i\u0307"},                         // dotted capital I
      {Casing::lower, "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {Casing::lower, "\u03A3\u039F", "\u03C3\u03BF"},  // a sigma that ends no word
      {Casing::lower, "\u0410\u0411\u0412", "\u0430\u0431\u0432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.expected, map_case(c.casing, c.text));
  }
}

TEST(CompiledInUnicodeTest, CharacterProperties) {
  struct Case {
    UChar32 c;
    UProperty property;
    bool expected;
  };
  const Case cases[] = {
      {0x0085, UCHAR_WHITE_SPACE, true},     {0x00A0, UCHAR_WHITE_SPACE, true},
      {0x1680, UCHAR_WHITE_SPACE, true},     {0x2029, UCHAR_WHITE_SPACE, true},
      {0x3000, UCHAR_WHITE_SPACE, true},     {0x180E, UCHAR_WHITE_SPACE, false},
      {0x200B, UCHAR_WHITE_SPACE, false},    {0x0301, UCHAR_GRAPHEME_EXTEND, true},
      {0x200C, UCHAR_GRAPHEME_EXTEND, true}, {0x0041, UCHAR_GRAPHEME_EXTEND, false},
      {0x0041, UCHAR_CASED, true},           {0x05D0, UCHAR_CASED, false},
      {0x0027, UCHAR_CASE_IGNORABLE, true},  {0x00AD, UCHAR_CASE_IGNORABLE, true},
      {0x0061, UCHAR_CASE_IGNORABLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.c << " property " << c.property);
    // ICU answers with its own UBool, so the comparison with zero gives the bool the table holds.
    EXPECT_EQ(c.expected, u_hasBinaryProperty(c.c, c.property) != 0);
  }
  EXPECT_EQ(U_UNASSIGNED, u_charType(0x0378));
  EXPECT_EQ(U_PRIVATE_USE_CHAR, u_charType(0xE000));
  EXPECT_EQ(U_DECIMAL_DIGIT_NUMBER, u_charType(0x0663));
  EXPECT_EQ(U_FORMAT_CHAR, u_charType(0xFEFF));
  EXPECT_EQ(U_SPACE_SEPARATOR, u_charType(0x3000));
}

TEST(CompiledInUnicodeTest, ProgramLeavesTheDataArchiveOut) {
#if !VANTORELL_STATIC_EXECUTABLE
  GTEST_SKIP() << "a shared build loads ICU's shared data library";
#else
  struct stat status {};
  // This must stop the test on failure: a failed stat would leave the size at zero, which passes
  // the limit below.
  ASSERT_EQ(0, ::stat(VANTORELL_EXECUTABLE, &status));
  // ICU's data archive alone is about 30 MB.
  EXPECT_LE(status.st_size, 8 * 1024 * 1024);
#endif
}

}  // namespace
