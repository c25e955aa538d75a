// bank_command.cpp - bank: a bank's statement export (CSV, or the text lines the statement reader
// takes) to a ledger of dated, categorised entries, with each running balance checked.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>

#include "civil_date.hpp"
#include "column_roles.hpp"
#include "commands.hpp"
#include "input_file.hpp"
#include "money_text.hpp"
#include "ordered_pieces.hpp"
#include "progress.hpp"
#include "table_input.hpp"
#include "table_options.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

namespace {

namespace ingest = data_etl_engine::ingest;
namespace table = data_etl_engine::table;

// The header names Indian banks' exports use. Where an export has both a transaction date and
// a value date, the transaction date comes first and is taken.
constexpr std::string_view DATE_NAMES[] = {"Txn Date", "Transaction Date", "Tran Date",
                                           "Date",     "Value Date",       "Value Dt"};
constexpr std::string_view NARRATION_NAMES[] = {"Narration", "Description", "Particulars",
                                                "Transaction Remarks", "Transaction Details"};
constexpr std::string_view REFERENCE_NAMES[] = {"Chq./Ref.No.", "Ref No./Cheque No.",
                                                "Cheque Number", "Chq / Ref No.", "Cheque No."};
constexpr std::string_view DEBIT_NAMES[] = {
    "Withdrawal Amt.", "Debit", "Withdrawal Amount (INR )", "Withdrawals", "Withdrawal", "DR"};
constexpr std::string_view CREDIT_NAMES[] = {"Deposit Amt.", "Credit",  "Deposit Amount (INR )",
                                             "Deposits",     "Deposit", "CR"};
constexpr std::string_view BALANCE_NAMES[] = {"Closing Balance", "Balance", "Balance (INR )",
                                              "BAL"};
constexpr std::string_view AMOUNT_NAMES[] = {"Amount", "Transaction Amount", "Amount (INR )"};
constexpr std::string_view DIRECTION_NAMES[] = {"Dr / Cr", "Cr / Dr", "Debit / Credit", "Type"};

// The roles' places in ROLES.
namespace role {
enum : std::size_t { date, narration, reference, debit, credit, balance, amount, direction };
}  // namespace role
const ColumnRole ROLES[] = {
    {"date", "date", DATE_NAMES, true},
    {"narration", "narration", NARRATION_NAMES, true},
    {"reference", "reference", REFERENCE_NAMES, false},
    {"debit", "debit (withdrawal)", DEBIT_NAMES, false},
    {"credit", "credit (deposit)", CREDIT_NAMES, false},
    {"balance", "balance", BALANCE_NAMES, false},
    {"amount", "amount (with a Dr/Cr column)", AMOUNT_NAMES, false},
    {"direction", "Dr/Cr", DIRECTION_NAMES, false},
};
constexpr std::size_t HEADER_ROLES[] = {role::date, role::narration};

constexpr std::string_view LEDGER_COLUMNS[] = {"date",   "narration",   "reference",
                                               "debit",  "credit",      "balance",
                                               "vendor", "ledger_head", "balance_check"};
// In a workbook: the date a date, the amounts amounts, the rest text.
constexpr table::ColumnKind LEDGER_KINDS[] = {
    table::ColumnKind::date,   table::ColumnKind::text,   table::ColumnKind::text,
    table::ColumnKind::amount, table::ColumnKind::amount, table::ColumnKind::amount,
    table::ColumnKind::text,   table::ColumnKind::text,   table::ColumnKind::text};
static_assert(std::size(LEDGER_KINDS) == std::size(LEDGER_COLUMNS));
constexpr std::size_t ROWS_PER_CHUNK = 16384;
// Chunks of a file: on one thread, small enough that a chunk read is still in the core's cache
// when it is parsed and read into entries; on several, larger, for fewer hand-overs.
constexpr std::size_t CHUNK_BYTES = std::size_t{2} << 20;
constexpr std::size_t ONE_THREAD_CHUNK_BYTES = std::size_t{256} << 10;
constexpr std::size_t DETECTION_BYTES = std::size_t{64} * 1024;

enum class StatementFormat { automatic, csv, lines };

struct BankArguments {
  std::string input;
  std::string format = "auto";
  std::vector<std::string> columns;
  TableOptions table;
};

// What the running balance of a row says against the row before it.
enum class BalanceCheck : std::uint8_t { unchecked, no_balance, agrees, breaks };

// One ledger entry on its way out. Amounts in paise; texts view the input (or, for a file read
// in chunks, the copy of them that its part keeps).
struct LedgerRow {
  std::uint64_t line = 0;
  CivilDate date;
  std::string_view narration;
  std::string_view reference;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::optional<std::int64_t> balance;
  std::uint32_t category = 0;  // into the categories met so far
  BalanceCheck check = BalanceCheck::unchecked;
};

// The entries read from one chunk of a statement, in file order, with the texts they view when
// the chunk's own bytes are read into again.
struct LedgerPart {
  std::vector<LedgerRow> rows;
  std::string texts;
  std::size_t records = 0;  // rows of the table, dated or not
  std::string fault;        // the first fault in the chunk, if any
};

// A vendor and ledger head as the narration rules give them, kept once.
struct Category {
  std::string vendor;
  std::string ledger_head;
};

// The categories met, shared by the workers: at most the rules' six.
class Categories {
 public:
  // What a worker has met: the categories it has asked for and their places. Asked first, it
  // spares the shared list's lock on every row.
  using Seen = std::vector<std::pair<Category, std::size_t>>;

