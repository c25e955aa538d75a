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

// Calls `row` for every row after the header with its cells and the line it starts on, read by
// the ETL library's table reader: a file whose name ends in ".tsv" (in any case) is tab-separated
// with no quoting, any other CSV per RFC 4180; blank lines are no rows; every row has the
// header's number of cells. A fault is thrown as InputError with its file and line.
void for_each_record(
    const std::string& path,
    const std::function<void(std::span<const std::string_view>, std::size_t)>& row);

// The cell as a finite double (decimal or exponent notation); "nan" and "inf" are refused.
double parse_double(const std::string& path, std::size_t line, std::string_view cell);

// "true" or "false".
bool parse_bool(const std::string& path, std::size_t line, std::string_view cell);

// Stops with an error for a record of fewer than `count` cells.
void require_cells(const std::string& path, std::size_t line,
                   std::span<const std::string_view> cells, std::size_t count);

}  // namespace vantorell_bench
