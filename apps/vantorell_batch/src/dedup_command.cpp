// dedup_command.cpp - dedup: golden records for a master file, each row marked with the cluster
// it joined by the program's own clustering.
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <CLI/CLI.hpp>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>
#include <vantorell_reconciler/entity_resolution.hpp>

#include "commands.hpp"
#include "input_file.hpp"
#include "progress.hpp"
#include "table_input.hpp"
#include "table_options.hpp"

namespace vantorell_batch {

namespace {

namespace table = data_etl_engine::table;
using vantorell_reconciler::EntityClustering;
using vantorell_reconciler::EntityRecord;

// Appended after the input's own columns in this order. run_dedup pushes three cells for a row of
// either kind, clustered or not, so the rows stay as wide as the header; similarity has to stay
// last, as the number kind is given to the last column.
constexpr std::string_view ADDED_COLUMNS[] = {"golden_id", "canonical_id", "similarity"};

// Filled while the command line is parsed and read when the command runs, so it must outlive
// add_dedup_command; a shared pointer there sees to that.
struct DedupArguments {
  std::string input;
  std::string id;
  std::string name;
  // Parsed in double precision and narrowed to float in run_dedup before it is used.
  double threshold = static_cast<double>(vantorell_reconciler::SIMILARITY_THRESHOLD);
  TableOptions table;
};

// The shortest text that reads back as the same single-precision number.
std::string similarity_text(float similarity) {
  // Room enough for any float in its shortest form, which stays under twenty characters. The float
  // overload matters: 0.6 prints as "0.6", where the same value widened to double would print a
  // long tail of digits.
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, similarity);
  return std::string(digits, result.ptr);
}

// The sheet "Golden records" (a workbook's second): each cluster's identifier, its opener's id and
// name, how many records it holds, the ids merged into it and the highest similarity among them.
// False with `fault` set for a cell the workbook cannot hold, or without for a failed write.
bool write_golden_records(TableOutput& output, const table::TextTable& rows,
                          const std::vector<std::size_t>& row_of, std::size_t name_column,
                          const EntityClustering& result, std::string& fault) {
  // NAMES, KINDS and the cells built for each golden record below run in parallel, six of each in
  // one order; a new column goes into all three.
  constexpr std::string_view NAMES[] = {"golden_id", "canonical_id", "canonical_name",
                                        "records",   "aliases",      "confidence"};
  constexpr table::ColumnKind KINDS[] = {table::ColumnKind::text, table::ColumnKind::text,
                                         table::ColumnKind::text, table::ColumnKind::number,
                                         table::ColumnKind::text, table::ColumnKind::number};
  if (!output.begin_table({NAMES, KINDS, "Golden records"})) return false;
  // Where each opener is among the records, by its id.
  std::vector<std::size_t> opener_of(result.golden.size(), 0);
  // members has one entry for each record, in record order. golden_number counts from 1 with 0 for
  // no cluster, so a record that opens cluster 3 fills opener_of[2].
  for (std::size_t k = 0; k < result.members.size(); ++k) {
    const vantorell_reconciler::EntityMembership& member = result.members[k];
    if (member.golden_number != 0 && member.opener == k) opener_of[member.golden_number - 1] = k;
  }
  // Rows gather in this text and are handed to the output in pieces, so the sheet is not held in
  // memory as a whole.
  std::string text;
  const std::unique_ptr<table::TableWriter> writer = output.piece_writer(text);
  for (std::size_t g = 0; g < result.golden.size(); ++g) {
    const vantorell_reconciler::GoldenRecord& golden = result.golden[g];
    std::string aliases;
    for (const std::string& alias : golden.aliases)
      aliases += (aliases.empty() ? "" : ", ") + alias;
    // The aliases leave the opener out, hence the one added: two ids merged into an opener make 3
    // records.
    const std::string count = std::to_string(golden.aliases.size() + 1);
    // The confidence is a single-precision similarity, shown as one.
    const std::string confidence = similarity_text(static_cast<float>(golden.confidence));
    // The name takes two steps: opener_of gives a place among the records, row_of turns it into a
    // row of the file. The two numberings differ as soon as a blank name has been skipped.
    const std::string_view cells[] = {
        golden.golden_id, golden.canonical_id, rows.row(row_of[opener_of[g]])[name_column], count,
        aliases,          confidence};
    // The fault is set here and nowhere else, which lets the caller tell a refused cell from a
    // failed write.
    if (!writer->write_row(cells)) {
      fault = "golden record " + golden.golden_id + ": " + writer->error();
      return false;
    }
    if (text.size() >= (std::size_t{1} << 20)) {
      if (!output.write_piece(text)) return false;
      text.clear();
    }
  }
  // The last piece is written after finish, so that whatever finish adds to the text goes out with
  // it.
  return writer->finish() && output.write_piece(text);
}

// Reads the whole table, clusters the names that are not blank, then writes the rows in file order
// and commits. Each failure before the commit returns without reaching it.
ExitCode run_dedup(RunContext& context, const DedupArguments& args) {
  InputFile input;
  std::string error;
  if (!input.open(args.input, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  Progress progress(context.io.err_fd, context.io.err_is_terminal && !context.quiet);
  const std::string reading = "reading " + input.name();
  progress.phase(reading.c_str());
  table::ReadOptions read_options;
  read_options.threads = context.threads;
  table::TextTable rows;
  table::TableError fault;
  if (!read_whole_table(input, args.table, read_options, rows, error)) {
    progress.stop();
    context.messages.error(error);
    return ExitCode::failed;
  }
  progress.add_bytes(rows.bytes());
  std::size_t id_column = 0;
  std::size_t name_column = 0;
  // Both options are looked up the same way; the pointers let the loop store each found position
  // in its own variable.
  for (const auto& [option, name, column] :
       {std::tuple{"--id", &args.id, &id_column}, std::tuple{"--name", &args.name, &name_column}}) {
    if (!table::find_column(rows.header(), *name, *column, fault)) {
      progress.stop();
      context.messages.error(input.name() + ": " + option + " " +
                             table::quote_for_message(*name, 40) + ": " + fault.message);
      return ExitCode::failed;
    }
  }

  // Blank names join no cluster: the engine's rule would put every one of them in one.
  std::vector<EntityRecord> records;
  // The file row of each record. With rows 0, 1, 2 and a blank name in row 1, it holds 0 and 2.
  std::vector<std::size_t> row_of;
  records.reserve(rows.size());
  row_of.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::span<const std::string_view> row = rows.row(r);
    if (vantorell_reconciler::is_blank_name(row[name_column])) continue;
    records.push_back({row[id_column], row[name_column]});
    row_of.push_back(r);
  }
  const std::string clustering = "clustering " + std::to_string(records.size()) + " names";
  progress.phase(clustering.c_str());
  // The same float goes to the clustering and to the summary, so the summary shows the threshold
  // that was in force.
  const auto threshold = static_cast<float>(args.threshold);
  const EntityClustering result = vantorell_reconciler::cluster_entities(records, threshold);

  // Each row's place: its record's membership, or none for a blank name.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  // The inverse of row_of: in the example of rows 0 and 2 it holds 0, NONE, 1.
  std::vector<std::size_t> record_of(rows.size(), NONE);
  for (std::size_t k = 0; k < row_of.size(); ++k) record_of[row_of[k]] = k;

  TableOutput output;
  const FileIdentity inputs[] = {input.identity()};
  // Opened after the reading and clustering, so an unreadable input or an unknown column ends the
  // run before any output is begun.
  if (!output.open(args.table, context.io.out_fd, inputs, error)) {
    progress.stop();
    context.messages.error(error);
    return ExitCode::failed;
  }
  progress.phase("writing");
  std::string text;
  std::vector<std::string_view> header(rows.header().begin(), rows.header().end());
  header.insert(header.end(), std::begin(ADDED_COLUMNS), std::end(ADDED_COLUMNS));
  // In a workbook the similarity is a number; every other cell stays text.
  std::vector<table::ColumnKind> kinds(header.size(), table::ColumnKind::text);
  // Relies on similarity being the last of ADDED_COLUMNS.
  kinds.back() = table::ColumnKind::number;
  // A failure here is not reported at once: it skips the loop and the finishing steps and reaches
  // report_output_fault below.
  bool written = output.begin_table({header, kinds, "Records"});
  const std::unique_ptr<table::TableWriter> writer = output.piece_writer(text);
  std::vector<std::string_view> cells;
  std::uint64_t clustered = 0;
  std::uint64_t blank = 0;
  constexpr std::size_t FLUSH_BYTES = std::size_t{1} << 20;
  for (std::size_t r = 0; r < rows.size() && written; ++r) {
    const std::span<const std::string_view> row = rows.row(r);
    cells.assign(row.begin(), row.end());
    // Declared outside the branches because cells holds a view of it until write_row has run.
    std::string similarity;
    const std::size_t k = record_of[r];
    if (k == NONE) {
      ++blank;
      cells.insert(cells.end(), {"", "", ""});
    } else {
      const vantorell_reconciler::EntityMembership& member = result.members[k];
      // Compared with others but joined to none: the three added cells stay empty, as for a blank
      // name, but the row is not counted as blank.
      if (member.golden_number == 0) {
        cells.insert(cells.end(), {"", "", ""});
      } else {
        ++clustered;
        cells.push_back(result.golden[member.golden_number - 1].golden_id);
        cells.push_back(records[member.opener].id);
        // An opener has no similarity to itself to show, so its cell stays empty.
        if (member.opener != k) similarity = similarity_text(member.similarity);
        cells.push_back(similarity);
      }
    }
    // A false here is about a cell of this row, so the message names the input line; a failed
    // write shows up in write_piece instead.
    if (!writer->write_row(cells)) {
      progress.stop();
      context.messages.error(output.name() + ": the row from " + input.name() + " line " +
                             std::to_string(rows.line(r)) + ": " + writer->error());
      return ExitCode::failed;
    }
    // A failed write ends the loop through its condition.
    if (text.size() >= FLUSH_BYTES) {
      written = output.write_piece(text);
      text.clear();
    }
  }
  // A table smaller than one piece is written here in full. The order counts: finish first, then
  // the text it leaves.
  written = written && writer->finish() && output.write_piece(text);
  text.clear();
  // A workbook also gets the golden records themselves, one row each.
  std::string golden_fault;
  if (written && output.is_workbook()) {
    written = write_golden_records(output, rows, row_of, name_column, result, golden_fault);
  }
  progress.stop();
  // Looked at before written, which is false in this case too; the other way round the golden
  // record at fault would not be named.
  if (!golden_fault.empty()) {
    context.messages.error(output.name() + ": " + golden_fault);
    return ExitCode::failed;
  }
  if (!written) return report_output_fault(context, output);
  // Reached once both tables are written without a fault.
  if (!output.commit(error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  // The records in no cluster are what is left: of 10 rows with 6 clustered and 1 blank, 3.
  std::string summary =
      "dedup: " + count_text(rows.size()) + " records; " + count_text(result.golden.size()) +
      " golden records holding " + count_text(clustered) + " records; " +
      count_text(rows.size() - clustered - blank) + " in no cluster; " + count_text(blank) +
      " with a blank name, left out of every cluster; threshold " + similarity_text(threshold);
  if (const std::string note = output.summary_note(); !note.empty()) summary += "; " + note;
  context.messages.summary(summary);
  return ExitCode::success;
}

}  // namespace

CommandRun add_dedup_command(CLI::App& program) {
  // The options below keep references into this object and fill it when the command line is
  // parsed, after this function has returned.
  auto args = std::make_shared<DedupArguments>();
  CLI::App* command = program.add_subcommand(
      "dedup", "Cluster a master file's differently spelt names into golden records");
  command->add_option("FILE", args->input, "The master file (- for standard input)")->required();
  command->add_option("--id", args->id, "The column of each record's identifier")
      ->type_name("COL")
      ->required();
  command->add_option("--name", args->name, "The column of the business names compared")
      ->type_name("COL")
      ->required();
  command
      ->add_option(
          "--threshold", args->threshold,
          "The least trigram similarity at which a name joins a cluster, rounded to single "
          "precision (default 0.6, the reconciler's own)")
      ->type_name("T")
      ->check(CLI::Range(vantorell_reconciler::LEAST_CLUSTER_THRESHOLD,
                         vantorell_reconciler::GREATEST_CLUSTER_THRESHOLD));
  add_delimiter_option(*command, args->table);
  add_output_options(*command, args->table);
  command->footer(
      "Output: every row in file order with its columns, then golden_id (empty for a record in no "
      "cluster), canonical_id (the id of the record that opened its cluster) and similarity (a "
      "merged record's to that opener). A blank name joins no cluster. Each record is compared "
      "with "
      "the cluster's opener only, as the reconciler's dedup does.\n\n"
      "Example:\n"
      "  vantorell-batch dedup vendors.csv --id vendor_code --name \"Vendor Name\" --threshold 0.7 "
      "-o vendors_golden.csv\n");
  // The copied pointer keeps the arguments alive for as long as the returned function exists.
  return [args](RunContext& context) { return run_dedup(context, *args); };
}

}  // namespace vantorell_batch
