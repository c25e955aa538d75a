// sha256_one_block_test.cpp - every one-block digest function and every block compression of
// longer messages against OpenSSL's one-shot digest, and which one is put in use.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <openssl/sha.h>

#include <vantorell_text/wide_code.hpp>

#include "cleaner/sha256_message.hpp"
#include "cleaner/sha256_one_block.hpp"
#include "support/sha256_paths.hpp"

namespace data_etl_engine::cleaner::detail {
namespace {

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

TEST(Sha256OneBlockTest, EveryPathAgreesWithTheOneShotDigestAtEveryOneBlockLength) {
  // Every split of every one-block length between salt and value, alone and digested with up to
  // three more values (one more than run together): of the same length, of others, and of what
  // the first leaves.
  std::mt19937 random(20240601);
  for (const vantorell_test::Sha256Path& path : vantorell_test::available_sha256_paths()) {
    const vantorell_test::ScopedWideCode wide_code(path.wide);
    for (std::size_t salt_length = 0; salt_length <= SHA256_ONE_BLOCK_MESSAGE_BYTES;
         ++salt_length) {
      const std::size_t room = SHA256_ONE_BLOCK_MESSAGE_BYTES - salt_length;
      for (std::size_t first_length = 0; first_length <= room; ++first_length) {
        const std::string salt = random_bytes(random, salt_length);
        const std::string texts[] = {random_bytes(random, first_length),
                                     random_bytes(random, (first_length * 7 + 3) % (room + 1)),
                                     random_bytes(random, room - first_length),
                                     random_bytes(random, room / 2)};
        const std::string_view values[] = {texts[0], texts[1], texts[2], texts[3]};
        for (std::size_t count = 1; count <= std::size(values); ++count) {
          SCOPED_TRACE(testing::Message() << path.name << ", salt " << salt_length << ", first "
                                          << first_length << ", " << count << " at once");
          Sha256Words words[std::size(values)] = {};
          path.function(salt, std::span(values).first(count), std::span(words).first(count));
          for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(one_shot_digest(salt + texts[k]), digest_of_words(words[k])) << "value " << k;
          }
        }
      }
    }
  }
}

TEST(Sha256TwoBlocksTest, AgreesWithTheOneShotDigestAtEveryLengthUpToTwoBlocks) {
  // Every message length to two blocks' worth, for salts that end inside the first chunk, across
  // a chunk, at and past the one-block limit and past the first block; each message alone and
  // run beside others of one and two blocks, first and last in a group and in a second group;
  // with the wide code and without.
  std::mt19937 random(20261220);
  for (const bool wide : vantorell_test::available_wide_code_settings()) {
    const vantorell_test::ScopedWideCode wide_code(wide);
    for (const std::size_t salt_length : {0U, 1U, 18U, 24U, 55U, 56U, 63U, 64U, 65U, 100U, 119U}) {
      const std::string salt = random_bytes(random, salt_length);
      const std::size_t room = SHA256_TWO_BLOCK_MESSAGE_BYTES - salt_length;
      const std::size_t one_block_room = salt_length <= SHA256_ONE_BLOCK_MESSAGE_BYTES
                                             ? SHA256_ONE_BLOCK_MESSAGE_BYTES - salt_length
                                             : 0;
      for (std::size_t first_length = 0; first_length <= room; ++first_length) {
        const std::string texts[] = {random_bytes(random, first_length),
                                     random_bytes(random, one_block_room / 2),
                                     random_bytes(random, room - first_length),
                                     random_bytes(random, (first_length * 7 + 3) % (room + 1))};
        const std::string_view values[] = {texts[0], texts[1], texts[2], texts[3]};
        for (std::size_t count = 1; count <= std::size(values); ++count) {
          SCOPED_TRACE(testing::Message()
                       << (wide ? "wide" : "narrow") << ", salt " << salt_length << ", first "
                       << first_length << ", " << count << " at once");
          Sha256Words words[std::size(values)] = {};
          sha256_two_blocks_extension(salt, std::span(values).first(count),
                                      std::span(words).first(count));
          for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(one_shot_digest(salt + texts[k]), digest_of_words(words[k])) << "value " << k;
          }
        }
      }
    }
  }
}

