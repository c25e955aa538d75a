// table_input.hpp - an input table read by what the file holds: a sheet of an Excel workbook
// (.xlsx or .xls) or delimited text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <data_etl_engine/table/delimited_reader.hpp>

#include "input_file.hpp"
#include "table_options.hpp"

namespace vantorell_batch {

// Whether `name` ends with `suffix` (written in lower case), whatever the case of its letters.
bool name_ends_with(std::string_view name, std::string_view suffix);

// The reader of one input. A file whose first bytes are a zip archive's or an Excel 97-2003
// compound file's is read as a workbook (--sheet picks the sheet), whatever its name; a name
// ending in .xlsx or .xls that holds neither is refused with what it seems to be instead, except
// that an .xls of plain text (which some banks send) is read as delimited text. Standard input is
// always delimited text.
class TableSource {
 public:
  // False with `error` set ("FILE: ..." or "FILE:ROW: sheet ...") when the table cannot be read.
  bool open(const InputFile& input, const TableOptions& options,
            const data_etl_engine::table::ReadOptions& read, std::string& error);

  data_etl_engine::table::TableReader& reader() { return *reader_; }
  bool is_workbook() const { return workbook_; }
  // The sheet read, for a workbook.
  const std::string& sheet() const { return sheet_; }
  // The reader's fault, as a message that names the file.
  std::string fault() const;
  // Reads the whole table (instead of batches); false with `error` set, or with the fault as
  // the reader found it.
  bool read_whole(data_etl_engine::table::TextTable& table, std::string& error);
  bool read_whole(data_etl_engine::table::TextTable& table,
                  data_etl_engine::table::TableError& fault);

  // Reading in chunks parsed side by side, as DelimitedReader offers it; a workbook's sheet is
  // parsed as it is read, so its chunks come parsed and final.
  bool next_chunk(data_etl_engine::table::RowBatch& chunk, std::size_t chunk_bytes);
  void parse_chunk(data_etl_engine::table::RowBatch& chunk) const;
  bool accept_chunk(data_etl_engine::table::RowBatch& chunk, bool& reparsed);

 private:
  std::unique_ptr<data_etl_engine::table::TableReader> reader_;
  data_etl_engine::table::DelimitedReader* delimited_ = nullptr;  // reader_, for delimited text
  data_etl_engine::table::ReadOptions text_read_;
  int fd_ = -1;
  std::string name_;
  bool workbook_ = false;
  std::string sheet_;
};

// Whether `input` holds a workbook (as TableSource tells it), for a command with several inputs
// whose --sheet is meant for those that are workbooks.
bool holds_workbook(const InputFile& input);

// Where a row of an input came from, as messages name it: "FILE line N" for text, "FILE sheet
// "NAME" row N" for a workbook's sheet (`sheet` empty for text).
std::string row_place(const std::string& file, const std::string& sheet, std::uint64_t line);

// Opens `input` and reads its whole table; false with `error` set.
bool read_whole_table(const InputFile& input, const TableOptions& options,
                      const data_etl_engine::table::ReadOptions& read,
                      data_etl_engine::table::TextTable& table, std::string& error);

}  // namespace vantorell_batch
