// foreign_key_anonymizer.cpp - pseudonyms over SHA-256 and the Aadhaar mask.
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <openssl/sha.h>

#include "cleaner/foreign_key_anonymizer_internal.hpp"
#include "cleaner/sha256_block_pair.hpp"

namespace data_etl_engine::cleaner {

namespace {

using detail::SHA256_BLOCK_BYTES;
using detail::Sha256Words;

// A pseudonym shows the first six digest bytes: all of the first state word and the high half of
// the second, as twelve hexadecimal digits.
constexpr std::size_t PSEUDONYM_DIGEST_BYTES = 6;
constexpr std::size_t PSEUDONYM_DIGITS = 2 * PSEUDONYM_DIGEST_BYTES;

// SHA-256 pads a message with 0x80 and its length in bits (8 bytes); up to 55 bytes of message
// fit one 64-byte block with that padding.
constexpr std::size_t ONE_BLOCK_MESSAGE_BYTES = SHA256_BLOCK_BYTES - 9;

// The first six digest bytes, the first one highest, of a 48-bit number.
using DigestHead = std::uint64_t;

DigestHead head_of_words(const Sha256Words& words) {
  return (DigestHead{words[0]} << 16U) | (words[1] >> 16U);
}

// The streaming functions, for messages of more than one block. They cannot fail for in-memory
// input.
DigestHead streamed_digest_head(std::string_view first, std::string_view second) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, first.data(), first.size());
  SHA256_Update(&context, second.data(), second.size());
  SHA256_Final(digest.data(), &context);
  DigestHead head = 0;
  for (std::size_t k = 0; k < PSEUDONYM_DIGEST_BYTES; ++k) head = (head << 8U) | digest[k];
  return head;
}

using Block = std::array<unsigned char, SHA256_BLOCK_BYTES>;

// Writes the padded block of `first` followed by `second`, which together fit one block.
void pad_one_block(std::string_view first, std::string_view second, Block& block) {
  const std::size_t length = first.size() + second.size();
  block.fill(0);
  if (!first.empty()) std::memcpy(block.data(), first.data(), first.size());
  if (!second.empty()) std::memcpy(block.data() + first.size(), second.data(), second.size());
  block[length] = 0x80;
  const std::uint64_t bits = std::uint64_t{length} * 8U;
  for (std::size_t k = 0; k < 8; ++k) {
    block[SHA256_BLOCK_BYTES - 1 - k] = static_cast<unsigned char>(bits >> (8U * k));
  }
}

bool fits_one_block(std::string_view first, std::string_view second) {
  return first.size() + second.size() <= ONE_BLOCK_MESSAGE_BYTES;
}

// A short message is padded here and compressed as its one block, which gives the same digest as
// the streaming functions without their bookkeeping.
DigestHead digest_head(std::string_view first, std::string_view second) {
  if (!fits_one_block(first, second)) return streamed_digest_head(first, second);
  Block block;
  pad_one_block(first, second, block);
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Transform(&context, block.data());
  return (DigestHead{context.h[0]} << 16U) | (context.h[1] >> 16U);
}

// Two lower-case hexadecimal digits for every byte value, the high half first.
constexpr std::array<char, 512> HEX_PAIRS = [] {
  constexpr std::string_view digits = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = digits[byte >> 4U];
    pairs[2 * byte + 1] = digits[byte & 0x0FU];
  }
  return pairs;
}();

// Sets `pseudonym` to `prefix`, "_" and the twelve digits of `head`, written in place.
void write_pseudonym(std::string_view prefix, DigestHead head, std::string& pseudonym) {
  pseudonym.resize(prefix.size() + 1 + PSEUDONYM_DIGITS);
  char* out = pseudonym.data();
  if (!prefix.empty()) std::memcpy(out, prefix.data(), prefix.size());
  out += prefix.size();
  *out++ = '_';
  for (std::size_t k = 0; k < PSEUDONYM_DIGEST_BYTES; ++k) {
    const std::size_t byte = (head >> (8U * (PSEUDONYM_DIGEST_BYTES - 1 - k))) & 0xFFU;
    std::memcpy(out + 2 * k, HEX_PAIRS.data() + 2 * byte, 2);
  }
}

constexpr std::string_view AADHAAR_PREFIX = "AADHAAR";
constexpr std::string_view AADHAAR_MASK = "XXXX-XXXX-";
constexpr std::size_t AADHAAR_DIGITS = 12;
constexpr std::size_t AADHAAR_SHOWN_DIGITS = 4;

}  // namespace

std::string referential_pseudonym(std::string_view salt, std::string_view value,
                                  std::string_view prefix) {
  std::string pseudonym;
  write_pseudonym(prefix, digest_head(salt, value), pseudonym);
  return pseudonym;
}

namespace detail {

void referential_pseudonym_pair(std::string_view salt, std::string_view first_value,
                                std::string_view first_prefix, std::string_view second_value,
                                std::string_view second_prefix, std::string& first,
                                std::string& second) {
  if (!fits_one_block(salt, first_value) || !fits_one_block(salt, second_value)) {
    write_pseudonym(first_prefix, digest_head(salt, first_value), first);
    write_pseudonym(second_prefix, digest_head(salt, second_value), second);
    return;
  }
  Block first_block;
  Block second_block;
  pad_one_block(salt, first_value, first_block);
  pad_one_block(salt, second_value, second_block);
  Sha256Words first_words;
  Sha256Words second_words;
  sha256_block_pair(first_block.data(), second_block.data(), first_words, second_words);
  write_pseudonym(first_prefix, head_of_words(first_words), first);
  write_pseudonym(second_prefix, head_of_words(second_words), second);
}

}  // namespace detail

std::string mask_aadhaar(std::string_view salt, std::string_view aadhaar) {
  // ASCII digits never occur inside a multi-byte UTF-8 sequence, so a byte walk keeps exactly
  // the ASCII digit characters and drops everything else, other scripts' digits included.
  std::array<char, AADHAAR_DIGITS> digits{};
  std::size_t kept = 0;
  for (const char byte : aadhaar) {
    if (byte >= '0' && byte <= '9') {
      if (kept == AADHAAR_DIGITS) {
        ++kept;
        break;
      }
      digits[kept++] = byte;
    }
  }
  if (kept != AADHAAR_DIGITS) {
    return referential_pseudonym(salt, aadhaar, AADHAAR_PREFIX);
  }
  std::string masked(AADHAAR_MASK.size() + AADHAAR_SHOWN_DIGITS, '\0');
  std::memcpy(masked.data(), AADHAAR_MASK.data(), AADHAAR_MASK.size());
  std::memcpy(masked.data() + AADHAAR_MASK.size(),
              digits.data() + (AADHAAR_DIGITS - AADHAAR_SHOWN_DIGITS), AADHAAR_SHOWN_DIGITS);
  return masked;
}

}  // namespace data_etl_engine::cleaner
