// table_writer.cpp - delimited text out, quoted only where a reader would otherwise misread it.
#include <data_etl_engine/table/table_writer.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace data_etl_engine::table {

namespace {

constexpr std::size_t FLUSH_AT = std::size_t{1} << 20;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::uint64_t ONE_IN_EACH_BYTE = 0x0101010101010101ULL;
// The bytes a row's room has to spare past its last cell, so that a cell is looked at sixteen
// bytes at a time where it was copied.
constexpr std::size_t SCAN_SPARE = 16;

}  // namespace

DelimitedWriter::DelimitedWriter(int fd, TableFormat format, bool byte_order_mark)
    : fd_(fd), format_(format) {
  mark_quoted_bytes();
  buffer_.reserve(FLUSH_AT + 4096);
  if (byte_order_mark) buffer_ += BYTE_ORDER_MARK;
  at_start_ = !byte_order_mark;
}

DelimitedWriter::DelimitedWriter(std::string& out, TableFormat format, bool byte_order_mark)
    : out_(&out), format_(format) {
  mark_quoted_bytes();
  if (byte_order_mark) out += BYTE_ORDER_MARK;
  at_start_ = !byte_order_mark;
}

void DelimitedWriter::mark_quoted_bytes() {
  // A quoted format quotes the cells that hold these; one without quotes refuses them.
  special_bytes_ = {format_.delimiter, format_.quoted ? '"' : '\t', '\n', '\r'};
  for (std::size_t b = 0; b < special_bytes_.size(); ++b) {
    const auto byte = static_cast<unsigned char>(special_bytes_[b]);
    marked_bytes_[byte] = true;
    special_words_[b] = ONE_IN_EACH_BYTE * byte;
  }
}

// Sixteen or eight bytes at a time, each compared with the four special bytes; a short cell one
// by one, without a branch per byte.
bool DelimitedWriter::holds_special_byte(std::string_view cell) const {
  const std::size_t size = cell.size();
#if defined(__SSE2__)
  if (size >= 16) {
    // Sixteen at a time, the last sixteen overlapping those already looked at.
    const __m128i first = _mm_set1_epi8(special_bytes_[0]);
    const __m128i second = _mm_set1_epi8(special_bytes_[1]);
    const __m128i third = _mm_set1_epi8(special_bytes_[2]);
    const __m128i fourth = _mm_set1_epi8(special_bytes_[3]);
    const auto holds = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell.data() + at));
      const __m128i found =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, third), _mm_cmpeq_epi8(bytes, fourth)));
      return _mm_movemask_epi8(found) != 0;
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
      if (holds(at)) return true;
    }
    return at < size && holds(size - 16);
  }
#endif
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  const auto has_byte = [](std::uint64_t word, std::uint64_t pattern) {
    const std::uint64_t x = word ^ pattern;
    return ((x - ONE_IN_EACH_BYTE) & ~x & HIGH_BITS) != 0;
  };
  const auto holds = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, cell.data() + at, sizeof word);
    return has_byte(word, special_words_[0]) || has_byte(word, special_words_[1]) ||
           has_byte(word, special_words_[2]) || has_byte(word, special_words_[3]);
  };
  if (size >= 8) {
    // Eight at a time, the last eight overlapping those already looked at.
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      if (holds(at)) return true;
    }
    return at < size && holds(size - 8);
  }
  bool found = false;
  for (const char byte : cell) found |= marked_bytes_[static_cast<unsigned char>(byte)];
  return found;
}

bool DelimitedWriter::holds_special_byte_with_spare(const char* at, std::size_t size) const {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(special_bytes_[0]);
  const __m128i second = _mm_set1_epi8(special_bytes_[1]);
  const __m128i third = _mm_set1_epi8(special_bytes_[2]);
  const __m128i fourth = _mm_set1_epi8(special_bytes_[3]);
  for (std::size_t offset = 0; offset < size; offset += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, first), _mm_cmpeq_epi8(bytes, second)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, third), _mm_cmpeq_epi8(bytes, fourth)));
    auto marks = static_cast<unsigned>(_mm_movemask_epi8(found));
    // The bytes past the cell are the spare room's, not the cell's.
    if (size - offset < 16) marks &= (1U << (size - offset)) - 1;
    if (marks != 0) return true;
  }
  return false;
#else
  return holds_special_byte(std::string_view(at, size));
#endif
}

void DelimitedWriter::continue_table() {
  at_start_ = false;
  if (rows_ == 0) rows_ = 1;
}

bool DelimitedWriter::begin_table(const TableLayout& layout) { return write_row(layout.names); }