  std::size_t find(std::string_view narration, Seen& seen) {
    std::pair<std::string, std::string> found = ingest::categorise_narration(narration);
    for (const auto& [category, place] : seen) {
      if (category.vendor == found.first && category.ledger_head == found.second) return place;
    }
    const std::size_t place = find_shared(found);
    seen.push_back({{std::move(found.first), std::move(found.second)}, place});
    return place;
  }
  const std::vector<Category>& list() const { return list_; }

 private:
  std::size_t find_shared(const std::pair<std::string, std::string>& found) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (list_[i].vendor == found.first && list_[i].ledger_head == found.second) return i;
    }
    list_.push_back({found.first, found.second});
    return list_.size() - 1;
  }

  std::mutex mutex_;
  std::vector<Category> list_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ends_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  const std::string_view tail = text.substr(text.size() - word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = tail[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// A trailing "Dr" or "Cr" (balances written "12,000.00 Cr"); 'D', 'C' or 0 when neither.
char take_direction_suffix(std::string_view& text) {
  text = trim(text);
  for (const auto& [word, mark] :
       {std::pair{"DR.", 'D'}, std::pair{"CR.", 'C'}, std::pair{"DR", 'D'}, std::pair{"CR", 'C'}}) {
    if (ends_with_word(text, word) && text.size() > std::string_view(word).size()) {
      text = trim(text.substr(0, text.size() - std::string_view(word).size()));
      return mark;
    }
  }
  return 0;
}

// What a Dr/Cr column says: 'D', 'C', or 0 for anything else.
char read_direction(std::string_view cell) {
  std::string key;
  for (const char c : trim(cell)) {
    if (c == '.' || c == ' ') continue;
    key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (key == "DR" || key == "D" || key == "DEBIT" || key == "WITHDRAWAL") return 'D';
  if (key == "CR" || key == "C" || key == "CREDIT" || key == "DEPOSIT") return 'C';
  return 0;
}

std::string column_name(std::span<const std::string_view> header, std::size_t column) {
  return table::quote_for_message(header[column], 40);
}

std::string cell_fault(const std::string& file, std::uint64_t line,
                       std::span<const std::string_view> header, std::size_t column,
                       std::string_view cell, std::string_view why) {
  return file + ":" + std::to_string(line) + ": column " + column_name(header, column) + ": " +
         table::quote_for_message(cell, 60) + " " + std::string(why);
}

// Keeps `text` in `texts`, whose room was reserved for all the chunk's bytes, so that the views
// stay valid.
std::string_view keep_text(std::string& texts, std::string_view text) {
  const std::size_t at = texts.size();
  texts.append(text);
  return std::string_view(texts).substr(at, text.size());
}

// Reads rows `begin` to `end` of one chunk of a CSV statement into `part`; rows without a date
// make no entry. `Rows` is a whole table or a chunk of one; with `copy_texts`, the narration and
// reference are copied into the part, for a chunk whose bytes are to be read into again.
template <typename Rows>
void read_csv_chunk(const Rows& statement, std::span<const std::string_view> header,
                    const RoleColumns& columns, const std::string& file, std::size_t begin,
                    std::size_t end, bool copy_texts, std::size_t text_bytes,
                    Categories& categories, LedgerPart& part) {
  std::string why;
  Categories::Seen seen;
  part.records = end - begin;
  part.rows.reserve(end - begin);
  if (copy_texts) part.texts.reserve(text_bytes);
  std::string& fault = part.fault;
  for (std::size_t r = begin; r < end; ++r) {
    const std::span<const std::string_view> cells = statement.row(r);
    const std::uint64_t line = statement.line(r);
    const auto cell = [&](std::size_t which) -> std::string_view {
      if (!columns[which] || *columns[which] >= cells.size()) return {};
      return cells[*columns[which]];
    };
    const std::string_view date_text = trim(cell(role::date));
    // Opening balances, totals and legends carry no date; a row is a transaction from its date.
    if (date_text.empty() || !is_digit(date_text.front())) continue;
    const auto fail = [&](std::size_t which, std::string_view text, std::string_view what) {
      fault = cell_fault(file, line, header, *columns[which], text, what);
    };
    LedgerRow row;
    row.line = line;
    if (!read_civil_date(date_text, row.date)) {
      fail(role::date, date_text,
           "is not a date (such as 15/01/2024, 15-01-24, 15 Jan 2024 or 2024-01-15)");
      return;
    }
    for (const std::size_t which : {role::narration, role::debit, role::credit, role::balance,
                                    role::amount, role::direction}) {
      if (columns[which] && *columns[which] >= cells.size()) {
        fault = file + ":" + std::to_string(line) + ": this dated row has " +
                std::to_string(cells.size()) + " cells and no " +
                std::string(ROLES[which].description) + " (column " +
                column_name(header, *columns[which]) + ")";
        return;
      }
    }
    row.narration =
        copy_texts ? keep_text(part.texts, cell(role::narration)) : cell(role::narration);
    row.reference =
        copy_texts ? keep_text(part.texts, cell(role::reference)) : cell(role::reference);
    Money money;
    if (columns[role::amount]) {
      std::string_view text = cell(role::amount);
      char mark = take_direction_suffix(text);
      if (columns[role::direction]) {
        const char stated = read_direction(cell(role::direction));
        if (stated == 0 && !trim(cell(role::direction)).empty()) {
          fail(role::direction, cell(role::direction), "is neither Dr nor Cr");
          return;
        }
        if (stated != 0) mark = stated;
      }
      if (!read_money(text, money, why)) {
        fail(role::amount, cell(role::amount), why);
        return;
      }
      if (mark == 0 && money.paise != 0) {
        fail(role::amount, cell(role::amount), "has no Dr or Cr to say whether it is a debit");
        return;
      }
      (mark == 'C' ? row.credit : row.debit) = money.paise;
    } else {
      for (const std::size_t which : {role::debit, role::credit}) {
        if (!read_money(cell(which), money, why)) {
          fail(which, cell(which), why);
          return;
        }
        (which == role::debit ? row.debit : row.credit) = money.paise;
      }
    }
    if (columns[role::balance]) {
      std::string_view text = cell(role::balance);
      const char mark = take_direction_suffix(text);
      if (!read_money(text, money, why)) {
        fail(role::balance, cell(role::balance), why);
        return;
      }
      if (!money.blank) row.balance = mark == 'D' ? -money.paise : money.paise;
    }
    row.category = static_cast<std::uint32_t>(categories.find(row.narration, seen));
    part.rows.push_back(row);
  }
}

// Paise of an amount the statement reader read; false when it is too large to be one.
bool to_paise(double rupees, std::int64_t& paise) {
  const double scaled = std::round(rupees * 100.0);
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e17) return false;
  paise = static_cast<std::int64_t>(scaled);
  return true;
}

// The balance a row should have after the one before it (both with balances): for oldest-first
// statements the one before plus this row's credit less its debit; for newest-first ones the one
// before less that row's credit plus its debit.
std::int64_t expected_balance(const LedgerRow& before, const LedgerRow& row, bool newest_first) {
  return newest_first ? *before.balance - before.credit + before.debit
                      : *before.balance + row.credit - row.debit;
}

// The number of rows whose balance agrees with the row before them.
std::size_t count_agreements(const std::vector<LedgerRow*>& rows, bool newest_first) {
  std::size_t agree = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const LedgerRow& before = *rows[i - 1];
    const LedgerRow& row = *rows[i];
    if (!before.balance || !row.balance) continue;
    if (expected_balance(before, row, newest_first) == *row.balance) ++agree;
  }
  return agree;
}

// Reads the whole of `fd` (a file or a pipe).
bool read_all(int fd, std::string& bytes, std::string& error) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::generic_category().message(errno);
      return false;
    }
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Whether `text` reads as statement lines rather than a table: no header among its first lines,
// and at least one line the statement reader recognises.
bool looks_like_statement_lines(std::string_view text, const ingest::BankPdfTransmuter& reader,
                                table::TableFormat format) {
  std::size_t lines = 0;
  std::size_t at = 0;
  while (at < text.size() && lines < 30) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lines;
    if (trim(line).empty()) continue;
    // Cells split at the delimiter are enough to tell a header's names.
    std::vector<std::string_view> cells;
    std::size_t from = 0;
    for (;;) {
      const std::size_t next = line.find(format.delimiter, from);
      std::string_view cell =
          line.substr(from, next == std::string_view::npos ? line.size() - from : next - from);
      if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
        cell = cell.substr(1, cell.size() - 2);
      }
      cells.push_back(cell);
      if (next == std::string_view::npos) break;
      from = next + 1;
    }
    if (holds_roles(cells, ROLES, {}, HEADER_ROLES)) return false;
    if (!reader.parse_statement(line).empty()) return true;
  }
  return false;
}

