// case_mapping.hpp - the full Unicode lower- and upper-case mappings of UTF-8 text in the root
// locale, through ICU, piece by piece for texts of any length.
#pragma once

#include <string>
#include <string_view>

namespace vantorell_text {

// Appends the full lower-case mapping of `text` (one character may become several, a capital
// sigma at the end of a word becomes the final sigma) to `out`. Ill-formed UTF-8 is copied
// unchanged. A long text is mapped in pieces that end only where no character's casing context
// crosses, so the result is the mapping of the whole text at once.
//
// ICU reports a failure only when memory runs out (the arguments are always valid and every piece
// is short enough for its int32_t lengths); that throws std::bad_alloc, as running out of memory
// anywhere else does. Callers do not catch it: the program's entry reports it.
void append_lower_case(std::string_view text, std::string& out);

// Appends the full upper-case mapping of `text` (the German sharp s becomes two capital S) to
// `out`, on the same terms as append_lower_case.
void append_upper_case(std::string_view text, std::string& out);

}  // namespace vantorell_text
