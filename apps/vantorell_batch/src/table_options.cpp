// table_options.cpp - delimiter option, output format, and the output's two destinations.
#include "table_options.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <data_etl_engine/table/table_writer.hpp>
#include <vantorell_workbook/workbook_writer.hpp>

#include "table_input.hpp"

namespace vantorell_batch {

namespace {

// Written bytes handed to the disk at a time.
constexpr std::uint64_t WRITEBACK_BYTES = std::uint64_t{8} << 20;

using data_etl_engine::table::CSV_FORMAT;
using data_etl_engine::table::format_for_name;
using data_etl_engine::table::TableFormat;
using data_etl_engine::table::TSV_FORMAT;
namespace table = data_etl_engine::table;

// A workbook's piece: a mark, then each row as its cell count and each cell as its length and
// bytes, the numbers in the machine's own order (a piece never leaves the process).
constexpr std::string_view PIECE_MARK{"\0rows", 5};

// Copies the value's raw bytes, so take_number must be called with the same type in the same
// order: a 32-bit cell count, then a 64-bit length before each cell.
template <typename Number>
void put_number(std::string& out, Number value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename Number>
bool take_number(std::string_view& in, Number& value) {
  // Too few bytes leave both `in` and `value` as they were.
  if (in.size() < sizeof value) return false;
  // Numbers follow cells of any length, so they can start at an unaligned address; memcpy reads
  // them there where a cast pointer could not.
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

// Rows for a workbook, checked as the workbook will check them, so that a cell it cannot hold
// is found where the row is made.
class WorkbookPieceWriter final : public table::TableWriter {
 public:
  // Keeps references, not copies: the piece and TableOutput's column lists must outlive the
  // writer, and TableOutput::begin_table, which refills those lists, must not run while a writer
  // is in use.
  WorkbookPieceWriter(std::string& piece, const std::vector<table::ColumnKind>& kinds,
                      const std::vector<std::string>& names)
      : piece_(piece), kinds_(kinds), names_(names) {}
  bool begin_table(const table::TableLayout&) override {
    error_ = "a piece of rows cannot begin a table";
    return false;
  }
  bool write_row(std::span<const std::string_view> cells) override {
    // The first fault sticks: later rows are refused and finish() returns false.
    if (!error_.empty()) return false;
    // The whole row is checked before a byte is appended, so a refused row leaves nothing
    // half-written in the piece. Cells past the last known column are not checked.
    for (std::size_t c = 0; c < cells.size() && c < kinds_.size(); ++c) {
      const std::string fault = vantorell_workbook::workbook_cell_fault(kinds_[c], cells[c]);
      if (!fault.empty()) {
        error_ = "column " + table::quote_for_message(names_[c], 40) + ": " + fault;
        return false;
      }
    }
    // The mark comes with the first row, so a piece without rows stays empty, which write_piece
    // takes as nothing to write.
    if (piece_.empty()) piece_ += PIECE_MARK;
    // A row of "ab" and an empty cell takes 4 bytes for the count 2, 8 for the length 2, 2 for the
    // text and 8 for the length 0: 22 bytes after the mark.
    put_number(piece_, static_cast<std::uint32_t>(cells.size()));
    for (const std::string_view cell : cells) {
      put_number(piece_, static_cast<std::uint64_t>(cell.size()));
      piece_ += cell;
    }
    return true;
  }
  bool finish() override { return error_.empty(); }
  const std::string& error() const override { return error_; }
  int error_number() const override { return 0; }

 private:
  std::string& piece_;
  const std::vector<table::ColumnKind>& kinds_;
  const std::vector<std::string>& names_;
  std::string error_;
};

// The delimiter a -d value names: a single character but a quote or a line break, or \t.
std::string check_delimiter(const std::string& value) {
  // An empty result tells CLI11 that the value is accepted. This test comes before the length test
  // because a backslash and a t are two characters.
  if (value == "\\t" || value == "\t") return {};
  // The size is in bytes, so an empty value is refused, and so is a character that UTF-8 encodes
  // in more than one byte.
  if (value.size() != 1) return "-d takes one character, or \\t for a tab";
  if (value == "\"" || value == "\n" || value == "\r") {
    return "-d cannot be a quote or a line break";
  }
  return {};
}

}  // namespace

void add_delimiter_option(CLI::App& command, TableOptions& options) {
  command
      .add_option("-d,--delimiter", options.delimiter,
                  "How input cells are separated: one character, or \\t for tab-separated text "
                  "(no quoting); by default tab for names ending in .tsv, else comma")
      ->type_name("DELIM")
      ->check(CLI::Validator(check_delimiter, ""));
  command
      .add_option("--sheet", options.sheet,
                  "The sheet to read from an Excel workbook (.xlsx or .xls); by default its "
                  "first visible sheet")
      ->type_name("NAME");
}

bool writes_workbook(const TableOptions& options) {
  return name_ends_with(options.output, ".xlsx");
}

void add_output_options(CLI::App& command, TableOptions& options) {
  command
      .add_option("-o,--output", options.output,
                  "Write the table to FILE (tab-separated when it ends in .tsv, an Excel workbook "
                  "when it ends in .xlsx), which appears only when complete; by default to "
                  "standard output")
      ->type_name("FILE");
  command.add_flag("--bom", options.byte_order_mark,
                   "Start the output with a byte-order mark, so that Excel reads it as UTF-8");
}

TableFormat input_format(const TableOptions& options, std::string_view input_name,
                         bool is_standard_input) {
  // An explicit -d wins over the name: with -d ";" a file named a.tsv is still split at
  // semicolons. The check on the option leaves one character for front() to take.
  if (options.delimiter == "\\t" || options.delimiter == "\t") return TSV_FORMAT;
  if (!options.delimiter.empty()) return TableFormat{options.delimiter.front(), true};
  return is_standard_input ? CSV_FORMAT : format_for_name(input_name);
}

TableFormat output_format(const TableOptions& options) {
  // The delimiter option is not consulted here: -d describes the inputs and leaves the output's
  // format alone.
  return options.output.empty() ? CSV_FORMAT : format_for_name(options.output);
}

TableOutput::TableOutput() = default;
TableOutput::~TableOutput() = default;

bool TableOutput::open(const TableOptions& options, int standard_output,
                       std::span<const FileIdentity> inputs, std::string& error) {
  standard_output_ = standard_output;
  format_ = output_format(options);
  byte_order_mark_ = options.byte_order_mark;
  if (options.output.empty() || options.output == "-") {
    to_file_ = false;
    name_ = "standard output";
    struct stat info {};
    // Only a regular file is compared with the inputs, so a pipe or a terminal passes. Device and
    // inode are compared rather than names, which also finds an input reached through a link.
    if (::fstat(standard_output, &info) == 0 && S_ISREG(info.st_mode)) {
      for (const FileIdentity& input : inputs) {
        if (input == FileIdentity{info.st_dev, info.st_ino}) {
          error = "vantorell-batch: standard output is one of the inputs; write to another file";
          return false;
        }
      }
    }
    return true;
  }
  to_file_ = true;
  name_ = options.output;
  // Refused before any file is opened. A name ending in .xlsx does not end in .xls, so it passes
  // on to the workbook branch.
  if (name_ends_with(options.output, ".xls")) {
    error = options.output +
            ": vantorell-batch writes workbooks as .xlsx, not in Excel 97-2003's .xls; name the "
            "output .xlsx";
    return false;
  }
  if (!writes_workbook(options)) {
    return file_.open(options.output, inputs, TemporaryKind::unnamed, error);
  }
  // libxlsxwriter writes the workbook by name, to a temporary beside the target.
  if (!file_.open(options.output, inputs, TemporaryKind::named, error)) return false;
  // The second argument is the temporary's directory: "/out/part1" gives "/out".
  const std::string& temporary = file_.temporary_path();
  workbook_ = std::make_unique<vantorell_workbook::WorkbookWriter>(
      temporary, temporary.substr(0, temporary.rfind('/')));
  // The constructor's failure shows only in error(), so it is looked at before the first table.
  if (!workbook_->error().empty()) {
    error = options.output + ": " + workbook_->error();
    return false;
  }
  return true;
}

bool TableOutput::begin_table(const table::TableLayout& layout) {
  // Copied into members because the piece writers refer to them after `layout` may be gone.
  names_.assign(layout.names.begin(), layout.names.end());
  // Columns without a stated kind are text: three names with one kind give that kind, text, text.
  // Both lists keep the same length, which WorkbookPieceWriter relies on when it indexes the names
  // by a column of the kinds.
  kinds_.assign(layout.names.size(), table::ColumnKind::text);
  for (std::size_t c = 0; c < layout.kinds.size() && c < kinds_.size(); ++c) {
    kinds_[c] = layout.kinds[c];
  }
  if (workbook_ != nullptr) {
    if (workbook_->begin_table(layout)) return true;
    error_ = workbook_->error();
    return false;
  }
  // Only delimited output gets here; a workbook has returned above and may begin further tables.
  if (table_begun_) {
    error_ = "delimited text holds one table";
    return false;
  }
  table_begun_ = true;
  std::string header;
  // The header is made in memory and then sent through write(), so its bytes are counted like
  // those of the rows. The byte-order mark is passed here only, not to the piece writers.
  table::DelimitedWriter writer(header, format_, byte_order_mark_);
  if (!writer.begin_table(layout) || !writer.finish()) {
    error_ = "the header: " + writer.error();
    return false;
  }
  return write(header);
}

std::unique_ptr<table::TableWriter> TableOutput::piece_writer(std::string& piece) const {
  if (workbook_ != nullptr) {
    return std::make_unique<WorkbookPieceWriter>(piece, kinds_, names_);
  }
  auto writer = std::make_unique<table::DelimitedWriter>(piece, format_);
  // Stands in for begin_table, whose header has already gone to the output, so the piece holds
  // rows alone.
  writer->continue_table();
  return writer;
}

bool TableOutput::write_piece(std::string_view piece) {
  if (workbook_ == nullptr) return write(piece);
  // Must come before the mark is looked for, since a piece without rows has none.
  if (piece.empty()) return true;
  if (!piece.starts_with(PIECE_MARK)) {
    error_ = "this table was not made for a workbook";
    return false;
  }
  piece.remove_prefix(PIECE_MARK.size());
  while (!piece.empty()) {
    std::uint32_t count = 0;
    take_number(piece, count);
    // The list is reused from row to row. Its views point into `piece`, so they mean nothing once
    // the caller lets go of it.
    cells_.clear();
    for (std::uint32_t c = 0; c < count; ++c) {
      std::uint64_t length = 0;
      take_number(piece, length);
      cells_.push_back(piece.substr(0, static_cast<std::size_t>(length)));
      piece.remove_prefix(static_cast<std::size_t>(length));
    }
    if (!workbook_->write_row(cells_)) {
      error_ = workbook_->error();
      error_number_ = workbook_->error_number();
      return false;
    }
  }
  return true;
}

std::string TableOutput::summary_note() const {
  if (workbook_ == nullptr) return {};
  // The member is declared as the base TableWriter; the cast holds because open() is the one place
  // that sets it, and it makes a WorkbookWriter.
  return static_cast<const vantorell_workbook::WorkbookWriter&>(*workbook_).continuation_note();
}

bool TableOutput::write(std::string_view bytes) {
  if (workbook_ != nullptr) {
    error_ = "this table was not made for a workbook";
    return false;
  }
  while (!bytes.empty()) {
    // write() may take only part: if 4 of 10 bytes are accepted, the loop goes round again with
    // the other 6.
    const ssize_t n = ::write(fd(), bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      error_number_ = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
#if defined(SYNC_FILE_RANGE_WRITE)
  // A file's bytes are handed to the disk a few megabytes at a time as they are written, so that
  // the sync that puts it in place waits for little. Only advice: the sync writes what is left.
  if (to_file_ && written_ - handed_to_disk_ >= WRITEBACK_BYTES) {
    ::sync_file_range(fd(), static_cast<off_t>(handed_to_disk_),
                      static_cast<off_t>(written_ - handed_to_disk_), SYNC_FILE_RANGE_WRITE);
    // Moves on whatever the call returned. With 9,000,000 bytes written and none handed over, all
    // of them are started, and the next call waits for 8,388,608 more.
    handed_to_disk_ = written_;
  }
#endif
  return true;
}

bool TableOutput::commit(std::string& error) {
  if (!to_file_) return true;
  // The workbook must be finished first: commit would otherwise put an incomplete temporary in
  // place.
  if (workbook_ != nullptr && !workbook_->finish()) {
    error = name_ + ": cannot write: " + workbook_->error();
    return false;
  }
  return file_.commit(error);
}

ExitCode report_write_error(RunContext& context, const TableOutput& output, int error_number) {
  // The exit code is still a failure; only the message is left out. EPIPE is seen here only if
  // SIGPIPE does not end the process first.
  if (output.is_standard_output() && error_number == EPIPE) return ExitCode::failed;
  context.messages.error(
      output.name() + ": cannot write: " +
      (error_number != 0 ? std::generic_category().message(error_number) : output.error()));
  return ExitCode::failed;
}

ExitCode report_output_fault(RunContext& context, const TableOutput& output) {
  // A nonzero number means a system call failed, and it takes precedence over the text in error().
  if (output.error_number() != 0) return report_write_error(context, output, output.error_number());
  context.messages.error(output.name() + ": " + output.error());
  return ExitCode::failed;
}

}  // namespace vantorell_batch
