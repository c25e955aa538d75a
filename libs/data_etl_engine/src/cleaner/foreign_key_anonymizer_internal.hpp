// foreign_key_anonymizer_internal.hpp - a pseudonym's two steps, digest and text, so that a
// caller with two values digests them together; shared by the record masker and the library's
// tests, not part of the library's surface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace data_etl_engine::cleaner::detail {

// The six digest bytes a pseudonym shows, the first one highest, in a 48-bit number.
using PseudonymDigest = std::uint64_t;

// The pseudonym digests of `first_value` and of `second_value` under `salt`, computed together.
std::array<PseudonymDigest, 2> pseudonym_digest_pair(std::string_view salt,
                                                     std::string_view first_value,
                                                     std::string_view second_value);

// `prefix`, "_" and the twelve digits of `digest`: with the digest of a value under a salt, the
// same text as referential_pseudonym(salt, value, prefix).
std::string pseudonym_text(std::string_view prefix, PseudonymDigest digest);

}  // namespace data_etl_engine::cleaner::detail
