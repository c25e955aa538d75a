// cell_values.cpp - number text, the two date systems and their calendar, format codes.
#include "cell_values.hpp"

#include <charconv>
#include <cmath>

namespace vantorell_workbook {

namespace {

// Century years are leap only when 400 divides them: 2000 is, 1900 is not.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the civil date, and back (the proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end of its year and shifts no
  // month after it. January and February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are moved down first to land in the right
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the number of days before a month counted from March as 0: 0 for
  // March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the origin to 1970. For 1970-01-01 the year is 1969,
  // so era 4, year 369 of it and day 306: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The day of the era is first rid of its leap days, so that a plain division by 365 gives the
  // year. Day 135080 becomes 134991, hence year 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of days_from_civil: day 306 gives month 10 counted from March, which
  // the lines below turn into 1 January of the following civil year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

const std::int64_t DAY_1899_12_30 = days_from_civil(1899, 12, 30);
const std::int64_t DAY_1899_12_31 = days_from_civil(1899, 12, 31);
const std::int64_t DAY_1904_01_01 = days_from_civil(1904, 1, 1);
constexpr double LAST_SERIAL_1900 = 2958465.0;  // 9999-12-31

// `value` must be below 100, or the first character is no digit.
void append_two(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

void append_date(std::string& out, std::int64_t y, unsigned m, unsigned d) {
  const auto year = static_cast<unsigned>(y);  // 1900 to 9999
  append_two(out, year / 100);
  append_two(out, year % 100);
  out += '-';
  append_two(out, m);
  out += '-';
  append_two(out, d);
}

// `seconds` is a time within one day (below 86400), which keeps the hours to two digits.
void append_time(std::string& out, std::int64_t seconds) {
  append_two(out, static_cast<unsigned>(seconds / 3600));
  out += ':';
  append_two(out, static_cast<unsigned>(seconds / 60 % 60));
  out += ':';
  append_two(out, static_cast<unsigned>(seconds % 60));
}

// The format code's first section without its quoted text, escaped characters and bracketed
// parts (colours, conditions, locales); elapsed-time brackets such as [h] leave their letter.
std::string plain_section(std::string_view code) {
  // For example, `#,##0.00_);(#,##0.00)` gives `#,##0.00`: the underscore takes the bracket after
  // it along, and the semicolon ends the section.
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      // An unclosed quote ends the section, and what was gathered before it still counts.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is, or is padding
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' ||
                              inside[0] == 'M' || inside[0] == 's' || inside[0] == 'S')) {
        out += inside[0];
      }
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

NumberFormat classify_format_code(std::string_view code) {
  // Letters in quoted text are gone by now, so a literal such as "days" does not make a number
  // format a date.
  const std::string plain = plain_section(code);
  bool day_or_year = false;
  bool month_or_minute = false;
  bool hour_or_second = false;
  for (const char raw : plain) {
    const char c = static_cast<char>(raw >= 'A' && raw <= 'Z' ? raw - 'A' + 'a' : raw);
    if (c == 'd' || c == 'y') day_or_year = true;
    if (c == 'm') month_or_minute = true;
    if (c == 'h' || c == 's') hour_or_second = true;
  }
  NumberFormat format;
  if (plain == "General" || plain == "general") return format;
  if (day_or_year || month_or_minute || hour_or_second) {
    // An m is a month unless hours or seconds stand in the same section: `mmm-yy` is a date,
    // `mm:ss` a time, and `d/m/yy h:mm` has both.
    const bool has_date = day_or_year || (month_or_minute && !hour_or_second);
    format.shown_as = has_date && hour_or_second ? ShownAs::date_time
                      : has_date                 ? ShownAs::date
                                                 : ShownAs::time;
    return format;
  }
  // Percent and scientific formats show another figure than the value; no decimals are padded.
  if (plain.find_first_of("%Ee") != std::string::npos) return format;
  const std::size_t point = plain.find('.');
  if (point != std::string::npos) {
    // Only the unbroken zeros after the point are fixed decimals: `0.00` counts two, `0.0#` one
    // and `0.##` none.
    for (std::size_t i = point + 1; i < plain.size() && plain[i] == '0'; ++i) ++format.decimals;
  }
  return format;
}

// Built-in formats are known by their id alone, so they are listed here instead of going through
// classify_format_code. An id not listed keeps the default NumberFormat.
NumberFormat builtin_format(std::uint32_t id) {
  NumberFormat format;
  switch (id) {
    case 2:
    case 4:
    case 39:
    case 40:
      format.decimals = 2;
      break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 34:
    case 35:
    case 36:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 57:
    case 58:
      format.shown_as = ShownAs::date;
      break;
    case 18:
    case 19:
    case 20:
    case 21:
    case 32:
    case 33:
    case 45:
    case 46:
    case 47:
    case 55:
    case 56:
      format.shown_as = ShownAs::time;
      break;
    case 22:
      format.shown_as = ShownAs::date_time;
      break;
    default:
      break;
  }
  return format;
}

std::string number_text(double value, int decimals) {
  // Negative zero compares equal to zero, so this assignment drops its sign.
  if (value == 0.0) value = 0.0;  // no "-0"
  char text[400];
  const double magnitude = std::fabs(value);
  // Outside this range fixed notation would be a long string of zeros, so to_chars chooses the
  // shorter form, such as "1e+21". The bounds also keep fixed text far shorter than the buffer.
  const bool fixed = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21);
  const auto result = fixed
                          ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                          : std::to_chars(text, text + sizeof text, value);
  std::string out(text, result.ptr);
  // Decimals are only added, never rounded away: with two decimals 1.5 becomes "1.50" and 5
  // becomes "5.00", but 1.234 stays as it is.
  if (!fixed || decimals <= 0) return out;
  const std::size_t point = out.find('.');
  const std::size_t have = point == std::string::npos ? 0 : out.size() - point - 1;
  if (point == std::string::npos) out += '.';
  for (std::size_t k = have; k < static_cast<std::size_t>(decimals); ++k) out += '0';
  return out;
}

bool serial_to_text(double serial, bool date1904, ShownAs shown_as, std::string& out) {
  out.clear();
  // Infinities and NaN must be refused before llround, which has no defined result for them. The
  // upper bound lets through any time of day on the last date.
  if (!std::isfinite(serial) || serial < 0.0 || serial >= LAST_SERIAL_1900 + 1.0) return false;
  // The whole serial is rounded to seconds before it is split, so a time just short of midnight
  // carries into the next day instead of showing as 24:00:00. 45356.6041666667 splits into day
  // 45356 and 52200 seconds: "2024-03-05 14:30:00".
  const auto total = static_cast<std::int64_t>(std::llround(serial * 86400.0));
  const std::int64_t whole_days = total / 86400;
  const std::int64_t seconds = total % 86400;
  // A time format shows a time alone only within day 0. From one day up the value goes on to be
  // written with its date.
  if (shown_as == ShownAs::time && whole_days == 0) {
    append_time(out, seconds);
    return true;
  }
  if (!date1904 && whole_days == 60) {
    out = "1900-02-29";  // the day Lotus 1-2-3 counted and Excel kept
  } else if (!date1904 && whole_days == 0) {
    out = "1900-01-00";  // Excel's day before its first
  } else {
    // The two 1900 bases differ by a day because serial 60 stands for a date that never existed:
    // 59 is 1900-02-28 and 61 is 1900-03-01. In the 1904 system serial 0 is 1904-01-01 itself.
    const std::int64_t day = date1904          ? DAY_1904_01_01 + whole_days
                             : whole_days < 60 ? DAY_1899_12_31 + whole_days
                                               : DAY_1899_12_30 + whole_days;
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(day, y, m, d);
    // Reached by late serials of the 1904 system, which starts four years later, and by a last-day
    // time that rounds up to midnight. `out` is still empty then.
    if (y > 9999) return false;
    append_date(out, y, m, d);
  }
  // A time of day is kept even under a date format, while midnight is written only when the format
  // asks for both.
  if (seconds != 0 || shown_as == ShownAs::date_time) {
    out += ' ';
    append_time(out, seconds);
  }
  return true;
}

bool iso_date_serial(std::string_view text, double& serial) {
  // Exactly "YYYY-MM-DD" is taken. On any refusal `serial` is left as it was.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::string_view pieces[3] = {text.substr(0, 4), text.substr(5, 2), text.substr(8, 2)};
  for (int i = 0; i < 3; ++i) {
    for (const char c : pieces[i]) {
      if (c < '0' || c > '9') return false;
    }
    // The result needs no check, since the loop above let only digits through and at most four of
    // them fit an int.
    std::from_chars(pieces[i].data(), pieces[i].data() + pieces[i].size(), parts[i]);
  }
  const int year = parts[0];
  const auto month = static_cast<unsigned>(parts[1]);
  const auto day = static_cast<unsigned>(parts[2]);
  static constexpr unsigned LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1900 || month < 1 || month > 12 || day < 1) return false;
  // The month was checked on the line above, so the index stays within the table. 1900 is not
  // leap, so 1900-02-29 is refused here although serial_to_text can write it.
  if (day > LENGTHS[month - 1] + (month == 2 && is_leap(year) ? 1U : 0U)) return false;
  // 1900-02-28 gives serial 59 and 1900-03-01 gives 61, matching what serial_to_text reads back.
  const std::int64_t days = days_from_civil(year, month, day);
  // Dates before 1 March 1900 sit one serial lower than the count from 30 December 1899 gives.
  serial = static_cast<double>(days < days_from_civil(1900, 3, 1) ? days - DAY_1899_12_31
                                                                  : days - DAY_1899_12_30);
  return true;
}

