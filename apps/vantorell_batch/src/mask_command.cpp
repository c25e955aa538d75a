// mask_command.cpp - mask: a copy of a table with its personal identifiers masked, streamed in
// batches that are masked side by side and written in order.
#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>

#include "commands.hpp"
#include "input_file.hpp"
#include "masking.hpp"
#include "progress.hpp"
#include "table_input.hpp"
#include "table_options.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

namespace {

namespace cleaner = data_etl_engine::cleaner;
namespace table = data_etl_engine::table;

constexpr std::string_view PAN_PREFIX = "PAN_MASK";
constexpr std::size_t BATCH_BYTES = std::size_t{512} * 1024;

struct MaskArguments {
  std::string input;
  MaskingOptions masking;
  TableOptions table;
};

struct ColumnPlan {
  MaskRule rule = MaskRule::keep;
  std::string prefix;  // for --id
};

// What one batch did to one column.
struct ColumnCounts {
  std::uint64_t masked = 0;
  std::uint64_t empty = 0;        // empty cells, left empty
  std::uint64_t shown_masks = 0;  // Aadhaar numbers shown as XXXX-XXXX- and four digits
};

// One batch on its way through: read, masked (on a worker), written (in order).
struct Job {
  table::RowBatch batch;
  std::string out;
  std::vector<ColumnCounts> counts;
  std::string error;          // a cell the output format cannot hold
  std::size_t error_row = 0;  // its row; lines are known only once the chunk is accepted
  std::future<void> done;
  // Whether the chunk before this one ended where a record ends (so this one starts at one),
  // and whether this one does; a chunk that did not start at a record is masked again once
  // accepted.
  std::shared_future<bool> previous_clean;
  std::promise<bool> clean;
  bool masked_done = false;
  // Room reused from batch to batch.
  std::string arena;
  std::vector<std::pair<std::size_t, std::size_t>> masked;  // per row and column: arena range
  std::vector<std::string_view> values;
  std::vector<std::size_t> value_rows;
  std::vector<cleaner::PseudonymDigest> digests;
  std::vector<std::uint64_t> hashes;
  std::vector<std::string_view> cells;
};

// The masking of every batch: which columns, under which salt, and the distinct counts they
// share.
class TableMasker {
 public:
  TableMasker(std::vector<ColumnPlan> plan, std::string salt, const TableOutput& output)
      : plan_(std::move(plan)), salt_(std::move(salt)), output_(output), distinct_(plan_.size()) {}

  const std::vector<ColumnPlan>& plan() const { return plan_; }
  const DistinctPseudonyms& distinct(std::size_t column) const { return distinct_[column]; }
  void settle(const RunEach& run_each) {
    for (DistinctPseudonyms& distinct : distinct_) distinct.settle(run_each);
  }

  void mask(Job& job) {
    const table::RowBatch& batch = job.batch;
    const std::size_t width = plan_.size();
    job.out.clear();
    job.error.clear();
    job.arena.clear();
    job.counts.assign(width, ColumnCounts{});
    job.masked.assign(batch.size() * width, {0, 0});
    for (std::size_t c = 0; c < width; ++c) {
      if (plan_[c].rule == MaskRule::keep || plan_[c].rule == MaskRule::drop) continue;
      mask_column(job, c);
    }
    const std::unique_ptr<table::TableWriter> writer = output_.piece_writer(job.out);
    for (std::size_t r = 0; r < batch.size(); ++r) {
      const std::span<const std::string_view> row = batch.row(r);
      job.cells.clear();
      for (std::size_t c = 0; c < width; ++c) {
        switch (plan_[c].rule) {
          case MaskRule::drop:
            break;
          case MaskRule::keep:
            job.cells.push_back(row[c]);
            break;
          default: {
            const auto [at, length] = job.masked[r * width + c];
            job.cells.push_back(std::string_view(job.arena).substr(at, length));
          }
        }
      }
      if (!writer->write_row(job.cells)) {
        job.error = writer->error();
        job.error_row = r;
        return;
      }
    }
    writer->finish();
  }

 private:
  // Appends `text` to the arena as the masked cell of row r, column c.
  static void keep_masked(Job& job, std::size_t r, std::size_t c, std::size_t width,
                          std::string_view text) {
    job.masked[r * width + c] = {job.arena.size(), text.size()};
    job.arena += text;
  }

