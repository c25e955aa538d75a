// sha256_block_pair_test.cpp - every block-pair compression against OpenSSL's one-shot digest,
// and which one is put in use.
#include "cleaner/sha256_block_pair.hpp"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "support/sha256_paths.hpp"

namespace data_etl_engine::cleaner::detail {
namespace {

// Checks each available block-pair compression, which digests two values under one salt in a
// single call, against OpenSSL's SHA256 of the joined text. The compressions return 32-bit words,
// so this helper writes them out as bytes, highest first, before the comparison: 0xba7816bf
// becomes ba 78 16 bf. The first test calls each path directly, while the second swaps the
// function behind sha256_block_pair and must put the chosen one back at its end.
std::string digest_of_words(const Sha256Words& words) {
  std::string digest;
  for (const std::uint32_t word : words) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      digest.push_back(static_cast<char>((word >> shift) & 0xFFU));
    }
  }
  return digest;
}

std::string one_shot_digest(const std::string& message) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  // The length is passed explicitly because a digest may contain zero bytes, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The generator is taken by reference so that successive calls carry on its sequence; a copy would
// repeat the same bytes for salt and values.
std::string random_bytes(std::mt19937& random, std::size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  for (std::size_t k = 0; k < length; ++k) bytes.push_back(static_cast<char>(byte(random)));
  return bytes;
}

TEST(Sha256BlockPairTest, EveryPathAgreesWithTheOneShotDigestAtEveryOneBlockLength) {
  // Every split of every one-block length between salt and value; the second lane gets the same
  // length, another one, or what the first leaves of the block.
  std::mt19937 random(20240601);
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    for (std::size_t salt_length = 0; salt_length <= SHA256_ONE_BLOCK_MESSAGE_BYTES;
         ++salt_length) {
      // Both values must fit in what the salt leaves of the one-block limit: with 55 bytes and a
      // salt of 18, room is 37.
      const std::size_t room = SHA256_ONE_BLOCK_MESSAGE_BYTES - salt_length;
      for (std::size_t first_length = 0; first_length <= room; ++first_length) {
        // The remainder by room + 1 keeps the second length between 0 and room. With room 37 and a
        // first length of 10, the second lengths are 10, 73 % 38 = 35, and 27.
        for (const std::size_t second_length :
             {first_length, (first_length * 7 + 3) % (room + 1), room - first_length}) {
          SCOPED_TRACE(testing::Message() << path.name << ", salt " << salt_length << ", values "
                                          << first_length << " and " << second_length);
          const std::string salt = random_bytes(random, salt_length);
          const std::string first = random_bytes(random, first_length);
          const std::string second = random_bytes(random, second_length);
          Sha256Words first_words{};
          Sha256Words second_words{};
          path.function(salt, first, second, first_words, second_words);
          // Each lane is checked against its own message, so swapped lanes or bytes leaking from
          // one value into the other would fail.
          ASSERT_EQ(one_shot_digest(salt + first), digest_of_words(first_words));
          ASSERT_EQ(one_shot_digest(salt + second), digest_of_words(second_words));
        }
      }
    }
  }
}

TEST(Sha256BlockPairTest, ExtensionIsInUseExactlyWhenTheCpuHasIt) {
  // Static storage lets the lambda use the counter without capturing it, and only a lambda without
  // captures converts to a plain function pointer.
  static int calls = 0;
  const Sha256BlockPairFunction counting = [](std::string_view salt, std::string_view first,
                                              std::string_view second, Sha256Words& first_words,
                                              Sha256Words& second_words) {
    ++calls;
    sha256_block_pair_openssl(salt, first, second, first_words, second_words);
  };
  // The swap returns the function that was in use, which is both the value under test and what has
  // to be restored.
  const Sha256BlockPairFunction chosen = replace_sha256_block_pair(counting);
  EXPECT_EQ(sha_extension_available() ? sha256_block_pair_extension : sha256_block_pair_openssl,
            chosen);
  Sha256Words words{};
  Sha256Words other{};
  // Goes through the public entry point, so the count shows that the replacement was really
  // called. The empty second value makes that lane digest the salt "a" alone.
  sha256_block_pair("a", "bc", "", words, other);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(one_shot_digest("abc"), digest_of_words(words));
  EXPECT_EQ(one_shot_digest("a"), digest_of_words(other));
  // Restores the chosen function for later tests in this process. The checks before it are EXPECT
  // rather than ASSERT, so a failure there still reaches this line.
  EXPECT_EQ(counting, replace_sha256_block_pair(chosen));
}

}  // namespace
}  // namespace data_etl_engine::cleaner::detail