bool DelimitedWriter::append_cell(std::string_view cell, bool only_cell, std::size_t column) {
  std::string& out = sink();
  // A byte-order mark that starts the output would be taken for the file's own and dropped.
  const bool starts_file = at_start_ && cell.starts_with(BYTE_ORDER_MARK);
  // A header of one column that holds another common delimiter reads as a file separated by it,
  // unless it is quoted.
  const bool lone_header_with_delimiter =
      rows_ == 0 && only_cell &&
      cell.find_first_of(std::string_view(",;\t|", 4)) != std::string_view::npos;
  if (!format_.quoted) {
    if (holds_special_byte(cell)) {
      failed_ = true;
      error_ = "column " + std::to_string(column + 1) +
               ": a cell holding a tab or a line break cannot be written to a tab-separated "
               "file; write CSV instead";
      return false;
    }
    if (only_cell && cell.empty()) {
      failed_ = true;
      error_ =
          "a row of one empty cell cannot be written to a tab-separated file (it would read as "
          "a blank line); write CSV instead";
      return false;
    }
    if (lone_header_with_delimiter) {
      failed_ = true;
      error_ =
          "a header of one column holding \",\", \";\" or \"|\" cannot be written to a "
          "tab-separated file (it would read as separated by them); write CSV instead";
      return false;
    }
    if (starts_file) {
      failed_ = true;
      error_ =
          "the first cell starts with a byte-order mark, which a tab-separated file cannot "
          "hold; write CSV instead";
      return false;
    }
    out += cell;
    return true;
  }
  if (!(only_cell && cell.empty()) && !starts_file && !lone_header_with_delimiter &&
      !holds_special_byte(cell)) {
    out += cell;
    return true;
  }
  out += '"';
  std::size_t from = 0;
  for (;;) {
    const std::size_t quote = cell.find('"', from);
    if (quote == std::string_view::npos) {
      out.append(cell.substr(from));
      break;
    }
    out.append(cell.substr(from, quote + 1 - from));
    out += '"';
    from = quote + 1;
  }
  out += '"';
  return true;
}

bool DelimitedWriter::write_row(std::span<const std::string_view> cells) {
  if (failed_) return false;
  std::string& out = sink();
  if (rows_ > 0 && !at_start_ && cells.size() > 1) {
    // The common row, past the header: none of the first cell's and lone cell's rules can apply
    // to it. Its cells are copied into room made once for them, with some bytes to spare after
    // it, and looked at where they landed; a cell that needs quotes makes the room longer by its
    // two quotes and the quotes it doubles. Without quotes, at the first cell that holds a
    // refused byte the row is written by the general way below, which says what is wrong.
    const std::string_view line_end = format_.quoted ? "\r\n" : "\n";
    std::size_t total = cells.size() - 1 + line_end.size();  // the delimiters and the line end
    for (const std::string_view cell : cells) total += cell.size();
    const std::size_t start = out.size();
    out.resize(start + total + SCAN_SPARE);
    char* at = out.data() + start;
    bool plain = true;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string_view cell = cells[c];
      if (c > 0) *at++ = format_.delimiter;
      if (!cell.empty()) std::memcpy(at, cell.data(), cell.size());
      if (!holds_special_byte_with_spare(at, cell.size())) {
        at += cell.size();
        continue;
      }
      if (!format_.quoted) {
        plain = false;
        break;
      }
      const auto quotes = static_cast<std::size_t>(std::count(cell.begin(), cell.end(), '"'));
      const auto offset = static_cast<std::size_t>(at - out.data());
      out.resize(out.size() + 2 + quotes);
      at = out.data() + offset;
      *at++ = '"';
      if (quotes == 0) {
        std::memcpy(at, cell.data(), cell.size());
        at += cell.size();
      } else {
        for (const char byte : cell) {
          *at++ = byte;
          if (byte == '"') *at++ = '"';
        }
      }
      *at++ = '"';
    }
    if (plain) {
      std::memcpy(at, line_end.data(), line_end.size());
      out.resize(static_cast<std::size_t>(at - out.data()) + line_end.size());
      ++rows_;
      return out_ != nullptr || buffer_.size() < FLUSH_AT || flush();
    }
    out.resize(start);
  }
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) out += format_.delimiter;
    if (!append_cell(cells[c], cells.size() == 1, c)) return false;
    at_start_ = false;
  }
  if (cells.empty()) {
    failed_ = true;
    error_ = "a row without cells cannot be written";
    return false;
  }
  out += format_.quoted ? std::string_view("\r\n") : std::string_view("\n");
  ++rows_;
  return out_ != nullptr || buffer_.size() < FLUSH_AT || flush();
}

bool DelimitedWriter::flush() {
  if (out_ != nullptr) return true;  // written into it directly
  const char* data = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      error_number_ = errno;
      error_ = std::generic_category().message(errno);
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  buffer_.clear();
  return true;
}

bool DelimitedWriter::finish() { return !failed_ && flush(); }

std::string write_delimited(std::span<const std::vector<std::string>> rows, TableFormat format) {
  std::string out;
  DelimitedWriter writer(out, format);
  std::vector<std::string_view> cells;
  for (const std::vector<std::string>& row : rows) {
    cells.assign(row.begin(), row.end());
    if (!writer.write_row(cells)) return {};
  }
  if (!writer.finish()) return {};
  return out;
}

}  // namespace data_etl_engine::table
