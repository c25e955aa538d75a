// gstin.hpp - whether a supplier's GSTIN is well formed: its length, its state code and its
// check character. Flagged, never corrected.
#pragma once

#include <string>
#include <string_view>

namespace vantorell_batch {

enum class GstinFlag {
  valid,
  blank,         // no GSTIN at all
  unregistered,  // "URP": an unregistered person
  malformed,     // wrong length, a character other than a digit or capital letter, an unknown
                 // state code or a wrong check character
};

struct GstinCheck {
  GstinFlag flag = GstinFlag::valid;
  std::string problem;  // for a flag other than valid: what is wrong, in words
};

// Checks `gstin` as written (the caller trims it): 15 digits or capital letters, a state code
// of 01 to 38, 97 or 99, and a 15th character equal to the check character of the first 14.
GstinCheck check_gstin(std::string_view gstin);

// The check character of the first 14 characters of a GSTIN: each character's value (0 to 9,
// A to Z as 10 to 35) times 1 or 2 alternately from the left, the product's quotient and
// remainder by 36 summed, and the character whose value brings the sum to a multiple of 36.
// '\0' when a character is not a digit or capital letter.
char gstin_check_character(std::string_view first_fourteen);

}  // namespace vantorell_batch
