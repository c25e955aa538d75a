// table_format.cpp - format by file name, fault messages and column lookup.
#include <data_etl_engine/table/table_format.hpp>

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include <vantorell_text/utf8.hpp>

namespace data_etl_engine::table {

namespace {

// Only `text` is folded, and only in its ASCII letters, so `suffix` must be given in lower case:
// "DATA.TSV" ends with ".tsv", but no text would match ".TSV".
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Whether `text` is a decimal number from 1 up, and its value when it fits.
bool read_column_number(std::string_view text, std::size_t& number) {
  // Refusing a leading zero rules out "0" as well as "007", so the caller can subtract 1 without
  // wrapping. Eighteen digits fit in 64 bits; where std::size_t is narrower, from_chars reports
  // the overflow.
  if (text.empty() || text.front() == '0' || text.size() > 18) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  return result.ec == std::errc{};
}

// The header as a list for a message, cut once it grows past a screenful.
std::string list_header(std::span<const std::string_view> header) {
  constexpr std::size_t LIMIT = 400;
  std::string out;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Tested before each name is added, so the list can pass LIMIT by one quoted name, and the
    // first name is always shown.
    if (out.size() > LIMIT) {
      out += ", ... (" + std::to_string(header.size()) + " columns in all)";
      break;
    }
    if (i > 0) out += ", ";
    out += quote_for_message(header[i], 40);
  }
  return out;
}

}  // namespace

TableFormat format_for_name(std::string_view name) {
  return ends_with_ignoring_case(name, ".tsv") ? TSV_FORMAT : CSV_FORMAT;
}

std::string quote_for_message(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    // `limit` is measured against the output, opening quote and escapes included. Testing it only
    // between whole code points means no character is split, though the result can run slightly
    // over.
    if (out.size() > limit) {
      out += "...\" (" + std::to_string(text.size()) + " bytes in all)";
      return out;
    }
    const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(text, pos);
    // An invalid sequence is escaped one byte at a time and decoding resumes at the next byte. The
    // control characters caught here are single bytes too, so a step of 1 suits both.
    if (!decoded.valid || decoded.code_point < 0x20 || decoded.code_point == 0x7F) {
      char escape[8];
      const auto byte = static_cast<unsigned char>(text[pos]);
      switch (byte) {
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          std::snprintf(escape, sizeof escape, "\\x%02X", byte);
          out += escape;
      }
      pos += 1;
      continue;
    }
    // Doubling the backslash keeps a literal \n in the text distinct from an escaped line break.
    if (decoded.code_point == U'"' || decoded.code_point == U'\\') out += '\\';
    out.append(text.substr(pos, decoded.length));
    pos += decoded.length;
  }
  out += '"';
  return out;
}

std::string format_table_error(std::string_view file, const TableError& error) {
  // Appended piece by piece: GCC 12 warns falsely on chains of operator+.
  std::string out(file);
  if (error.line > 0) {
    out += ':';
    out += std::to_string(error.line);
  }
  out += ": ";
  if (!error.sheet.empty()) {
    out += "sheet ";
    out += quote_for_message(error.sheet, 40);
    out += ": ";
  }
  if (!error.column.empty()) {
    out += "column ";
    out += quote_for_message(error.column, 40);
    out += ": ";
  }
  out += error.message;
  return out;
}

// An exact name wins over a position: with the header "2", "x", the name "2" gives column 0.
// `column` is zero-based and is written only on success, `error` only on failure.
bool find_column(std::span<const std::string_view> header, std::string_view name,
                 std::size_t& column, TableError& error) {
  std::size_t found = header.size();
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] != name) continue;
    // The scan goes on after a match to catch a repeat: for "a" in a, b, a it reports columns 1
    // and 3. Repeats of other names do no harm.
    if (found != header.size()) {
      error = {TableErrorKind::ambiguous_column, 0, "",
               "the header holds " + quote_for_message(name, 40) + " twice (columns " +
                   std::to_string(found + 1) + " and " + std::to_string(i + 1) +
                   "); name the column by its number instead",
               0};
      return false;
    }
    found = i;
  }
  if (found != header.size()) {
    column = found;
    return true;
  }
  std::size_t number = 0;
  // Positions count from 1: with three columns "3" gives index 2, while "4" falls through to the
  // error.
  if (read_column_number(name, number) && number <= header.size()) {
    column = number - 1;
    return true;
  }
  error = {TableErrorKind::no_such_column, 0, "",
           "no column " + quote_for_message(name, 40) + "; the header has " + list_header(header),
           0};
  return false;
}

}  // namespace data_etl_engine::table
