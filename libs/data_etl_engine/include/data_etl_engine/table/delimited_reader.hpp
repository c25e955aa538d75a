// delimited_reader.hpp - reads CSV and tab-separated tables into cells that are views of the
// bytes read: in batches of rows for a stream, or whole for a table held in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <data_etl_engine/table/table_format.hpp>

namespace data_etl_engine::table {

// How a table is read.
//
// Records end at LF, CR LF or a lone CR; a final line end is optional; a line with nothing on it
// is no record. A byte-order mark at the very start is dropped. With quoting, a cell that starts
// with '"' runs to the next lone '"' and may hold delimiters, line breaks and doubled quotes; a
// '"' inside an unquoted cell is an ordinary character. Every cell must be valid UTF-8.
struct ReadOptions {
  TableFormat format = CSV_FORMAT;
  // Which record is the header. Without `is_header`, the first record. With it, the first record
  // that starts within the first `header_search_lines` lines and for which it returns true; the
  // records before it (titles, notes) are skipped.
  std::function<bool(std::span<const std::string_view>)> is_header;
  std::uint64_t header_search_lines = 30;
  // Whether a row with another number of cells than the header is an error; when false, rows
  // keep the cells they have.
  bool rows_match_header = true;
  // Threads that read_text_table parses with; the rows are the same for any number.
  unsigned threads = 1;
  // The most cells a record may have: a line of millions of delimiters is refused as soon as it
  // passes this (or, after the header, the header's width) instead of being held cell by cell.
  // Spreadsheets stop at 16,384 columns.
  std::size_t max_columns = 65536;
};

class TextTable;
class TableReader;

// Rows read together. Cells are views into the batch's own bytes, so a batch can be handed to
// another thread and stays valid until it is read into again.
class RowBatch {
 public:
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Row r's cells. Rows that all match the header's width are found without a lookup, so the
  // cells of a row to be read soon can be asked for ahead (prefetched) by their address alone.
  std::span<const std::string_view> row(std::size_t r) const {
    if (width_ != 0) return {cells_.data() + r * width_, width_};
    return std::span(cells_).subspan(row_begin_[r], row_begin_[r + 1] - row_begin_[r]);
  }
  // The line each row starts on (for a chunk, once accepted).
  std::uint64_t line(std::size_t r) const { return lines_[r]; }
  // Bytes the cells take.
  std::size_t bytes_used() const { return used_; }
  // The room the batch holds: its bytes, its cells and its lines, each as its start and size.
  std::array<std::pair<void*, std::size_t>, 3> rooms() {
    return {{{bytes_.get(), capacity_},
             {cells_.data(), cells_.capacity() * sizeof(std::string_view)},
             {lines_.data(), lines_.capacity() * sizeof(std::uint64_t)}}};
  }

  // How readers of other formats fill a batch: clear() it, then add each row, whose cells are
  // copied into the batch's own bytes.
  void clear();
  void add_row(std::span<const std::string_view> cells, std::uint64_t line);

  // For a parsed chunk: whether its rows are whole and end exactly where it ends, so that the
  // next chunk starts at a record (when this one did); a caller may then work on the next
  // chunk's rows before they are accepted.
  bool ends_at_record_end() const { return accepted_ || (!parse_failed_ && parsed_end_ == used_); }
  bool parse_failed() const { return parse_failed_; }

 private:
  friend class DelimitedReader;
  friend bool read_text_table(int fd, const ReadOptions& options, TextTable& table,
                              TableError& error);

  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::vector<std::string_view> cells_;
  std::size_t width_ = 0;                  // every row's cell count, when they all match
  std::vector<std::size_t> row_begin_{0};  // where each row starts, when they do not
  std::vector<std::uint64_t> lines_;
  // A chunk taken by next_chunk: whether it ends the input, whether its rows are final, and
  // what parsing it found.
  bool final_ = false;
  bool accepted_ = false;
  std::size_t parsed_end_ = 0;  // where its whole records end
  std::uint64_t parsed_breaks_ = 0;
  bool parse_failed_ = false;
  TableError parse_error_;
};

// A table read in batches of rows, whatever its format. The first call of next_batch reads the
// header too; header() is valid from then on.
class TableReader {
 public:
  TableReader() = default;
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;
  virtual ~TableReader() = default;

  // Fills `batch` with the next rows: whole rows from about `batch_bytes` of input (more when
  // one row is longer; all that are left for SIZE_MAX). False at the end of the table, with
  // `batch` empty, or on a fault, which `error()` then holds. A table without a header is a
  // fault (empty or no_header).
  virtual bool next_batch(RowBatch& batch, std::size_t batch_bytes) = 0;
  // Reads the header alone (next_batch does so when it has not been done). False on a fault.
  virtual bool read_header() = 0;

