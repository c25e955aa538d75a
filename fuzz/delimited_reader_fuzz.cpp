// delimited_reader_fuzz.cpp - any bytes read as CSV or tab-separated text: whole and in batches
// of any size (and in chunks parsed out of order) the reader agrees with a plain reading, every
// fault names a line inside the text, and what the writer writes of a table reads back cell for
// cell.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>

#include "data_etl_engine/table/delimited_reference.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace data_etl_engine::table;

struct Read {
  bool ok = false;
  TableError error;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> lines;
};

int memory_file(std::string_view text) {
  const int fd = ::memfd_create("fuzz", 0);
  FUZZ_CHECK(fd >= 0);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The whole table at once when `batch_bytes` is 0, else in batches or, with `chunks`, in chunks
// parsed last first (as threads might finish) and accepted in order.
Read read_text(std::string_view text, TableFormat format, std::size_t batch_bytes,
               bool chunks = false) {
  Read read;
  ReadOptions options;
  options.format = format;
  const int fd = memory_file(text);
  if (batch_bytes != 0 && chunks) {
    DelimitedReader reader(fd, options);
    std::vector<RowBatch> parts;
    RowBatch part;
    while (reader.next_chunk(part, batch_bytes)) {
      parts.push_back(std::move(part));
      part = RowBatch();
    }
    for (std::size_t k = parts.size(); k-- > 0;) reader.parse_chunk(parts[k]);
    read.ok = reader.error().message.empty();
    for (RowBatch& chunk : parts) {
      bool reparsed = false;
      if (!read.ok || !reader.accept_chunk(chunk, reparsed)) {
        read.ok = false;
        break;
      }
      for (std::size_t r = 0; r < chunk.size(); ++r) {
        read.rows.emplace_back(chunk.row(r).begin(), chunk.row(r).end());
        read.lines.push_back(chunk.line(r));
      }
    }
    read.error = reader.error();
    if (read.ok) read.header.assign(reader.header().begin(), reader.header().end());
  } else if (batch_bytes == 0) {
    TextTable table;
    read.ok = read_text_table(fd, options, table, read.error);
    if (read.ok) {
      read.header.assign(table.header().begin(), table.header().end());
      for (std::size_t r = 0; r < table.size(); ++r) {
        read.rows.emplace_back(table.row(r).begin(), table.row(r).end());
        read.lines.push_back(table.line(r));
      }
    }
  } else {
    DelimitedReader reader(fd, options);
    RowBatch batch;
    while (reader.next_batch(batch, batch_bytes)) {
      FUZZ_CHECK(!batch.empty());
      for (std::size_t r = 0; r < batch.size(); ++r) {
        read.rows.emplace_back(batch.row(r).begin(), batch.row(r).end());
        read.lines.push_back(batch.line(r));
      }
    }
    read.ok = reader.error().message.empty();
    read.error = reader.error();
    if (read.ok) read.header.assign(reader.header().begin(), reader.header().end());
  }
  ::close(fd);
  return read;
}

std::uint64_t line_count(std::string_view text) {
  std::uint64_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const std::uint8_t control = input.byte();
  const TableFormat format = (control & 1U) != 0 ? TSV_FORMAT : CSV_FORMAT;
  const std::size_t batch_bytes = 1 + (control >> 1U) % 24;
  const std::string text = input.rest();

  const vantorell_reference::ReferenceTable expected =
      vantorell_reference::read_reference(text, format);
  for (const auto& [batch, chunks] :
       {std::pair{std::size_t{0}, false}, std::pair{batch_bytes, false},
        std::pair{batch_bytes, true}}) {
    const Read read = read_text(text, format, batch, chunks);
    FUZZ_CHECK(read.ok == !expected.fault.has_value());
    if (!read.ok) {
      FUZZ_CHECK(read.error.kind == *expected.fault);
      FUZZ_CHECK(read.error.line == expected.fault_line);
      FUZZ_CHECK(read.error.column == expected.fault_column);
      // Every fault but an empty file is on a line of the text.
      FUZZ_CHECK(read.error.kind == TableErrorKind::empty ||
                 (read.error.line >= 1 && read.error.line <= line_count(text)));
      FUZZ_CHECK(!format_table_error("f.csv", read.error).empty());
      continue;
    }
    FUZZ_CHECK(read.header == expected.header);
    FUZZ_CHECK(read.rows == expected.rows);
    FUZZ_CHECK(read.lines == expected.lines);

    // What was read, written again, reads back the same, in either format where it can be held.
    std::vector<std::vector<std::string>> table = {read.header};
    table.insert(table.end(), read.rows.begin(), read.rows.end());
    for (const TableFormat out : {CSV_FORMAT, TSV_FORMAT}) {
      const std::string written = write_delimited(table, out);
      if (written.empty()) {
        FUZZ_CHECK(!out.quoted);  // CSV holds every table
        continue;
      }
      const Read back = read_text(written, out, batch);
      FUZZ_CHECK(back.ok);
      FUZZ_CHECK(back.header == read.header);
      FUZZ_CHECK(back.rows == read.rows);
    }
  }
  return 0;
}
