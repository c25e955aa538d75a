// workbook_writer.hpp - tables written as the sheets of an Excel workbook (.xlsx), in constant
// memory, behind the same interface as delimited text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <data_etl_engine/table/table_writer.hpp>

namespace vantorell_workbook {

// The most rows an Excel sheet holds, its header row included.
inline constexpr std::uint64_t SHEET_ROWS = 1048576;
// The most characters (UTF-16 units) an Excel cell holds.
inline constexpr std::size_t CELL_CHARACTERS = 32767;

// Each table becomes a sheet named by its title: the header row bold and frozen, columns as wide
// as their text (within bounds). Text cells are strings, whatever they start with ("=", "+",
// "-", "@"): Excel never takes a string cell for a formula. Amount cells are numbers shown with
// two decimals in Indian grouping (1,23,45,678.90), negative ones too; date cells ("YYYY-MM-DD")
// are dates; number cells are plain numbers; a typed cell that does not read as its kind is a
// fault. A table longer than a sheet continues on sheets named "Title (2)", "Title (3)", each
// with the header again.
class WorkbookWriter final : public data_etl_engine::table::TableWriter {
 public:
  // The workbook is written to `path` by finish(); its row data waits meanwhile in unnamed
  // temporary files in `temporary_folder`. `sheet_rows` is the rows a sheet takes, header
  // included (SHEET_ROWS but in tests).
  WorkbookWriter(std::string path, std::string temporary_folder,
                 std::uint64_t sheet_rows = SHEET_ROWS);
  ~WorkbookWriter() override;

  bool begin_table(const data_etl_engine::table::TableLayout& layout) override;
  bool write_row(std::span<const std::string_view> cells) override;
  bool finish() override;
  const std::string& error() const override { return error_; }
  int error_number() const override { return error_number_; }

  // What the summary says of tables that went on past one sheet, such as "the table "Records"
  // goes on in the sheets "Records (2)" and "Records (3)""; empty when every table fit.
  std::string continuation_note() const;

 private:
  struct State;
  bool start_sheet();
  bool fail(std::string message);

  std::unique_ptr<State> state_;
  std::string error_;
  int error_number_ = 0;
  bool failed_ = false;
};

// Why a cell of the given kind cannot be written to a workbook ("a cell of 40000 characters;
// ..."), or empty when it can: what write_row checks, for callers that check cells earlier.
std::string workbook_cell_fault(data_etl_engine::table::ColumnKind kind, std::string_view cell);

// The Excel number format that shows `value` with two decimals in Indian grouping: conditional
// sections for amounts below a hundred crore (one set for positive amounts, another with its
// own minus sign for negative ones, since Excel drops the sign in a section whose condition
// only negative numbers meet), and plain grouping of as many digits as larger amounts have.
std::string indian_amount_format(double value);

}  // namespace vantorell_workbook
