// table_options.cpp - delimiter option, output format, and the output's two destinations.
#include "table_options.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

namespace vantorell_batch {

namespace {

using data_etl_engine::table::CSV_FORMAT;
using data_etl_engine::table::format_for_name;
using data_etl_engine::table::TableFormat;
using data_etl_engine::table::TSV_FORMAT;

// The delimiter a -d value names: a single character but a quote or a line break, or \t.
std::string check_delimiter(const std::string& value) {
  if (value == "\\t" || value == "\t") return {};
  if (value.size() != 1) return "-d takes one character, or \\t for a tab";
  if (value == "\"" || value == "\n" || value == "\r") {
    return "-d cannot be a quote or a line break";
  }
  return {};
}

}  // namespace

void add_delimiter_option(CLI::App& command, TableOptions& options) {
  command
      .add_option("-d,--delimiter", options.delimiter,
                  "How input cells are separated: one character, or \\t for tab-separated text "
                  "(no quoting); by default tab for names ending in .tsv, else comma")
      ->type_name("DELIM")
      ->check(CLI::Validator(check_delimiter, ""));
}

void add_output_options(CLI::App& command, TableOptions& options) {
  command
      .add_option("-o,--output", options.output,
                  "Write the table to FILE (tab-separated when it ends in .tsv), which appears "
                  "only when complete; by default to standard output")
      ->type_name("FILE");
  command.add_flag("--bom", options.byte_order_mark,
                   "Start the output with a byte-order mark, so that Excel reads it as UTF-8");
}

TableFormat input_format(const TableOptions& options, std::string_view input_name,
                         bool is_standard_input) {
  if (options.delimiter == "\\t" || options.delimiter == "\t") return TSV_FORMAT;
  if (!options.delimiter.empty()) return TableFormat{options.delimiter.front(), true};
  return is_standard_input ? CSV_FORMAT : format_for_name(input_name);
}

TableFormat output_format(const TableOptions& options) {
  return options.output.empty() ? CSV_FORMAT : format_for_name(options.output);
}

bool TableOutput::open(const TableOptions& options, int standard_output,
                       std::span<const FileIdentity> inputs, std::string& error) {
  standard_output_ = standard_output;
  if (options.output.empty() || options.output == "-") {
    to_file_ = false;
    name_ = "standard output";
    struct stat info {};
    if (::fstat(standard_output, &info) == 0 && S_ISREG(info.st_mode)) {
      for (const FileIdentity& input : inputs) {
        if (input == FileIdentity{info.st_dev, info.st_ino}) {
          error = "vantorell-batch: standard output is one of the inputs; write to another file";
          return false;
        }
      }
    }
    return true;
  }
  to_file_ = true;
  name_ = options.output;
  return file_.open(options.output, inputs, TemporaryKind::unnamed, error);
}

bool TableOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_number_ = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TableOutput::commit(std::string& error) { return !to_file_ || file_.commit(error); }

ExitCode report_write_error(RunContext& context, const TableOutput& output, int error_number) {
  if (output.is_standard_output() && error_number == EPIPE) return ExitCode::failed;
  context.messages.error(output.name() +
                         ": cannot write: " + std::generic_category().message(error_number));
  return ExitCode::failed;
}

}  // namespace vantorell_batch
