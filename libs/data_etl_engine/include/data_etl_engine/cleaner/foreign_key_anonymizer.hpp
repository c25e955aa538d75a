// foreign_key_anonymizer.hpp - salted referential pseudonyms and the Aadhaar display mask.
#pragma once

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

}  // namespace data_etl_engine::cleaner
