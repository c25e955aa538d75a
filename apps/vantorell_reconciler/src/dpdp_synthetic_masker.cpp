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
#include <vantorell_text/word_reads.hpp>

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

// Every byte counts; the sum wraps modulo 2^32. Eight bytes at a time where the text allows.
std::uint32_t identifier_seed(std::string_view id) {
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

}  // namespace

// The last four characters are shown only when at least one more comes before them, so a short
// number is never shown whole. Characters are code points: the cut falls on a byte that starts
// one, never inside a multi-byte sequence. A number whose last five bytes are ASCII, as most
// are, shows its last four bytes without a walk.
std::string mask_phone(std::string_view phone) {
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
