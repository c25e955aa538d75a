// cell_values.hpp - how a workbook's stored values become cell text: numbers, date serial
// numbers in either date system, number formats that make a number a date, escaped characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell_workbook {

// What a number format shows a number as.
enum class ShownAs { number, date, time, date_time };

struct NumberFormat {
  ShownAs shown_as = ShownAs::number;
  int decimals = 0;  // the fixed decimals of a plain number format ("#,##0.00": 2)
};

// The format of a custom format code, read from its first section.
NumberFormat classify_format_code(std::string_view code);
// The format of a built-in format number (0 to 163), as Excel numbers them.
NumberFormat builtin_format(std::uint32_t id);

// A number as text: the shortest decimal that reads back as the same double, in fixed notation
// for ordinary magnitudes, with at least `decimals` decimals (never fewer digits than it has).
std::string number_text(double value, int decimals = 0);

// A date serial number as text: "YYYY-MM-DD", with " HH:MM:SS" when it has a time of day (and
// "HH:MM:SS" alone for a time); false when it is no date Excel can show (negative, or past
// 9999-12-31). In the 1900 system serial 60 is Excel's 29 February 1900, a day that never was.
bool serial_to_text(double serial, bool date1904, ShownAs shown_as, std::string& out);

// "YYYY-MM-DD" and its serial number in the 1900 system; false for text of another shape, an
// invalid date, or one before 1900-01-01.
bool iso_date_serial(std::string_view text, double& serial);

// A date or date and time stored as ISO 8601 text (cells of type d) in the same form as a
// serial's text.
std::string iso_cell_text(std::string_view text);

// Text with its "_xHHHH_" escapes (characters XML cannot hold, and "_x005F_" for a literal
// underscore) replaced by the characters they stand for.
void unescape_xstring(std::string_view text, std::string& out);

}  // namespace vantorell_workbook
