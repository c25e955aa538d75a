// foreign_key_anonymizer_internal.hpp - two pseudonyms under one salt at once; shared by the
// record masker and the library's tests, not part of the library's surface.
#pragma once

#include <string>
#include <string_view>

namespace data_etl_engine::cleaner::detail {

// Sets `first` to referential_pseudonym(salt, first_value, first_prefix) and `second` to
// referential_pseudonym(salt, second_value, second_prefix), the same texts, computed together.
void referential_pseudonym_pair(std::string_view salt, std::string_view first_value,
                                std::string_view first_prefix, std::string_view second_value,
                                std::string_view second_prefix, std::string& first,
                                std::string& second);

}  // namespace data_etl_engine::cleaner::detail
