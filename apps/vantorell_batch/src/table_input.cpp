// table_input.cpp - telling a workbook from text by its first bytes, and opening its reader.
#include "table_input.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#include <vantorell_workbook/workbook_reader.hpp>

namespace vantorell_batch {

// Chooses between the workbook reader and the delimited text reader by an input's first bytes,
// then serves rows from either through TableSource. Its open must succeed before anything is read,
// since the other calls rely on the reader and options it stores. After that a table is taken
// whole, or in chunks that pass through next_chunk, parse_chunk and accept_chunk in turn. A set
// delimited_ sends the chunk calls to the text reader; otherwise the workbook's sheet serves them.
// Failures become messages that name the file.
bool name_ends_with(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

namespace {

namespace table = data_etl_engine::table;
using vantorell_workbook::FileKind;

// The first bytes of a regular file, read without moving its offset.
std::string first_bytes(int fd) {
  struct stat info {};
  // An empty result stands alike for something other than a regular file, an empty file and a
  // failed read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  char bytes[16];
  ssize_t got = 0;
  do {
    got = ::pread(fd, bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

bool TableSource::open(const InputFile& input, const TableOptions& options,
                       const table::ReadOptions& read, std::string& error) {
  name_ = input.name();
  // Standard input is not peeked at, so the checks below that need bytes find none and cannot
  // refuse it.
  const std::string start = input.is_standard_input() ? std::string() : first_bytes(input.fd());
  const FileKind kind = vantorell_workbook::sniff_file_kind(start);
  if (kind == FileKind::text) {
    const bool xlsx_name = name_ends_with(name_, ".xlsx") || name_ends_with(name_, ".xlsm");
    const bool xls_name = name_ends_with(name_, ".xls");
    // Steps over a UTF-8 byte order mark and blanks to the first real character. With the mark, a
    // newline and "<html", lead goes from 3 to 4 and finds '<'; if blanks fill all the bytes read,
    // markup stays false.
    std::size_t lead = start.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (lead < start.size() && (start[lead] == ' ' || start[lead] == '\r' ||
                                   start[lead] == '\n' || start[lead] == '\t')) {
      ++lead;
    }
    const bool markup = lead < start.size() && start[lead] == '<';
    // With no bytes to judge by, the name alone does not cause a refusal.
    if (xlsx_name && !start.empty()) {
      error = name_ + ": not an Excel workbook: an .xlsx file is a zip archive, and this one is " +
              (markup ? "a web page or XML file" : "text") + "; export it again from Excel";
      return false;
    }
    if (xls_name && markup) {
      error = name_ +
              ": a web page or XML file with an .xls name, which Excel opens but which is no "
              "Excel 97-2003 workbook; open it in Excel and save it as .xlsx, or export CSV";
      return false;
    }
    if (!options.sheet.empty()) {
      error = name_ + ": --sheet " + table::quote_for_message(options.sheet, 40) +
              " names a sheet, but this is not a workbook";
      return false;
    }
    // The options are kept, along with the descriptor, because read_whole reads text from these
    // and not through reader_.
    text_read_ = read;
    text_read_.format = input_format(options, name_, input.is_standard_input());
    fd_ = input.fd();
    auto delimited = std::make_unique<table::DelimitedReader>(input.fd(), text_read_);
    // The plain pointer is taken before the move. Moving the owner leaves the object where it is,
    // so delimited_ holds as long as reader_ owns it.
    delimited_ = delimited.get();
    reader_ = std::move(delimited);
    workbook_ = false;
    return true;
  }
  vantorell_workbook::WorkbookOptions workbook_options;
  workbook_options.sheet = options.sheet;
  table::TableError fault;
  std::unique_ptr<vantorell_workbook::WorkbookReader> reader =
      vantorell_workbook::open_workbook(input.fd(), kind, read, workbook_options, fault);
  // The fault comes from the opening itself; there is no reader yet for fault() to ask.
  if (reader == nullptr) {
    error = table::format_table_error(name_, fault);
    return false;
  }
  sheet_ = reader->sheet_name();
  reader_ = std::move(reader);
  workbook_ = true;
  return true;
}

std::string TableSource::fault() const {
  return table::format_table_error(name_, reader_->error());
}

bool TableSource::read_whole(table::TextTable& table, table::TableError& fault) {
  // Delimited text is read in one block of the file's size.
  return workbook_ ? table::read_text_table(*reader_, table, fault)
                   : table::read_text_table(fd_, text_read_, table, fault);
}

bool TableSource::read_whole(table::TextTable& table, std::string& error) {
  table::TableError fault;
  const bool read = read_whole(table, fault);
  if (!read) error = table::format_table_error(name_, fault);
  return read;
}

// Uses the same test as open, so both agree on the kind; a true result does not mean that the
// workbook can be opened.
bool holds_workbook(const InputFile& input) {
  return !input.is_standard_input() &&
         vantorell_workbook::sniff_file_kind(first_bytes(input.fd())) != FileKind::text;
}

bool TableSource::next_chunk(table::RowBatch& chunk, std::size_t chunk_bytes) {
  return delimited_ != nullptr ? delimited_->next_chunk(chunk, chunk_bytes)
                               : reader_->next_batch(chunk, chunk_bytes);
}

void TableSource::parse_chunk(table::RowBatch& chunk) const {
  if (delimited_ != nullptr) delimited_->parse_chunk(chunk);
}

bool TableSource::accept_chunk(table::RowBatch& chunk, bool& reparsed) {
  // Set first, so that a workbook's chunk, which skips the call below, still leaves a definite
  // answer.
  reparsed = false;
  return delimited_ == nullptr || delimited_->accept_chunk(chunk, reparsed);
}

std::string row_place(const std::string& file, const std::string& sheet, std::uint64_t line) {
  if (sheet.empty()) return file + " line " + std::to_string(line);
  return file + " sheet " + table::quote_for_message(sheet, 40) + " row " + std::to_string(line);
}

bool read_whole_table(const InputFile& input, const TableOptions& options,
                      const table::ReadOptions& read, table::TextTable& table, std::string& error) {
  TableSource source;
  // The order matters: reading a workbook dereferences the reader, which exists only after open
  // has succeeded. Whichever step fails sets `error`.
  return source.open(input, options, read, error) && source.read_whole(table, error);
}

}  // namespace vantorell_batch
