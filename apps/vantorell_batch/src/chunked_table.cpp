// chunked_table.cpp - taking chunks in order, parsing them on the workers, accepting them in order.
#include "chunked_table.hpp"

#include <future>

namespace vantorell_batch {

namespace {

namespace table = data_etl_engine::table;

// Loads a whole table as a list of parsed chunks. The calling thread takes raw chunks in file
// order and hands each to the pool for parsing, waits for all of them, then accepts them in order
// and records where each row lies. This size, 2,097,152 bytes, is passed to each request for a
// chunk.
constexpr std::size_t CHUNK_BYTES = std::size_t{2} << 20;

}  // namespace

// On false, error is set and the table may be partly filled; header, header line and byte count
// are stored only on success.
bool read_chunked_table(const InputFile& input, const TableOptions& options,
                        const table::ReadOptions& read, WorkPool& pool, ChunkedTable& table,
                        std::string& error) {
  if (!table.source_.open(input, options, read, error)) return false;
  table::TableReader& reader = table.source_.reader();
  bool ok = reader.read_header();
  std::vector<std::future<void>> parsing;
  while (ok) {
    auto chunk = std::make_unique<table::RowBatch>();
    if (!table.source_.next_chunk(*chunk, CHUNK_BYTES)) {
      // No further chunk means either the end of input or a reader error; an empty message tells
      // the end.
      ok = reader.error().message.empty();
      break;
    }
    // Stays valid when chunks_ grows, because only the owning pointers move, not the batches.
    table::RowBatch* raw = chunk.get();
    TableSource* source = &table.source_;
    parsing.push_back(pool.submit([source, raw] { source->parse_chunk(*raw); }));
    table.chunks_.push_back(std::move(chunk));
  }
  // Needed after a failure too: the tasks still use the source and the chunks, which the caller
  // may destroy once this returns.
  for (std::future<void>& each : parsing) each.wait();
  std::size_t rows = 0;
  for (const std::unique_ptr<table::RowBatch>& chunk : table.chunks_) rows += chunk->size();
  table.places_.reserve(rows);
  for (std::size_t c = 0; ok && c < table.chunks_.size(); ++c) {
    bool reparsed = false;
    // Going in file order makes the first faulty chunk decide the error, whichever worker finished
    // first.
    ok = table.source_.accept_chunk(*table.chunks_[c], reparsed);
    for (std::size_t r = 0; ok && r < table.chunks_[c]->size(); ++r) {
      // Chunks of 3 and 2 rows give (0,0), (0,1), (0,2), (1,0), (1,1), so an index into places_ is
      // the row's number in the table.
      table.places_.emplace_back(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
    }
  }
  if (!ok) {
    error = table.source_.fault();
    return false;
  }
  table.header_.assign(reader.header().begin(), reader.header().end());
  table.header_line_ = reader.header_line();
  table.bytes_ = reader.bytes_read();
  return true;
}

// Appends to rooms without clearing it: first the row index, then the blocks each chunk reports.
void ChunkedTable::add_rooms(std::vector<Room>& rooms) {
  rooms.push_back(room_of(places_));
  for (const std::unique_ptr<table::RowBatch>& chunk : chunks_) {
    for (const auto& [data, bytes] : chunk->rooms()) rooms.push_back({data, bytes});
  }
}

}  // namespace vantorell_batch
