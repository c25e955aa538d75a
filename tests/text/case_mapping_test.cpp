// case_mapping_test.cpp - the full case mappings, short and long texts alike equal to ICU's
// mapping of the whole text at once.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <vantorell_text/case_mapping.hpp>

namespace vantorell_text {
namespace {

enum class Case { lower, upper };

std::string mapped(Case which, std::string_view text) {
  std::string out;
  (which == Case::lower ? append_lower_case : append_upper_case)(text, out);
  return out;
}

// The whole well-formed text through UTF-16 in one call of ICU's string functions.
std::string mapped_whole(Case which, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  std::u16string utf16(text.size() + 1, u'\0');
  u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  std::u16string result(static_cast<std::size_t>(length) * 3 + 1, u'\0');
  const auto map = which == Case::lower ? u_strToLower : u_strToUpper;
  const std::int32_t result_length = map(result.data(), static_cast<std::int32_t>(result.size()),
                                         utf16.data(), length, "", &status);
  std::string utf8(static_cast<std::size_t>(result_length) * 3 + 1, '\0');
  u_strToUTF8(utf8.data(), static_cast<std::int32_t>(utf8.size()), &length, result.data(),
              result_length, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  utf8.resize(static_cast<std::size_t>(length));
  return utf8;
}

TEST(CaseMappingTest, FullMappingsInTheRootLocale) {
  struct Example {
    Case which;
    std::string_view text;
    std::string_view expected;
  };
  const Example examples[] = {
      {Case::lower, "Reliance RETAIL", "reliance retail"},
      {Case::lower, "\u039F\u0394\u039F\u03A3 \u0391", "\u03BF\u03B4\u03BF\u03C2 \u03B1"},
      {Case::lower, "\u039F\u03A3\u0391", "\u03BF\u03C3\u03B1"},
      {Case::lower, "\u0130", "i\u0307"},  // grows from two bytes to three
      {Case::upper, "swiggy Stra\u00DFe", "SWIGGY STRASSE"},
      {Case::upper, "\u0390", "\u0399\u0308\u0301"},  // grows from two bytes to six
      {Case::upper, "\u0131\u017F", "IS"},            // the dotless i and the long s
      // Ill-formed bytes are copied as they are.
      {Case::lower,
       "A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},
      {Case::upper, "a\xE2\x80z", "A\xE2\x80Z"},
      {Case::upper, "", ""},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(testing::PrintToString(std::string(e.text)));
    EXPECT_EQ(e.expected, mapped(e.which, e.text));
  }
}

TEST(CaseMappingTest, AppendsToWhatIsThere) {
  std::string out = "x";
  append_upper_case("\u00DF", out);
  append_lower_case("\u0130", out);
  EXPECT_EQ("xSSi\u0307", out);
}

// Texts longer than a piece, with sigmas, case-ignorable and uncased characters and ones that
// grow when mapped gathered where a piece may end, and texts in which no piece may end for far
// longer than one.
TEST(CaseMappingTest, LongTextsMapAsTheWholeDoes) {
  constexpr std::size_t piece = std::size_t{1} << 12;
  const std::vector<std::string_view> tail = {"\u03A3", "a",      " ",      "'",     "\u0301",
                                              "\u00AD", "\u03A9", ".",      "x",     "1",
                                              "\u4E2D", "\u0130", "\u0390", "\u00DF"};
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int k = 0; k < 60; ++k) {
    std::string text;
    const std::size_t pieces = 1 + random() % 3;
    for (std::size_t p = 1; p <= pieces; ++p) {
      const std::size_t tail_start = p * piece - 8 + random() % 16;
      while (text.size() < tail_start) text += static_cast<char>('A' + random() % 26);
      for (int t = 0; t < 24; ++t) text += tail[random() % tail.size()];
    }
    texts.push_back(text);
  }
  std::string no_cut = "A";
  while (no_cut.size() < 3 * piece) no_cut += "\u03A3'";
  texts.push_back(no_cut + " B");
  std::string growing;
  while (growing.size() < 3 * piece) growing += "\u0390";
  texts.push_back(growing);

  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    for (const Case which : {Case::lower, Case::upper}) {
      ASSERT_EQ(mapped_whole(which, text), mapped(which, text));
    }
  }
}

}  // namespace
}  // namespace vantorell_text
