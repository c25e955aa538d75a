// join_command.cpp - join: a VLOOKUP over whole files. Both tables are read once and held as
// cell views, the keys joined without a copy, and the joined rows written in order from pieces
// made side by side.
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>
#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/key_join.hpp>

#include "commands.hpp"
#include "input_file.hpp"
#include "progress.hpp"
#include "table_input.hpp"
#include "table_options.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

namespace {

namespace table = data_etl_engine::table;
using vantorell_reconciler::KeyColumn;
using vantorell_reconciler::KeyJoin;
using vantorell_reconciler::KeyMatch;
using vantorell_reconciler::RepeatedKeyRule;

// Marks a left row without a partner in KeyMatch.right. It is the largest 64-bit value, so no real
// row index can equal it, and it must be tested for before right is used as an index.
constexpr std::uint64_t NO_PARTNER = std::numeric_limits<std::uint64_t>::max();
// Joined rows are cut into runs of this length for the workers: 40000 rows make the pieces [0,
// 16384), [16384, 32768) and [32768, 40000).
constexpr std::size_t ROWS_PER_PIECE = 16384;

struct JoinArguments {
  std::string left;
  std::string right;
  std::string key;
  std::string left_key;
  std::string right_key;
  bool first = false;
  // Set by --left: left rows without a match are written too, padded with empty right cells.
  bool keep_unmatched = false;
  TableOptions table;
};

// One input read whole.
struct LoadedTable {
  InputFile file;
  table::TextTable rows;
  std::string error;  // the fault, as a whole message
  std::string sheet;  // the sheet read, for a workbook

  // Does nothing if opening the file already left an error, so that first message survives. On
  // failure the fault is left in error rather than printed, because this may run on a second
  // thread; run_join reports it once both reads are over.
  void read(const TableOptions& options, unsigned threads);
  // Where a row came from, as messages say it: a line of text or a row of a sheet.
  std::string place(std::uint64_t line) const;
};

void LoadedTable::read(const TableOptions& given, unsigned threads) {
  if (!error.empty()) return;
  // --sheet is for the inputs that are workbooks; run_join has refused it when neither is.
  TableOptions options = given;
  // The options are a copy, so dropping the sheet name here leaves the other table's read, which
  // may be running at the same time, untouched.
  if (!holds_workbook(file)) options.sheet.clear();
  table::ReadOptions read_options;
  read_options.threads = threads;
  TableSource source;
  if (source.open(file, options, read_options, error) && source.read_whole(rows, error) &&
      source.is_workbook()) {
    // Copied out because source ends with this method. It stays empty for a text table.
    sheet = source.sheet();
  }
}

std::string LoadedTable::place(std::uint64_t line) const {
  return row_place(file.name(), sheet, line);
}

// Sets column to the index of the named header cell. On failure it prints the message itself,
// naming the option the user gave, so the caller only has to stop.
bool find_key(RunContext& context, const LoadedTable& loaded, const std::string& option,
              const std::string& name, std::size_t& column) {
  // No name given means the first column, without a look at the header.
  if (name.empty()) {
    column = 0;
    return true;
  }
  table::TableError fault;
  if (table::find_column(loaded.rows.header(), name, column, fault)) return true;
  context.messages.error(loaded.file.name() + ": " + option + " " +
                         table::quote_for_message(name, 40) + ": " + fault.message);
  return false;
}

// The key cells of `column`, read in place where the rows' cells lie one row after another (as
// a table of one width is held); otherwise copied into `copy`.
KeyColumn key_column(const table::TextTable& rows, std::size_t column,
                     std::vector<std::string_view>& copy) {
  // Row 0 is read just below to learn the width, so an empty table has to leave first.
  if (rows.size() == 0) return {};
  const std::string_view* first = rows.row(0).data();
  const std::size_t width = rows.row(0).size();
  bool in_place = column < width;
  for (std::size_t r = 0; r < rows.size() && in_place; ++r) {
    const std::span<const std::string_view> row = rows.row(r);
    // Both tests are needed: a row of another width, or one stored elsewhere, would make a fixed
    // step land on the wrong cell.
    in_place = row.size() == width && row.data() == first + r * width;
  }
  // Start, count and step. With rows 3 cells wide and key column 1, the keys are at first + 1,
  // first + 4, first + 7 and so on.
  if (in_place) return {first + column, rows.size(), width};
  // Only the views are copied; they still point at the table's text. The result points into copy,
  // so the caller must keep it alive and unchanged while the keys are in use.
  copy.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) copy[r] = rows.row(r)[column];
  return {copy.data(), copy.size(), 1};
}

