// delimited_reader.cpp - the record scanner and the batching around it.
#include <data_etl_engine/table/delimited_reader.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vantorell_text/utf8.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace data_etl_engine::table {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::size_t SMALLEST_READ = std::size_t{64} * 1024;
constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();
// The delimiters people use besides the one a file is read with.
constexpr std::string_view COMMON_DELIMITERS = ",;\t|";

constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Whether any byte of `word` is zero.
constexpr bool has_zero_byte(std::uint64_t word) {
  return ((word - LOW_BITS) & ~word & HIGH_BITS) != 0;
}

// Whether any byte of `word` ends an unquoted cell: the delimiter (repeated in every byte of
// `delimiter_word`), LF or CR.
constexpr bool has_stop_byte(std::uint64_t word, std::uint64_t delimiter_word) {
  return has_zero_byte(word ^ delimiter_word) || has_zero_byte(word ^ (LOW_BITS * '\n')) ||
         has_zero_byte(word ^ (LOW_BITS * '\r'));
}

// Bytes the unquoted scan stops at: the delimiter, LF and CR.
struct ScanTable {
  std::array<bool, 256> stops{};
  std::uint64_t delimiter_word;
  explicit ScanTable(char delimiter)
      : delimiter_word(LOW_BITS * static_cast<unsigned char>(delimiter)) {
    stops[static_cast<unsigned char>(delimiter)] = true;
    stops['\n'] = true;
    stops['\r'] = true;
  }
};

// Line breaks in a piece of a quoted cell: LF, and CR not followed by LF (a CR that ends the
// piece is followed by the quote that ended it).
std::uint64_t count_breaks(const char* begin, const char* end) {
  std::uint64_t breaks = 0;
  for (const char* p = begin; p < end; ++p) {
    const bool lone_cr = *p == '\r' && (p + 1 == end || p[1] != '\n');
    if (*p == '\n' || lone_cr) ++breaks;
  }
  return breaks;
}

// A cell found by the scan, before quotes are undoubled.
struct ScannedCell {
  std::size_t begin;
  std::size_t end;
  std::uint64_t line;   // the line the cell starts on
  bool doubled_quotes;  // holds "" pairs to undouble
  bool high_bytes;      // holds bytes past ASCII, to check as UTF-8
};

enum class Outcome { record, blank, incomplete, fault };

struct RecordScan {
  Outcome outcome = Outcome::incomplete;
  std::size_t end = 0;       // just past the record's line end
  std::uint64_t breaks = 0;  // line breaks inside its cells and the one ending it
  bool first_quoted = false;
};

