// dpdp_synthetic_masker.cpp - record masking and the deterministic synthetic figures.
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_text/utf8.hpp>
#include <vantorell_text/wide_code.hpp>
#include <vantorell_text/word_reads.hpp>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VANTORELL_WIDE_MASKING 1
#include <immintrin.h>
#else
#define VANTORELL_WIDE_MASKING 0
#endif

namespace vantorell_reconciler {

namespace {

constexpr std::string_view PHONE_MASK = "+91-XXXXX-";
constexpr std::string_view PHONE_MASK_WITH_ROOM = "+91-XXXXX-0000";
constexpr std::size_t PHONE_SHOWN_CHARACTERS = 4;
constexpr std::uint32_t SCORE_SPREAD = 200;
constexpr std::uint32_t SCORE_FLOOR = 650;
constexpr double BALANCE_FLOOR = 10000.0;

// The sum of eight bytes: pairs of bytes added in 16-bit lanes (at most 510 each), then the four
// lanes added by one multiplication into the top lane (at most 2040, so nothing carries out).
std::uint32_t byte_sum(std::uint64_t bytes) {
  constexpr std::uint64_t LOW_BYTES = 0x00FF00FF00FF00FF;
  constexpr std::uint64_t LANE_ONES = 0x0001000100010001;
  const std::uint64_t pairs = (bytes & LOW_BYTES) + ((bytes >> 8U) & LOW_BYTES);
  return static_cast<std::uint32_t>((pairs * LANE_ONES) >> 48U);
}

#if VANTORELL_WIDE_MASKING
// The most bytes of a text the wide code reads: one masked load's worth.
constexpr std::size_t WIDE_MOST_BYTES = 64;

// The first `size` (at most WIDE_MOST_BYTES) bytes at `bytes`, zeros after them, and no byte
// past them read.
inline __attribute__((target(VANTORELL_WIDE_CODE_TARGET), always_inline)) __m512i load_masked(
    std::string_view text) {
  return _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(text.size())),
                                 text.data());
}

// The byte sum of a text of at most WIDE_MOST_BYTES: one masked load, and the sums of absolute
// differences from zero of each eight bytes added up.
__attribute__((target(VANTORELL_WIDE_CODE_TARGET))) std::uint32_t identifier_seed_wide(
    std::string_view id) {
  const __m512i sums = _mm512_sad_epu8(load_masked(id), _mm512_setzero_si512());
  // The eight sums added pairwise. GCC 12's plain extractions (and the reduction built on them)
  // start from an unset value and warn of it; with every element kept, the zeroing forms are the
  // same instructions.
  const __m256i fours = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, sums, 0),
                                         _mm512_maskz_extracti64x4_epi64(0xF, sums, 1));
  const __m128i twos = _mm_add_epi64(_mm256_maskz_extracti32x4_epi32(0xF, fours, 0),
                                     _mm256_maskz_extracti32x4_epi32(0xF, fours, 1));
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si64(_mm_add_epi64(twos, _mm_unpackhi_epi64(twos, twos))));
}
#endif

// Every byte counts; the sum wraps modulo 2^32. Eight bytes at a time where the text allows, or
// with the wide code, all of a text of up to 64 bytes at once.
std::uint32_t identifier_seed(std::string_view id) {
#if VANTORELL_WIDE_MASKING
  if (id.size() <= WIDE_MOST_BYTES && vantorell_text::wide_code_in_use()) {
    return identifier_seed_wide(id);
  }
#endif
  if (const auto seed = vantorell_text::sum_over_words<std::uint32_t>(id, byte_sum)) return *seed;
  std::uint32_t seed = 0;
  for (const char byte : id) {
    seed += static_cast<unsigned char>(byte);
  }
  return seed;
}

// True when none of the last `count` (at most eight) bytes of `text`, which has at least
// eight, has its top bit set: read as one word where bytes are read lowest first.
bool last_bytes_ascii(std::string_view text, std::size_t count) {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + text.size() - 8, 8);
  const std::uint64_t tops = word & 0x8080808080808080;
  return (tops >> (8U * (8 - count))) == 0;
}

