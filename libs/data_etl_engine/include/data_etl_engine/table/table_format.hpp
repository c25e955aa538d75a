// table_format.hpp - how a delimited text table is written (CSV or tab-separated), and the faults
// a reader reports with the line where it found them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace data_etl_engine::table {

// CSV per RFC 4180 quotes cells with '"'; tab-separated text has no quoting at all.
struct TableFormat {
  char delimiter = ',';
  bool quoted = true;

  friend bool operator==(const TableFormat&, const TableFormat&) = default;
};

inline constexpr TableFormat CSV_FORMAT{',', true};
inline constexpr TableFormat TSV_FORMAT{'\t', false};

// Tab-separated for a name ending in ".tsv" in any case, CSV for any other.
TableFormat format_for_name(std::string_view name);

enum class TableErrorKind {
  unreadable,        // the file could not be read (its cause in the message)
  empty,             // no header line at all
  not_utf8,          // a cell is not valid UTF-8
  unclosed_quote,    // a quoted cell runs to the end of the file
  text_after_quote,  // a quoted cell is followed by more than a delimiter or a line end
  cell_count,        // a row with more or fewer cells than the header has columns
  other_delimiter,   // the header is one column holding another common delimiter
  no_header,         // no line within the searched ones is a header
  no_such_column,    // a column named by the caller is not in the header
  ambiguous_column,  // the header holds the name twice
  bad_workbook,      // a workbook that cannot be read as one (its cause in the message)
};

// A fault found in a table. `line` counts physical lines from 1, as an editor shows them (line
// breaks inside quoted cells included), or for a workbook the sheet's row number as Excel shows
// it; 0 when the fault has no one line.
struct TableError {
  TableErrorKind kind = TableErrorKind::unreadable;
  std::uint64_t line = 0;
  std::string column;        // the header name of the column at fault, or its number; may be empty
  std::string message;       // plain words, without file, line or column
  char found_delimiter = 0;  // other_delimiter: the delimiter the header seems to use
  std::string sheet{};       // the workbook sheet the fault is on; empty for delimited text
};

// "FILE:LINE: sheet "NAME": column "NAME": MESSAGE", leaving out the parts that are not known.
std::string format_table_error(std::string_view file, const TableError& error);

// `text` in double quotes for a message, cut at a character boundary to about `limit` bytes,
// with control characters shown as escapes, so a 200 MB cell never floods a terminal.
std::string quote_for_message(std::string_view text, std::size_t limit = 60);

// The position of the column called `name`: the header cell equal to it byte for byte, or, when
// no cell is, the column with that 1-based number. Sets `error` (no_such_column listing the
// header, or ambiguous_column) and returns false otherwise.
bool find_column(std::span<const std::string_view> header, std::string_view name,
                 std::size_t& column, TableError& error);

}  // namespace data_etl_engine::table
