// sheet_reader.hpp - what the xlsx and xls readers share above their formats: the header read
// ahead with the rows that came with it, handed out again in the first batch, and the sheet's
// names and faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/table/delimited_reader.hpp>
#include <vantorell_workbook/workbook_reader.hpp>

#include "sheet_rows.hpp"

namespace vantorell_workbook {

// A batch without a size bound: the whole rest of the sheet.
inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

class SheetReader : public WorkbookReader {
 public:
  bool read_header() final;
  bool next_batch(data_etl_engine::table::RowBatch& batch, std::size_t batch_bytes) final;
  std::span<const std::string_view> header() const final { return rows_->header(); }
  std::uint64_t header_line() const final { return rows_->header_line(); }
  const data_etl_engine::table::TableError& error() const final { return error_; }
  const std::string& sheet_name() const final { return sheet_name_; }
  const std::vector<std::string>& sheet_names() const final { return sheet_names_; }

 protected:
  // Reads the sheet until `batch` holds about `batch_bytes` (with `header_only`, until the header
  // is settled). False on a fault, with failed_ and error_ set.
  virtual bool fill(data_etl_engine::table::RowBatch& batch, std::size_t batch_bytes,
                    bool header_only) = 0;

  std::vector<std::string> sheet_names_;
  std::string sheet_name_;
  std::unique_ptr<SheetRows> rows_;
  data_etl_engine::table::TableError error_;
  bool failed_ = false;

 private:
  // The rows read with the header, before anyone asked for a batch.
  data_etl_engine::table::RowBatch pending_;
  bool pending_ready_ = false;
};

}  // namespace vantorell_workbook