  void mask_column(Job& job, std::size_t c) {
    const table::RowBatch& batch = job.batch;
    const std::size_t width = plan_.size();
    const MaskRule rule = plan_[c].rule;
    ColumnCounts& counts = job.counts[c];
    job.values.clear();
    job.value_rows.clear();
    for (std::size_t r = 0; r < batch.size(); ++r) {
      const std::string_view value = batch.row(r)[c];
      if (value.empty()) {
        ++counts.empty;
        continue;
      }
      ++counts.masked;
      if (rule == MaskRule::phone) {
        keep_masked(job, r, c, width, mask_phone(value));
        continue;
      }
      std::uint32_t shown_digits = 0;
      if (rule == MaskRule::aadhaar && cleaner::aadhaar_shown_digits(value, shown_digits)) {
        ++counts.shown_masks;
        keep_masked(job, r, c, width, cleaner::aadhaar_display_mask(shown_digits));
        continue;
      }
      job.values.push_back(value);
      job.value_rows.push_back(r);
    }
    if (job.values.empty()) return;
    // The digests of a column's values are computed together, side by side where the CPU
    // allows, as the record masker computes a record's.
    job.digests.resize(job.values.size());
    cleaner::pseudonym_digests(salt_, job.values, job.digests);
    job.hashes.resize(job.values.size());
    for (std::size_t k = 0; k < job.values.size(); ++k) job.hashes[k] = value_hash(job.values[k]);
    distinct_[c].add(job.digests, job.hashes);
    const std::string_view prefix = rule == MaskRule::pan       ? PAN_PREFIX
                                    : rule == MaskRule::aadhaar ? cleaner::AADHAAR_PSEUDONYM_PREFIX
                                                                : std::string_view(plan_[c].prefix);
    // The text under an empty prefix is "_" and the digits, short enough to need no room of its
    // own; the prefix goes before it in the arena.
    for (std::size_t k = 0; k < job.values.size(); ++k) {
      const std::string digits = cleaner::pseudonym_text({}, job.digests[k]);
      job.masked[job.value_rows[k] * width + c] = {job.arena.size(), prefix.size() + digits.size()};
      job.arena += prefix;
      job.arena += digits;
    }
  }