#if VANTORELL_WIDE_MASKING
// The mask of a number of at most WIDE_MOST_BYTES, read by one masked load. The bytes that start
// a code point are a bit mask; when there are more than four, the last four start at the bit
// deposited at the fourth place from the top. A result that the string holds inline (up to five
// bytes shown, so every ASCII one) is permuted together in a register from the mask and the
// number and stored whole, with no branch on the number's form.
__attribute__((target(VANTORELL_WIDE_CODE_TARGET))) std::string mask_phone_wide(
    std::string_view phone) {
  const __m512i bytes = load_masked(phone);
  const __mmask64 present = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(phone.size()));
  const __mmask64 starts = _mm512_mask_cmpneq_epi8_mask(
      present, _mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xC0))),
      _mm512_set1_epi8(static_cast<char>(0x80)));
  const auto count = static_cast<unsigned>(_mm_popcnt_u64(starts));
  const bool longer = count > PHONE_SHOWN_CHARACTERS;
  const unsigned below_shown = longer ? count - static_cast<unsigned>(PHONE_SHOWN_CHARACTERS) : 0;
  const auto first_shown = static_cast<std::size_t>(
      std::countr_zero(_pdep_u64(std::uint64_t{1} << below_shown, starts)));
  const std::size_t shown_start = longer ? first_shown : phone.size();
  const std::size_t size = PHONE_MASK.size() + (phone.size() - shown_start);
  constexpr std::size_t INLINE_BYTES = 15;
  if (size <= INLINE_BYTES) [[likely]] {
    // Byte k of the result: the mask's below its length, the number's shown bytes after it
    // (index bit 6 picks the mask's register).
    alignas(16) constexpr std::array<unsigned char, 16> FROM_MASK = [] {
      std::array<unsigned char, 16> from{};
      for (std::size_t k = 0; k < from.size(); ++k) {
        from[k] =
            static_cast<unsigned char>(k < PHONE_MASK.size() ? 64 + k : k - PHONE_MASK.size());
      }
      return from;
    }();
    alignas(16) constexpr std::array<char, 16> MASK_BYTES = [] {
      std::array<char, 16> mask{};
      for (std::size_t k = 0; k < PHONE_MASK.size(); ++k) mask[k] = PHONE_MASK[k];
      return mask;
    }();
    const __m512i index = _mm512_add_epi8(
        _mm512_zextsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(FROM_MASK.data()))),
        _mm512_maskz_set1_epi8(0xFFFF & ~std::uint64_t{0x3FF}, static_cast<char>(shown_start)));
    const __m512i mask =
        _mm512_zextsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(MASK_BYTES.data())));
    const __m512i content = _mm512_permutex2var_epi8(bytes, index, mask);
    std::string masked(INLINE_BYTES, '\0');
    // The inline buffer holds 16 bytes, the terminator's included, which resize then writes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(masked.data()),
                     _mm512_maskz_extracti32x4_epi32(0xF, content, 0));
    masked.resize(size);
    return masked;
  }
  std::string masked(size, '\0');
  std::memcpy(masked.data(), PHONE_MASK.data(), PHONE_MASK.size());
  std::memcpy(masked.data() + PHONE_MASK.size(), phone.data() + shown_start,
              size - PHONE_MASK.size());
  return masked;
}
#endif

}  // namespace

// The last four characters are shown only when at least one more comes before them, so a short
// number is never shown whole. Characters are code points: the cut falls on a byte that starts
// one, never inside a multi-byte sequence. A number whose last five bytes are ASCII, as most
// are, shows its last four bytes without a walk; with the wide code, a number of up to 64 bytes
// takes none at all.
std::string mask_phone(std::string_view phone) {
#if VANTORELL_WIDE_MASKING
  if (phone.size() <= WIDE_MOST_BYTES && vantorell_text::wide_code_in_use()) {
    return mask_phone_wide(phone);
  }
#endif
  std::string_view shown;
  const bool ascii_tail =
      std::endian::native == std::endian::little && phone.size() >= 8
          ? last_bytes_ascii(phone, PHONE_SHOWN_CHARACTERS + 1)
          : phone.size() > PHONE_SHOWN_CHARACTERS &&
                std::none_of(phone.end() - PHONE_SHOWN_CHARACTERS - 1, phone.end(),
                             [](char byte) { return static_cast<unsigned char>(byte) >= 0x80U; });
  if (ascii_tail) {
    shown = phone.substr(phone.size() - PHONE_SHOWN_CHARACTERS);
  } else {
    const std::size_t shown_start =
        vantorell_text::last_code_points_start(phone, PHONE_SHOWN_CHARACTERS);
    const std::string_view before = phone.substr(0, shown_start);
    const bool longer = std::any_of(before.begin(), before.end(), [](char byte) {
      return !vantorell_text::is_continuation_byte(byte);
    });
    if (longer) shown = phone.substr(shown_start);
  }
  // The common result, the mask and four ASCII characters, is copied from a constant of its
  // size and completed in place, all with moves of sizes known here; any other is sized once
  // and then written in place.
  if (shown.size() == PHONE_SHOWN_CHARACTERS) {
    std::string masked(PHONE_MASK_WITH_ROOM);
    std::memcpy(masked.data() + PHONE_MASK.size(), shown.data(), PHONE_SHOWN_CHARACTERS);
    return masked;
  }
  if (shown.empty()) return std::string(PHONE_MASK);
  std::string masked(PHONE_MASK.size() + shown.size(), '\0');
  std::memcpy(masked.data(), PHONE_MASK.data(), PHONE_MASK.size());
  std::memcpy(masked.data() + PHONE_MASK.size(), shown.data(), shown.size());
  return masked;
}