// Scans one record from `pos`. Cells go to `cells` as byte ranges; nothing is written, so an
// incomplete record can be scanned again once more bytes are there. More than `max_cells` cells
// is a fault reported at once, so a line of millions of delimiters costs nothing to refuse.
RecordScan scan_record(const char* data, std::size_t size, std::size_t pos, bool at_end,
                       const TableFormat& format, const ScanTable& table, std::uint64_t line,
                       std::size_t max_cells, std::size_t header_width,
                       std::vector<ScannedCell>& cells, TableError& error,
                       std::uint64_t& fault_line, std::size_t& fault_cell) {
  RecordScan scan;
  cells.clear();
  if (pos < size && (data[pos] == '\n' || data[pos] == '\r')) {
    if (data[pos] == '\r' && pos + 1 == size && !at_end) return scan;
    scan.outcome = Outcome::blank;
    scan.end = pos + (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n' ? 2 : 1);
    scan.breaks = 1;
    return scan;
  }
  std::size_t p = pos;
  std::uint64_t breaks = 0;
  for (;;) {
    ScannedCell cell{p, p, line + breaks, false, false};
    if (format.quoted && p < size && data[p] == '"') {
      if (cells.empty()) scan.first_quoted = true;
      std::size_t q = p + 1;
      cell.begin = q;
      unsigned char high = 0;
      for (;;) {
        const void* found = nullptr;
#if defined(__SSE2__)
        // Sixteen bytes at a time to the next quote, with the bytes past ASCII on the way, while
        // no line break comes before it (line breaks are counted the general way below).
        {
          std::size_t at = q;
          unsigned past_ascii = 0;
          bool found_here = false;
          while (size - at >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const auto quotes =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
            const unsigned before =
                quotes != 0 ? (1U << static_cast<unsigned>(__builtin_ctz(quotes))) - 1U : 0xFFFFU;
            const auto line_breaks = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
            if ((line_breaks & before) != 0) break;
            past_ascii |= static_cast<unsigned>(_mm_movemask_epi8(bytes)) & before;
            if (quotes == 0) {
              at += 16;
              continue;
            }
            if (past_ascii != 0) high = 0x80;
            q = at + static_cast<std::size_t>(__builtin_ctz(quotes)) + 1;
            found_here = true;
            break;
          }
          if (found_here) {
            if (q == size && !at_end) return scan;  // the quote may be the first of a pair
            if (q < size && data[q] == '"') {
              cell.doubled_quotes = true;
              ++q;
              continue;
            }
            break;
          }
        }
#endif
        found = std::memchr(data + q, '"', size - q);
        if (found == nullptr) {
          if (!at_end) return scan;
          fault_line = cell.line;
          fault_cell = cells.size();
          error.kind = TableErrorKind::unclosed_quote;
          error.message = "a quoted cell is never closed: its opening quote has no partner";
          scan.outcome = Outcome::fault;
          return scan;
        }
        const auto* quote = static_cast<const char*>(found);
        for (const char* c = data + q; c < quote; ++c) high |= static_cast<unsigned char>(*c);
        breaks += count_breaks(data + q, quote);
        q = static_cast<std::size_t>(quote - data) + 1;
        if (q == size && !at_end) return scan;  // the quote may be the first of a pair
        if (q < size && data[q] == '"') {
          cell.doubled_quotes = true;
          ++q;
          continue;
        }
        break;
      }
      cell.end = q - 1;
      cell.high_bytes = high >= 0x80;
      p = q;
      if (p < size && data[p] != format.delimiter && data[p] != '\n' && data[p] != '\r') {
        fault_line = line + breaks;
        fault_cell = cells.size();
        error.kind = TableErrorKind::text_after_quote;
        error.message =
            "text after the closing quote of a quoted cell; a quote inside a quoted cell is "
            "written twice (\"\")";
        scan.outcome = Outcome::fault;
        return scan;
      }
    } else {
      const char* c = data + p;
      const char* const end = data + size;
      unsigned char high = 0;
#if defined(__SSE2__)
      // Sixteen bytes at a time: the first that ends the cell is found in the mask of the
      // bytes equal to the delimiter, LF or CR, and the bytes before it past ASCII in the mask
      // of high bits.
      bool stopped = false;  // at the byte that ends the cell
      {
        const __m128i delimiter = _mm_set1_epi8(format.delimiter);
        const __m128i line_feed = _mm_set1_epi8('\n');
        const __m128i carriage_return = _mm_set1_epi8('\r');
        while (end - c >= 16) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
          const __m128i stops = _mm_or_si128(
              _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, line_feed)),
              _mm_cmpeq_epi8(bytes, carriage_return));
          const auto stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops));
          const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
          if (stop_bits != 0) {
            const auto first = static_cast<unsigned>(__builtin_ctz(stop_bits));
            if ((high_bits & ((1U << first) - 1U)) != 0) high = 0x80;
            c += first;
            stopped = true;
            break;
          }
          if (high_bits != 0) high = 0x80;
          c += 16;
        }
      }
#else
      const bool stopped = false;
#endif
      // Eight bytes at a time while none of them ends the cell; then byte by byte.
      if (!stopped) {
        std::uint64_t high_words = 0;
        while (end - c >= 8) {
          std::uint64_t word = 0;
          std::memcpy(&word, c, sizeof word);
          if (has_stop_byte(word, table.delimiter_word)) break;
          high_words |= word;
          c += 8;
        }
        if ((high_words & HIGH_BITS) != 0) high = 0x80;
        while (c < end && !table.stops[static_cast<unsigned char>(*c)]) {
          high |= static_cast<unsigned char>(*c);
          ++c;
        }
      }
      if (c == end && !at_end) return scan;
      cell.end = static_cast<std::size_t>(c - data);
      cell.high_bytes = high >= 0x80;
      p = cell.end;
    }
    // Field by field: a cell built whole on the stack and copied in is read back in wider
    // pieces than it was written in, which stalls the store buffer on every cell.
    ScannedCell& kept = cells.emplace_back();
    kept.begin = cell.begin;
    kept.end = cell.end;
    kept.line = cell.line;
    kept.doubled_quotes = cell.doubled_quotes;
    kept.high_bytes = cell.high_bytes;
    if (cells.size() > max_cells) {
      fault_line = line;
      fault_cell = NO_LIMIT;
      error.kind = TableErrorKind::cell_count;
      error.message =
          header_width == NO_LIMIT
              ? "more than " + std::to_string(max_cells) +
                    " cells in one line; a table has no more columns than that"
              : "more cells than the header's " + std::to_string(max_cells) + " columns";
      scan.outcome = Outcome::fault;
      return scan;
    }
    if (p < size && data[p] == format.delimiter) {
      ++p;
      continue;
    }
    if (p == size) {
      scan.end = p;
    } else if (data[p] == '\n') {
      scan.end = p + 1;
      ++breaks;
    } else {
      if (p + 1 == size && !at_end) return scan;  // a CR whose LF may follow
      scan.end = p + (p + 1 < size && data[p + 1] == '\n' ? 2 : 1);
      ++breaks;
    }
    scan.outcome = Outcome::record;
    scan.breaks = breaks;
    return scan;
  }
}

