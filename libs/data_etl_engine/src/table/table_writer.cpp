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
  }
}

namespace {

// The four special bytes, each in all sixteen lanes where there are sixteen-byte registers, made
// once for a row. A cell is looked at sixteen bytes at a time: one of 4 to 15 bytes read as two
// overlapping halves that fill the sixteen; a shorter one byte by byte, without a branch per
// byte. Where there are no sixteen-byte registers, eight bytes at a time.
class SpecialBytes {
 public:
  SpecialBytes(const std::array<char, 4>& bytes, const std::array<bool, 256>& marked)
      : marked_(marked) {
#if defined(__SSE2__)
    first_ = _mm_set1_epi8(bytes[0]);
    second_ = _mm_set1_epi8(bytes[1]);
    third_ = _mm_set1_epi8(bytes[2]);
    fourth_ = _mm_set1_epi8(bytes[3]);
#else
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      words_[b] = ONE_IN_EACH_BYTE * static_cast<unsigned char>(bytes[b]);
    }
#endif
  }

  bool held_in(std::string_view cell) const {
    const std::size_t size = cell.size();
    const char* const data = cell.data();
#if defined(__SSE2__)
    if (size >= 4) {
      if (size < 8) {
        std::int32_t head = 0;
        std::int32_t tail = 0;
        std::memcpy(&head, data, sizeof head);
        std::memcpy(&tail, data + size - sizeof tail, sizeof tail);
        return holds(_mm_set_epi32(head, tail, head, tail));
      }
      if (size < 16) {
        std::int64_t head = 0;
        std::int64_t tail = 0;
        std::memcpy(&head, data, sizeof head);
        std::memcpy(&tail, data + size - sizeof tail, sizeof tail);
        return holds(_mm_set_epi64x(head, tail));
      }
      // The last sixteen overlapping those already looked at.
      const auto at = [data](std::size_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + offset));
      };
      std::size_t offset = 0;
      for (; offset + 16 <= size; offset += 16) {
        if (holds(at(offset))) return true;
      }
      return offset < size && holds(at(size - 16));
    }
#else
    if (size >= 8) {
      // Eight at a time, the last eight overlapping those already looked at.
      std::size_t at = 0;
      for (; at + 8 <= size; at += 8) {
        if (holds(data + at)) return true;
      }
      return at < size && holds(data + size - 8);
    }
#endif
    bool found = false;
    for (const char byte : cell) found |= marked_[static_cast<unsigned char>(byte)];
    return found;
  }

 private:
#if defined(__SSE2__)
  bool holds(__m128i bytes) const {
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, first_), _mm_cmpeq_epi8(bytes, second_)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, third_), _mm_cmpeq_epi8(bytes, fourth_)));
    return _mm_movemask_epi8(found) != 0;
  }
  __m128i first_;
  __m128i second_;
  __m128i third_;
  __m128i fourth_;
#else
  bool holds(const char* eight) const {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    const auto has_byte = [](std::uint64_t word, std::uint64_t pattern) {
      const std::uint64_t x = word ^ pattern;
      return ((x - ONE_IN_EACH_BYTE) & ~x & HIGH_BITS) != 0;
    };
    std::uint64_t word = 0;
    std::memcpy(&word, eight, sizeof word);
    return has_byte(word, words_[0]) || has_byte(word, words_[1]) || has_byte(word, words_[2]) ||
           has_byte(word, words_[3]);
  }
  std::array<std::uint64_t, 4> words_{};
#endif
  const std::array<bool, 256>& marked_;
};

}  // namespace

bool DelimitedWriter::holds_special_byte(std::string_view cell) const {
  return SpecialBytes(special_bytes_, marked_bytes_).held_in(cell);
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
    // to it. Its cells are copied into room made once for them as they stand; a cell that needs
    // quotes makes the room longer by its two quotes and the quotes it doubles. Without quotes, at
    // the first cell that holds a refused byte the row is written by the general way below, which
    // says what is wrong.
    const std::string_view line_end = format_.quoted ? "\r\n" : "\n";
    std::size_t total = cells.size() - 1 + line_end.size();  // the delimiters and the line end
    for (const std::string_view cell : cells) total += cell.size();
    const std::size_t start = out.size();
    out.resize(start + total);
    char* at = out.data() + start;
    bool plain = true;
    const SpecialBytes special(special_bytes_, marked_bytes_);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string_view cell = cells[c];
      if (c > 0) *at++ = format_.delimiter;
      if (!special.held_in(cell)) {
        if (!cell.empty()) std::memcpy(at, cell.data(), cell.size());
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
