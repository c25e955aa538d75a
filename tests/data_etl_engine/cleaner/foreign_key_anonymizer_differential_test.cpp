// foreign_key_anonymizer_differential_test.cpp - pseudonyms, alone and in pairs, against a
// one-shot SHA-256 digest, for every message length around the one-block limit.
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include "support/sha256_paths.hpp"

namespace data_etl_engine::cleaner {
namespace {

// The pseudonym written out from the whole digest of salt and value, as the definition reads.
std::string plain_pseudonym(const std::string& salt, const std::string& value,
                            const std::string& prefix) {
  const std::string message = salt + value;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex.push_back(DIGITS[byte >> 4]);
    hex.push_back(DIGITS[byte & 0x0f]);
  }
  return prefix + "_" + hex.substr(0, 12);
}

TEST(ReferentialPseudonymDifferentialTest, AgreesWithTheWholeDigestAtEveryLength) {
  // Messages of 0 to 130 bytes, split between salt and value in several ways, so the one-block
  // limit (55 bytes), the block size and two blocks are all crossed; bytes of every value.
  for (std::size_t length = 0; length <= 130; ++length) {
    std::string message;
    for (std::size_t k = 0; k < length; ++k) {
      message.push_back(static_cast<char>((k * 37 + length * 11) & 0xff));
    }
    for (const std::size_t split : {std::size_t{0}, length / 3, length / 2, length}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", salt " << split);
      const std::string salt = message.substr(0, split);
      const std::string value = message.substr(split);
      EXPECT_EQ(plain_pseudonym(salt, value, "clients"),
                referential_pseudonym(salt, value, "clients"));
    }
  }
}

TEST(PseudonymDigestsDifferentialTest, AgreeWithTheWholeDigestOnEveryPath) {
  // One to 25 values under one salt, salts of 0 to 70 bytes and values of 0 to 70 or, in every
  // third call, to 130 bytes, so the values of a call may all fit one block each, some of them,
  // or none, one-block and two-block values fill several groups each, in any order between
  // them, and some values are longer still; prefixes from empty to longer than a block.
  std::mt19937 random(8413);
  std::uniform_int_distribution<std::size_t> length(0, 70);
  std::uniform_int_distribution<std::size_t> long_length(0, 130);
  std::uniform_int_distribution<int> byte(0, 255);
  const auto text = [&](std::size_t size) {
    std::string bytes;
    for (std::size_t k = 0; k < size; ++k) bytes.push_back(static_cast<char>(byte(random)));
    return bytes;
  };
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    const vantorell_test::ScopedSha256Path in_use(path);
    for (int trial = 0; trial < 2000; ++trial) {
      const std::size_t count = 1 + static_cast<std::size_t>(trial) % 25;
      const std::string salt = text(length(random) % (trial % 2 == 0 ? 32 : 71));
      std::vector<std::string> texts;
      for (std::size_t k = 0; k < count; ++k) {
        texts.push_back(text(trial % 3 == 0 ? long_length(random) : length(random)));
      }
      const std::vector<std::string_view> values(texts.begin(), texts.end());
      const std::string prefix = text(length(random));
      SCOPED_TRACE(testing::Message() << path.name << ", salt " << salt.size() << ", " << count
                                      << " values, the first " << texts[0].size());
      std::vector<PseudonymDigest> digests(count);
      pseudonym_digests(salt, values, digests);
      for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(plain_pseudonym(salt, texts[k], prefix), pseudonym_text(prefix, digests[k]))
            << "value " << k;
      }
    }
  }
}

// The Aadhaar mask as the definition reads: keep the ASCII digits, show the last four of twelve.
std::string plain_aadhaar_mask(const std::string& salt, const std::string& aadhaar) {
  std::string digits;
  for (const char c : aadhaar) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() != 12) return plain_pseudonym(salt, aadhaar, "AADHAAR");
  return "XXXX-XXXX-" + digits.substr(8);
}

TEST(MaskAadhaarDifferentialTest, AgreesWithTheDigitWalkOnGeneratedNumbers) {
  // Digits among separators, the bytes either side of the digits ('/' and ':'), bytes with the
  // top bit set whose low bits spell a digit, and other scripts' digits; around twelve digits
  // and far from it, from empty to forty bytes.
  const std::string pieces[] = {"0", "1",    "5",    "9",    " ",    "-",      "/",     ":",
                                "a", "\xB0", "\xB9", "\xFF", "\x80", "\u0969", "\u096A"};
  std::mt19937 random(12);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> digit(0, 9);
  for (int trial = 0; trial < 5000; ++trial) {
    std::string aadhaar;
    const bool mostly_digits = trial % 2 == 0;
    while (aadhaar.size() < static_cast<std::size_t>(trial % 41)) {
      aadhaar += mostly_digits && digit(random) < 8
                     ? std::string(1, static_cast<char>('0' + digit(random)))
                     : pieces[piece(random)];
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << aadhaar.size() << " bytes");
    EXPECT_EQ(plain_aadhaar_mask("salt", aadhaar), mask_aadhaar("salt", aadhaar));
  }
}

}  // namespace
}  // namespace data_etl_engine::cleaner