// Undoubles the quotes of a scanned cell in place; returns its new end.
std::size_t undouble_quotes(char* data, std::size_t begin, std::size_t end) {
  std::size_t w = begin;
  for (std::size_t r = begin; r < end; ++r) {
    data[w++] = data[r];
    if (data[r] == '"') ++r;  // the second of the pair
  }
  return w;
}

// The line of the first ill-formed byte of a cell, and a description of it.
std::string describe_bad_byte(std::string_view cell, std::uint64_t& line) {
  std::size_t pos = 0;
  while (pos < cell.size()) {
    const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(cell, pos);
    if (!decoded.valid) break;
    if (cell[pos] == '\n' ||
        (cell[pos] == '\r' && (pos + 1 == cell.size() || cell[pos + 1] != '\n'))) {
      ++line;
    }
    pos += decoded.length;
  }
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X",
                pos < cell.size() ? static_cast<unsigned char>(cell[pos]) : 0U);
  return std::string("not valid UTF-8 (the byte ") + byte +
         "); the file may be in a legacy code page such as Windows-1252: save it as UTF-8";
}

// Large blocks are asked for in huge pages where the system offers them on request: a table of
// a hundred megabytes then costs a few hundred page faults instead of tens of thousands.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

void prefer_huge_pages(const void* data, std::size_t bytes) {
  if (bytes < 2 * HUGE_PAGE_BYTES) return;
  // The whole huge pages inside the block, found by offsets from its start.
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::size_t skip = (HUGE_PAGE_BYTES - address % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
  const std::size_t length = (bytes - skip) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (length == 0) return;
  // Only advice: without it the pages are ordinary ones.
  ::madvise(const_cast<char*>(static_cast<const char*>(data)) + skip, length, MADV_HUGEPAGE);
}

// Room for the cells and lines of `bytes` of text, reserved once: a cell takes at least one byte
// with its delimiter (so a quarter of the bytes is plenty for ordinary tables, and the vectors
// grow past it if need be). Unused room is never touched, so it costs address space only.
void reserve_rows(std::vector<std::string_view>& cells, std::vector<std::uint64_t>& lines,
                  std::size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES || cells.capacity() >= bytes / 4) return;
  cells.reserve(cells.size() + bytes / 4);
  prefer_huge_pages(cells.data(), cells.capacity() * sizeof(std::string_view));
  lines.reserve(lines.size() + bytes / 16);
  prefer_huge_pages(lines.data(), lines.capacity() * sizeof(std::uint64_t));
}

// "tabs", or the delimiter in quotes.
std::string name_delimiter(char delimiter) {
  if (delimiter == '\t') return "tabs";
  std::string name(3, '"');
  name[1] = delimiter;
  return name;
}

}  // namespace

void RowBatch::clear() {
  used_ = 0;
  parsed_end_ = 0;
  parsed_breaks_ = 0;
  parse_failed_ = false;
  cells_.clear();
  width_ = 0;
  row_begin_.assign(1, 0);
  lines_.clear();
}