std::string iso_cell_text(std::string_view text) {
  std::string out(text);
  // Text without a T, such as a date alone, is returned unchanged. For example,
  // "2024-03-05T14:30:00Z" becomes "2024-03-05 14:30:00".
  const std::size_t t = out.find('T');
  if (t == std::string::npos) return out;
  std::string time = out.substr(t + 1);
  out.resize(t);
  // Fractions of a second and a zone ("Z", "+05:30") are left out; midnight is no time.
  const std::size_t cut = time.find_first_of(".Z+-");
  if (cut != std::string::npos) time.resize(cut);
  // The seconds are added after the cut and before the midnight test, so that "00:00Z" also counts
  // as midnight.
  if (time.size() == 5) time += ":00";
  if (!time.empty() && time != "00:00:00") out += " " + time;
  return out;
}

// Appends to `out` without clearing it, turning each _xHHHH_ escape into the UTF-16 unit it names.
void unescape_xstring(std::string_view text, std::string& out) {
  const auto hex_value = [](std::string_view digits, unsigned& value) {
    value = 0;
    for (const char c : digits) {
      value <<= 4U;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  };
  const auto append_utf8 = [&out](unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find("_x", i);
    if (at == std::string_view::npos || at + 7 > text.size()) break;
    unsigned unit = 0;
    if (text[at + 6] != '_' || !hex_value(text.substr(at + 2, 4), unit)) {
      // No escape starts here, so only the "_x" is copied and the search resumes right after it. A
      // real escape may begin within the next characters: "_x_x0041_" gives "_xA".
      out.append(text.substr(i, at + 2 - i));
      i = at + 2;
      continue;
    }
    out.append(text.substr(i, at - i));
    // The search goes on behind the escape and never looks at decoded output again, so
    // "_x005F_x0041_" gives the literal text "_x0041_".
    i = at + 7;
    // Characters past U+FFFF are written as two escapes in a row, a high half and a low half. The
    // length test comes first, as it makes the reads after it stay within the text.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 7 <= text.size() && text.substr(i, 2) == "_x" &&
        text[i + 6] == '_') {
      unsigned low = 0;
      if (hex_value(text.substr(i + 2, 4), low) && low >= 0xDC00 && low < 0xE000) {
        // For example, D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00));
        i += 7;
        continue;
      }
    }
    // When a high half has no partner, only its own escape is consumed, so the one after it is
    // still read on its own.
    if (unit >= 0xD800 && unit < 0xE000) {
      out.append(text.substr(at, 7));  // half of a pair stands for nothing: kept as written
      continue;
    }
    append_utf8(unit);
  }
  // Copies what follows the last escape, or the whole text when there was none.
  out.append(text.substr(i));
}

}  // namespace vantorell_workbook
