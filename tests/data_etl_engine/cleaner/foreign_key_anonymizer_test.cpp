// foreign_key_anonymizer_test.cpp - pseudonyms against published SHA-256 digests, and the
// Aadhaar mask.
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

namespace data_etl_engine::cleaner {
namespace {

// Pins the results of referential_pseudonym and mask_aadhaar to fixed texts, so a change to the
// digest, the joining of salt and value or the cut to twelve digits shows up as a changed literal.
// A pseudonym is the prefix, an underscore and the first twelve hex digits of the SHA-256 of salt
// followed by value. The mask tests cover both outcomes: the last four digits for exactly twelve
// ASCII digits, and otherwise a pseudonym of the untouched input. Most cases share this salt, so
// changing it invalidates nearly every literal below.
constexpr std::string_view DEFAULT_SALT = "quorvex_mask_pepper_8413";

// True when `text` is `prefix`, "_" and exactly twelve lower-case hexadecimal digits.
bool is_pseudonym_with_prefix(std::string_view text, std::string_view prefix) {
  // The 13 is the underscore plus twelve digits, so prefix "T" needs a text of 14 characters. The
  // size is compared first, which keeps the index of the underscore within the text.
  if (text.size() != prefix.size() + 13 || !text.starts_with(prefix) ||
      text[prefix.size()] != '_') {
    return false;
  }
  for (const char c : text.substr(prefix.size() + 1)) {
    // Upper-case A to F fails here, since pseudonyms are compared as exact text.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

TEST(ReferentialPseudonymTest, EmptySaltGivesStartOfPublishedDigest) {
  struct Case {
    std::string value;
    std::string_view digest_start;
  };
  // FIPS 180 examples: one block, the empty message, two blocks, and a million "a".
  const Case cases[] = {
      {"abc", "ba7816bf8f01"},
      {"", "e3b0c44298fc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d206"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 64 characters so that a failure on the million-byte value doesn't print
    // all of it.
    SCOPED_TRACE(c.value.substr(0, 64));
    EXPECT_EQ("p_" + std::string(c.digest_start), referential_pseudonym("", c.value, "p"));
  }
}

TEST(ReferentialPseudonymTest, SaltAndValueAreJoinedWithoutSeparator) {
  const std::string expected = "x_ba7816bf8f01";  // SHA-256 of "abc"
  // The empty value, the split after "ab" and the split after "a" all digest the same three bytes.
  EXPECT_EQ(expected, referential_pseudonym("abc", "", "x"));
  EXPECT_EQ(expected, referential_pseudonym("ab", "c", "x"));
  EXPECT_EQ(expected, referential_pseudonym("a", "bc", "x"));

  const std::string salted = referential_pseudonym(DEFAULT_SALT, "CL-8921", "clients");
  EXPECT_EQ("clients_7177928d4e18", salted);
  // Moving "13" from the end of the salt to the start of the value leaves the joined bytes
  // unchanged, so the pseudonym stays the same. Two salt and value pairs that join to one text
  // can't be told apart.
  EXPECT_EQ(salted, referential_pseudonym("quorvex_mask_pepper_84", "13CL-8921", "clients"));
  EXPECT_EQ(salted, referential_pseudonym("", "quorvex_mask_pepper_8413CL-8921", "clients"));
}

TEST(ReferentialPseudonymTest, EmptyValueDigestsTheSaltAlone) {
  // These twelve digits return in the Aadhaar case for empty input, which also digests the salt
  // alone.
  EXPECT_EQ("PAN_MASK_b8ccd8a70ed0", referential_pseudonym(DEFAULT_SALT, "", "PAN_MASK"));
}

TEST(ReferentialPseudonymTest, PrefixChangesOnlyThePartBeforeTheUnderscore) {
  const std::string users = referential_pseudonym(DEFAULT_SALT, "U-1", "users");
  EXPECT_EQ("users_fc4a31c8e994", users);
  // An empty prefix still leaves the underscore in front, and the digits match those for "users"
  // because the prefix isn't part of the digested message.
  EXPECT_EQ("_fc4a31c8e994", referential_pseudonym(DEFAULT_SALT, "U-1", ""));
  EXPECT_EQ("clients_fc4a31c8e994", referential_pseudonym(DEFAULT_SALT, "U-1", "clients"));
  // The prefix is copied as given, even when it holds an underscore or non-ASCII text.
  EXPECT_EQ("tbl_ग्राहक_fc4a31c8e994", referential_pseudonym(DEFAULT_SALT, "U-1", "tbl_ग्राहक"));
}

TEST(ReferentialPseudonymTest, ValueIsNotNormalised) {
  struct Case {
    std::string_view value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ABCDE1234F", "PAN_MASK_38229fb3b752"},
      {"abcde1234f", "PAN_MASK_6cda04b966ed"},
      {"abcde 1234f", "PAN_MASK_29aa0fcf94bf"},
      {"ÅBCDÉ 1234F", "PAN_MASK_22e8915664ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.expected, referential_pseudonym(DEFAULT_SALT, c.value, "PAN_MASK"));
  }
  const std::string plain = referential_pseudonym(DEFAULT_SALT, "ABCDE1234F", "PAN_MASK");
  // A leading or trailing space counts as part of the value, so callers that want such variants to
  // match must trim them beforehand.
  EXPECT_NE(plain, referential_pseudonym(DEFAULT_SALT, " ABCDE1234F", "PAN_MASK"));
  EXPECT_NE(plain, referential_pseudonym(DEFAULT_SALT, "ABCDE1234F ", "PAN_MASK"));
  EXPECT_NE(plain, referential_pseudonym("quorvex_mask_pepper_8414", "ABCDE1234F", "PAN_MASK"));
}

TEST(ReferentialPseudonymTest, AlwaysTwelveLowerCaseHexDigits) {
  // Enough values that every one of the sixteen digits occurs somewhere.
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    const std::string value = "value-" + std::to_string(i);
    const std::string pseudonym = referential_pseudonym(DEFAULT_SALT, value, "T");
    ASSERT_TRUE(is_pseudonym_with_prefix(pseudonym, "T")) << value << " -> " << pseudonym;
    // Skips "T_" and keeps the twelve digits, which gives 2400 characters to search after 200
    // values.
    seen += pseudonym.substr(2);
  }
  for (const char digit : std::string_view("0123456789abcdef")) {
    EXPECT_NE(std::string::npos, seen.find(digit)) << digit;
  }
}

TEST(MaskAadhaarTest, TwelveAsciiDigitsShowTheLastFour) {
  struct Case {
    std::string_view aadhaar;
    std::string_view expected;
  };
  const Case cases[] = {
      {"894567123490", "XXXX-XXXX-3490"},
      {"123456789012", "XXXX-XXXX-9012"},
      {"1234 5678 9012", "XXXX-XXXX-9012"},
      {"1234-5678-9012", "XXXX-XXXX-9012"},
      {" 1234\t5678/9012\n", "XXXX-XXXX-9012"},
      // Letters and other scripts' digits are dropped before the count.
      {"UID 1234 5678 9012", "XXXX-XXXX-9012"},
      {"1234 5678 901२3", "XXXX-XXXX-9013"},
      {"１２1234 5678 9012", "XXXX-XXXX-9012"},
      // The last four digits are not the last four bytes.
      {"123456789012X", "XXXX-XXXX-9012"},
      {"12345678 9012 ", "XXXX-XXXX-9012"},
      {"1234567890 12", "XXXX-XXXX-9012"},
  };
  // In "1234 5678 901२3" the Devanagari digit is dropped, leaving the twelve digits 123456789013
  // and so the ending 9013.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aadhaar);
    EXPECT_EQ(c.expected, mask_aadhaar(DEFAULT_SALT, c.aadhaar));
  }
}

// The fallback digests the input as it came, separators included: "12345678901" and
// "1234-5678-901" hold the same eleven digits yet get different pseudonyms.
TEST(MaskAadhaarTest, OtherDigitCountsGiveThePseudonymOfTheRawText) {
  struct Case {
    std::string_view aadhaar;
    std::string_view expected;  // empty: the digits are not pinned, only the shape
  };
  const Case cases[] = {
      {"12345678901", "AADHAAR_8fb3c843c2aa"},
      {"1234 5678 901", "AADHAAR_f95a0c6253d4"},
      {"1234-5678-901", "AADHAAR_5b05565876a1"},
      {"", "AADHAAR_b8ccd8a70ed0"},
      {"1234567890123", ""},
      {"1234567890a1", ""},
      {"1234 5678 901२", ""},
      {"१२३४५६७८९०१२", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aadhaar);
    const std::string masked = mask_aadhaar(DEFAULT_SALT, c.aadhaar);
    // Comparing with referential_pseudonym covers the rows without a literal too, and ties the
    // fallback to the prefix "AADHAAR" and the same salt.
    EXPECT_EQ(referential_pseudonym(DEFAULT_SALT, c.aadhaar, "AADHAAR"), masked);
    EXPECT_TRUE(is_pseudonym_with_prefix(masked, "AADHAAR")) << masked;
    if (!c.expected.empty()) {
      EXPECT_EQ(c.expected, masked);
    }
  }
}

TEST(MaskAadhaarTest, SaltReachesOnlyThePseudonym) {
  // With twelve digits the mask is built from the digits alone, so even an empty salt gives the
  // same text as DEFAULT_SALT.
  EXPECT_EQ("XXXX-XXXX-3490", mask_aadhaar("", "894567123490"));
  EXPECT_NE(mask_aadhaar(DEFAULT_SALT, "12345678901"), mask_aadhaar("other", "12345678901"));
}

}  // namespace
}  // namespace data_etl_engine::cleaner