void RowBatch::add_row(std::span<const std::string_view> cells, std::uint64_t line) {
  std::size_t size = 0;
  for (const std::string_view cell : cells) size += cell.size();
  if (used_ + size > capacity_) {
    // The cells move with the bytes: each keeps its place relative to the start.
    const std::size_t capacity = std::max({used_ + size, capacity_ * 2, SMALLEST_READ});
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    for (std::string_view& cell : cells_) {
      const auto at = static_cast<std::size_t>(cell.data() - bytes_.get());
      cell = std::string_view(bytes.get() + at, cell.size());
    }
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  if (width_ != 0) {
    // Rows of one width are found without their starts; from here on each row's start is kept.
    row_begin_.resize(1);
    for (std::size_t r = 1; r <= lines_.size(); ++r) row_begin_.push_back(r * width_);
    width_ = 0;
  }
  for (const std::string_view cell : cells) {
    char* const at = bytes_.get() + used_;
    if (!cell.empty()) std::memcpy(at, cell.data(), cell.size());
    cells_.emplace_back(at, cell.size());
    used_ += cell.size();
  }
  row_begin_.push_back(cells_.size());
  lines_.push_back(line);
  accepted_ = true;  // rows added are final
}

DelimitedReader::DelimitedReader(int fd, ReadOptions options)
    : fd_(fd), options_(std::move(options)) {}

DelimitedReader::~DelimitedReader() = default;

bool DelimitedReader::fail_read(int error_number) {
  failed_ = true;
  error_ = {TableErrorKind::unreadable, 0, "",
            "cannot read: " + std::generic_category().message(error_number), 0};
  return false;
}

// Reads until the batch holds `want` bytes or the file ends.
bool DelimitedReader::fill(RowBatch& batch, std::size_t want, bool& at_end) {
  if (eof_) {
    at_end = true;
    return true;
  }
  if (want != NO_LIMIT && batch.used_ >= want) return true;
  std::size_t target = want;
  if (want == NO_LIMIT) {
    // A whole regular file is read into one block of its own size.
    struct stat info {};
    target = batch.used_ + SMALLEST_READ;
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      const auto size = static_cast<std::uint64_t>(info.st_size);
      if (size > bytes_read_)
        target = batch.used_ + static_cast<std::size_t>(size - bytes_read_) + 1;
    }
  }
  for (;;) {
    if (batch.capacity_ < target || batch.capacity_ == batch.used_) {
      std::size_t capacity = std::max({target, batch.capacity_ * 2, SMALLEST_READ});
      auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
      prefer_huge_pages(bytes.get(), capacity);
      if (batch.used_ > 0) std::memcpy(bytes.get(), batch.bytes_.get(), batch.used_);
      batch.bytes_ = std::move(bytes);
      batch.capacity_ = capacity;
    }
    // A stream is read in pieces of what the batch still wants, a whole file all at once.
    std::size_t room = batch.capacity_ - batch.used_;
    if (want != NO_LIMIT && batch.used_ < want) room = std::min(room, want - batch.used_);
    const ssize_t got = ::read(fd_, batch.bytes_.get() + batch.used_, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_read(errno);
    }
    if (got == 0) {
      eof_ = true;
      at_end = true;
      return true;
    }
    batch.used_ += static_cast<std::size_t>(got);
    bytes_read_ += static_cast<std::uint64_t>(got);
    if (want != NO_LIMIT && batch.used_ >= want) return true;
    if (want == NO_LIMIT && batch.used_ == batch.capacity_) target = batch.capacity_ * 2;
  }
}

bool DelimitedReader::take_header(std::span<const std::string_view> cells, bool first_quoted,
                                  std::uint64_t line) {
  if (cells.size() == 1 && !first_quoted) {
    for (const char other : COMMON_DELIMITERS) {
      if (other == options_.format.delimiter) continue;
      if (cells.front().find(other) == std::string_view::npos) continue;
      const std::string shown = name_delimiter(other);
      const std::string used = name_delimiter(options_.format.delimiter);
      failed_ = true;
      error_ = {TableErrorKind::other_delimiter, line, "",
                "the header is one column that holds " + shown + ": the file looks separated by " +
                    shown + ", not by " + used,
                other};
      return false;
    }
  }
  std::size_t total = 0;
  for (const std::string_view cell : cells) total += cell.size();
  header_bytes_ = std::make_unique_for_overwrite<char[]>(total + 1);
  header_.clear();
  header_.reserve(cells.size());
  std::size_t at = 0;
  for (const std::string_view cell : cells) {
    if (!cell.empty()) std::memcpy(header_bytes_.get() + at, cell.data(), cell.size());
    header_.emplace_back(header_bytes_.get() + at, cell.size());
    at += cell.size();
  }
  header_line_ = line;
  have_header_ = true;
  return true;
}

