// dpdp_synthetic_masker.hpp - turns one customer record into masked identifiers and synthetic
// figures that are safe for test data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell_reconciler {

// The salt used when the operator sets none. It is public, so pseudonyms made under it can be
// reversed by digesting candidate values; operators set their own through MASK_SALT_VARIABLE.
inline constexpr std::string_view DEFAULT_MASK_SALT = "quorvex_mask_pepper_8413";

// The environment variable that holds the operator's masking salt.
inline constexpr std::string_view MASK_SALT_VARIABLE = "VANTORELL_MASK_SALT";

// The prefix of a masked PAN's pseudonym.
inline constexpr std::string_view PAN_PSEUDONYM_PREFIX = "PAN_MASK";

struct MaskedRecord {
  std::string master_id;       // pseudonym of the record identifier, the table name as prefix
  std::string masked_pan;      // pseudonym of the PAN, prefix PAN_PSEUDONYM_PREFIX
  std::string masked_aadhaar;  // "XXXX-XXXX-" and the last four digits, or an "AADHAAR" pseudonym
  std::string masked_phone;    // "+91-XXXXX-" and the last four characters
  double synthetic_balance = 0.0;            // rupees: the seed plus 10000
  std::uint32_t synthetic_credit_score = 0;  // the seed modulo 200, plus 650
};

// Masks one record under `salt`. The seed of the synthetic figures is the sum of all bytes of
// `id`, modulo 2^32. The phone mask shows the last four characters (code points) of a number of
// more than four, and none of a shorter one. Nothing is validated or normalised; the raw PAN,
// Aadhaar number, phone number and the salt are not kept in the result.
MaskedRecord mask_record(std::string_view salt, std::string_view table, std::string_view id,
                         std::string_view pan, std::string_view aadhaar, std::string_view phone);

// One customer record's fields as mask_records reads them; the texts stay the caller's.
struct CustomerFields {
  std::string_view table;
  std::string_view id;
  std::string_view pan;
  std::string_view aadhaar;
  std::string_view phone;
};

// Masks every record of `records` under `salt`, in order: each result is the one mask_record
// gives for the record's fields. The digests of neighbouring records are computed side by side
// and each result is built where the list keeps it.
std::vector<MaskedRecord> mask_records(std::string_view salt,
                                       std::span<const CustomerFields> records);

// The phone mask of mask_record alone: "+91-XXXXX-" and the last four characters (code points,
// never a split UTF-8 sequence) of a number of more than four, or "+91-XXXXX-" alone.
std::string mask_phone(std::string_view phone);

}  // namespace vantorell_reconciler
