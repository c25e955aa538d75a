// foreign_key_anonymizer.cpp - pseudonyms over SHA-256 and the Aadhaar mask.
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <vantorell_text/word_reads.hpp>

#include "cleaner/sha256_message.hpp"
#include "cleaner/sha256_one_block.hpp"
#include "cleaner/short_copy.hpp"

namespace data_etl_engine::cleaner {

namespace {

using detail::sha256_message;
using detail::SHA256_MOST_MESSAGES;
using detail::sha256_one_block;
using detail::SHA256_ONE_BLOCK_MESSAGE_BYTES;
using detail::SHA256_TWO_BLOCK_MESSAGE_BYTES;
using detail::sha256_two_blocks_extension;
using detail::Sha256Words;
using detail::sha_extension_available;

// A pseudonym shows the first six digest bytes: all of the first state word and the high half of
// the second, as twelve hexadecimal digits.
constexpr std::size_t PSEUDONYM_DIGEST_BYTES = 6;
constexpr std::size_t PSEUDONYM_DIGITS = 2 * PSEUDONYM_DIGEST_BYTES;

PseudonymDigest digest_of_words(const Sha256Words& words) {
  return (PseudonymDigest{words[0]} << 16U) | (words[1] >> 16U);
}

// A message of more than one block, compressed block by block.
PseudonymDigest streamed_pseudonym_digest(std::string_view salt, std::string_view value) {
  return digest_of_words(sha256_message(salt, value));
}

bool fits_one_block(std::string_view salt, std::string_view value) {
  return salt.size() + value.size() <= SHA256_ONE_BLOCK_MESSAGE_BYTES;
}

bool fits_two_blocks(std::string_view salt, std::string_view value) {
  return salt.size() + value.size() <= SHA256_TWO_BLOCK_MESSAGE_BYTES;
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

bool is_ascii_digit(char byte) { return byte >= '0' && byte <= '9'; }

// How many of eight bytes are ASCII digits, tested all at once: a byte is one when its top bit
// is clear and its low seven bits lie from 0x30 to 0x39; no sum carries into the next byte.
std::size_t ascii_digits_among(std::uint64_t bytes) {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  const std::uint64_t low = bytes & (0x7F * ONES);
  const std::uint64_t digits = ~bytes & (low + 0x50 * ONES) & ~(low + 0x46 * ONES) & (0x80 * ONES);
  return static_cast<std::size_t>(((digits >> 7U) * ONES) >> 56U);
}

// The number of ASCII digits in `text`, eight bytes at a time where the text allows.
std::size_t ascii_digit_count(std::string_view text) {
  if (const auto count = vantorell_text::sum_over_words<std::size_t>(text, ascii_digits_among)) {
    return *count;
  }
  std::size_t count = 0;
  for (const char byte : text) count += static_cast<std::size_t>(is_ascii_digit(byte));
  return count;
}

constexpr std::string_view AADHAAR_MASK = "XXXX-XXXX-";
constexpr std::string_view AADHAAR_MASK_WITH_ROOM = "XXXX-XXXX-0000";
constexpr std::size_t AADHAAR_DIGITS = 12;
constexpr std::size_t AADHAAR_SHOWN_DIGITS = 4;

// The shown digits of a number of twelve ASCII digits, found walking back from its end.
bool aadhaar_shown_digits_walked(std::string_view aadhaar, std::uint32_t& shown_digits) {
  std::uint32_t shown = 0;
  std::size_t found = 0;
  for (std::size_t k = aadhaar.size(); found < AADHAAR_SHOWN_DIGITS;) {
    const char byte = aadhaar[--k];
    if (is_ascii_digit(byte)) {
      shown |= std::uint32_t{static_cast<unsigned char>(byte)} << (8U * found);
      ++found;
    }
  }
  shown_digits = shown;
  return true;
}

}  // namespace

// Messages that fit one block are digested up to SHA256_MOST_MESSAGES at once. With the SHA
// extension, messages of two blocks are too, in groups of their own: their first blocks run side
// by side and then their second blocks, so a long value costs one block's rounds more, not a
// digest of its own, and no second block runs alone while others of the call wait. A value
// longer still is streamed on its own, so it does not hold the others to the slow path. The
// common call, whose values all fit one block, takes them in groups as they stand.
void pseudonym_digests(std::string_view salt, std::span<const std::string_view> values,
                       std::span<PseudonymDigest> digests) {
  const bool one_block_each = std::all_of(
      values.begin(), values.end(), [salt](std::string_view v) { return fits_one_block(salt, v); });
  if (one_block_each) {
    for (std::size_t start = 0; start < values.size(); start += SHA256_MOST_MESSAGES) {
      const std::size_t count = std::min(SHA256_MOST_MESSAGES, values.size() - start);
      std::array<Sha256Words, SHA256_MOST_MESSAGES> words;
      sha256_one_block(salt, values.subspan(start, count), std::span(words).first(count));
      for (std::size_t k = 0; k < count; ++k) digests[start + k] = digest_of_words(words[k]);
    }
    return;
  }
  // Values gathered by their number of blocks, each group digested once it is full.
  struct Group {
    std::array<std::string_view, SHA256_MOST_MESSAGES> values;
    std::array<std::size_t, SHA256_MOST_MESSAGES> places{};
    std::size_t count = 0;
  };
  const auto digest = [salt, digests](Group& group, bool two_blocks) {
    const std::span<const std::string_view> texts = std::span(group.values).first(group.count);
    std::array<Sha256Words, SHA256_MOST_MESSAGES> words;
    const std::span<Sha256Words> out = std::span(words).first(group.count);
    if (two_blocks) {
      sha256_two_blocks_extension(salt, texts, out);
    } else {
      sha256_one_block(salt, texts, out);
    }
    for (std::size_t k = 0; k < group.count; ++k) {
      digests[group.places[k]] = digest_of_words(words[k]);
    }
    group.count = 0;
  };
  const bool two_block_lanes = sha_extension_available();
  Group one_block;
  Group two_block;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool one = fits_one_block(salt, values[i]);
    if (!one && !(two_block_lanes && fits_two_blocks(salt, values[i]))) {
      digests[i] = streamed_pseudonym_digest(salt, values[i]);
      continue;
    }
    Group& group = one ? one_block : two_block;
    group.values[group.count] = values[i];
    group.places[group.count] = i;
    if (++group.count == SHA256_MOST_MESSAGES) digest(group, !one);
  }
  if (one_block.count != 0) digest(one_block, false);
  if (two_block.count != 0) digest(two_block, true);
}

// The text is sized once and then written where it lies; building it elsewhere and copying it
// in would read back bytes just stored in pieces, which stalls the copy's loads. A text of up
// to 47 bytes is first made at the most of its size step (15 bytes, which the string holds
// inline, then steps of 8), a size known here, so that its zero fill is a few stores rather than
// a call, and then cut to its length, which writes only the terminator. The steps are those of
// the allocators' size classes (16-byte blocks here, malloc's 16-byte chunks with 8 bytes of
// their own), so the text takes the block its exact length would.
std::string pseudonym_text(std::string_view prefix, PseudonymDigest digest) {
  const std::size_t size = prefix.size() + 1 + PSEUDONYM_DIGITS;
  std::string pseudonym = size <= 15   ? std::string(15, '\0')
                          : size <= 23 ? std::string(23, '\0')
                          : size <= 31 ? std::string(31, '\0')
                          : size <= 39 ? std::string(39, '\0')
                          : size <= 47 ? std::string(47, '\0')
                                       : std::string(size, '\0');
  char* out = pseudonym.data();
  detail::copy_short(prefix, out);
  out[prefix.size()] = '_';
  write_digits(digest, out + prefix.size() + 1);
  pseudonym.resize(size);
  return pseudonym;
}

// ASCII digits never occur inside a multi-byte UTF-8 sequence, so a byte walk keeps exactly the
// ASCII digit characters and drops everything else, other scripts' digits included. The count
// is a sum with no branch on where the separators fall. A number that ends in four digits, as
// the common forms do (twelve digits alone, in groups or after a label), shows those four bytes
// as they lie; otherwise the shown digits are found walking back from the end.
//
// A number of 9 to 16 bytes, as the common forms are, is read as two words, its first eight
// bytes and its last eight (shifted past those the first holds), and the last four bytes come
// from the second word; its answer is found with no branch on its digits, so that numbers of
// twelve digits and others can follow one another without a misprediction each time. A number
// of twelve digits that does not end in four is walked as any other.
bool aadhaar_shown_digits(std::string_view aadhaar, std::uint32_t& shown_digits) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t size = aadhaar.size();
    if (size > 8 && size <= 16) {
      std::uint64_t first = 0;
      std::uint64_t last = 0;
      std::memcpy(&first, aadhaar.data(), 8);
      std::memcpy(&last, aadhaar.data() + size - 8, 8);
      const std::size_t count =
          ascii_digits_among(first) + ascii_digits_among(last >> (8U * (16 - size)));
      const auto last_four = static_cast<std::uint32_t>(last >> 32U);
      // Bitwise, not logical, so that both tests make one branch, almost never taken, and the
      // digits are kept with a mask rather than a branch.
      const unsigned twelve = static_cast<unsigned>(count == AADHAAR_DIGITS);
      const unsigned ends_in_four =
          static_cast<unsigned>(ascii_digits_among(last_four) == AADHAAR_SHOWN_DIGITS);
      if ((twelve & ~ends_in_four) != 0) [[unlikely]] {
        return aadhaar_shown_digits_walked(aadhaar, shown_digits);
      }
      const std::uint32_t keep = 0U - twelve;
      shown_digits = (__builtin_bswap32(last_four) & keep) | (shown_digits & ~keep);
      return twelve != 0;
    }
  }
  if (ascii_digit_count(aadhaar) != AADHAAR_DIGITS) return false;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t last = 0;
    std::memcpy(&last, aadhaar.data() + aadhaar.size() - AADHAAR_SHOWN_DIGITS, sizeof last);
    if (ascii_digits_among(last) == AADHAAR_SHOWN_DIGITS) {
      shown_digits = __builtin_bswap32(last);
      return true;
    }
  }
  return aadhaar_shown_digits_walked(aadhaar, shown_digits);
}

// The mask with room for the digits is copied whole and then completed in place.
std::string aadhaar_display_mask(std::uint32_t shown_digits) {
  std::string masked(AADHAAR_MASK_WITH_ROOM);
  char* shown = masked.data() + AADHAAR_MASK.size();
  for (std::size_t k = 0; k < AADHAAR_SHOWN_DIGITS; ++k) {
    shown[k] = static_cast<char>(shown_digits >> (8U * (AADHAAR_SHOWN_DIGITS - 1 - k)));
  }
  return masked;
}

std::string referential_pseudonym(std::string_view salt, std::string_view value,
                                  std::string_view prefix) {
  PseudonymDigest digest = 0;
  pseudonym_digests(salt, std::span(&value, 1), std::span(&digest, 1));
  return pseudonym_text(prefix, digest);
}

std::string mask_aadhaar(std::string_view salt, std::string_view aadhaar) {
  std::uint32_t shown_digits = 0;
  return aadhaar_shown_digits(aadhaar, shown_digits)
             ? aadhaar_display_mask(shown_digits)
             : referential_pseudonym(salt, aadhaar, AADHAAR_PSEUDONYM_PREFIX);
}

}  // namespace data_etl_engine::cleaner
