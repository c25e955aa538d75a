// table_options.hpp - the options every subcommand shares for its tables (-d, -o, --bom), and
// the output that goes to a file written whole or to standard output.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <data_etl_engine/table/table_format.hpp>

#include "commands.hpp"
#include "output_file.hpp"

namespace vantorell_batch {

struct TableOptions {
  std::string delimiter;  // -d: one character, or \t; empty for the format the name implies
  std::string output;     // -o: empty for standard output
  bool byte_order_mark = false;
};

// -d DELIM: how the input tables are separated.
void add_delimiter_option(CLI::App& command, TableOptions& options);
// -o FILE and --bom.
void add_output_options(CLI::App& command, TableOptions& options);

// The format an input is read in: -d when given, else what its name implies (standard input is
// CSV).
data_etl_engine::table::TableFormat input_format(const TableOptions& options,
                                                 std::string_view input_name,
                                                 bool is_standard_input);
// The output's format: tab-separated when -o names a .tsv file, else CSV.
data_etl_engine::table::TableFormat output_format(const TableOptions& options);

// The table's destination: -o FILE through an OutputFile, or standard output.
class TableOutput {
 public:
  // False with `error` set when the file cannot be prepared or is one of `inputs` (standard
  // output too is refused when it is a file that is one of them).
  bool open(const TableOptions& options, int standard_output, std::span<const FileIdentity> inputs,
            std::string& error);

  int fd() const { return to_file_ ? file_.fd() : standard_output_; }
  // How messages name it.
  const std::string& name() const { return name_; }
  bool is_standard_output() const { return !to_file_; }

  // Writes all of `bytes`; false with the error number kept.
  bool write(std::string_view bytes);
  int error_number() const { return error_number_; }

  // Puts a file output in place; nothing to do for standard output.
  bool commit(std::string& error);

 private:
  OutputFile file_;
  bool to_file_ = false;
  int standard_output_ = -1;
  std::string name_;
  int error_number_ = 0;
};

// Reports a failed write to the output, except to a closed pipe on standard output, which ends
// the run quietly as other command-line tools do. Returns ExitCode::failed.
ExitCode report_write_error(RunContext& context, const TableOutput& output, int error_number);

}  // namespace vantorell_batch
