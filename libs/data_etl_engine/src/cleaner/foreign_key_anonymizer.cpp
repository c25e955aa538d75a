// foreign_key_anonymizer.cpp - pseudonyms over SHA-256 and the Aadhaar mask.
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <openssl/sha.h>

namespace data_etl_engine::cleaner {

namespace {

using Sha256Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// The one place that knows which SHA-256 implementation is used: OpenSSL's low-level functions,
// which cost no start-up and read no configuration file. They cannot fail for in-memory input.
Sha256Digest sha256_of_concatenation(std::string_view first, std::string_view second) {
  Sha256Digest digest{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, first.data(), first.size());
  SHA256_Update(&context, second.data(), second.size());
  SHA256_Final(digest.data(), &context);
  return digest;
}

constexpr std::size_t PSEUDONYM_DIGEST_BYTES = 6;  // twelve hexadecimal digits

// SHA-256 pads a message with 0x80 and its length in bits (8 bytes); up to 55 bytes of message
// fit one 64-byte block with that padding.
constexpr std::size_t BLOCK_BYTES = 64;
constexpr std::size_t ONE_BLOCK_MESSAGE_BYTES = BLOCK_BYTES - 9;

// The digest bytes a pseudonym shows. A short message is padded here and compressed as its one
// block, which gives the same digest as the streaming functions without their bookkeeping; the
// digest's bytes are the first state words, most significant byte first.
std::array<unsigned char, PSEUDONYM_DIGEST_BYTES> pseudonym_digest(std::string_view first,
                                                                   std::string_view second) {
  std::array<unsigned char, PSEUDONYM_DIGEST_BYTES> head{};
  const std::size_t length = first.size() + second.size();
  if (length > ONE_BLOCK_MESSAGE_BYTES) {
    const Sha256Digest digest = sha256_of_concatenation(first, second);
    std::copy_n(digest.begin(), head.size(), head.begin());
    return head;
  }
  unsigned char block[BLOCK_BYTES] = {};
  if (!first.empty()) std::memcpy(block, first.data(), first.size());
  if (!second.empty()) std::memcpy(block + first.size(), second.data(), second.size());
  block[length] = 0x80;
  const std::uint64_t bits = std::uint64_t{length} * 8U;
  for (std::size_t k = 0; k < 8; ++k) {
    block[BLOCK_BYTES - 1 - k] = static_cast<unsigned char>(bits >> (8U * k));
  }
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Transform(&context, block);
  for (std::size_t k = 0; k < head.size(); ++k) {
    head[k] = static_cast<unsigned char>(context.h[k / 4] >> (24U - 8U * (k % 4)));
  }
  return head;
}
constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";
constexpr std::string_view AADHAAR_PREFIX = "AADHAAR";
constexpr std::string_view AADHAAR_MASK = "XXXX-XXXX-";
constexpr std::size_t AADHAAR_DIGITS = 12;
constexpr std::size_t AADHAAR_SHOWN_DIGITS = 4;

}  // namespace

std::string referential_pseudonym(std::string_view salt, std::string_view value,
                                  std::string_view prefix) {
  const auto digest = pseudonym_digest(salt, value);
  std::string pseudonym;
  pseudonym.reserve(prefix.size() + 1 + 2 * PSEUDONYM_DIGEST_BYTES);
  pseudonym.append(prefix);
  pseudonym.push_back('_');
  for (std::size_t i = 0; i < PSEUDONYM_DIGEST_BYTES; ++i) {
    pseudonym.push_back(LOWER_HEX_DIGITS[digest[i] >> 4U]);
    pseudonym.push_back(LOWER_HEX_DIGITS[digest[i] & 0x0FU]);
  }
  return pseudonym;
}

std::string mask_aadhaar(std::string_view salt, std::string_view aadhaar) {
  // ASCII digits never occur inside a multi-byte UTF-8 sequence, so a byte walk keeps exactly
  // the ASCII digit characters and drops everything else, other scripts' digits included.
  std::string digits;
  for (const char byte : aadhaar) {
    if (byte >= '0' && byte <= '9') {
      digits.push_back(byte);
      if (digits.size() > AADHAAR_DIGITS) {
        break;
      }
    }
  }
  if (digits.size() != AADHAAR_DIGITS) {
    return referential_pseudonym(salt, aadhaar, AADHAAR_PREFIX);
  }
  std::string masked(AADHAAR_MASK);
  masked.append(digits, AADHAAR_DIGITS - AADHAAR_SHOWN_DIGITS, AADHAAR_SHOWN_DIGITS);
  return masked;
}

}  // namespace data_etl_engine::cleaner