  std::vector<ColumnPlan> plan_;
  std::string salt_;
  const TableOutput& output_;
  std::vector<DistinctPseudonyms> distinct_;
};

// The file's name without its folder and its last extension: clients.csv gives clients.
std::string default_prefix(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

ExitCode run_mask(RunContext& context, const MaskArguments& args) {
  const MaskingOptions& options = args.masking;
  if (options.pan.empty() && options.aadhaar.empty() && options.phone.empty() &&
      options.id.empty() && options.drop.empty()) {
    context.io.err << "mask: name at least one column with --pan, --aadhaar, --phone, --id or "
                      "--drop\nRun with --help for more information.\n";
    return ExitCode::usage_error;
  }
  std::vector<IdColumn> ids;
  for (const std::string& id : options.id) {
    ids.push_back(parse_id_option(id));
    if (args.input == STANDARD_INPUT_ARGUMENT && !ids.back().prefix) {
      context.io.err << "mask: --id " << id
                     << " needs its =PREFIX when the table comes from standard input\n"
                        "Run with --help for more information.\n";
      return ExitCode::usage_error;
    }
  }

  Salt salt;
  std::string error;
  if (!read_salt(options, context.io.environment, salt, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  InputFile input;
  if (!input.open(args.input, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  TableSource source;
  if (!source.open(input, args.table, table::ReadOptions{}, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  table::TableReader& reader = source.reader();
  const auto input_fault = [&] {
    context.messages.error(source.fault());
    return ExitCode::failed;
  };
  if (!reader.read_header()) return input_fault();
  const std::span<const std::string_view> header = reader.header();

  // Every named column, each given one rule.
  std::vector<ColumnPlan> plan(header.size());
  std::vector<std::string> named_by(header.size());
  const auto assign = [&](const std::string& name, MaskRule rule, std::string prefix) {
    std::size_t column = 0;
    table::TableError fault;
    if (!table::find_column(header, name, column, fault)) {
      context.messages.error(input.name() + ": " + std::string(rule_option(rule)) + " " +
                             table::quote_for_message(name, 40) + ": " + fault.message);
      return false;
    }
    if (plan[column].rule != MaskRule::keep) {
      context.messages.error(input.name() + ": column " +
                             table::quote_for_message(header[column], 40) + " is named by both " +
                             named_by[column] + " and " + std::string(rule_option(rule)));
      return false;
    }
    plan[column] = {rule, std::move(prefix)};
    named_by[column] = std::string(rule_option(rule));
    return true;
  };
  bool named = true;
  for (const std::string& name : options.pan) named = named && assign(name, MaskRule::pan, "");
  for (const std::string& name : options.aadhaar) {
    named = named && assign(name, MaskRule::aadhaar, "");
  }
  for (const std::string& name : options.phone) named = named && assign(name, MaskRule::phone, "");
  for (const IdColumn& id : ids) {
    named =
        named && assign(id.column, MaskRule::id, id.prefix.value_or(default_prefix(args.input)));
  }
  for (const std::string& name : options.drop) named = named && assign(name, MaskRule::drop, "");
  if (!named) return ExitCode::failed;
  std::vector<std::string_view> out_header;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (plan[c].rule != MaskRule::drop) out_header.push_back(header[c]);
  }
  if (out_header.empty()) {
    context.messages.error(input.name() + ": every column is dropped; nothing would be left");
    return ExitCode::failed;
  }

  TableOutput output;
  const FileIdentity inputs[] = {input.identity()};
  if (!output.open(args.table, context.io.out_fd, inputs, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  if (!output.begin_table({out_header, {}, "Masked"})) return report_output_fault(context, output);
  const bool salted = std::any_of(plan.begin(), plan.end(),
                                  [](const ColumnPlan& column) { return uses_salt(column.rule); });
  if (salt.is_default && salted) context.messages.warning(default_salt_warning());

  Progress progress(context.io.err_fd, context.io.err_is_terminal && !context.quiet);
  const std::string phase = "masking " + input.name();
  progress.phase(phase.c_str());
  TableMasker masker(std::move(plan), salt.value, output);

  // Batches are read and written here, in order, and masked by the workers meanwhile; at most
  // a few per worker are on their way at once, so memory stays the same whatever the length.
  const unsigned workers = context.threads > 1 ? context.threads : 0;
  WorkPool pool(workers);
  // Beyond two for each core the process may run on, more batches would only wait in memory
  // and leave the cache before their turn.
  const std::size_t window =
      workers == 0 ? 1 : std::size_t{2} * std::min(workers, available_cores());
  std::deque<std::unique_ptr<Job>> in_flight;
  std::vector<std::unique_ptr<Job>> spare;
  std::vector<ColumnCounts> totals(header.size());
  std::uint64_t rows = 0;
  std::string fault;
  std::uint64_t fault_line = 0;
  int write_error = 0;
  bool read_fault = false;
  const auto finish_oldest = [&] {
    std::unique_ptr<Job> job = std::move(in_flight.front());
    in_flight.pop_front();
    job->done.wait();
    bool reparsed = false;
    if (fault.empty() && write_error == 0 && !read_fault) {
      if (!source.accept_chunk(job->batch, reparsed)) {
        read_fault = true;
      } else if (reparsed || !job->masked_done) {
        masker.mask(*job);
      }
    }
    if (fault.empty() && write_error == 0 && !read_fault) {
      if (!job->error.empty()) {
        fault = job->error;
        fault_line = job->batch.line(job->error_row);
      } else if (!output.write_piece(job->out)) {
        write_error = output.error_number();
        if (write_error == 0) {
          fault = output.error();
          fault_line = job->batch.line(0);
        }
      } else {
        for (std::size_t c = 0; c < totals.size(); ++c) {
          totals[c].masked += job->counts[c].masked;
          totals[c].empty += job->counts[c].empty;
          totals[c].shown_masks += job->counts[c].shown_masks;
        }
        rows += job->batch.size();
        progress.set_rows(rows);
      }
    }
    spare.push_back(std::move(job));
  };
  std::shared_future<bool> previous_clean;
  for (;;) {
    std::unique_ptr<Job> job;
    if (spare.empty()) {
      job = std::make_unique<Job>();
    } else {
      job = std::move(spare.back());
      spare.pop_back();
    }
    const std::uint64_t before = reader.bytes_read();
    if (!source.next_chunk(job->batch, BATCH_BYTES)) {
      read_fault = !reader.error().message.empty();
      break;
    }
    progress.add_bytes(reader.bytes_read() - before);
    job->masked_done = false;
    job->clean = std::promise<bool>();
    job->previous_clean = previous_clean;
    previous_clean = job->clean.get_future().share();
    Job* raw = job.get();
    job->done = pool.submit([&masker, &source, raw] {
      // Parsed here, side by side with the others; masked only when it is known to start at a
      // record, so that the distinct counts see every row once.
      source.parse_chunk(raw->batch);
      const bool starts_clean = !raw->previous_clean.valid() || raw->previous_clean.get();
      raw->clean.set_value(starts_clean && raw->batch.ends_at_record_end());
      if (starts_clean && !raw->batch.parse_failed()) {
        masker.mask(*raw);
        raw->masked_done = true;
      }
    });
    in_flight.push_back(std::move(job));
    while (in_flight.size() >= window) finish_oldest();
    if (!fault.empty() || write_error != 0 || read_fault) break;
  }
  while (!in_flight.empty()) finish_oldest();
  masker.settle(pool.runner());
  progress.stop();

  if (read_fault) return input_fault();
  if (!fault.empty()) {
    context.messages.error(output.name() + ": the row from " + input.name() +
                           (source.is_workbook() ? " row " : " line ") +
                           std::to_string(fault_line) + ": " + fault);
    return ExitCode::failed;
  }
  if (write_error != 0) return report_write_error(context, output, write_error);
  if (!output.commit(error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }

  // The summary, and a warning for each column where two values share a pseudonym.
  std::string summary = "mask: " + count_text(rows) + " rows in, " + count_text(rows) + " rows out";
  std::string dropped;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const ColumnPlan& column = masker.plan()[c];
    const std::string name = table::quote_for_message(header[c], 40);
    if (column.rule == MaskRule::keep) continue;
    if (column.rule == MaskRule::drop) {
      dropped += (dropped.empty() ? "" : ", ") + name;
      continue;
    }
    const ColumnCounts& counts = totals[c];
    summary += "; " + name + " " + count_text(counts.masked) + " masked";
    if (column.rule == MaskRule::aadhaar) {
      summary += ": " + count_text(counts.shown_masks) + " to their last four digits, " +
                 count_text(counts.masked - counts.shown_masks) + " to pseudonyms";
    }
    if (column.rule != MaskRule::phone) {
      const DistinctPseudonyms& distinct = masker.distinct(c);
      const std::uint64_t values = distinct.distinct_values();
      const std::uint64_t pseudonyms = distinct.distinct_pseudonyms();
      summary += " (" + count_text(values) + " distinct values, " + count_text(pseudonyms) +
                 " distinct pseudonyms)";
      if (values != pseudonyms) {
        context.messages.warning(
            "column " + name + ": " + count_text(values) + " distinct values have only " +
            count_text(pseudonyms) +
            " distinct pseudonyms: different values now share a pseudonym and would join as one. "
            "Mask again under another salt");
      }
    }
    if (counts.empty > 0) summary += ", " + count_text(counts.empty) + " empty left empty";
  }
  if (!dropped.empty()) summary += "; dropped " + dropped;
  if (const std::string note = output.summary_note(); !note.empty()) summary += "; " + note;
  context.messages.summary(summary);
  return ExitCode::success;
}

}  // namespace

CommandRun add_mask_command(CLI::App& program) {
  auto args = std::make_shared<MaskArguments>();
  CLI::App* command = program.add_subcommand(
      "mask", "Copy a table with its PANs, Aadhaar numbers, phone numbers and identifiers masked");
  command->add_option("FILE", args->input, "The table to mask (- for standard input)")->required();
  add_masking_options(*command, args->masking, "COL");
  add_delimiter_option(*command, args->table);
  add_output_options(*command, args->table);
  command->footer(
      "Every other cell is copied byte for byte; empty cells stay empty. The salt comes from "
      "VANTORELL_MASK_SALT or --salt-file, never from the command line. The prefix of --id "
      "defaults to the file's name without its extension, so orders.csv --id customer_id=clients "
      "joins clients.csv --id id.\n\n"
      "Example:\n"
      "  VANTORELL_MASK_SALT=... vantorell-batch mask customers.csv --pan pan --aadhaar aadhaar "
      "--phone mobile --id customer_id=clients --drop email -o customers_masked.csv\n");
  return [args](RunContext& context) { return run_mask(context, *args); };
}

}  // namespace vantorell_batch