// Scans every whole record of the batch's bytes into rows; `consumed` is where the first
// record that is not whole starts.
bool DelimitedReader::parse_into(RowBatch& batch, bool at_end, std::size_t& consumed) {
  char* const data = batch.bytes_.get();
  const std::size_t size = batch.used_;
  std::size_t pos = 0;
  if (at_start_) {
    if (size < BYTE_ORDER_MARK.size() && !at_end) {
      consumed = 0;
      return true;
    }
    if (std::string_view(data, size).starts_with(BYTE_ORDER_MARK)) pos = BYTE_ORDER_MARK.size();
    at_start_ = false;
  }
  const ScanTable table(options_.format.delimiter);
  std::vector<ScannedCell> scanned;
  std::vector<std::string_view> record;
  while (pos < size && !have_header_) {
    const std::size_t max_cells = options_.max_columns;
    std::uint64_t fault_line = 0;
    std::size_t fault_cell = 0;
    const RecordScan scan =
        scan_record(data, size, pos, at_end, options_.format, table, next_line_, max_cells,
                    NO_LIMIT, scanned, error_, fault_line, fault_cell);
    if (scan.outcome == Outcome::incomplete) break;
    if (scan.outcome == Outcome::fault) {
      failed_ = true;
      error_.line = fault_line;
      if (fault_cell != NO_LIMIT) {
        error_.column = have_header_ && fault_cell < header_.size()
                            ? std::string(header_[fault_cell])
                            : std::to_string(fault_cell + 1);
      }
      return false;
    }
    const std::uint64_t line = next_line_;
    next_line_ += scan.breaks;
    pos = scan.end;
    if (scan.outcome == Outcome::blank) continue;
    ++records_seen_;

    record.clear();
    for (std::size_t c = 0; c < scanned.size(); ++c) {
      ScannedCell& cell = scanned[c];
      if (cell.doubled_quotes) cell.end = undouble_quotes(data, cell.begin, cell.end);
      const std::string_view text(data + cell.begin, cell.end - cell.begin);
      if (cell.high_bytes && !vantorell_text::is_valid_utf8(text)) {
        failed_ = true;
        std::uint64_t bad_line = cell.line;
        error_ = {
            TableErrorKind::not_utf8, 0,
            have_header_ && c < header_.size() ? std::string(header_[c]) : std::to_string(c + 1),
            describe_bad_byte(text, bad_line), 0};
        error_.line = bad_line;
        return false;
      }
      record.push_back(text);
    }

    if (!have_header_) {
      if (options_.is_header) {
        if (line > options_.header_search_lines) {
          failed_ = true;
          error_ = {
              TableErrorKind::no_header, 0, "",
              "no header in the first " + std::to_string(options_.header_search_lines) + " lines",
              0};
          return false;
        }
        if (!options_.is_header(record)) continue;
      }
      if (!take_header(record, scan.first_quoted, line)) return false;
      break;
    }
  }
  if (have_header_ && pos < size) {
    parse_rows(batch, pos, at_end, next_line_, options_.format, header_, options_.rows_match_header,
               options_.max_columns);
    next_line_ += batch.parsed_breaks_;
    if (batch.parse_failed_) {
      failed_ = true;
      error_ = batch.parse_error_;
      return false;
    }
    pos = batch.parsed_end_;
  }
  consumed = pos;
  if (at_end && pos == size && !have_header_) {
    failed_ = true;
    if (records_seen_ == 0) {
      error_ = {TableErrorKind::empty, 0, "", "the file is empty: a header line was expected", 0};
    } else {
      error_ = {TableErrorKind::no_header, 0, "",
                "no header in the first " + std::to_string(options_.header_search_lines) + " lines",
                0};
    }
    return false;
  }
  return true;
}

