// bench_input.hpp - loading the benchmark's input files: whole texts, CSV and TSV rows.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorell_bench {

// A fault in an input file, with the file and line it was found at.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file as one text; it must be valid UTF-8.
std::string read_text_file(const std::string& path);

// Calls `row` for every record after the first (the header) with its cells and its line number.
// A file whose name ends in ".tsv" is split at tabs, with no quoting; any other file is CSV:
// cells split at commas, a cell may be quoted with '"' and hold commas, line breaks and doubled
// quotes. Records end at LF or CRLF; a final line break is optional; an empty line is a record
// with no cells.
void for_each_record(const std::string& path,
                     const std::function<void(std::span<const std::string>, std::size_t)>& row);

// The cell as a double (decimal or exponent notation, "nan", "inf", "-inf").
double parse_double(const std::string& path, std::size_t line, std::string_view cell);

// "true" or "false".
bool parse_bool(const std::string& path, std::size_t line, std::string_view cell);

// Stops with an error for a record of fewer than `count` cells.
void require_cells(const std::string& path, std::size_t line, std::span<const std::string> cells,
                   std::size_t count);

}  // namespace vantorell_bench
