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

using detail::PseudonymDigest;
using detail::SHA256_BLOCK_BYTES;
using detail::SHA256_ONE_BLOCK_MESSAGE_BYTES;
using detail::Sha256Words;

// A pseudonym shows the first six digest bytes: all of the first state word and the high half of
// the second, as twelve hexadecimal digits.
constexpr std::size_t PSEUDONYM_DIGEST_BYTES = 6;
constexpr std::size_t PSEUDONYM_DIGITS = 2 * PSEUDONYM_DIGEST_BYTES;

PseudonymDigest digest_of_words(std::uint32_t first, std::uint32_t second) {
  return (PseudonymDigest{first} << 16U) | (second >> 16U);
}

// The streaming functions, for messages of more than one block. They cannot fail for in-memory
// input.
PseudonymDigest streamed_pseudonym_digest(std::string_view first, std::string_view second) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, first.data(), first.size());
  SHA256_Update(&context, second.data(), second.size());
  SHA256_Final(digest.data(), &context);
  PseudonymDigest head = 0;
  for (std::size_t k = 0; k < PSEUDONYM_DIGEST_BYTES; ++k) head = (head << 8U) | digest[k];
  return head;
}

bool fits_one_block(std::string_view first, std::string_view second) {
  return first.size() + second.size() <= SHA256_ONE_BLOCK_MESSAGE_BYTES;
}

// A short message is padded here and compressed as its one block, which gives the same digest as
// the streaming functions without their bookkeeping.
PseudonymDigest pseudonym_digest(std::string_view first, std::string_view second) {
  if (!fits_one_block(first, second)) return streamed_pseudonym_digest(first, second);
  unsigned char block[SHA256_BLOCK_BYTES];
  detail::pad_one_block(first, second, block);
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Transform(&context, block);
  return digest_of_words(context.h[0], context.h[1]);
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

// The twelve digits of `digest`.
void write_digits(PseudonymDigest digest, char* out) {
  for (std::size_t k = 0; k < PSEUDONYM_DIGEST_BYTES; ++k) {
    const std::size_t byte = (digest >> (8U * (PSEUDONYM_DIGEST_BYTES - 1 - k))) & 0xFFU;
    std::memcpy(out + 2 * k, HEX_PAIRS.data() + 2 * byte, 2);
  }
}

constexpr std::string_view AADHAAR_PREFIX = "AADHAAR";
constexpr std::string_view AADHAAR_MASK = "XXXX-XXXX-";
constexpr std::string_view AADHAAR_MASK_WITH_ROOM = "XXXX-XXXX-0000";
constexpr std::size_t AADHAAR_DIGITS = 12;
constexpr std::size_t AADHAAR_SHOWN_DIGITS = 4;

// "XXXX-XXXX-" and the four digits held in `last_four`, the first in its highest byte. The mask
// with room for the digits is copied whole and then completed in place.
std::string aadhaar_display_mask(std::uint32_t last_four) {
  std::string masked(AADHAAR_MASK_WITH_ROOM);
  char* shown = masked.data() + AADHAAR_MASK.size();
  for (std::size_t k = 0; k < AADHAAR_SHOWN_DIGITS; ++k) {
    shown[k] = static_cast<char>(last_four >> (8U * (AADHAAR_SHOWN_DIGITS - 1 - k)));
  }
  return masked;
}

}  // namespace

std::string referential_pseudonym(std::string_view salt, std::string_view value,
                                  std::string_view prefix) {
  return detail::pseudonym_text(prefix, pseudonym_digest(salt, value));
}

namespace detail {

std::array<PseudonymDigest, 2> pseudonym_digest_pair(std::string_view salt,
                                                     std::string_view first_value,
                                                     std::string_view second_value) {
  if (!fits_one_block(salt, first_value) || !fits_one_block(salt, second_value)) {
    return {pseudonym_digest(salt, first_value), pseudonym_digest(salt, second_value)};
  }
  Sha256Words first_words;
  Sha256Words second_words;
  sha256_block_pair(salt, first_value, second_value, first_words, second_words);
  return {digest_of_words(first_words[0], first_words[1]),
          digest_of_words(second_words[0], second_words[1])};
}

// The text is sized once and then written where it lies; building it elsewhere and copying it
// in would read back bytes just stored in pieces, which stalls the copy's loads.
std::string pseudonym_text(std::string_view prefix, PseudonymDigest digest) {
  std::string pseudonym(prefix.size() + 1 + PSEUDONYM_DIGITS, '\0');
  char* out = pseudonym.data();
  if (!prefix.empty()) std::memcpy(out, prefix.data(), prefix.size());
  out[prefix.size()] = '_';
  write_digits(digest, out + prefix.size() + 1);
  return pseudonym;
}

}  // namespace detail

std::string mask_aadhaar(std::string_view salt, std::string_view aadhaar) {
  // ASCII digits never occur inside a multi-byte UTF-8 sequence, so a byte walk keeps exactly
  // the ASCII digit characters and drops everything else, other scripts' digits included.
  // Each byte is counted when it is a digit and shifted into the last four kept when it is one,
  // by arithmetic rather than a branch on where the separators fall.
  std::size_t kept = 0;
  std::uint32_t last_four = 0;
  for (const char byte : aadhaar) {
    const auto digit = static_cast<std::uint32_t>(byte >= '0' && byte <= '9');
    kept += digit;
    last_four = (last_four << (8U * digit)) | (static_cast<unsigned char>(byte) & (0U - digit));
  }
  return kept == AADHAAR_DIGITS ? aadhaar_display_mask(last_four)
                                : referential_pseudonym(salt, aadhaar, AADHAAR_PREFIX);
}

}  // namespace data_etl_engine::cleaner