void DelimitedReader::parse_rows(RowBatch& batch, std::size_t begin, bool at_end,
                                 std::uint64_t first_line, const TableFormat& format,
                                 std::span<const std::string_view> header, bool rows_match_header,
                                 std::size_t max_columns) {
  char* const data = batch.bytes_.get();
  const std::size_t size = batch.used_;
  const ScanTable table(format.delimiter);
  const std::size_t max_cells = rows_match_header ? header.size() : max_columns;
  std::vector<ScannedCell> scanned;
  std::uint64_t line = first_line;
  std::size_t pos = begin;
  batch.parse_failed_ = false;
  reserve_rows(batch.cells_, batch.lines_, size - begin);
  const auto column_name = [&](std::size_t c) {
    return c < header.size() ? std::string(header[c]) : std::to_string(c + 1);
  };
  const auto finish = [&](std::size_t end) {
    batch.parsed_end_ = end;
    batch.parsed_breaks_ = line - first_line;
  };
  while (pos < size) {
    std::uint64_t fault_line = 0;
    std::size_t fault_cell = 0;
    TableError& error = batch.parse_error_;
    const RecordScan scan = scan_record(data, size, pos, at_end, format, table, line, max_cells,
                                        rows_match_header ? max_cells : NO_LIMIT, scanned, error,
                                        fault_line, fault_cell);
    if (scan.outcome == Outcome::incomplete) break;
    if (scan.outcome == Outcome::fault) {
      batch.parse_failed_ = true;
      error.line = fault_line;
      error.column = fault_cell == NO_LIMIT ? std::string() : column_name(fault_cell);
      finish(pos);
      return;
    }
    const std::uint64_t record_line = line;
    line += scan.breaks;
    pos = scan.end;
    if (scan.outcome == Outcome::blank) continue;
    const std::size_t first_cell = batch.cells_.size();
    for (std::size_t c = 0; c < scanned.size(); ++c) {
      ScannedCell& cell = scanned[c];
      if (cell.doubled_quotes) cell.end = undouble_quotes(data, cell.begin, cell.end);
      const std::string_view text(data + cell.begin, cell.end - cell.begin);
      if (cell.high_bytes && !vantorell_text::is_valid_utf8(text)) {
        std::uint64_t bad_line = cell.line;
        batch.parse_error_ = {TableErrorKind::not_utf8, 0, column_name(c),
                              describe_bad_byte(text, bad_line), 0};
        batch.parse_error_.line = bad_line;
        batch.parse_failed_ = true;
        batch.cells_.resize(first_cell);
        finish(pos);
        return;
      }
      batch.cells_.push_back(text);
    }
    if (rows_match_header && scanned.size() != header.size()) {
      batch.parse_error_ = {
          TableErrorKind::cell_count, record_line, "",
          std::to_string(scanned.size()) + (scanned.size() == 1 ? " cell" : " cells") +
              " where the header has " + std::to_string(header.size()) + " columns",
          0};
      batch.parse_failed_ = true;
      batch.cells_.resize(first_cell);
      finish(pos);
      return;
    }
    if (rows_match_header) {
      batch.width_ = header.size();
    } else {
      batch.row_begin_.push_back(batch.cells_.size());
    }
    batch.lines_.push_back(record_line);
  }
  finish(pos);
}

namespace {

// The quotes in `size` bytes from `data`: with SSE2, sixteen bytes at a time, each byte's match
// (0 or -1) taken from a counter per lane, the lanes summed every 255 steps before they wrap;
// several times quicker than the compiler's widening of std::count.
std::size_t count_quotes(const char* data, std::size_t size) {
  std::size_t count = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i zero = _mm_setzero_si128();
  while (at + 16 <= size) {
    __m128i lanes = zero;
    for (int step = 0; step < 255 && at + 16 <= size; ++step, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, quote));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  return count + static_cast<std::size_t>(std::count(data + at, data + size, '"'));
}

// Where a chunk may end: just past its last line break at which the quotes before it are
// balanced, as they are at every record's end when quotes open and close only quoted cells. It
// is a guess (a quote inside an unquoted cell upsets it), checked when the chunks are parsed in
// order. A CR at the very end is never taken: its LF may follow. 0 when there is none.
std::size_t probable_record_end(const char* data, std::size_t size, bool quoted) {
  std::size_t quotes_after = 0;
  const std::size_t total = quoted ? count_quotes(data, size) : 0;
  for (std::size_t p = size; p-- > 0;) {
    const char c = data[p];
    if (c == '"') {
      ++quotes_after;
      continue;
    }
    const bool line_end = c == '\n' || (c == '\r' && p + 1 < size && data[p + 1] != '\n');
    if (line_end && (total - quotes_after) % 2 == 0) return p + 1;
  }
  return 0;
}

}  // namespace