// The state after a salt's own first groups is kept between calls: salts of one length that
// differ in one byte of those groups, or only after them, and one buffer whose bytes change,
// each digest as their own, taken in turns, on the one-block and the two-block path.
TEST(Sha256OneBlockTest, EverySaltGetsItsOwnStartWhenSaltsAlternate) {
  if (!sha_extension_available()) GTEST_SKIP() << "no SHA extension on this CPU";
  std::mt19937 random(20261221);
  for (const bool wide : vantorell_test::available_wide_code_settings()) {
    const vantorell_test::ScopedWideCode wide_code(wide);
    for (const std::size_t salt_length : {16U, 18U, 32U, 40U, 48U, 50U}) {
      const std::string salt = random_bytes(random, salt_length);
      std::vector<std::string> salts = {salt};
      for (const std::size_t place : {std::size_t{0}, std::size_t{15}, salt_length - 1}) {
        std::string changed = salt;
        changed[place] = static_cast<char>(changed[place] ^ 0x5A);
        salts.push_back(changed);
      }
      const std::string one_block_value = random_bytes(random, 55 - salt_length);
      const std::string two_block_value = random_bytes(random, 119 - salt_length);
      std::string buffer = salt;
      for (int turn = 0; turn < 3; ++turn) {
        for (const std::string& each : salts) {
          SCOPED_TRACE(testing::Message() << "salt " << salt_length << ", turn " << turn);
          buffer = each;  // the same bytes in place of the last salt's
          const std::string_view values[] = {one_block_value, two_block_value};
          Sha256Words words[2] = {};
          sha256_one_block_extension(buffer, std::span(values).first(1), std::span(words).first(1));
          ASSERT_EQ(one_shot_digest(each + one_block_value), digest_of_words(words[0]));
          sha256_two_blocks_extension(each, values, words);
          ASSERT_EQ(one_shot_digest(each + one_block_value), digest_of_words(words[0]));
          ASSERT_EQ(one_shot_digest(each + two_block_value), digest_of_words(words[1]));
        }
      }
    }
  }
}

#if defined(__linux__)
// The wide code reads each text with a masked load of 64 bytes: a salt or value that ends
// where readable memory ends, or one that is empty there, is read without touching the next page.
TEST(Sha256OneBlockTest, TextsThatEndAtUnreadableMemoryAreReadWithinThem) {
  if (!sha_extension_available()) GTEST_SKIP() << "no SHA extension on this CPU";
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const mapped =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, mapped);
  char* const end = static_cast<char*>(mapped) + page;
  ASSERT_EQ(0, mprotect(end, page, PROT_NONE));
  std::mt19937 random(20261222);
  const auto at_end = [&](std::size_t size) {
    const std::string bytes = random_bytes(random, size);
    std::memcpy(end - size, bytes.data(), size);
    return std::string_view(end - size, size);
  };
  for (const bool wide : vantorell_test::available_wide_code_settings()) {
    const vantorell_test::ScopedWideCode wide_code(wide);
    for (const std::size_t salt_length : {0U, 18U, 40U}) {
      const std::string salt = random_bytes(random, salt_length);
      for (const std::size_t value_length :
           {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{37}, 55 - salt_length,
            std::size_t{64}, std::size_t{80}, 119 - salt_length}) {
        if (salt_length + value_length > SHA256_TWO_BLOCK_MESSAGE_BYTES) continue;
        SCOPED_TRACE(testing::Message() << (wide ? "wide" : "narrow") << ", salt " << salt_length
                                        << ", value " << value_length);
        const std::string_view value = at_end(value_length);
        const std::string expected = one_shot_digest(salt + std::string(value));
        Sha256Words words[1] = {};
        sha256_two_blocks_extension(salt, std::span(&value, 1), words);
        EXPECT_EQ(expected, digest_of_words(words[0]));
        if (salt_length + value_length <= SHA256_ONE_BLOCK_MESSAGE_BYTES) {
          sha256_one_block_extension(salt, std::span(&value, 1), words);
          EXPECT_EQ(expected, digest_of_words(words[0]));
          // The salt at the end instead, the value elsewhere.
          const std::string value_copy(value);
          const std::string_view salt_at_end = at_end(salt_length);
          const std::string_view elsewhere = value_copy;
          sha256_one_block_extension(salt_at_end, std::span(&elsewhere, 1), words);
          EXPECT_EQ(one_shot_digest(std::string(salt_at_end) + value_copy),
                    digest_of_words(words[0]));
        }
      }
    }
  }
  munmap(mapped, 2 * page);
}
#endif

TEST(Sha256OneBlockTest, ExtensionIsInUseExactlyWhenTheCpuHasIt) {
  static int calls = 0;
  const Sha256OneBlockFunction counting = [](std::string_view salt,
                                             std::span<const std::string_view> values,
                                             std::span<Sha256Words> words) {
    ++calls;
    sha256_one_block_portable(salt, values, words);
  };
  const Sha256OneBlockFunction chosen = replace_sha256_one_block(counting);
  EXPECT_EQ(sha_extension_available() ? sha256_one_block_extension : sha256_one_block_portable,
            chosen);
  const std::string_view values[] = {"bc", ""};
  Sha256Words words[2] = {};
  sha256_one_block("a", values, words);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(one_shot_digest("abc"), digest_of_words(words[0]));
  EXPECT_EQ(one_shot_digest("a"), digest_of_words(words[1]));
  EXPECT_EQ(counting, replace_sha256_one_block(chosen));
}

