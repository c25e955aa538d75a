// sha256_block_pair_test.cpp - every block-pair compression against OpenSSL's one-shot digest,
// and which one is put in use.
#include "cleaner/sha256_block_pair.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "support/sha256_paths.hpp"

namespace data_etl_engine::cleaner::detail {
namespace {

using Block = std::array<unsigned char, SHA256_BLOCK_BYTES>;

// A message of at most 55 bytes with its padding: 0x80, zeros, the length in bits, big-endian.
Block padded(const std::string& message) {
  Block block{};
  for (std::size_t k = 0; k < message.size(); ++k) {
    block[k] = static_cast<unsigned char>(message[k]);
  }
  block[message.size()] = 0x80;
  const std::uint64_t bits = message.size() * 8U;
  for (std::size_t k = 0; k < 8; ++k) {
    block[SHA256_BLOCK_BYTES - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
  }
  return block;
}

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
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string random_bytes(std::mt19937& random, std::size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes;
  for (std::size_t k = 0; k < length; ++k) bytes.push_back(static_cast<char>(byte(random)));
  return bytes;
}

TEST(Sha256BlockPairTest, EveryPathAgreesWithTheOneShotDigestAtEveryOneBlockLength) {
  constexpr std::size_t LONGEST = 55;
  std::mt19937 random(20240601);
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    for (std::size_t first_length = 0; first_length <= LONGEST; ++first_length) {
      // The lanes get equal lengths, and lengths that differ, up to the whole range apart.
      for (const std::size_t second_length :
           {first_length, (first_length * 7 + 3) % (LONGEST + 1), LONGEST - first_length}) {
        SCOPED_TRACE(testing::Message()
                     << path.name << ", lengths " << first_length << " and " << second_length);
        for (int trial = 0; trial < 4; ++trial) {
          const std::string first = random_bytes(random, first_length);
          const std::string second = random_bytes(random, second_length);
          const Block first_block = padded(first);
          const Block second_block = padded(second);
          Sha256Words first_words{};
          Sha256Words second_words{};
          path.function(first_block.data(), second_block.data(), first_words, second_words);
          EXPECT_EQ(one_shot_digest(first), digest_of_words(first_words));
          EXPECT_EQ(one_shot_digest(second), digest_of_words(second_words));
        }
      }
    }
  }
}

TEST(Sha256BlockPairTest, ExtensionIsInUseExactlyWhenTheCpuHasIt) {
  static int calls = 0;
  const Sha256BlockPairFunction counting =
      [](const unsigned char* first, const unsigned char* second, Sha256Words& a, Sha256Words& b) {
        ++calls;
        sha256_block_pair_openssl(first, second, a, b);
      };
  const Sha256BlockPairFunction chosen = replace_sha256_block_pair(counting);
  EXPECT_EQ(sha_extension_available() ? sha256_block_pair_extension : sha256_block_pair_openssl,
            chosen);
  const Block block = padded("abc");
  Sha256Words words{};
  Sha256Words other{};
  sha256_block_pair(block.data(), block.data(), words, other);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(one_shot_digest("abc"), digest_of_words(words));
  EXPECT_EQ(counting, replace_sha256_block_pair(chosen));
}

}  // namespace
}  // namespace data_etl_engine::cleaner::detail