bool DelimitedReader::next_chunk(RowBatch& chunk, std::size_t chunk_bytes) {
  if (!have_header_ && !read_header()) return false;
  if (failed_) return false;
  if (pending_ready_) {
    pending_ready_ = false;
    std::swap(chunk, pending_);
    chunk.final_ = false;
    chunk.accepted_ = true;
    return true;
  }
  if (final_chunk_taken_) return false;
  chunk.clear();
  chunk.accepted_ = false;
  chunk.final_ = false;
  if (!carry_.empty()) {
    if (chunk.capacity_ < carry_.size()) {
      chunk.bytes_ = std::make_unique_for_overwrite<char[]>(carry_.size());
      chunk.capacity_ = carry_.size();
    }
    std::memcpy(chunk.bytes_.get(), carry_.data(), carry_.size());
    chunk.used_ = carry_.size();
    carry_.clear();
  }
  std::size_t want = std::max<std::size_t>(chunk_bytes, 1);
  for (;;) {
    bool at_end = false;
    if (!fill(chunk, want, at_end)) return false;
    if (at_end) {
      chunk.final_ = true;
      final_chunk_taken_ = true;
      return true;
    }
    const std::size_t end =
        probable_record_end(chunk.bytes_.get(), chunk.used_, options_.format.quoted);
    if (end > 0) {
      carry_.assign(chunk.bytes_.get() + end, chunk.used_ - end);
      chunk.used_ = end;
      return true;
    }
    want = std::max(want, chunk.used_ * 2 + 1);
  }
}

void DelimitedReader::parse_chunk(RowBatch& chunk) const {
  if (chunk.accepted_) return;
  parse_rows(chunk, 0, chunk.final_, 1, options_.format, header_, options_.rows_match_header,
             options_.max_columns);
}

bool DelimitedReader::accept_chunk(RowBatch& chunk, bool& reparsed) {
  reparsed = false;
  if (failed_) return false;
  if (chunk.accepted_) return true;
  if (!tail_.empty()) {
    // The chunk before ended inside a record, so this one did not start at a record: both are
    // parsed again from where the whole records ended.
    const std::size_t size = tail_.size() + chunk.used_;
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(bytes.get(), tail_.data(), tail_.size());
    if (chunk.used_ > 0) std::memcpy(bytes.get() + tail_.size(), chunk.bytes_.get(), chunk.used_);
    chunk.clear();
    chunk.bytes_ = std::move(bytes);
    chunk.capacity_ = size;
    chunk.used_ = size;
    tail_.clear();
    parse_rows(chunk, 0, chunk.final_, 1, options_.format, header_, options_.rows_match_header,
               options_.max_columns);
    reparsed = true;
  }
  const std::uint64_t shift = next_line_ - 1;
  for (std::uint64_t& line : chunk.lines_) line += shift;
  if (chunk.parse_failed_) {
    failed_ = true;
    error_ = chunk.parse_error_;
    if (error_.line > 0) error_.line += shift;
    return false;
  }
  next_line_ += chunk.parsed_breaks_;
  tail_.assign(chunk.bytes_.get() + chunk.parsed_end_, chunk.used_ - chunk.parsed_end_);
  chunk.accepted_ = true;
  return true;
}

bool DelimitedReader::read_rows(RowBatch& batch, std::size_t batch_bytes) {
  batch.clear();
  if (failed_) return false;
  if (!carry_.empty()) {
    if (batch.capacity_ < carry_.size()) {
      batch.bytes_ = std::make_unique_for_overwrite<char[]>(carry_.size());
      batch.capacity_ = carry_.size();
    }
    std::memcpy(batch.bytes_.get(), carry_.data(), carry_.size());
    batch.used_ = carry_.size();
    carry_.clear();
  }
  std::size_t want = std::max<std::size_t>(batch_bytes, 1);
  for (;;) {
    bool at_end = false;
    if (!fill(batch, want, at_end)) return false;
    std::size_t consumed = 0;
    if (!parse_into(batch, at_end, consumed)) return false;
    if (!batch.empty() || (at_end && consumed == batch.used_)) {
      carry_.assign(batch.bytes_.get() + consumed, batch.used_ - consumed);
      return true;
    }
    // No whole row yet: keep the unfinished record at the front and read on, at least doubling
    // the room, so a long record is scanned again only a logarithmic number of times.
    const std::size_t left = batch.used_ - consumed;
    if (consumed > 0) std::memmove(batch.bytes_.get(), batch.bytes_.get() + consumed, left);
    batch.used_ = left;
    if (want != NO_LIMIT) want = std::max(want, left * 2 + 1);
  }
}

