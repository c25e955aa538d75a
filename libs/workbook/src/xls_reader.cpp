// xls_reader.cpp - an Excel 97-2003 workbook through FreeXL, which reads it whole and hands its
// cells out by row and column; the rows are then made into a table as an .xlsx sheet's are.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <freexl.h>
#include <vantorell_text/utf8.hpp>
#include <vantorell_workbook/workbook_reader.hpp>

#include "cell_values.hpp"
#include "memory_budget.hpp"
#include "sheet_reader.hpp"
#include "sheet_rows.hpp"

namespace vantorell_workbook {

namespace table = data_etl_engine::table;

namespace {

// Codes that call for the same answer from the user share one message. A code not listed falls to
// the default, which keeps FreeXL's number so the failure can still be told apart.
std::string describe_freexl(int code) {
  switch (code) {
    case FREEXL_INSUFFICIENT_MEMORY:
      return "it needs more memory than there is";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
      return "not an Excel 97-2003 workbook (.xls): its container is not one";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "an Office file with no Excel 97-2003 workbook in it (a password-protected .xlsx is "
             "kept this way: save it without a password)";
    case FREEXL_CRAFTED_FILE:
      return "a damaged workbook, shaped as files made to attack readers are; it is not read on";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET:
      return "a workbook whose text is in a code page that cannot be read";
    default:
      return "a damaged Excel 97-2003 workbook (FreeXL error " + std::to_string(code) + ")";
  }
}

// open() must succeed before fill() runs, as it sets the handle, the active sheet, the row and
// column counts and rows_. Each fill() then goes on from next_row_, asks FreeXL for one cell at a
// time and passes whole rows to rows_, which puts them into the batch.
class XlsReader final : public SheetReader {
 public:
  XlsReader(const table::ReadOptions& read, const WorkbookOptions& options)
      : read_(read), options_(options) {}
  ~XlsReader() override {
    // handle_ stays null until freexl_open sets it, so a reader that was never opened has nothing
    // to close.
    if (handle_ != nullptr) freexl_close(handle_);
  }

