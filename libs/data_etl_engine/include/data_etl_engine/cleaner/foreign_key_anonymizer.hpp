// foreign_key_anonymizer.hpp - salted referential pseudonyms and the Aadhaar display mask.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace data_etl_engine::cleaner {

// `prefix`, "_", then the first 12 lower-case hexadecimal digits of the SHA-256 digest of the
// salt's bytes immediately followed by the value's bytes (no separator). Deterministic, with no
// normalisation of the value; any of the three texts may be empty.
std::string referential_pseudonym(std::string_view salt, std::string_view value,
                                  std::string_view prefix);

// "XXXX-XXXX-" and the last four digits when the text holds exactly twelve ASCII digits (every
// other character, other scripts' digits included, is dropped before counting); otherwise the
// pseudonym of the text exactly as given, with the prefix "AADHAAR".
std::string mask_aadhaar(std::string_view salt, std::string_view aadhaar);

// The steps of both, for a caller with several values under one salt (the record masker): their
// digests computed together, side by side where the CPU allows, then each text written.

inline constexpr std::string_view AADHAAR_PSEUDONYM_PREFIX = "AADHAAR";

// The six digest bytes a pseudonym shows, the first one highest, in a 48-bit number.
using PseudonymDigest = std::uint64_t;

// Sets digests[k] to the pseudonym digest of values[k] under `salt`, for as many digests as
// values.
void pseudonym_digests(std::string_view salt, std::span<const std::string_view> values,
                       std::span<PseudonymDigest> digests);

// `prefix`, "_" and the twelve digits of `digest`: with the digest of a value under a salt, the
// same text as referential_pseudonym(salt, value, prefix).
std::string pseudonym_text(std::string_view prefix, PseudonymDigest digest);

// True when an Aadhaar number holds exactly twelve ASCII digits, and then sets `shown_digits` to
// the last four, the first in the highest byte; false for a number that takes a pseudonym (with
// AADHAAR_PSEUDONYM_PREFIX).
bool aadhaar_shown_digits(std::string_view aadhaar, std::uint32_t& shown_digits);

// "XXXX-XXXX-" and the four digits of `shown_digits`.
std::string aadhaar_display_mask(std::uint32_t shown_digits);

}  // namespace data_etl_engine::cleaner
