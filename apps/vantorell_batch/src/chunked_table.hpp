// chunked_table.hpp - a whole input table read in chunks that are parsed side by side, its rows
// then reached by their place in the file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <data_etl_engine/table/delimited_reader.hpp>

#include "input_file.hpp"
#include "prefault.hpp"
#include "table_input.hpp"
#include "table_options.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

class ChunkedTable {
 public:
  std::span<const std::string_view> header() const { return header_; }
  std::uint64_t header_line() const { return header_line_; }
  std::size_t size() const { return places_.size(); }
  std::span<const std::string_view> row(std::size_t r) const {
    return chunks_[places_[r].first]->row(places_[r].second);
  }
  std::uint64_t line(std::size_t r) const {
    return chunks_[places_[r].first]->line(places_[r].second);
  }
  std::uint64_t bytes() const { return bytes_; }
  // Appends the room the rows take (not the header's) to `rooms`.
  void add_rooms(std::vector<Room>& rooms);

 private:
  friend bool read_chunked_table(const InputFile& input, const TableOptions& options,
                                 const data_etl_engine::table::ReadOptions& read, WorkPool& pool,
                                 ChunkedTable& table, std::string& error);

  TableSource source_;  // holds the header's text
  std::vector<std::unique_ptr<data_etl_engine::table::RowBatch>> chunks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places_;  // chunk and row within it
  std::vector<std::string_view> header_;
  std::uint64_t header_line_ = 0;
  std::uint64_t bytes_ = 0;
};

// Reads the whole table of `input` (delimited text or a workbook's sheet, as TableSource tells),
// its chunks parsed on `pool`'s workers; the rows are the same as a reading from start to end.
// False with `error` set ("FILE:LINE: ...") on a fault.
bool read_chunked_table(const InputFile& input, const TableOptions& options,
                        const data_etl_engine::table::ReadOptions& read, WorkPool& pool,
                        ChunkedTable& table, std::string& error);

}  // namespace vantorell_batch
