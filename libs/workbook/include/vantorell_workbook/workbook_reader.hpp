// workbook_reader.hpp - a sheet of an Excel workbook read as a table, in batches of rows: .xlsx
// (Office Open XML, streamed) and .xls (Excel 97-2003, through FreeXL).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/table/delimited_reader.hpp>

namespace vantorell_workbook {

// What a file's first bytes say it is.
enum class FileKind { text, xlsx, xls };
FileKind sniff_file_kind(std::string_view first_bytes);

struct WorkbookOptions {
  // The sheet to read, by name (the exact name, else the one that differs only in case); empty
  // for the first visible sheet.
  std::string sheet;
  // The most bytes of cell text (shared strings and the rows held at once) a read may hold;
  // 0 for half of the memory this process may use.
  std::uint64_t memory_limit = 0;
};

// Rows of a sheet become table rows as a CSV file's lines do: a row with no value is no row;
// the header is the row `is_header` accepts within the searched rows or, without it, the first
// row with two or more values (rows above it holding one value, such as a title merged across the
// columns, are skipped), or the first row when none has two. The table's columns run from the
// header's first value to its last; a value outside them is a fault, never dropped, and a row
// with fewer cells is padded with empty ones. A row's line is its row number in the sheet.
//
// Cells become text: strings as they are, numbers as their shortest decimal (with the decimals
// their number format fixes), dates as "YYYY-MM-DD" (and a time of day as " HH:MM:SS"),
// booleans as TRUE and FALSE, errors as Excel shows them (#N/A); a formula gives its last
// calculated value, and one never calculated is a fault.
class WorkbookReader : public data_etl_engine::table::TableReader {
 public:
  // The sheet's name, once open.
  virtual const std::string& sheet_name() const = 0;
  // The names of all sheets, in the workbook's order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
};

// Opens the workbook in `fd` (which stays the caller's), of the kind given. Null with `error`
// set (its message without file name) when it cannot be read or has no such sheet.
std::unique_ptr<WorkbookReader> open_workbook(int fd, FileKind kind,
                                              const data_etl_engine::table::ReadOptions& read,
                                              const WorkbookOptions& options,
                                              data_etl_engine::table::TableError& error);

// The same for an .xlsx workbook held in memory, which must outlive the reader.
std::unique_ptr<WorkbookReader> open_xlsx_memory(std::string_view bytes,
                                                 const data_etl_engine::table::ReadOptions& read,
                                                 const WorkbookOptions& options,
                                                 data_etl_engine::table::TableError& error);

}  // namespace vantorell_workbook