TEST(Sha256OneBlockTest, WideCodeIsInUseExactlyWhereAvailable) {
  using vantorell_text::use_wide_code;
  using vantorell_text::wide_code_available;
  const bool in_use = use_wide_code(false);
  EXPECT_EQ(wide_code_available(), in_use);
  EXPECT_FALSE(use_wide_code(true));
  EXPECT_EQ(wide_code_available(), use_wide_code(in_use));
}

// Lengths either side of every place the padding or a block boundary can fall, split between
// salt and value in ways that leave a block straddling the two, and a value of many blocks.
TEST(Sha256MessageTest, EveryCompressionAgreesWithTheOneShotDigestAtAnyLength) {
  struct Compression {
    std::string_view name;
    Sha256CompressFunction function;
  };
  std::vector<Compression> compressions = {{"plain", sha256_compress_portable}};
  if (sha_extension_available()) compressions.push_back({"extension", sha256_compress_extension});
  std::mt19937 random(20241220);
  const std::string long_value = random_bytes(random, 100'003);
  for (const Compression& compression : compressions) {
    for (const std::size_t salt_length : {0U, 1U, 32U, 55U, 56U, 63U, 64U, 65U, 130U}) {
      const std::string salt = random_bytes(random, salt_length);
      for (std::size_t value_length = 0; value_length <= 200; ++value_length) {
        SCOPED_TRACE(testing::Message()
                     << compression.name << ", salt " << salt_length << ", value " << value_length);
        const std::string value = random_bytes(random, value_length);
        ASSERT_EQ(one_shot_digest(salt + value),
                  digest_of_words(sha256_message(salt, value, compression.function)));
      }
      EXPECT_EQ(one_shot_digest(salt + long_value),
                digest_of_words(sha256_message(salt, long_value, compression.function)))
          << compression.name << ", salt " << salt_length << ", long value";
    }
  }
  EXPECT_EQ(one_shot_digest("salt" + long_value),
            digest_of_words(sha256_message("salt", long_value)));
}

#if defined(__x86_64__) || defined(__i386__)
// The extension is used when the CPU itself reports SSSE3, SSE4.1 and SHA (leaves 1 and 7).
TEST(ShaExtensionAvailableTest, AgreesWithTheCpu) {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  ASSERT_NE(0, __get_cpuid(1, &eax, &ebx, &ecx, &edx));
  const bool ssse3_and_sse41 = (ecx & (1U << 9)) != 0 && (ecx & (1U << 19)) != 0;
  const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1U << 29)) != 0;
  EXPECT_EQ(ssse3_and_sse41 && sha, sha_extension_available());
}

// The wide code is used when the CPU reports POPCNT (leaf 1), AVX-512 F, BW, VL and VBMI and
// BMI2 (leaf 7), and the system saves the wide registers (XCR0's SSE, AVX and AVX-512 state
// bits).
TEST(ShaExtensionAvailableTest, WideCodeAgreesWithTheCpu) {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  ASSERT_NE(0, __get_cpuid(1, &eax, &ebx, &ecx, &edx));
  const bool xsave_enabled = (ecx & (1U << 27)) != 0;
  const bool popcnt = (ecx & (1U << 23)) != 0;
  ASSERT_NE(0, __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx));
  const bool avx512 = (ebx & (1U << 16)) != 0 && (ebx & (1U << 30)) != 0 &&
                      (ebx & (1U << 31)) != 0 && (ecx & (1U << 1)) != 0;
  const bool bmi2 = (ebx & (1U << 8)) != 0;
  std::uint32_t state_low = 0;
  std::uint32_t state_high = 0;
  if (xsave_enabled) asm("xgetbv" : "=a"(state_low), "=d"(state_high) : "c"(0));
  constexpr std::uint32_t WIDE_STATE = 0xE6;  // SSE, AVX, opmask, upper ZMM halves, ZMM16-31
  const bool saved = (state_low & WIDE_STATE) == WIDE_STATE;
  EXPECT_EQ(avx512 && bmi2 && popcnt && saved, vantorell_text::wide_code_available());
}
#endif

}  // namespace
}  // namespace data_etl_engine::cleaner::detail
