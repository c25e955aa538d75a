// delimited_reference.hpp - a plain reading of delimited text, one character at a time, for the
// reader's tests and fuzz target to agree with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/table/table_format.hpp>
#include <vantorell_text/utf8.hpp>

namespace vantorell_reference {

// Splits delimited text in one left-to-right pass into a header, rows and the line each row starts
// on, stopping at the first fault it meets. `read_reference` moves one cursor and one line
// counter, which its lambdas share. A record is first split into cells, then checked for UTF-8,
// and then becomes the header or a row. A fault returns the table as filled so far, so rows before
// it are kept.
struct ReferenceTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // Parallel to `rows` and counted from 1, leaving out the header: "a\n\n1\n" gives {3}, because
  // the blank line still counts.
  std::vector<std::uint64_t> lines;  // where each row starts
  // The first fault, as the reader reports it: its kind, line and column (header name or number).
  std::optional<data_etl_engine::table::TableErrorKind> fault;
  std::uint64_t fault_line = 0;
  // Empty for faults of a whole record or of the whole text.
  std::string fault_column;
};

// Reads `text` the way the reader is documented to, with the first record as the header and
// every row as wide as the header.
inline ReferenceTable read_reference(std::string_view text,
                                     data_etl_engine::table::TableFormat format) {
  using data_etl_engine::table::TableErrorKind;
  ReferenceTable table;
  // Removed first, or the mark would join the first header name and hide a quote that opens it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t i = 0;
  std::uint64_t line = 1;
  bool have_header = false;
  bool any_record = false;
  const auto is_break = [&](std::size_t at) { return text[at] == '\n' || text[at] == '\r'; };
  // Steps over the line break at `i`: CR LF is one.
  const auto skip_break = [&] {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };
  const auto column_name = [&](std::size_t c) {
    return have_header && c < table.header.size() ? table.header[c] : std::to_string(c + 1);
  };
  const auto fail = [&](TableErrorKind kind, std::uint64_t at, std::string column) {
    table.fault = kind;
    table.fault_line = at;
    table.fault_column = std::move(column);
    return table;
  };
  while (i < text.size()) {
    // A blank line is no record, even in a one-column table; an empty cell there has to be written
    // as "".
    if (is_break(i)) {  // a blank line
      skip_break();
      continue;
    }
    const std::uint64_t record_line = line;
    std::vector<std::string> cells;
    std::vector<std::uint64_t> cell_lines;
    bool first_quoted = false;
    for (;;) {
      std::string cell;
      cell_lines.push_back(line);
      if (format.quoted && i < text.size() && text[i] == '"') {
        if (cells.empty()) first_quoted = true;
        ++i;
        for (;;) {
          // Reports the line the cell opened on, not the last line of the text.
          if (i == text.size())
            return fail(TableErrorKind::unclosed_quote, cell_lines.back(),
                        column_name(cells.size()));
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              cell += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // A CR before an LF is left for the LF to count, so CR LF inside quotes adds one line.
          if (text[i] == '\n' ||
              (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++line;
          }
          cell += text[i++];
        }
        if (i < text.size() && text[i] != format.delimiter && !is_break(i)) {
          return fail(TableErrorKind::text_after_quote, line, column_name(cells.size()));
        }
      } else {
        while (i < text.size() && text[i] != format.delimiter && !is_break(i)) cell += text[i++];
      }
      cells.push_back(std::move(cell));
      // Checked cell by cell, so an extra cell is reported before any fault later in the record.
      if (have_header && cells.size() > table.header.size()) {
        return fail(TableErrorKind::cell_count, record_line, "");
      }
      // A delimiter at the very end goes round once more and adds an empty cell: "a," gives two.
      if (i < text.size() && text[i] == format.delimiter) {
        ++i;
        continue;
      }
      if (i < text.size()) skip_break();
      break;
    }
    any_record = true;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (vantorell_text::is_valid_utf8(cells[c])) continue;
      // Counts the breaks ahead of the first bad sequence, to give its own line rather than the
      // cell's first.
      std::uint64_t at = cell_lines[c];
      const std::string& cell = cells[c];
      for (std::size_t k = 0; k < cell.size(); ++k) {
        if (!vantorell_text::decode_code_point(cell, k).valid) break;
        if (cell[k] == '\n' || (cell[k] == '\r' && (k + 1 == cell.size() || cell[k + 1] != '\n'))) {
          ++at;
        }
        // One less than the length, since the loop adds the last step.
        k += vantorell_text::decode_code_point(cell, k).length - 1;
      }
      return fail(TableErrorKind::not_utf8, at, column_name(c));
    }
    if (!have_header) {
      // With a comma as delimiter, the header a;b is a fault, while "a;b" in quotes is one name.
      if (cells.size() == 1 && !first_quoted) {
        for (const char other : std::string_view(",;\t|")) {
          if (other != format.delimiter && cells[0].find(other) != std::string::npos) {
            return fail(TableErrorKind::other_delimiter, record_line, "");
          }
        }
      }
      table.header = std::move(cells);
      have_header = true;
      continue;
    }
    // Only rows that are too short get this far.
    if (cells.size() != table.header.size()) {
      return fail(TableErrorKind::cell_count, record_line, "");
    }
    table.rows.push_back(std::move(cells));
    table.lines.push_back(record_line);
  }
  if (!any_record) return fail(TableErrorKind::empty, 0, "");
  return table;
}

}  // namespace vantorell_reference
