// sheet_rows.hpp - a sheet's rows, as a workbook reader meets them, made into a table: the header
// found, title rows skipped, each row cut or padded to the header's columns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/table/delimited_reader.hpp>

namespace vantorell_workbook {

// A cell of a sheet's row: its column (0 for A) and its text.
struct SheetCell {
  std::uint32_t column;
  std::string_view text;
};

// "A" for column 0, "XFD" for the last.
std::string column_letters(std::uint32_t column);

// The rules of WorkbookReader (workbook_reader.hpp) for rows handed over one by one.
class SheetRows {
 public:
  SheetRows(const data_etl_engine::table::ReadOptions& read, std::string sheet,
            std::uint64_t memory_limit);

  // A row with its cells in ascending columns; rows of table data go into `batch`. False on a
  // fault, which error() holds.
  bool add(std::uint64_t row, std::span<const SheetCell> cells,
           data_etl_engine::table::RowBatch& batch);
  // The sheet has ended: a header not yet settled is settled now. False on a fault.
  bool finish(data_etl_engine::table::RowBatch& batch);

  bool have_header() const { return have_header_; }
  std::span<const std::string_view> header() const { return header_; }
  std::uint64_t header_line() const { return header_line_; }
  const data_etl_engine::table::TableError& error() const { return error_; }
  // Fails with a fault found by the format's reader.
  bool fail(data_etl_engine::table::TableErrorKind kind, std::uint64_t row, std::string message);
  // Whether `more` bytes of text can still be held beside those of `batch` and the reader's own
  // (its shared strings); false with a fault otherwise.
  bool within_memory(const data_etl_engine::table::RowBatch& batch, std::uint64_t more);
  void set_already_held(std::uint64_t bytes) { already_held_ = bytes; }
  // A new batch is being filled.
  void begin_batch() { batch_cells_ = 0; }

 private:
  struct HeldRow {
    std::uint64_t row;
    std::vector<std::uint32_t> columns;
    std::vector<std::string> texts;
  };

  bool settle_header(std::size_t index, data_etl_engine::table::RowBatch& batch);
  bool add_data(std::uint64_t row, std::span<const SheetCell> cells,
                data_etl_engine::table::RowBatch& batch);

  data_etl_engine::table::ReadOptions read_;
  std::string sheet_;
  std::uint64_t memory_limit_;
  std::uint64_t already_held_ = 0;
  std::uint64_t batch_cells_ = 0;
  data_etl_engine::table::TableError error_;
  bool have_header_ = false;
  std::vector<HeldRow> held_;  // rows before the header is settled
  std::string header_text_;
  std::vector<std::string_view> header_;
  std::uint64_t header_line_ = 0;
  std::uint32_t first_column_ = 0;
  std::uint32_t last_column_ = 0;
  std::vector<std::string_view> row_;
};

}  // namespace vantorell_workbook