  bool open(int fd, table::TableError& error) {
    // These failures belong to no row, hence row 0 and no sheet name. Returning false lets open()
    // set the error and leave in one statement.
    const auto fault = [&error](std::string message) {
      error = {table::TableErrorKind::bad_workbook, 0, "", std::move(message), 0, ""};
      return false;
    };
    // The descriptor already open is the file read, whatever its name now points to.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int opened = freexl_open(path.c_str(), &handle_);
    if (opened != FREEXL_OK) return fault(describe_freexl(opened));
    unsigned int value = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK &&
        value == FREEXL_BIFF_OBFUSCATED) {
      return fault("the workbook is password-protected; save it without a password");
    }
    // If the count cannot be had, the 0 set here stands, and open() ends below in a fault for want
    // of a sheet.
    unsigned int sheets = 0;
    freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &sheets);
    // A workbook holds at most 65,535 sheets: FreeXL numbers them in an unsigned short.
    const unsigned int count = std::min<unsigned int>(sheets, 0xFFFF);
    for (unsigned int s = 0; s < count; ++s) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(s), &name) != FREEXL_OK ||
          name == nullptr) {
        // A sheet whose name cannot be had still takes its place in the list, because a position
        // in sheet_names_ is also the number FreeXL selects the sheet by.
        name = "";
      }
      sheet_names_.emplace_back(name);
    }
    // The list's size stands for "none found yet", so the first match wins. With sheets Jan, Feb,
    // Feb and "Feb" asked for, chosen goes from 3 to 1 and stays there; with no name asked for it
    // becomes 0.
    std::size_t chosen = sheet_names_.size();
    for (std::size_t s = 0; s < sheet_names_.size(); ++s) {
      if (chosen == sheet_names_.size() &&
          (options_.sheet.empty() || sheet_names_[s] == options_.sheet)) {
        chosen = s;
      }
    }
    if (chosen == sheet_names_.size()) {
      if (options_.sheet.empty()) return fault("the workbook has no sheet to read");
      std::string list;
      for (const std::string& name : sheet_names_) {
        list += (list.empty() ? "" : ", ") + table::quote_for_message(name, 40);
      }
      return fault("no sheet " + table::quote_for_message(options_.sheet, 40) +
                   "; the workbook's sheets are " + (list.empty() ? "none" : list));
    }
    sheet_name_ = sheet_names_[chosen];
    // The dimensions and the cells are asked for without naming a sheet: FreeXL answers for the
    // active one, so this has to come first.
    const int selected =
        freexl_select_active_worksheet(handle_, static_cast<unsigned short>(chosen));
    if (selected != FREEXL_OK) return fault(describe_freexl(selected));
    if (freexl_worksheet_dimensions(handle_, &rows_count_, &columns_) != FREEXL_OK) {
      return fault("the sheet " + table::quote_for_message(sheet_name_, 40) + " cannot be read");
    }
    rows_ = std::make_unique<SheetRows>(
        read_, sheet_name_,
        options_.memory_limit != 0 ? options_.memory_limit : default_memory_limit());
    return true;
  }

  std::uint64_t bytes_read() const override { return bytes_; }

 private:
  bool fill(table::RowBatch& batch, std::size_t batch_bytes, bool header_only) override {
    batch.clear();
    rows_->begin_batch();
    while (next_row_ < rows_count_) {
      // Tested before a row is taken, so a row is never split: the one that crosses batch_bytes
      // goes in whole, and the next call starts at the row after it.
      if (header_only ? rows_->have_header() : batch.bytes_used() >= batch_bytes) return true;
      const unsigned int row = next_row_++;
      arena_.clear();
      ranges_.clear();
      for (unsigned short column = 0; column < columns_; ++column) {
        FreeXL_CellValue cell;
        // A cell that cannot be fetched is passed over like an empty one and does not end the
        // read.
        if (freexl_get_cell_value(handle_, row, column, &cell) != FREEXL_OK) continue;
        const std::size_t at = arena_.size();
        switch (cell.type) {
          case FREEXL_CELL_INT:
            arena_ += std::to_string(cell.value.int_value);
            break;
          case FREEXL_CELL_DOUBLE:
            arena_ += number_text(cell.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          // FreeXL hands dates and times over as text, so they are copied just as strings are.
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (cell.value.text_value != nullptr) arena_ += cell.value.text_value;
            break;
          default:
            // This continues the column loop, not the switch: a cell of another type, such as an
            // empty one, leaves no entry in ranges_.
            continue;
        }
        if (arena_.size() == at) continue;
        if (!vantorell_text::is_valid_utf8(std::string_view(arena_).substr(at))) {
          // FreeXL counts rows from 0 and people from 1, so messages and rows_ are given row + 1.
          return fail(row + 1, "cell " + column_letters(column) + std::to_string(row + 1) +
                                   " is not valid text in the workbook's code page");
        }
        // Offsets are kept, not views, because arena_ may move as it grows; the views are made
        // once the row is complete. "ab" in column 0 and "7" in column 2 give {0, {0, 2}} and {2,
        // {2, 1}}.
        ranges_.push_back({column, {at, arena_.size() - at}});
      }
      // Progress is counted in cell text taken, since the file itself was read whole when it was
      // opened.
      bytes_ += arena_.size();
      cells_.clear();
      for (const auto& [column, range] : ranges_) {
        cells_.push_back({column, std::string_view(arena_).substr(range.first, range.second)});
      }
      if (!rows_->add(row + 1, cells_, batch)) {
        failed_ = true;
        error_ = rows_->error();
        return false;
      }
    }
    // Reached once the last row has been added. finish() can fail too, and its error is passed on
    // as add()'s is.
    if (!rows_->finish(batch)) {
      failed_ = true;
      error_ = rows_->error();
      return false;
    }
    return true;
  }

  bool fail(std::uint64_t row, std::string message) {
    failed_ = true;
    error_ = {table::TableErrorKind::bad_workbook, row, "", std::move(message), 0, sheet_name_};
    return false;
  }

  table::ReadOptions read_;
  WorkbookOptions options_;
  const void* handle_ = nullptr;
  unsigned int rows_count_ = 0;
  unsigned short columns_ = 0;
  unsigned int next_row_ = 0;
  std::uint64_t bytes_ = 0;
  std::string arena_;
  std::vector<std::pair<std::uint32_t, std::pair<std::size_t, std::size_t>>> ranges_;
  std::vector<SheetCell> cells_;
};

}  // namespace

// On failure the result is null and `error` says why. The descriptor is not closed here.
std::unique_ptr<WorkbookReader> open_xls_fd(int fd, const table::ReadOptions& read,
                                            const WorkbookOptions& options,
                                            table::TableError& error) {
  auto reader = std::make_unique<XlsReader>(read, options);
  if (!reader->open(fd, error)) return nullptr;
  return reader;
}

}  // namespace vantorell_workbook
