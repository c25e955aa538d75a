// bench_input.cpp - whole-file reads and a small RFC 4180 reader.
#include "bench_input.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <vantorell_text/utf8.hpp>

namespace vantorell_bench {

namespace {

[[noreturn]] void fail(const std::string& path, std::size_t line, const std::string& what) {
  throw InputError(path + ":" + std::to_string(line) + ": " + what);
}

bool ends_with_tsv(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".tsv") == 0;
}

}  // namespace

std::string read_text_file(const std::string& path) {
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
  if (std::ferror(file.get()) != 0) {
    throw InputError(path + ": cannot read: " + std::strerror(errno));
  }
  if (!vantorell_text::is_valid_utf8(text)) {
    throw InputError(path + ": not valid UTF-8");
  }
  return text;
}

void for_each_record(const std::string& path,
                     const std::function<void(std::span<const std::string>, std::size_t)>& row) {
  const std::string text = read_text_file(path);
  const char delimiter = ends_with_tsv(path) ? '\t' : ',';
  const bool quoting = delimiter == ',';
  std::vector<std::string> cells;
  std::size_t used = 0;  // cells of `cells` that belong to the current record
  std::size_t pos = 0;
  std::size_t line = 1;
  bool header = true;
  const std::size_t size = text.size();
  while (pos < size) {
    const std::size_t record_line = line;
    used = 0;
    const auto next_cell = [&]() -> std::string& {
      if (used == cells.size()) {
        cells.emplace_back();
      }
      std::string& cell = cells[used++];
      cell.clear();
      return cell;
    };
    const bool empty_line =
        text[pos] == '\n' || (text[pos] == '\r' && pos + 1 < size && text[pos + 1] == '\n');
    if (empty_line) {
      pos += text[pos] == '\r' ? 2U : 1U;
      ++line;
    } else {
      for (;;) {
        std::string& cell = next_cell();
        if (quoting && pos < size && text[pos] == '"') {
          ++pos;
          for (;;) {
            const std::size_t quote = text.find('"', pos);
            if (quote == std::string::npos) {
              fail(path, record_line, "a quoted cell is never closed");
            }
            for (std::size_t i = pos; i < quote; ++i) {
              line += text[i] == '\n' ? 1U : 0U;
            }
            cell.append(text, pos, quote - pos);
            pos = quote + 1;
            if (pos < size && text[pos] == '"') {
              cell.push_back('"');
              ++pos;
              continue;
            }
            break;
          }
          if (pos < size && text[pos] != delimiter && text[pos] != '\n' &&
              !(text[pos] == '\r' && pos + 1 < size && text[pos + 1] == '\n')) {
            fail(path, line, "text after the closing quote of a cell");
          }
        } else {
          std::size_t end = pos;
          while (end < size && text[end] != delimiter && text[end] != '\n') {
            if (quoting && text[end] == '"') {
              fail(path, line, "a quote inside an unquoted cell");
            }
            ++end;
          }
          std::size_t cell_end = end;
          if (cell_end > pos && text[cell_end - 1] == '\r' && (end == size || text[end] == '\n')) {
            --cell_end;
          }
          cell.assign(text, pos, cell_end - pos);
          pos = end;
        }
        if (pos < size && text[pos] == delimiter) {
          ++pos;
          continue;
        }
        if (pos < size && text[pos] == '\r') {
          ++pos;
        }
        if (pos < size && text[pos] == '\n') {
          ++pos;
          ++line;
        }
        break;
      }
    }
    if (header) {
      header = false;
      continue;
    }
    row(std::span<const std::string>(cells.data(), used), record_line);
  }
  if (header) {
    throw InputError(path + ": no header line");
  }
}

double parse_double(const std::string& path, std::size_t line, std::string_view cell) {
  double value = 0.0;
  const char* first = cell.data();
  const char* last = cell.data() + cell.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (cell.empty() || error != std::errc() || end != last) {
    fail(path, line, "not a number: \"" + std::string(cell) + "\"");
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
  fail(path, line, "expected true or false, not \"" + std::string(cell) + "\"");
}

void require_cells(const std::string& path, std::size_t line, std::span<const std::string> cells,
                   std::size_t count) {
  if (cells.size() < count) {
    fail(path, line,
         "expected " + std::to_string(count) + " columns, found " + std::to_string(cells.size()));
  }
}

}  // namespace vantorell_bench