  virtual std::span<const std::string_view> header() const = 0;
  virtual std::uint64_t header_line() const = 0;
  virtual const TableError& error() const = 0;
  // Bytes taken from the input so far.
  virtual std::uint64_t bytes_read() const = 0;
};

// Reads a delimited table from a file descriptor, which it does not own.
class DelimitedReader final : public TableReader {
 public:
  DelimitedReader(int fd, ReadOptions options);
  ~DelimitedReader() override;

  bool next_batch(RowBatch& batch, std::size_t batch_bytes) override;
  bool read_header() override;

  // Reading on several threads, for the same rows as next_batch. next_chunk takes the next piece
  // of input, of about `chunk_bytes`, ending where a record probably ends (the quotes before it
  // balanced); parse_chunk finds its rows and may run on any thread, for many chunks at once;
  // accept_chunk, called in the order the chunks were taken, checks that each began where the
  // last one's records ended, parses it again when not (`reparsed` then says that work done on
  // its rows must be done again), and gives its rows their line numbers. next_chunk is false at
  // the end of the input; next_chunk and accept_chunk are false on a fault, which error() holds.
  bool next_chunk(RowBatch& chunk, std::size_t chunk_bytes);
  void parse_chunk(RowBatch& chunk) const;
  bool accept_chunk(RowBatch& chunk, bool& reparsed);

  std::span<const std::string_view> header() const override { return header_; }
  std::uint64_t header_line() const override { return header_line_; }
  const TableError& error() const override { return error_; }
  std::uint64_t bytes_read() const override { return bytes_read_; }

 private:
  friend bool read_text_table(int fd, const ReadOptions& options, TextTable& table,
                              TableError& error);

  bool read_rows(RowBatch& batch, std::size_t batch_bytes);
  // Parses the rows of `batch` from `begin` into it, numbering lines from `first_line`, and sets
  // its parsed_ fields.
  static void parse_rows(RowBatch& batch, std::size_t begin, bool at_end, std::uint64_t first_line,
                         const TableFormat& format, std::span<const std::string_view> header,
                         bool rows_match_header, std::size_t max_columns);
  bool fill(RowBatch& batch, std::size_t want, bool& at_end);
  bool parse_into(RowBatch& batch, bool at_end, std::size_t& consumed);
  bool take_header(std::span<const std::string_view> cells, bool first_quoted, std::uint64_t line);
  bool fail_read(int error_number);

  int fd_;
  ReadOptions options_;
  TableError error_;
  bool failed_ = false;
  bool at_start_ = true;  // no byte taken yet: a byte-order mark may follow
  bool eof_ = false;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t next_line_ = 1;
  std::uint64_t records_seen_ = 0;
  std::string carry_;  // the start of a record that the last batch could not hold whole
  std::unique_ptr<char[]> header_bytes_;
  std::vector<std::string_view> header_;
  std::uint64_t header_line_ = 0;
  bool have_header_ = false;
  RowBatch pending_;  // rows read together with the header by read_header
  bool pending_ready_ = false;
  bool final_chunk_taken_ = false;
  std::string tail_;  // the bytes after the last accepted chunk's whole records
};

// A whole table in memory: its bytes read once, every cell a view of them.
class TextTable {
 public:
  std::span<const std::string_view> header() const { return header_; }
  std::uint64_t header_line() const { return header_line_; }
  std::size_t size() const { return rows_.size(); }
  std::span<const std::string_view> row(std::size_t r) const { return rows_.row(r); }
  std::uint64_t line(std::size_t r) const { return rows_.line(r); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  friend bool read_text_table(int fd, const ReadOptions& options, TextTable& table,
                              TableError& error);
  friend bool read_text_table(TableReader& reader, TextTable& table, TableError& error);

  std::unique_ptr<char[]> header_bytes_;
  std::vector<std::string_view> header_;
  std::uint64_t header_line_ = 0;
  RowBatch rows_;
  std::vector<RowBatch> chunks_;  // the bytes that rows_ views, when read in chunks
  std::uint64_t bytes_ = 0;
};

// Reads the whole table from `fd`, parsing it on `options.threads` threads. False on a fault,
// with `error` set.
bool read_text_table(int fd, const ReadOptions& options, TextTable& table, TableError& error);
// Reads the rest of the table `reader` reads, its header included. False on a fault, with `error`
// set.
bool read_text_table(TableReader& reader, TextTable& table, TableError& error);

}  // namespace data_etl_engine::table