// A piece of the output: rows [begin, end) of the joined list, written as text by a worker.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
  std::string error;
  // A line of the left table, set together with error, so the message can point at the input row.
  std::uint64_t error_line = 0;
  // Ready once the worker is through with the piece; until then its text and error belong to the
  // worker.
  std::future<void> done;
};

// Works in strict order: check the arguments, read both tables, find the key columns, join, open
// the output, write the pieces, commit. The tables stay alive to the end because the keys, the
// header and the output cells are all views.
ExitCode run_join(RunContext& context, const JoinArguments& args) {
  // Only --key together with a side's own option is refused. --left-key alone is allowed, and the
  // right table then uses its first column.
  if (!args.key.empty() && (!args.left_key.empty() || !args.right_key.empty())) {
    context.io.err << "join: give --key, or --left-key and --right-key, not both\n"
                      "Run with --help for more information.\n";
    return ExitCode::usage_error;
  }
  if (args.left == STANDARD_INPUT_ARGUMENT && args.right == STANDARD_INPUT_ARGUMENT) {
    context.io.err << "join: standard input can be only one of the two tables\n"
                      "Run with --help for more information.\n";
    return ExitCode::usage_error;
  }
  // From here on, the ways out stop the progress before they print a message.
  Progress progress(context.io.err_fd, context.io.err_is_terminal && !context.quiet);
  progress.phase("reading both tables");
  LoadedTable left;
  LoadedTable right;
  // The right table is opened only if the left one was, and the sheet check below asks about the
  // files only when neither has an error.
  left.file.open(args.left, left.error) && right.file.open(args.right, right.error);
  if (left.error.empty() && right.error.empty() && !args.table.sheet.empty() &&
      !holds_workbook(left.file) && !holds_workbook(right.file)) {
    progress.stop();
    context.messages.error("join: --sheet " + table::quote_for_message(args.table.sheet, 40) +
                           " names a sheet, but neither table is a workbook");
    return ExitCode::failed;
  }
  // With threads, the two tables are read side by side, each parsed on half of them.
  if (context.threads > 1) {
    // An odd thread goes to the left table: of 5 threads, 2 parse the right and 3 the left. Each
    // thread writes only its own LoadedTable, and the join comes before anything looks at the
    // right one.
    const unsigned half = context.threads / 2;
    std::thread reading_right([&] { right.read(args.table, half); });
    left.read(args.table, context.threads - half);
    reading_right.join();
  } else {
    left.read(args.table, 1);
    right.read(args.table, 1);
  }
  progress.add_bytes(left.rows.bytes() + right.rows.bytes());
  // The left table is looked at first, so if both failed only its message is shown.
  for (const LoadedTable* loaded : {&left, &right}) {
    if (!loaded->error.empty()) {
      progress.stop();
      context.messages.error(loaded->error);
      return ExitCode::failed;
    }
  }
  std::size_t left_key = 0;
  std::size_t right_key = 0;
  // An empty name may come out of this, which find_key takes as the first column.
  const std::string& left_name = args.key.empty() ? args.left_key : args.key;
  const std::string& right_name = args.key.empty() ? args.right_key : args.key;
  if (!find_key(context, left, args.key.empty() ? "--left-key" : "--key", left_name, left_key) ||
      !find_key(context, right, args.key.empty() ? "--right-key" : "--key", right_name,
                right_key)) {
    progress.stop();
    return ExitCode::failed;
  }

  progress.phase("joining");
  // Declared here, not inside key_column, because the key columns may point into them until the
  // join is done.
  std::vector<std::string_view> left_copy;
  std::vector<std::string_view> right_copy;
  const KeyColumn left_keys = key_column(left.rows, left_key, left_copy);
  const KeyColumn right_keys = key_column(right.rows, right_key, right_copy);
  const RepeatedKeyRule rule = args.first ? RepeatedKeyRule::first : RepeatedKeyRule::last;
  KeyJoin join = vantorell_reconciler::hash_join_keys(left_keys, right_keys, rule);
  // Counted now because the list may be moved away below, while the summary still needs the
  // number.
  const std::uint64_t matched = join.matches.size();

  // The output's rows: each left row with its partner, or without one for --left; without
  // --left, the matches themselves.
  std::vector<KeyMatch> joined;
  if (args.keep_unmatched) {
    joined.reserve(left.rows.size());
    std::size_t m = 0;
    for (std::uint64_t r = 0; r < left.rows.size(); ++r) {
      // A merge by left row: it relies on the matches being in rising left order with at most one
      // for each left row. With matches for rows 0 and 2 of four, the list becomes 0 with its
      // partner, 1 without, 2 with its partner, 3 without.
      if (m < matched && join.matches[m].left == r) {
        joined.push_back(join.matches[m++]);
      } else {
        joined.push_back({r, NO_PARTNER});
      }
    }
  } else {
    joined = std::move(join.matches);
  }

  std::vector<std::string_view> header(left.rows.header().begin(), left.rows.header().end());
  const std::span<const std::string_view> right_header = right.rows.header();
  for (std::size_t c = 0; c < right_header.size(); ++c) {
    // The right key column is left out, as its cell equals the left key in a joined row.
    // write_piece must skip the same column, or cells and header would no longer line up.
    if (c != right_key) header.push_back(right_header[c]);
  }
  TableOutput output;
  const FileIdentity inputs[] = {left.file.identity(), right.file.identity()};
  std::string error;
  if (!output.open(args.table, context.io.out_fd, inputs, error)) {
    progress.stop();
    context.messages.error(error);
    return ExitCode::failed;
  }
  if (!output.begin_table({header, {}, "Joined"})) {
    progress.stop();
    return report_output_fault(context, output);
  }

  progress.phase("writing the joined rows");
  progress.set_rows(0);
  const std::size_t right_width = right_header.size();
  // Run by workers on several pieces at once. The tables, the joined list and the header are only
  // read, and the results go into the piece it was given.
  const auto write_piece = [&](Piece& piece) {
    const std::unique_ptr<table::TableWriter> writer = output.piece_writer(piece.text);
    std::vector<std::string_view> cells;
    cells.reserve(header.size());
    // Right rows come in key order, not file order: each row's cells are asked for a stretch
    // ahead, and their bytes half as far, once the cells are there to say where they are.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t n = piece.begin; n < piece.end; ++n) {
      // The lookahead stays within the piece, and the partner test keeps NO_PARTNER from being
      // used as a row index.
      if (n + AHEAD < piece.end && joined[n + AHEAD].right != NO_PARTNER) {
        __builtin_prefetch(right.rows.row(joined[n + AHEAD].right).data());
      }
      if (n + AHEAD / 2 < piece.end && joined[n + AHEAD / 2].right != NO_PARTNER) {
        __builtin_prefetch(right.rows.row(joined[n + AHEAD / 2].right).front().data());
      }
      const auto [l, r] = joined[n];
      const std::span<const std::string_view> left_row = left.rows.row(l);
      cells.assign(left_row.begin(), left_row.end());
      if (r == NO_PARTNER) {
        // Adds empty views for the right columns except the key: 3 left and 4 right columns give 3
        // + 4 - 1 = 6 cells, as many as the header has.
        cells.resize(cells.size() + right_width - 1);
      } else {
        const std::span<const std::string_view> right_row = right.rows.row(r);
        for (std::size_t c = 0; c < right_width; ++c) {
          if (c != right_key) cells.push_back(right_row[c]);
        }
      }
      // A refused row ends the piece unfinished; finish_oldest sees the error and never writes the
      // partial text.
      if (!writer->write_row(cells)) {
        piece.error = writer->error();
        piece.error_line = left.rows.line(l);
        return;
      }
    }
    writer->finish();
  };
  bool written = true;
  {
    // One thread means a pool of no workers and a window of 1, so a piece is completed and written
    // before the next is made.
    const unsigned workers = context.threads > 1 ? context.threads : 0;
    WorkPool pool(workers);
    // Bounds the finished text held in memory: 4 workers allow 8 pieces, at most 131072 rows,
    // before the oldest has to be written.
    const std::size_t window = workers == 0 ? 1 : std::size_t{2} * workers;
    std::deque<std::unique_ptr<Piece>> in_flight;
    std::string fault;
    std::uint64_t fault_line = 0;
    // Takes pieces from the front, in the order they were submitted, so the output keeps the order
    // of the joined list whichever worker ends first. Only this thread writes to the output.
    const auto finish_oldest = [&] {
      std::unique_ptr<Piece> piece = std::move(in_flight.front());
      in_flight.pop_front();
      // Waited for even after a failure, since the worker holds a bare pointer to the piece, which
      // is freed when this returns.
      piece->done.wait();
      // After the first failure the remaining pieces are drained unwritten, so the fault reported
      // is the earliest in output order.
      if (!written || !fault.empty()) return;
      if (!piece->error.empty()) {
        fault = piece->error;
        fault_line = piece->error_line;
        return;
      }
      written = output.write_piece(piece->text);
      progress.add_rows(piece->end - piece->begin);
    };
    for (std::size_t begin = 0; begin < joined.size() && written && fault.empty();
         begin += ROWS_PER_PIECE) {
      auto piece = std::make_unique<Piece>();
      piece->begin = begin;
      piece->end = std::min(joined.size(), begin + ROWS_PER_PIECE);
      // Moving the unique_ptr into the deque does not move the Piece itself, so this pointer stays
      // good for the worker.
      Piece* raw = piece.get();
      piece->done = pool.submit([&write_piece, raw] { write_piece(*raw); });
      in_flight.push_back(std::move(piece));
      while (in_flight.size() >= window) finish_oldest();
    }
    while (!in_flight.empty()) finish_oldest();
    progress.stop();
    if (!fault.empty()) {
      context.messages.error(output.name() + ": the row joined from " + left.place(fault_line) +
                             ": " + fault);
      return ExitCode::failed;
    }
  }
  if (!written) return report_output_fault(context, output);
  // Reached only when all pieces were written; a fault or a failed write has returned before this.
  if (!output.commit(error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }

  const std::uint64_t left_rows = left.rows.size();
  std::string summary = "join: " + count_text(left_rows) + " left rows, " +
                        count_text(right.rows.size()) + " right rows; " + count_text(matched) +
                        " joined";
  // Guards the division: an empty left table gets no percentage. With 3 of 8 rows matched the
  // value is 37.5.
  if (left_rows > 0) {
    summary += " (" +
               vantorell_reconciler::format_fixed(
                   static_cast<double>(matched) / static_cast<double>(left_rows) * 100.0, 1) +
               "% of the left rows)";
  }
  if (args.keep_unmatched) {
    // Cannot go below zero, as a left row has at most one match: 8 rows with 3 matched leave 5.
    summary += "; " + count_text(left_rows - matched) +
               " left rows without a partner kept, their right cells empty";
  }
  summary += "; " + count_text(join.repeated_right_keys) + " right keys repeat";
  if (join.repeated_right_keys > 0) {
    summary += args.first ? ": the first row of each joined, as VLOOKUP does (--first)"
                          : ": the last row of each joined (--first takes the first)";
  }
  if (const std::string note = output.summary_note(); !note.empty()) summary += "; " + note;
  context.messages.summary(summary);
  return ExitCode::success;
}

}  // namespace

