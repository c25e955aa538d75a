// foreign_key_anonymizer_differential_test.cpp - pseudonyms, alone and in pairs, against a
// one-shot SHA-256 digest, for every message length around the one-block limit.
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include <cstddef>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "cleaner/foreign_key_anonymizer_internal.hpp"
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

TEST(PseudonymDigestPairDifferentialTest, AgreesWithTheWholeDigestOnEveryPath) {
  // Salts and values of 0 to 70 bytes, so a pair may have both messages in one block, one of
  // them, or neither; prefixes from empty to longer than a block.
  std::mt19937 random(8413);
  std::uniform_int_distribution<std::size_t> length(0, 70);
  std::uniform_int_distribution<int> byte(0, 255);
  const auto text = [&](std::size_t size) {
    std::string bytes;
    for (std::size_t k = 0; k < size; ++k) bytes.push_back(static_cast<char>(byte(random)));
    return bytes;
  };
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    const vantorell_test::ScopedSha256Path in_use(path.function);
    for (int trial = 0; trial < 2000; ++trial) {
      const std::string salt = text(length(random));
      const std::string first_value = text(length(random));
      const std::string second_value = text(length(random));
      const std::string first_prefix = text(length(random) % 24);
      const std::string second_prefix = text(length(random));
      SCOPED_TRACE(testing::Message() << path.name << ", salt " << salt.size() << ", values "
                                      << first_value.size() << " and " << second_value.size());
      const auto [first, second] = detail::pseudonym_digest_pair(salt, first_value, second_value);
      EXPECT_EQ(plain_pseudonym(salt, first_value, first_prefix),
                detail::pseudonym_text(first_prefix, first));
      EXPECT_EQ(plain_pseudonym(salt, second_value, second_prefix),
                detail::pseudonym_text(second_prefix, second));
    }
  }
}

}  // namespace
}  // namespace data_etl_engine::cleaner
