// bench_input.cpp - whole-file reads and a small RFC 4180 reader.
#include "bench_input.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_format.hpp>
#include <vantorell_text/utf8.hpp>

namespace vantorell_bench {

namespace {

// Loads the benchmark inputs and turns faults into InputError, with the path in front and, where
// it is known, the line. Whole texts are read in chunks and then checked as UTF-8; tables go row
// by row from the table reader to a callback. That callback is expected to call require_cells
// before it indexes cells, then the parse functions on single cells, passing on the path and line
// it was given.
[[noreturn]] void fail(const std::string& path, std::size_t line, const std::string& what) {
  throw InputError(path + ":" + std::to_string(line) + ": " + what);
}

}  // namespace

std::string read_text_file(const std::string& path) {
  // The file is closed by its owner on every way out, the throws below included.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    throw InputError(path + ": cannot open: " + std::strerror(errno));
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
  }
  // fread returns 0 both at the end of the file and on a fault; only ferror tells them apart.
  if (std::ferror(file.get()) != 0) {
    throw InputError(path + ": cannot read: " + std::strerror(errno));
  }
  if (!vantorell_text::is_valid_utf8(text)) {
    // The line of the first byte that is not part of well-formed UTF-8.
    std::size_t line = 1;
    // Runs only after the check has failed, so valid files skip the count. For a bad byte after
    // two line feeds, line has gone from 1 to 3.
    for (std::size_t at = 0; at < text.size();) {
      const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(text, at);
      if (!decoded.valid) break;
      line += text[at] == '\n' ? 1U : 0U;
      at += decoded.length;
    }
    fail(path, line, "not valid UTF-8");
  }
  return text;
}

void for_each_record(
    const std::string& path,
    const std::function<void(std::span<const std::string_view>, std::size_t)>& row) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw InputError(path + ": cannot open: " + std::strerror(errno));
  }
  data_etl_engine::table::ReadOptions options;
  options.format = data_etl_engine::table::format_for_name(path);
  data_etl_engine::table::DelimitedReader reader(fd, options);
  data_etl_engine::table::RowBatch batch;
  constexpr std::size_t BATCH_BYTES = std::size_t{1} << 20;
  // The same batch is refilled on each turn, so a callback that keeps cells should copy them, as
  // the workloads do.
  while (reader.next_batch(batch, BATCH_BYTES)) {
    for (std::size_t r = 0; r < batch.size(); ++r) row(batch.row(r), batch.line(r));
  }
  ::close(fd);
  // The loop ends on false alone, so the message decides whether that was a fault. Rows read
  // before the fault have already reached the callback.
  if (!reader.error().message.empty()) {
    throw InputError(data_etl_engine::table::format_table_error(path, reader.error()));
  }
}

double parse_double(const std::string& path, std::size_t line, std::string_view cell) {
  double value = 0.0;
  const char* first = cell.data();
  const char* last = cell.data() + cell.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // from_chars accepts "inf" and "nan", hence the isfinite test, and stops at the first character
  // it cannot use, hence the test on end: "1,234" stops at the comma and is refused.
  if (cell.empty() || error != std::errc() || end != last || !std::isfinite(value)) {
    fail(path, line, "not a finite number: " + data_etl_engine::table::quote_for_message(cell));
  }
  return value;
}

bool parse_bool(const std::string& path, std::size_t line, std::string_view cell) {
  if (cell == "true") {
    return true;
  }
  if (cell == "false") {
    return false;
  }
  // fail never returns, so no value is needed here. The match is exact: "True" and "1" both end up
  // on this line.
  fail(path, line,
       "expected true or false, not " + data_etl_engine::table::quote_for_message(cell));
}

void require_cells(const std::string& path, std::size_t line,
                   std::span<const std::string_view> cells, std::size_t count) {
  // The count is a minimum; extra cells pass.
  if (cells.size() < count) {
    fail(path, line,
         "expected " + std::to_string(count) + " columns, found " + std::to_string(cells.size()));
  }
}

}  // namespace vantorell_bench