namespace {

// The masked record of one record's fields, given the digests of its identifier, its PAN and,
// when it takes a pseudonym, its Aadhaar number, in that order.
MaskedRecord masked_from(const CustomerFields& fields,
                         const data_etl_engine::cleaner::PseudonymDigest* digests,
                         bool aadhaar_shown, std::uint32_t shown_digits) {
  namespace cleaner = data_etl_engine::cleaner;
  const std::uint32_t seed = identifier_seed(fields.id);
  return MaskedRecord{
      .master_id = cleaner::pseudonym_text(fields.table, digests[0]),
      .masked_pan = cleaner::pseudonym_text(PAN_PSEUDONYM_PREFIX, digests[1]),
      .masked_aadhaar =
          aadhaar_shown ? cleaner::aadhaar_display_mask(shown_digits)
                        : cleaner::pseudonym_text(cleaner::AADHAAR_PSEUDONYM_PREFIX, digests[2]),
      .masked_phone = mask_phone(fields.phone),
      .synthetic_balance = static_cast<double>(seed) + BALANCE_FLOOR,
      .synthetic_credit_score = seed % SCORE_SPREAD + SCORE_FLOOR,
  };
}

// Converts to the masked record of its fields: a list's new element initialised from it is
// built where it lies, every text written once. The conversion is implicit, as emplace_back
// needs it to be.
struct MaskedInPlace {
  const CustomerFields& fields;
  const data_etl_engine::cleaner::PseudonymDigest* digests;
  bool aadhaar_shown;
  std::uint32_t shown_digits;
  operator MaskedRecord() const {
    return masked_from(fields, digests, aadhaar_shown, shown_digits);
  }
};

}  // namespace

MaskedRecord mask_record(std::string_view salt, std::string_view table, std::string_view id,
                         std::string_view pan, std::string_view aadhaar, std::string_view phone) {
  namespace cleaner = data_etl_engine::cleaner;

  // The identifier's and the PAN's digests, and the Aadhaar number's when it takes a pseudonym,
  // are computed side by side; every text is built where the record holds it.
  std::uint32_t shown_digits = 0;
  const bool aadhaar_shown = cleaner::aadhaar_shown_digits(aadhaar, shown_digits);
  const std::string_view values[] = {id, pan, aadhaar};
  std::array<cleaner::PseudonymDigest, std::size(values)> digests{};
  const std::size_t digested = aadhaar_shown ? 2 : 3;
  cleaner::pseudonym_digests(salt, std::span(values).first(digested),
                             std::span(digests).first(digested));
  return masked_from({table, id, pan, aadhaar, phone}, digests.data(), aadhaar_shown, shown_digits);
}

// Records are taken a batch at a time: their digests go to one call, so the rounds of one
// record's values run beside the next one's, and each result is then built in the list's new
// element.
std::vector<MaskedRecord> mask_records(std::string_view salt,
                                       std::span<const CustomerFields> records) {
  namespace cleaner = data_etl_engine::cleaner;
  constexpr std::size_t BATCH = 32;
  constexpr std::size_t MOST_VALUES = 3 * BATCH;  // the identifier, the PAN, the Aadhaar number
  std::vector<MaskedRecord> masked;
  masked.reserve(records.size());
  for (std::size_t start = 0; start < records.size(); start += BATCH) {
    const std::span<const CustomerFields> batch =
        records.subspan(start, std::min(BATCH, records.size() - start));
    std::array<std::string_view, MOST_VALUES> values;
    std::array<cleaner::PseudonymDigest, MOST_VALUES> digests;
    std::array<std::size_t, BATCH> firsts;
    std::array<std::uint32_t, BATCH> shown_digits;
    std::array<bool, BATCH> aadhaar_shown;
    std::size_t count = 0;
    for (std::size_t r = 0; r < batch.size(); ++r) {
      firsts[r] = count;
      values[count++] = batch[r].id;
      values[count++] = batch[r].pan;
      shown_digits[r] = 0;
      aadhaar_shown[r] = cleaner::aadhaar_shown_digits(batch[r].aadhaar, shown_digits[r]);
      // Written either way and counted only for a pseudonym: no branch on the number's shape.
      values[count] = batch[r].aadhaar;
      count += aadhaar_shown[r] ? 0U : 1U;
    }
    cleaner::pseudonym_digests(salt, std::span(values).first(count),
                               std::span(digests).first(count));
    for (std::size_t r = 0; r < batch.size(); ++r) {
      masked.emplace_back(
          MaskedInPlace{batch[r], digests.data() + firsts[r], aadhaar_shown[r], shown_digits[r]});
    }
  }
  return masked;
}

}  // namespace vantorell_reconciler