ExitCode run_bank(RunContext& context, const BankArguments& args) {
  std::vector<ColumnChoice> choices;
  std::string error;
  if (!parse_column_choices(args.columns, ROLES, choices, error)) {
    context.io.err << "bank: " << error << "\nRun with --help for more information.\n";
    return ExitCode::usage_error;
  }
  InputFile input;
  if (!input.open(args.input, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  const table::TableFormat format =
      input_format(args.table, input.name(), input.is_standard_input());
  const ingest::BankPdfTransmuter reader;

  // Standard input and the lines form are read whole; a CSV file is read by the table reader.
  std::string bytes;
  struct stat info {};
  const bool seekable = ::fstat(input.fd(), &info) == 0 && S_ISREG(info.st_mode);
  StatementFormat chosen = args.format == "csv"     ? StatementFormat::csv
                           : args.format == "lines" ? StatementFormat::lines
                                                    : StatementFormat::automatic;
  // A workbook's sheet is a table, whatever --format says.
  const bool workbook_input = holds_workbook(input);
  if (workbook_input) chosen = StatementFormat::csv;
  if (chosen != StatementFormat::csv || !seekable) {
    if (seekable && chosen == StatementFormat::automatic) {
      bytes.resize(DETECTION_BYTES);
      const ssize_t got = ::pread(input.fd(), bytes.data(), bytes.size(), 0);
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    } else if (!read_all(input.fd(), bytes, error)) {
      context.messages.error(input.name() + ": cannot read: " + error);
      return ExitCode::failed;
    }
  }
  if (chosen == StatementFormat::automatic) {
    chosen = looks_like_statement_lines(bytes, reader, format) ? StatementFormat::lines
                                                               : StatementFormat::csv;
    if (chosen == StatementFormat::lines && seekable) {
      bytes.clear();
      if (!read_all(input.fd(), bytes, error)) {
        context.messages.error(input.name() + ": cannot read: " + error);
        return ExitCode::failed;
      }
    }
  }

  Progress progress(context.io.err_fd, context.io.err_is_terminal && !context.quiet);
  const std::string phase = "reading " + input.name();
  progress.phase(phase.c_str());
  const unsigned workers = context.threads > 1 ? context.threads : 0;
  WorkPool pool(workers);
  Categories categories;
  std::deque<LedgerPart> parts;   // the entries, part by part in file order
  std::deque<std::string> owned;  // texts of statement lines, which the rows view
  Categories::Seen seen_here;
  std::uint64_t skipped = 0;
  table::TextTable statement;  // a pipe's rows, read whole
  TableSource source;          // a file's, read in chunks
  std::vector<std::string_view> header;
  std::uint64_t header_line = 0;
  std::size_t total_rows = 0;
  RoleColumns columns;
  std::string columns_taken;

  if (chosen == StatementFormat::lines) {
    LedgerPart& lines_part = parts.emplace_back();
    // Each line through the statement reader; lines it does not recognise are not transactions.
    std::size_t at = 0;
    std::uint64_t line_number = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find('\n', at);
      if (end == std::string::npos) end = bytes.size();
      const std::string_view line = std::string_view(bytes).substr(at, end - at);
      at = end + 1;
      ++line_number;
      const ingest::TransmutationResult result = reader.transmute(line);
      if (result.count == 0) {
        if (!trim(line).empty() && trim(line) != "\r") ++skipped;
        continue;
      }
      const ingest::BankTransaction& transaction = result.transactions.front();
      LedgerRow row;
      row.line = line_number;
      if (!read_civil_date(transaction.date, row.date)) {
        progress.stop();
        context.messages.error(input.name() + ":" + std::to_string(line_number) + ": " +
                               table::quote_for_message(transaction.date, 40) +
                               " is not a date the calendar has");
        return ExitCode::failed;
      }
      std::int64_t balance = 0;
      if (!to_paise(transaction.debit, row.debit) || !to_paise(transaction.credit, row.credit) ||
          !to_paise(transaction.balance, balance)) {
        progress.stop();
        context.messages.error(input.name() + ":" + std::to_string(line_number) +
                               ": an amount too large to be one");
        return ExitCode::failed;
      }
      row.balance = balance;
      row.narration = owned.emplace_back(transaction.narration);
      if (transaction.reference) row.reference = owned.emplace_back(*transaction.reference);
      row.category = static_cast<std::uint32_t>(categories.find(row.narration, seen_here));
      lines_part.rows.push_back(row);
    }
    columns_taken = "statement lines";
  } else {
    int fd = input.fd();
    int memory_fd = -1;
    if (!seekable) {
      // A pipe was read whole; the table reader reads it again from memory.
      memory_fd = ::memfd_create("statement", MFD_CLOEXEC);
      if (memory_fd < 0 ||
          ::write(memory_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        context.messages.error(
            input.name() + ": cannot hold it in memory: " + std::generic_category().message(errno));
        if (memory_fd >= 0) ::close(memory_fd);
        return ExitCode::failed;
      }
      ::lseek(memory_fd, 0, SEEK_SET);
      fd = memory_fd;
      bytes.clear();
      bytes.shrink_to_fit();
    } else {
      ::lseek(fd, 0, SEEK_SET);
    }
    table::ReadOptions options;
    options.format = format;
    options.rows_match_header = false;
    options.is_header = [&choices](std::span<const std::string_view> cells) {
      return holds_roles(cells, ROLES, choices, HEADER_ROLES);
    };
    // A file is read as what it holds (delimited text or a workbook's sheet), in chunks parsed
    // side by side; a pipe, read whole already, as delimited text from memory.
    std::string read_error;
    bool read = false;
    // The columns each role takes, once the header is known; a fault in them is reported after
    // the reading, whose faults come first.
    std::string column_error;
    bool columns_ready = false;
    const auto resolve_columns = [&] {
      if (!find_role_columns(header, ROLES, choices, columns, error)) {
        column_error = input.name() + ":" + std::to_string(header_line) + ": " + error;
        return false;
      }
      const bool two_columns = columns[role::debit] || columns[role::credit];
      if (two_columns && !(columns[role::debit] && columns[role::credit])) {
        const std::size_t missing = columns[role::debit] ? role::credit : role::debit;
        column_error = input.name() + ":" + std::to_string(header_line) + ": no column for the " +
                       std::string(ROLES[missing].description) + ": the header names none of " +
                       list_role_names(ROLES[missing]) + "; name it with --column " +
                       std::string(ROLES[missing].role) + "=NAME";
        return false;
      }
      if (!two_columns && !columns[role::amount]) {
        column_error =
            input.name() + ":" + std::to_string(header_line) +
            ": no amount columns: the header names no debit and credit columns (such as " +
            list_role_names(ROLES[role::debit]) +
            ") and no amount column with a Dr/Cr column; name "
            "them with --column debit=NAME --column credit=NAME";
        return false;
      }
      if (two_columns) {
        columns[role::amount].reset();
        columns[role::direction].reset();
      }
      columns_taken = describe_role_columns(header, ROLES, columns);
      return true;
    };
    std::vector<std::future<void>> converting;
    if (memory_fd >= 0) {
      table::TableError fault;
      read = table::read_text_table(fd, options, statement, fault);
      if (!read) read_error = table::format_table_error(input.name(), fault);
      ::close(memory_fd);
      if (read) {
        header.assign(statement.header().begin(), statement.header().end());
        header_line = statement.header_line();
        total_rows = statement.size();
        progress.add_bytes(statement.bytes());
        columns_ready = resolve_columns();
      }
      // The table is held whole, so its rows are read in place, in chunks side by side.
      const std::size_t chunks =
          columns_ready ? (statement.size() + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK : 0;
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t begin = c * ROWS_PER_CHUNK;
        const std::size_t end = std::min(statement.size(), begin + ROWS_PER_CHUNK);
        LedgerPart& part = parts.emplace_back();
        converting.push_back(pool.submit([&, begin, end] {
          read_csv_chunk(statement, header, columns, input.name(), begin, end, false, 0, categories,
                         part);
        }));
      }
      for (std::future<void>& each : converting) each.wait();
    } else if (source.open(input, args.table, options, read_error)) {
      table::TableReader& table_reader = source.reader();
      read = table_reader.read_header();
      if (read) {
        header.assign(table_reader.header().begin(), table_reader.header().end());
        header_line = table_reader.header_line();
        columns_ready = resolve_columns();
      }
      // A chunk is taken, parsed, accepted in order and read into entries, whose texts are
      // copied out; its room then takes a later chunk, so only a window of chunks is ever held.
      struct Flight {
        std::unique_ptr<table::RowBatch> chunk;
        std::future<void> done;
      };
      const std::size_t window = workers == 0 ? 1 : workers;
      std::deque<Flight> parsing;
      std::deque<Flight> reading;
      std::vector<std::unique_ptr<table::RowBatch>> spare;
      const auto finish_reading = [&] {
        Flight flight = std::move(reading.front());
        reading.pop_front();
        flight.done.wait();
        spare.push_back(std::move(flight.chunk));
      };
      const auto finish_parsing = [&] {
        Flight flight = std::move(parsing.front());
        parsing.pop_front();
        flight.done.wait();
        bool reparsed = false;
        if (!read || !source.accept_chunk(*flight.chunk, reparsed)) {
          read = false;
          spare.push_back(std::move(flight.chunk));
          return;
        }
        total_rows += flight.chunk->size();
        if (!columns_ready) {
          spare.push_back(std::move(flight.chunk));
          return;
        }
        LedgerPart& part = parts.emplace_back();
        const table::RowBatch* raw = flight.chunk.get();
        flight.done = pool.submit([&, raw] {
          read_csv_chunk(*raw, header, columns, input.name(), 0, raw->size(), true,
                         raw->bytes_used(), categories, part);
        });
        reading.push_back(std::move(flight));
        while (reading.size() >= window) finish_reading();
      };
      while (read) {
        std::unique_ptr<table::RowBatch> chunk;
        if (spare.empty()) {
          chunk = std::make_unique<table::RowBatch>();
        } else {
          chunk = std::move(spare.back());
          spare.pop_back();
        }
        if (!source.next_chunk(*chunk, workers == 0 ? ONE_THREAD_CHUNK_BYTES : CHUNK_BYTES)) {
          read = table_reader.error().message.empty();
          break;
        }
        table::RowBatch* raw = chunk.get();
        parsing.push_back(
            {std::move(chunk), pool.submit([&source, raw] { source.parse_chunk(*raw); })});
        while (parsing.size() >= window) finish_parsing();
      }
      while (!parsing.empty()) finish_parsing();
      while (!reading.empty()) finish_reading();
      if (!read) {
        read_error = source.fault();
      } else {
        progress.add_bytes(table_reader.bytes_read());
      }
    }
    if (!read) {
      progress.stop();
      if (read_error.find("no header in the first") != std::string::npos) {
        read_error += ": no line names a date column (" + list_role_names(ROLES[role::date]) +
                      ") and a narration column (" + list_role_names(ROLES[role::narration]) +
                      "); name them with --column date=NAME --column narration=NAME, or give "
                      "--format lines for statement lines";
      }
      context.messages.error(read_error);
      return ExitCode::failed;
    }
    if (!columns_ready) {
      progress.stop();
      context.messages.error(column_error);
      return ExitCode::failed;
    }
    // The first fault in file order is the one reported.
    for (const LedgerPart& part : parts) {
      if (part.fault.empty()) continue;
      progress.stop();
      context.messages.error(part.fault);
      return ExitCode::failed;
    }
  }

  // The transactions in file order, and the balance check in their own order.
  std::vector<LedgerRow*> rows;
  std::size_t transactions = 0;
  for (const LedgerPart& part : parts) transactions += part.rows.size();
  rows.reserve(transactions);
  for (LedgerPart& part : parts) {
    for (LedgerRow& row : part.rows) rows.push_back(&row);
  }
  if (chosen == StatementFormat::csv) skipped = total_rows - rows.size();
  progress.set_rows(rows.size());
  bool newest_first = false;
  if (rows.size() >= 2) {
    const std::int32_t first = rows.front()->date.ordinal();
    const std::int32_t last = rows.back()->date.ordinal();
    newest_first = first > last ||
                   (first == last && count_agreements(rows, true) > count_agreements(rows, false));
  }
  const bool has_balances = chosen == StatementFormat::lines || columns[role::balance].has_value();
  std::uint64_t breaks = 0;
  std::uint64_t agreeing = 0;
  std::vector<std::uint64_t> break_lines;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LedgerRow& row = *rows[i];
    if (!row.balance) {
      if (has_balances) row.check = BalanceCheck::no_balance;
      continue;
    }
    if (i == 0 || !rows[i - 1]->balance) continue;
    if (expected_balance(*rows[i - 1], row, newest_first) == *row.balance) {
      row.check = BalanceCheck::agrees;
      ++agreeing;
    } else {
      row.check = BalanceCheck::breaks;
      ++breaks;
      if (break_lines.size() < 5) break_lines.push_back(row.line);
    }
  }

  // The ledger, formatted in chunks side by side and written in order.
  const std::string sheet = source.is_workbook() ? source.sheet() : std::string();
  TableOutput output;
  const FileIdentity inputs[] = {input.identity()};
  if (!output.open(args.table, context.io.out_fd, inputs, error)) {
    progress.stop();
    context.messages.error(error);
    return ExitCode::failed;
  }
  const auto output_fault = [&] {
    progress.stop();
    return report_output_fault(context, output);
  };
  if (!output.begin_table({LEDGER_COLUMNS, LEDGER_KINDS, "Ledger"})) return output_fault();
  const std::size_t chunks = (rows.size() + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK;
  std::vector<std::string> faults(chunks);
  const std::vector<Category>& known = categories.list();
  const auto make_piece = [&](std::size_t c, std::string& text) {
    const std::unique_ptr<table::TableWriter> writer = output.piece_writer(text);
    const std::size_t end = std::min(rows.size(), (c + 1) * ROWS_PER_CHUNK);
    for (std::size_t i = c * ROWS_PER_CHUNK; i < end; ++i) {
      const LedgerRow& row = *rows[i];
      const std::string date_text = iso_date(row.date);
      const std::string debit_text = plain_paise(row.debit);
      const std::string credit_text = plain_paise(row.credit);
      const std::string balance_text = row.balance ? plain_paise(*row.balance) : std::string();
      std::string break_text;
      std::string_view check_text;
      switch (row.check) {
        case BalanceCheck::unchecked:
          break;
        case BalanceCheck::no_balance:
          check_text = "no balance";
          break;
        case BalanceCheck::agrees:
          check_text = "ok";
          break;
        case BalanceCheck::breaks:
          break_text = "break: expected " +
                       indian_paise(expected_balance(*rows[i - 1], row, newest_first)) +
                       ", the statement has " + indian_paise(*row.balance);
          check_text = break_text;
          break;
      }
      const std::string_view cells[] = {date_text,
                                        row.narration,
                                        row.reference,
                                        debit_text,
                                        credit_text,
                                        balance_text,
                                        known[row.category].vendor,
                                        known[row.category].ledger_head,
                                        check_text};
      if (!writer->write_row(cells)) {
        faults[c] = output.name() + ": the entry from " + row_place(input.name(), sheet, row.line) +
                    ": " + writer->error();
        return false;
      }
    }
    if (writer->finish()) return true;
    faults[c] = output.name() + ": " + writer->error();
    return false;
  };
  // Written in order as each piece is done, so the ledger is never held whole.
  const PiecesOutcome written =
      write_pieces_in_order(pool, workers, chunks, make_piece,
                            [&](std::string_view text) { return output.write_piece(text); });
  if (written == PiecesOutcome::write_failed) return output_fault();
  progress.stop();
  if (written == PiecesOutcome::piece_failed) {
    for (const std::string& fault : faults) {
      if (fault.empty()) continue;
      context.messages.error(fault);
      return ExitCode::failed;
    }
  }

  // The summary: counts and totals, totals by ledger head, skipped rows, balance breaks.
  std::int64_t debits = 0;
  std::int64_t credits = 0;
  struct HeadTotal {
    std::uint64_t entries = 0;
    std::int64_t debits = 0;
    std::int64_t credits = 0;
  };
  std::vector<HeadTotal> heads(known.size());
  for (const LedgerRow* row : rows) {
    debits += row->debit;
    credits += row->credit;
    heads[row->category].entries += 1;
    heads[row->category].debits += row->debit;
    heads[row->category].credits += row->credit;
  }
  std::vector<std::size_t> order(known.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return known[a].ledger_head < known[b].ledger_head;
  });
  // A workbook also gets the totals by ledger head as a sheet.
  if (output.is_workbook()) {
    constexpr std::string_view NAMES[] = {"ledger_head", "entries", "debits", "credits"};
    constexpr table::ColumnKind KINDS[] = {table::ColumnKind::text, table::ColumnKind::number,
                                           table::ColumnKind::amount, table::ColumnKind::amount};
    std::string piece;
    if (!output.begin_table({NAMES, KINDS, "By ledger head"})) return output_fault();
    const std::unique_ptr<table::TableWriter> writer = output.piece_writer(piece);
    for (const std::size_t i : order) {
      const std::string entries = count_text(heads[i].entries);
      const std::string head_debits = plain_paise(heads[i].debits);
      const std::string head_credits = plain_paise(heads[i].credits);
      const std::string_view cells[] = {known[i].ledger_head, entries, head_debits, head_credits};
      if (!writer->write_row(cells)) {
        context.messages.error(output.name() + ": " + writer->error());
        return ExitCode::failed;
      }
    }
    if (!writer->finish() || !output.write_piece(piece)) return output_fault();
  }
  if (!output.commit(error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  if (rows.empty()) context.messages.warning(input.name() + ": no transactions found");
  context.messages.summary("bank: " + count_text(rows.size()) + " entries from " + input.name() +
                           " (" + columns_taken + "); " + count_text(skipped) +
                           (chosen == StatementFormat::lines
                                ? " lines that are not statement lines skipped"
                                : " rows without a date (balances, totals, notes) skipped"));
  context.messages.summary("bank: debits " + indian_paise(debits) + ", credits " +
                           indian_paise(credits));
  if (const std::string note = output.summary_note(); !note.empty()) {
    context.messages.summary("bank: " + note);
  }
  for (const std::size_t i : order) {
    context.messages.summary("bank:   " + known[i].ledger_head + ": " +
                             count_text(heads[i].entries) + " entries, debits " +
                             indian_paise(heads[i].debits) + ", credits " +
                             indian_paise(heads[i].credits));
  }
  std::string balance_line =
      "bank: balances (" + std::string(newest_first ? "newest first" : "oldest first") +
      "): " + count_text(agreeing) + " agree, " + count_text(breaks) + " breaks";
  if (!break_lines.empty()) {
    balance_line += " (line";
    balance_line += break_lines.size() > 1 ? "s " : " ";
    for (std::size_t i = 0; i < break_lines.size(); ++i) {
      balance_line += (i > 0 ? ", " : "") + std::to_string(break_lines[i]);
    }
    balance_line += breaks > break_lines.size() ? ", ...)" : ")";
  }
  if (!has_balances) {
    balance_line = "bank: balances not checked: the statement has no balance column";
  }
  context.messages.summary(balance_line);
  if (breaks > 0) {
    context.messages.warning(input.name() + ": " + count_text(breaks) +
                             " running balances do not follow from the rows before them: a row "
                             "may be missing or misread (see balance_check)");
  }
  return ExitCode::success;
}

}  // namespace

CommandRun add_bank_command(CLI::App& program) {
  auto args = std::make_shared<BankArguments>();
  CLI::App* command = program.add_subcommand(
      "bank", "Turn a bank statement export into categorised ledger entries, balances checked");
  command
      ->add_option("STATEMENT", args->input,
                   "The bank's export (CSV or an Excel workbook), or text lines as the statement "
                   "reader takes them (- for standard input)")
      ->required();
  command
      ->add_option("--format", args->format,
                   "csv, lines (statement lines such as \"01/10/2026 UPI/SWIGGY DR:320.00 "
                   "BAL:45000.00\"), or auto (the default: lines when no header is found and the "
                   "reader recognises a line)")
      ->check(CLI::IsMember({"auto", "csv", "lines"}))
      ->type_name("FORMAT");
  add_column_option(*command, args->columns, ROLES);
  add_delimiter_option(*command, args->table);
  add_output_options(*command, args->table);
  command->footer(
      "The header is found within the first 30 lines by the names Indian banks use (Date, Txn "
      "Date, Narration, Description, Withdrawal Amt., Debit, Deposit Amt., Credit, Closing "
      "Balance, ...); rows without a date (opening balance, totals, notes) are skipped and "
      "counted. Every entry is booked by the narration rules to a vendor and a ledger head. The "
      "ledger has ISO dates and amounts in rupees; balance_check says whether each balance "
      "follows from the one before, to the paisa.\n\n"
      "Example:\n"
      "  vantorell-batch bank hdfc_statement.csv -o ledger.csv");
  return [args](RunContext& context) { return run_bank(context, *args); };
}

}  // namespace vantorell_batch
