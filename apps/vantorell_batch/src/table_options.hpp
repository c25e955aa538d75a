// table_options.hpp - the options every subcommand shares for its tables (-d, --sheet, -o,
// --bom), and the output that goes to a file written whole (delimited text or an Excel
// workbook) or to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/table/table_format.hpp>
#include <data_etl_engine/table/table_writer.hpp>

#include "commands.hpp"
#include "output_file.hpp"

namespace vantorell_batch {

struct TableOptions {
  std::string delimiter;  // -d: one character, or \t; empty for the format the name implies
  std::string sheet;      // --sheet: the workbook sheet to read; empty for the first
  std::string output;     // -o: empty for standard output
  bool byte_order_mark = false;
};

// -d DELIM and --sheet NAME: how the input tables are read.
void add_delimiter_option(CLI::App& command, TableOptions& options);
// -o FILE and --bom.
void add_output_options(CLI::App& command, TableOptions& options);

// Whether -o names an Excel workbook (.xlsx in any case).
bool writes_workbook(const TableOptions& options);

// The format an input is read in: -d when given, else what its name implies (standard input is
// CSV).
data_etl_engine::table::TableFormat input_format(const TableOptions& options,
                                                 std::string_view input_name,
                                                 bool is_standard_input);
// The output's format: tab-separated when -o names a .tsv file, else CSV.
data_etl_engine::table::TableFormat output_format(const TableOptions& options);

// The table's destination: -o FILE through an OutputFile, or standard output; delimited text,
// or an Excel workbook for -o FILE.xlsx.
//
// A table is written as begin_table(layout), then pieces of rows in order: each piece is made
// by a piece_writer (on any thread, so pieces can be made side by side) and handed to
// write_piece. For delimited output a piece is its text; for a workbook, its rows.
class TableOutput {
 public:
  TableOutput();
  ~TableOutput();

  // False with `error` set when the file cannot be prepared or is one of `inputs` (standard
  // output too is refused when it is a file that is one of them).
  bool open(const TableOptions& options, int standard_output, std::span<const FileIdentity> inputs,
            std::string& error);

  int fd() const { return to_file_ ? file_.fd() : standard_output_; }
  // How messages name it.
  const std::string& name() const { return name_; }
  bool is_standard_output() const { return !to_file_; }
  bool is_workbook() const { return workbook_ != nullptr; }
  // The delimited format rows are written in (once opened).
  const data_etl_engine::table::TableFormat& format() const { return format_; }

  // Starts a table with its header: the only one of delimited text, or another sheet of a
  // workbook (its title the sheet's name). False with error() set.
  bool begin_table(const data_etl_engine::table::TableLayout& layout);
  // A writer of rows for the table begun last, appending to `piece`.
  std::unique_ptr<data_etl_engine::table::TableWriter> piece_writer(std::string& piece) const;
  // Writes a piece; false with error() and error_number() set.
  bool write_piece(std::string_view piece);

  // Writes all of `bytes` to delimited output; false with the error number kept.
  bool write(std::string_view bytes);
  int error_number() const { return error_number_; }
  // What went wrong, where no error number says it.
  const std::string& error() const { return error_; }

  // Puts a file output in place; nothing to do for standard output.
  bool commit(std::string& error);
  // For a file output, OutputFile::forget_replaced_pages: from any thread, never beside commit().
  void forget_replaced_pages() const {
    if (to_file_) file_.forget_replaced_pages();
  }
  // What the summary should add: a workbook's tables that went on past one sheet.
  std::string summary_note() const;

 private:
  OutputFile file_;
  bool to_file_ = false;
  int standard_output_ = -1;
  std::string name_;
  int error_number_ = 0;
  std::string error_;
  data_etl_engine::table::TableFormat format_;
  std::uint64_t written_ = 0;         // bytes written to the file
  std::uint64_t handed_to_disk_ = 0;  // of those, the ones whose writing to disk was started
  bool byte_order_mark_ = false;
  bool table_begun_ = false;
  std::unique_ptr<data_etl_engine::table::TableWriter> workbook_;
  std::vector<std::string> names_;
  std::vector<data_etl_engine::table::ColumnKind> kinds_;
  std::vector<std::string_view> cells_;
};

// Reports a failed write to the output, except to a closed pipe on standard output, which ends
// the run quietly as other command-line tools do. Returns ExitCode::failed.
ExitCode report_write_error(RunContext& context, const TableOutput& output, int error_number);

// Reports the output's own fault: a failed write as report_write_error does, any other (a cell a
// workbook cannot hold, say) as the output's message. Returns ExitCode::failed.
ExitCode report_output_fault(RunContext& context, const TableOutput& output);

}  // namespace vantorell_batch