// The options write into args when the command line is parsed, after this function has returned.
// The returned function shares ownership of args, so it must be kept until parsing and the run are
// over.
CommandRun add_join_command(CLI::App& program) {
  auto args = std::make_shared<JoinArguments>();
  CLI::App* command =
      program.add_subcommand("join", "Join two tables by key, a VLOOKUP over whole files");
  command
      ->add_option("LEFT", args->left, "The table whose rows are looked up (- for standard input)")
      ->required();
  command->add_option("RIGHT", args->right, "The table they are looked up in")->required();
  command->add_option("--key", args->key, "The key column of both tables (default: the first)")
      ->type_name("COL");
  // Giving this together with --key is refused in run_join, not by the parser.
  command->add_option("--left-key", args->left_key, "The left table's key column")
      ->type_name("COL");
  command->add_option("--right-key", args->right_key, "The right table's key column")
      ->type_name("COL");
  command->add_flag("--first", args->first,
                    "A right key that repeats joins its first row, as VLOOKUP does (default: its "
                    "last, as the reconciler's join does)");
  command->add_flag("--left", args->keep_unmatched,
                    "Keep left rows without a partner, their right cells empty");
  add_delimiter_option(*command, args->table);
  add_output_options(*command, args->table);
  command->footer(
      "Output: the left table's columns, then the right table's without its key column; a row for "
      "each left row whose key has a partner, in left order. Keys compare byte for byte.\n\n"
      "Example:\n"
      "  vantorell-batch join orders.csv payments.csv --left-key order_id --right-key ref --first "
      "--left -o orders_paid.csv\n");
  return [args](RunContext& context) { return run_join(context, *args); };
}

}  // namespace vantorell_batch
