// foreign_key_anonymizer_internal.hpp - the steps of a pseudonym and of the Aadhaar mask, so that
// a caller with several values digests them together; shared by the record masker and the
// library's tests, not part of the library's surface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace data_etl_engine::cleaner::detail {

inline constexpr std::string_view AADHAAR_PREFIX = "AADHAAR";

// The six digest bytes a pseudonym shows, the first one highest, in a 48-bit number.
using PseudonymDigest = std::uint64_t;

// Sets digests[k] to the pseudonym digest of values[k] under `salt`, for as many digests as
// values; values are digested together where they can be.
void pseudonym_digests(std::string_view salt, std::span<const std::string_view> values,
                       std::span<PseudonymDigest> digests);

// `prefix`, "_" and the twelve digits of `digest`: with the digest of a value under a salt, the
// same text as referential_pseudonym(salt, value, prefix).
std::string pseudonym_text(std::string_view prefix, PseudonymDigest digest);

// True when an Aadhaar number holds exactly twelve ASCII digits, and then sets `shown_digits` to
// the last four, the first in the highest byte; false for a number that takes a pseudonym.
bool aadhaar_shown_digits(std::string_view aadhaar, std::uint32_t& shown_digits);

// "XXXX-XXXX-" and the four digits of `shown_digits`.
std::string aadhaar_display_mask(std::uint32_t shown_digits);

}  // namespace data_etl_engine::cleaner::detail
