// table_writer.hpp - writing a table row by row: the interface every output format offers, and
// its CSV and tab-separated form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/table/table_format.hpp>

namespace data_etl_engine::table {

// What a column holds, for formats that type their cells; delimited text writes every cell as
// its text. A typed cell holds a plain decimal ("-1234.5") or, for a date, "YYYY-MM-DD"; an empty
// cell is empty in any column.
enum class ColumnKind {
  text,
  amount,  // rupees: two decimals in Indian grouping
  date,
  number,  // a count or a figure that is not money
};

// A table's header: its column names and, optionally, what each holds (text when not given),
// and the table's title (a workbook's sheet name; delimited text has none).
struct TableLayout {
  std::span<const std::string_view> names;
  std::span<const ColumnKind> kinds;
  std::string_view title{};
};

// A table output. begin_table comes first, then the rows, then finish; a workbook takes further
// tables, each begun by begin_table, before finish. A call that returns false has failed for
// good: error() says why (the column at fault, where one is) and every later call returns false
// too.
class TableWriter {
 public:
  TableWriter() = default;
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;
  virtual ~TableWriter() = default;

  virtual bool begin_table(const TableLayout& layout) = 0;
  virtual bool write_row(std::span<const std::string_view> cells) = 0;
  // Everything written reaches the output.
  virtual bool finish() = 0;
  virtual const std::string& error() const = 0;
  // The error number of a failed write to the output (EPIPE for a closed pipe); 0 for a cell that
  // the format cannot hold.
  virtual int error_number() const = 0;
};

// Writes CSV or tab-separated text to a file descriptor, which it does not own. CSV quotes a cell
// only when it must (it holds the delimiter, a quote, CR or LF; it is the one empty cell of a row,
// which would read as a blank line; it starts the file with a byte-order mark) and ends lines with
// CR LF; tab-separated text cannot quote, so a cell holding a tab, CR or LF, or a row of one empty
// cell, is refused, and its lines end with LF. Cells are otherwise written byte for byte.
class DelimitedWriter final : public TableWriter {
 public:
  // With `byte_order_mark`, the output starts with one (for spreadsheets that otherwise read
  // UTF-8 as a legacy code page).
  DelimitedWriter(int fd, TableFormat format, bool byte_order_mark = false);
  // The same, appending to `out`.
  DelimitedWriter(std::string& out, TableFormat format, bool byte_order_mark = false);
  ~DelimitedWriter() override = default;

  bool begin_table(const TableLayout& layout) override;
  bool write_row(std::span<const std::string_view> cells) override;
  bool finish() override;
  const std::string& error() const override { return error_; }
  int error_number() const override { return error_number_; }

  // The rows that follow continue a table whose start (its header at least) is written
  // elsewhere, as when parts of one table are written side by side.
  void continue_table();

  // Rows written so far, the header included; the row at fault when a call has failed.
  std::uint64_t rows_written() const { return rows_; }

 private:
  bool append_cell(std::string_view cell, bool only_cell, std::size_t column);
  void mark_quoted_bytes();
  // Whether a cell holds one of the special bytes: for CSV the delimiter, a quote, CR or LF,
  // which make it quoted; without quotes the delimiter, a tab, CR or LF, which it cannot hold.
  bool holds_special_byte(std::string_view cell) const;
  bool flush();
  // Where cells go: the string written to, or the buffer in front of the file descriptor.
  std::string& sink() { return out_ != nullptr ? *out_ : buffer_; }

  int fd_ = -1;
  std::string* out_ = nullptr;
  TableFormat format_;
  std::string buffer_;
  std::string error_;
  int error_number_ = 0;
  bool failed_ = false;
  bool at_start_ = true;  // nothing written yet, not even a byte-order mark
  std::uint64_t rows_ = 0;
  std::array<char, 4> special_bytes_{};
  std::array<bool, 256> marked_bytes_{};  // the special bytes, marked
};

// The rows (the first being the header) written as delimited text; empty when the format cannot
// hold a cell. What the reader reads back cell for cell.
std::string write_delimited(std::span<const std::vector<std::string>> rows, TableFormat format);

}  // namespace data_etl_engine::table
