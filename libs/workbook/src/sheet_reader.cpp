// sheet_reader.cpp - the header read ahead, and its rows handed out first.
#include "sheet_reader.hpp"

#include <utility>

namespace vantorell_workbook {

namespace table = data_etl_engine::table;

bool SheetReader::read_header() {
  if (failed_) return false;
  if (rows_->have_header()) return true;
  if (!fill(pending_, NO_LIMIT, true)) return false;
  pending_ready_ = true;
  return true;
}

bool SheetReader::next_batch(table::RowBatch& batch, std::size_t batch_bytes) {
  if (failed_) return false;
  if (pending_ready_) {
    pending_ready_ = false;
    std::swap(batch, pending_);
    if (!batch.empty()) {
      if (batch_bytes == NO_LIMIT) {
        // All that is left joins the rows read with the header.
        table::RowBatch rest;
        if (!fill(rest, NO_LIMIT, false)) return false;
        for (std::size_t r = 0; r < rest.size(); ++r) batch.add_row(rest.row(r), rest.line(r));
      }
      return true;
    }
  }
  return fill(batch, batch_bytes, false) && !batch.empty();
}

}  // namespace vantorell_workbook
