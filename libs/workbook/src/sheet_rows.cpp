// sheet_rows.cpp - the header search over a sheet's first rows and the fit of every later row.
#include "sheet_rows.hpp"

#include <utility>

namespace vantorell_workbook {

namespace table = data_etl_engine::table;

namespace {

// Bytes a held cell costs beside its text: its view in the batch.
constexpr std::uint64_t CELL_COST = sizeof(std::string_view);

// Turns a sheet's rows into a table whose columns run from the header's first value to its last.
// Until a header is settled, add keeps copies of the rows. A row the caller's test accepts, or
// without a test one with two values, becomes the header, and the rows above it are dropped. With
// no test and no such row, the first held row is the header and the others are replayed as data.
// From then on rows go straight to add_data, which places cells by column and checks memory before
// the batch takes them. finish must follow the last row, or a short sheet may never get its
// header.
std::size_t values_in(std::span<const SheetCell> cells) {
  std::size_t values = 0;
  for (const SheetCell& cell : cells) values += cell.text.empty() ? 0U : 1U;
  return values;
}

}  // namespace

// Letters count from 1 with no zero digit, hence the n - 1 at each step: column 26 gives n = 27,
// then A with n = 1, then A again, so "AA"; column 701 gives "ZZ".
std::string column_letters(std::uint32_t column) {
  std::string letters;
  std::uint32_t n = column + 1;
  while (n > 0) {
    const std::uint32_t digit = (n - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    n = (n - 1) / 26;
  }
  return letters;
}

SheetRows::SheetRows(const table::ReadOptions& read, std::string sheet, std::uint64_t memory_limit)
    : read_(read), sheet_(std::move(sheet)), memory_limit_(memory_limit) {}

// Returns false so that callers can fail and return in one statement. Row 0 goes with faults that
// belong to no single row.
bool SheetRows::fail(table::TableErrorKind kind, std::uint64_t row, std::string message) {
  error_.kind = kind;
  error_.line = row;
  error_.message = std::move(message);
  error_.sheet = sheet_;
  return false;
}

bool SheetRows::within_memory(const table::RowBatch& batch, std::uint64_t more) {
  // batch_cells_ counts the cells of the current batch only, so begin_batch has to be called for
  // each new one or the sum stays too high.
  const std::uint64_t held = already_held_ + batch.bytes_used() + CELL_COST * batch_cells_ + more;
  if (held <= memory_limit_) return true;
  fail(table::TableErrorKind::bad_workbook, 0,
       "the sheet holds more than " + std::to_string(memory_limit_ >> 20) +
           " MB of cells, more than the memory this run may use; split the sheet or export it "
           "as CSV");
  return false;
}

bool SheetRows::add(std::uint64_t row, std::span<const SheetCell> cells, table::RowBatch& batch) {
  if (values_in(cells) == 0) return true;  // a row with no value is no row
  if (have_header_) return add_data(row, cells, batch);
  // The sheet's own row number decides, so blank rows use up the search too: with a limit of 20,
  // row 21 ends it.
  if (row > read_.header_search_lines) {
    if (read_.is_header || held_.empty()) {
      return fail(table::TableErrorKind::no_header, 0,
                  "no header in the first " + std::to_string(read_.header_search_lines) + " rows");
    }
    // Every held row has exactly one value here, since two would have made it the header at once.
    // The first becomes a one-column header.
    if (!settle_header(0, batch)) return false;
    return add_data(row, cells, batch);
  }
  // The texts are copied because a SheetCell only views them and held rows outlast this call.
  HeldRow held{row, {}, {}};
  for (const SheetCell& cell : cells) {
    held.columns.push_back(cell.column);
    held.texts.emplace_back(cell.text);
  }
  held_.push_back(std::move(held));
  const HeldRow& last = held_.back();
  bool is_header = false;
  if (read_.is_header) {
    // The row from its first value to its last, as the header it would be.
    std::vector<std::string_view> shown;
    // Both scans stop within the row, because rows without a value were turned away above.
    std::size_t first = 0;
    while (last.texts[first].empty()) ++first;
    std::size_t end = last.texts.size();
    while (last.texts[end - 1].empty()) --end;
    for (std::size_t k = first; k < end; ++k) {
      if (k > first) {
        // Columns the row has no cell for are shown as empty, so values in A and C reach the test
        // as three entries.
        for (std::uint32_t gap = last.columns[k - 1] + 1; gap < last.columns[k]; ++gap) {
          shown.emplace_back();
        }
      }
      shown.push_back(last.texts[k]);
    }
    is_header = read_.is_header(shown);
  } else {
    is_header = values_in(cells) >= 2;
  }
  if (!is_header) return true;
  return settle_header(held_.size() - 1, batch);
}

bool SheetRows::settle_header(std::size_t index, table::RowBatch& batch) {
  const HeldRow& header = held_[index];
  std::size_t first = 0;
  while (header.texts[first].empty()) ++first;
  std::size_t end = header.texts.size();
  while (header.texts[end - 1].empty()) --end;
  first_column_ = header.columns[first];
  last_column_ = header.columns[end - 1];
  // Offsets rather than views are kept while header_text_ grows, since appending can move its
  // buffer. "Name" in A and "Amount" in C give offsets 0, 0, 4 and lengths 4, 0, 6, so column B
  // gets an empty name.
  std::vector<std::size_t> at(last_column_ - first_column_ + 1, 0);
  std::vector<std::size_t> length(at.size(), 0);
  for (std::size_t k = first; k < end; ++k) {
    at[header.columns[k] - first_column_] = header_text_.size();
    length[header.columns[k] - first_column_] = header.texts[k].size();
    header_text_ += header.texts[k];
  }
  header_.clear();
  for (std::size_t c = 0; c < at.size(); ++c) {
    header_.emplace_back(header_text_.data() + at[c], length[c]);
  }
  header_line_ = header.row;
  have_header_ = true;
  // Later rows are moved out before held_ is cleared, and `header` must not be used after that.
  // There are none when the newest row is the header.
  std::vector<HeldRow> later(std::make_move_iterator(held_.begin() + static_cast<long>(index) + 1),
                             std::make_move_iterator(held_.end()));
  held_.clear();
  std::vector<SheetCell> cells;
  for (const HeldRow& row : later) {
    cells.clear();
    for (std::size_t k = 0; k < row.texts.size(); ++k) {
      cells.push_back({row.columns[k], row.texts[k]});
    }
    if (!add_data(row.row, cells, batch)) return false;
  }
  return true;
}

bool SheetRows::add_data(std::uint64_t row, std::span<const SheetCell> cells,
                         table::RowBatch& batch) {
  const std::size_t width = header_.size();
  row_.assign(width, std::string_view());
  std::uint64_t text = 0;
  for (const SheetCell& cell : cells) {
    if (cell.text.empty()) continue;
    // A value left of the header is a fault under either setting; one to its right is a fault only
    // when rows must match the header, and otherwise widens the row.
    if (cell.column < first_column_ || (cell.column > last_column_ && read_.rows_match_header)) {
      return fail(table::TableErrorKind::cell_count, row,
                  "a value in cell " + column_letters(cell.column) + std::to_string(row) +
                      ", outside the table's columns " + column_letters(first_column_) + " to " +
                      column_letters(last_column_) + " (its header is on row " +
                      std::to_string(header_line_) + ")");
    }
    const std::size_t c = cell.column - first_column_;
    if (c >= row_.size()) row_.resize(c + 1);
    row_[c] = cell.text;
    text += cell.text.size();
  }
  // Without rows_match_header a row ends at its last value: two values under a five-column header
  // give two cells, not five.
  if (!read_.rows_match_header) {
    while (row_.size() > 1 && row_.back().empty()) row_.pop_back();
  }
  if (!within_memory(batch, text + CELL_COST * row_.size())) return false;
  batch.add_row(row_, row);
  batch_cells_ += row_.size();
  return true;
}

bool SheetRows::finish(table::RowBatch& batch) {
  if (have_header_) return true;
  if (held_.empty()) {
    return fail(table::TableErrorKind::empty, 0, "the sheet is empty: a header row was expected");
  }
  if (read_.is_header) {
    return fail(table::TableErrorKind::no_header, 0,
                "no header in the first " + std::to_string(read_.header_search_lines) + " rows");
  }
  return settle_header(0, batch);
}

}  // namespace vantorell_workbook