bool DelimitedReader::read_header() {
  if (have_header_ || failed_) return !failed_;
  if (!read_rows(pending_, SMALLEST_READ)) return false;
  pending_ready_ = true;
  if (!have_header_) {
    // Only blank lines and no header: parse_into has reported it at the end.
    return !failed_;
  }
  return true;
}

bool DelimitedReader::next_batch(RowBatch& batch, std::size_t batch_bytes) {
  if (pending_ready_) {
    pending_ready_ = false;
    std::swap(batch, pending_);
    if (!batch.empty()) return true;
  }
  return read_rows(batch, batch_bytes) && !batch.empty();
}

bool read_text_table(int fd, const ReadOptions& options, TextTable& table, TableError& error) {
  DelimitedReader reader(fd, options);
  if (options.threads <= 1) {
    if (!reader.read_rows(table.rows_, NO_LIMIT)) {
      error = reader.error();
      return false;
    }
  } else {
    // Chunks are taken on this thread (a copy from the file), parsed on all, accepted in order,
    // and their cells gathered into one list.
    constexpr std::size_t CHUNK_BYTES = std::size_t{4} << 20;
    std::vector<RowBatch>& chunks = table.chunks_;
    RowBatch chunk;
    while (reader.next_chunk(chunk, CHUNK_BYTES)) {
      chunks.push_back(std::move(chunk));
      chunk = RowBatch();
    }
    if (!reader.error().message.empty()) {
      error = reader.error();
      return false;
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t k = next++; k < chunks.size(); k = next++) reader.parse_chunk(chunks[k]);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < options.threads && t < chunks.size(); ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    std::size_t cells = 0;
    std::size_t rows = 0;
    for (RowBatch& part : chunks) {
      bool reparsed = false;
      if (!reader.accept_chunk(part, reparsed)) {
        error = reader.error();
        return false;
      }
      cells += part.cells_.size();
      rows += part.size();
    }
    RowBatch& all = table.rows_;
    all.clear();
    all.cells_.reserve(cells);
    all.lines_.reserve(rows);
    all.width_ = options.rows_match_header ? reader.header_.size() : 0;
    for (RowBatch& part : chunks) {
      all.cells_.insert(all.cells_.end(), part.cells_.begin(), part.cells_.end());
      all.lines_.insert(all.lines_.end(), part.lines_.begin(), part.lines_.end());
      if (!options.rows_match_header) {
        const std::size_t base = all.row_begin_.back() - part.row_begin_.front();
        for (std::size_t r = 1; r < part.row_begin_.size(); ++r) {
          all.row_begin_.push_back(part.row_begin_[r] + base);
        }
      }
      // Only the chunk's bytes are kept, for the cells to view.
      std::vector<std::string_view>().swap(part.cells_);
      std::vector<std::uint64_t>().swap(part.lines_);
    }
    if (rows == 0) all.width_ = 0;
  }
  table.header_bytes_ = std::move(reader.header_bytes_);
  table.header_ = std::move(reader.header_);
  table.header_line_ = reader.header_line_;
  table.bytes_ = reader.bytes_read_;
  return true;
}

bool read_text_table(TableReader& reader, TextTable& table, TableError& error) {
  if (!reader.read_header()) {
    error = reader.error();
    return false;
  }
  const std::span<const std::string_view> header = reader.header();
  std::size_t total = 0;
  for (const std::string_view cell : header) total += cell.size();
  table.header_bytes_ = std::make_unique_for_overwrite<char[]>(total + 1);
  table.header_.clear();
  std::size_t at = 0;
  for (const std::string_view cell : header) {
    if (!cell.empty()) std::memcpy(table.header_bytes_.get() + at, cell.data(), cell.size());
    table.header_.emplace_back(table.header_bytes_.get() + at, cell.size());
    at += cell.size();
  }
  table.header_line_ = reader.header_line();
  // A reader may hand the rows over in more than one batch; the later ones are added.
  bool more = reader.next_batch(table.rows_, NO_LIMIT);
  RowBatch rest;
  while (more && (more = reader.next_batch(rest, NO_LIMIT))) {
    for (std::size_t r = 0; r < rest.size(); ++r) table.rows_.add_row(rest.row(r), rest.line(r));
  }
  if (!reader.error().message.empty()) {
    error = reader.error();
    return false;
  }
  table.bytes_ = reader.bytes_read();
  return true;
}

}  // namespace data_etl_engine::table
