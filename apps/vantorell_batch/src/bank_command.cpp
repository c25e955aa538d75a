// bank_command.cpp - bank: a bank's statement export (CSV, or the text lines the statement reader
// takes) to a ledger of dated, categorised entries, with each running balance checked.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <CLI/CLI.hpp>
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>

#include "civil_date.hpp"
#include "column_roles.hpp"
#include "commands.hpp"
#include "input_file.hpp"
#include "money_text.hpp"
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

// A vendor and ledger head as the narration rules give them, kept once.
struct Category {
  std::string vendor;
  std::string ledger_head;
};

// A category as a worker holds it: its place in the shared list, and whether its two texts go
// into a CSV row as they are (no delimiter, quote or line break in them).
struct SeenCategory {
  Category category;
  std::size_t place = 0;
  bool plain = false;
  std::string joined;  // vendor and ledger head with the output's delimiter between, when plain
};

// One ledger entry on its way out. Amounts in paise; texts view the input, which stays until the
// entry is written.
struct LedgerRow {
  std::uint64_t line = 0;
  CivilDate date;
  std::string_view narration;
  std::string_view reference;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::optional<std::int64_t> balance;
  std::uint32_t category = 0;           // into the categories met so far
  const SeenCategory* shown = nullptr;  // the same, as the part that read it holds it
};

// What the balance checks of a run of rows found.
struct BalanceTally {
  std::uint64_t agreeing = 0;  // in the order the statement is taken to be in
  std::uint64_t breaks = 0;
  std::vector<std::uint64_t> break_lines;  // the first five
  // Rows that agree with the row before them taken either way, to tell the order by.
  std::uint64_t agree_oldest_first = 0;
  std::uint64_t agree_newest_first = 0;
};

// Text of ledger rows being made: the bytes in use, and room after them that rows are written
// into, kept from one piece to the next so that it is made (and zeroed) once.
struct PieceText {
  std::string bytes;
  std::size_t used = 0;

  std::string_view view() const { return std::string_view(bytes).substr(0, used); }
};

// The entries read from one chunk of a statement, in file order, and, once formatted, the
// ledger's text of all of them but the first (whose check needs the part before).
struct LedgerPart {
  std::vector<LedgerRow> rows;
  std::size_t records = 0;        // rows of the table, dated or not
  std::string fault;              // the first fault in the chunk, if any
  std::deque<SeenCategory> seen;  // the categories this part's rows have met
  PieceText text;
  std::string write_fault;  // an entry the output cannot hold, if any
  BalanceTally tally;

  void clear() {
    rows.clear();
    records = 0;
    fault.clear();
    text.used = 0;
    write_fault.clear();
    tally = BalanceTally{};
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `cell` holds none of the bytes that make a CSV writer quote it.
bool needs_no_quotes(std::string_view cell, char delimiter) {
  const char* at = cell.data();
  const char* const end = at + cell.size();
#if defined(__SSE2__)
  const __m128i delimiter_bytes = _mm_set1_epi8(delimiter);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter_bytes), _mm_cmpeq_epi8(bytes, quote)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed), _mm_cmpeq_epi8(bytes, carriage_return)));
    if (_mm_movemask_epi8(found) != 0) return false;
  }
  if (at < end && cell.size() >= 16) {
    // The last sixteen bytes, overlapping those already looked at, in place of a byte loop.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter_bytes), _mm_cmpeq_epi8(bytes, quote)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed), _mm_cmpeq_epi8(bytes, carriage_return)));
    return _mm_movemask_epi8(found) == 0;
  }
#endif
  bool found = false;
  for (; at < end; ++at) {
    found |= *at == delimiter || *at == '"' || *at == '\n' || *at == '\r';
  }
  return !found;
}

// The categories met, shared by the workers: at most the rules' six.
class Categories {
 public:
  // What a worker has met: the categories it has asked for and their places. Asked first, it
  // spares the shared list's lock on every row; its entries stay where they are as it grows.
  using Seen = std::deque<SeenCategory>;

  // `delimiter` is the output's, for telling which categories a CSV row takes as they are.
  explicit Categories(char delimiter) : delimiter_(delimiter) {}

  const SeenCategory& find(std::string_view narration, Seen& seen) {
    std::pair<std::string, std::string> found = ingest::categorise_narration(narration);
    for (const SeenCategory& each : seen) {
      if (each.category.vendor == found.first && each.category.ledger_head == found.second) {
        return each;
      }
    }
    const std::size_t place = find_shared(found);
    const bool plain =
        needs_no_quotes(found.first, delimiter_) && needs_no_quotes(found.second, delimiter_);
    std::string joined = plain ? found.first + delimiter_ + found.second : std::string();
    seen.push_back(
        {{std::move(found.first), std::move(found.second)}, place, plain, std::move(joined)});
    return seen.back();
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

  char delimiter_;
  std::mutex mutex_;
  std::vector<Category> list_;
};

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
  // Most balances end in a digit, which no mark does.
  if (text.empty() || is_digit(text.back())) return 0;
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

// Reads rows `begin` to `end` of one chunk of a CSV statement into `part`; rows without a date
// make no entry. `Rows` is a whole table or a chunk of one, whose bytes the entries view.
template <typename Rows>
void read_csv_chunk(const Rows& statement, std::span<const std::string_view> header,
                    const RoleColumns& columns, const std::string& file, std::size_t begin,
                    std::size_t end, Categories& categories, LedgerPart& part) {
  std::string why;
  part.records = end - begin;
  part.rows.reserve(end - begin);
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
    row.narration = cell(role::narration);
    row.reference = cell(role::reference);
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
    const SeenCategory& shown = categories.find(row.narration, part.seen);
    row.category = static_cast<std::uint32_t>(shown.place);
    row.shown = &shown;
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

// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The most bytes put_paise writes, and may write past its end: room it must have.
constexpr std::size_t PAISE_ROOM = 24;

// Rupees with two decimals and no grouping, as plain_paise writes them, at `at`, which has
// PAISE_ROOM bytes of room; returns the end.
char* put_paise(char* at, std::int64_t paise) {
  // Through the unsigned type, so that the most negative value has its magnitude too.
  const std::uint64_t magnitude =
      paise < 0 ? ~static_cast<std::uint64_t>(paise) + 1 : static_cast<std::uint64_t>(paise);
  // Written from the right of a buffer, then copied whole, without counting the digits first.
  char buffer[2 * PAISE_ROOM];
  char* const end = buffer + PAISE_ROOM;
  char* p = end;
  const std::size_t cents = 2 * static_cast<std::size_t>(magnitude % 100);
  *--p = DIGIT_PAIRS[cents + 1];
  *--p = DIGIT_PAIRS[cents];
  *--p = '.';
  std::uint64_t rupees = magnitude / 100;
  while (rupees >= 100) {
    const std::size_t pair = 2 * static_cast<std::size_t>(rupees % 100);
    *--p = DIGIT_PAIRS[pair + 1];
    *--p = DIGIT_PAIRS[pair];
    rupees /= 100;
  }
  if (rupees >= 10) {
    *--p = DIGIT_PAIRS[2 * rupees + 1];
    *--p = DIGIT_PAIRS[2 * rupees];
  } else {
    *--p = static_cast<char>('0' + rupees);
  }
  if (paise < 0) *--p = '-';
  std::memcpy(at, p, PAISE_ROOM);
  return at + (end - p);
}

// yyyy-mm-dd, as iso_date writes it, at `at`; returns the end.
char* put_date(char* at, const CivilDate& date) {
  const auto digits = [&at](int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += count;
  };
  digits(date.year, 4);
  *at++ = '-';
  digits(date.month, 2);
  *at++ = '-';
  digits(date.day, 2);
  return at;
}

// Where the ledger's rows go, in file order. Parts are formatted side by side, each but its first
// row, whose balance is checked against the last row of the part before when the parts are put in
// order. Which order the statement is in (oldest or newest first) is guessed from the first rows
// and confirmed by the whole statement at the end; when the two differ the ledger is made again.
// A file output is written as the parts come (it appears only when committed); standard output
// is held until the whole statement has been read, so that a bad row leaves it empty.
class LedgerSink {
 public:
  LedgerSink(TableOutput& output, bool hold, const std::string& input_name)
      : output_(output), hold_(hold), input_name_(input_name) {
    const table::TableFormat format = output.format();
    const char d = format.delimiter;
    // Dates, amounts and the usual checks hold digits, '-', '.', letters and spaces only.
    fast_ = !output.is_workbook() && format.quoted && !is_digit(d) && d != '-' && d != '.' &&
            d != ' ' && !(d >= 'a' && d <= 'z') && !(d >= 'A' && d <= 'Z');
  }

  // What the statement is: whether it has balances, and the sheet its rows come from (empty for
  // text), as messages name it.
  void set_source(bool has_balances, std::string sheet) {
    has_balances_ = has_balances;
    sheet_ = std::move(sheet);
  }
  bool has_balances() const { return has_balances_; }
  // Without an output, rows are only counted.
  void turn_off() { off_ = true; }

  // Starts the ledger; false when the output failed.
  bool begin() { return hold_ || output_.begin_table({LEDGER_COLUMNS, LEDGER_KINDS, "Ledger"}); }

  // The order the rows are checked in: given, or guessed from the first part with rows.
  void set_order(bool newest_first) { newest_first_ = newest_first; }
  bool order_known() const { return newest_first_.has_value(); }
  void guess_order(const LedgerPart& part) {
    if (part.rows.empty() || newest_first_) return;
    const std::int32_t first = part.rows.front().date.ordinal();
    const std::int32_t last = part.rows.back().date.ordinal();
    BalanceTally tally;
    for (std::size_t i = 1; i < part.rows.size(); ++i) {
      tally_pair(part.rows[i - 1], part.rows[i], tally);
    }
    newest_first_ =
        first > last || (first == last && tally.agree_newest_first > tally.agree_oldest_first);
  }
  bool newest_first() const { return newest_first_.value_or(false); }

  // Checks and formats every row of `part` but the first, into part.text; may run on any
  // thread, once the order is known.
  void format_part(LedgerPart& part, bool newest_first) const {
    part.text.used = 0;
    if (off_ || part.rows.size() < 2) return;
    const std::unique_ptr<table::TableWriter> writer = output_.piece_writer(part.text.bytes);
    for (std::size_t i = 1; i < part.rows.size(); ++i) {
      if (!put_row(&part.rows[i - 1], part.rows[i], newest_first, *writer, part.text, part.tally,
                   part.write_fault)) {
        return;
      }
    }
    if (!writer->finish()) part.write_fault = output_.name() + ": " + writer->error();
  }

  // Takes `part`, formatted, in its place in file order. False once the output has failed (a
  // write, or an entry it cannot hold); the reading goes on, since its faults come first.
  bool put_part(LedgerPart& part) {
    if (part.rows.empty()) return !failed();
    const bool newest = newest_first();
    LedgerRow& first = part.rows.front();
    if (rows_ == 0) first_date_ = first.date;
    last_date_ = part.rows.back().date;
    rows_ += part.rows.size();
    for (const LedgerRow& row : part.rows) {
      debits_ += row.debit;
      credits_ += row.credit;
      if (row.category >= heads_.size()) heads_.resize(row.category + 1);
      HeadTotal& head = heads_[row.category];
      head.entries += 1;
      head.debits += row.debit;
      head.credits += row.credit;
    }
    if (off_ || failed()) return false;
    head_text_.used = 0;
    BalanceTally first_tally;
    {
      const std::unique_ptr<table::TableWriter> writer = output_.piece_writer(head_text_.bytes);
      if (put_row(last_ ? &*last_ : nullptr, first, newest, *writer, head_text_, first_tally,
                  piece_fault_) &&
          !writer->finish()) {
        piece_fault_ = output_.name() + ": " + writer->error();
      }
    }
    if (piece_fault_.empty() && !part.write_fault.empty()) piece_fault_ = part.write_fault;
    add_tally(first_tally);
    add_tally(part.tally);
    last_ = part.rows.back();
    last_->narration = {};
    last_->reference = {};
    last_->shown = nullptr;
    if (!piece_fault_.empty()) return false;
    if (hold_) {
      held_.emplace_back(head_text_.view());
      held_.emplace_back(part.text.view());
      return true;
    }
    write_failed_ =
        !output_.write_piece(head_text_.view()) || !output_.write_piece(part.text.view());
    return !write_failed_;
  }

  // Whether the whole statement's order is the one the rows were checked in; when not, sets
  // `order` to the one it is.
  bool order_holds(std::optional<bool>& order) const {
    const bool newest = rows_ >= 2 && (first_date_.ordinal() > last_date_.ordinal() ||
                                       (first_date_.ordinal() == last_date_.ordinal() &&
                                        tally_.agree_newest_first > tally_.agree_oldest_first));
    if (newest == newest_first()) return true;
    order = newest;
    return false;
  }

  // Writes what was held: false when the output failed.
  bool finish() {
    if (!hold_) return true;
    if (!output_.begin_table({LEDGER_COLUMNS, LEDGER_KINDS, "Ledger"})) return false;
    for (std::string& piece : held_) {
      if (!output_.write_piece(piece)) {
        write_failed_ = true;
        return false;
      }
      std::string().swap(piece);
    }
    return true;
  }

  bool failed() const { return write_failed_ || !piece_fault_.empty(); }
  bool write_failed() const { return write_failed_; }
  const std::string& piece_fault() const { return piece_fault_; }

  struct HeadTotal {
    std::uint64_t entries = 0;
    std::int64_t debits = 0;
    std::int64_t credits = 0;
  };
  std::uint64_t rows() const { return rows_; }
  std::int64_t debits() const { return debits_; }
  std::int64_t credits() const { return credits_; }
  const BalanceTally& tally() const { return tally_; }
  HeadTotal head(std::size_t category) const {
    return category < heads_.size() ? heads_[category] : HeadTotal{};
  }

 private:
  static void tally_pair(const LedgerRow& before, const LedgerRow& row, BalanceTally& tally) {
    if (!before.balance || !row.balance) return;
    tally.agree_oldest_first += expected_balance(before, row, false) == *row.balance;
    tally.agree_newest_first += expected_balance(before, row, true) == *row.balance;
  }

  void add_tally(const BalanceTally& part) {
    tally_.agreeing += part.agreeing;
    tally_.breaks += part.breaks;
    tally_.agree_oldest_first += part.agree_oldest_first;
    tally_.agree_newest_first += part.agree_newest_first;
    for (const std::uint64_t line : part.break_lines) {
      if (tally_.break_lines.size() < 5) tally_.break_lines.push_back(line);
    }
  }

  // Checks `row` against the row before it (none for the first) and writes it; false, with
  // `fault` set, when the output cannot hold it.
  bool put_row(const LedgerRow* before, const LedgerRow& row, bool newest_first,
               table::TableWriter& writer, PieceText& text, BalanceTally& tally,
               std::string& fault) const {
    BalanceCheck check = BalanceCheck::unchecked;
    if (!row.balance) {
      if (has_balances_) check = BalanceCheck::no_balance;
    } else if (before != nullptr && before->balance) {
      tally_pair(*before, row, tally);
      if (expected_balance(*before, row, newest_first) == *row.balance) {
        check = BalanceCheck::agrees;
        ++tally.agreeing;
      } else {
        check = BalanceCheck::breaks;
        ++tally.breaks;
        if (tally.break_lines.size() < 5) tally.break_lines.push_back(row.line);
      }
    }
    std::string_view check_text;
    std::string break_text;
    switch (check) {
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
                     indian_paise(expected_balance(*before, row, newest_first)) +
                     ", the statement has " + indian_paise(*row.balance);
        check_text = break_text;
        break;
    }
    const Category& category = row.shown->category;
    const char delimiter = output_.format().delimiter;
    if (fast_ && check != BalanceCheck::breaks && row.shown->plain &&
        needs_no_quotes(row.narration, delimiter) && needs_no_quotes(row.reference, delimiter)) {
      // The common row, no cell of which needs quotes, written straight into room made once.
      constexpr std::size_t DATE_AND_AMOUNTS = 10 + 3 * PAISE_ROOM;
      const std::size_t most = DATE_AND_AMOUNTS + row.narration.size() + row.reference.size() +
                               category.vendor.size() + category.ledger_head.size() +
                               check_text.size() + 8 + 2;
      if (text.bytes.size() < text.used + most) {
        text.bytes.resize(std::max(2 * text.bytes.size(), text.used + most + 4096));
      }
      char* at = text.bytes.data() + text.used;
      const auto put_text = [&at, delimiter](std::string_view cell) {
        *at++ = delimiter;
        if (!cell.empty()) std::memcpy(at, cell.data(), cell.size());
        at += cell.size();
      };
      at = put_date(at, row.date);
      put_text(row.narration);
      put_text(row.reference);
      *at++ = delimiter;
      at = put_paise(at, row.debit);
      *at++ = delimiter;
      at = put_paise(at, row.credit);
      *at++ = delimiter;
      if (row.balance) at = put_paise(at, *row.balance);
      put_text(row.shown->joined);
      put_text(check_text);
      *at++ = '\r';
      *at++ = '\n';
      text.used = static_cast<std::size_t>(at - text.bytes.data());
      return true;
    }
    const std::string date_text = iso_date(row.date);
    const std::string debit_text = plain_paise(row.debit);
    const std::string credit_text = plain_paise(row.credit);
    const std::string balance_text = row.balance ? plain_paise(*row.balance) : std::string();
    const std::string_view cells[] = {date_text,       row.narration,        row.reference,
                                      debit_text,      credit_text,          balance_text,
                                      category.vendor, category.ledger_head, check_text};
    // The writer appends to the bytes in use.
    text.bytes.resize(text.used);
    const bool written = writer.write_row(cells);
    text.used = text.bytes.size();
    if (written) return true;
    fault = output_.name() + ": the entry from " + row_place(input_name_, sheet_, row.line) + ": " +
            writer.error();
    return false;
  }

  TableOutput& output_;
  bool hold_;
  const std::string& input_name_;
  bool has_balances_ = false;
  std::string sheet_;
  bool off_ = false;
  bool fast_ = false;
  std::optional<bool> newest_first_;
  std::optional<LedgerRow> last_;
  CivilDate first_date_;
  CivilDate last_date_;
  std::uint64_t rows_ = 0;
  std::int64_t debits_ = 0;
  std::int64_t credits_ = 0;
  std::vector<HeadTotal> heads_;
  BalanceTally tally_;
  PieceText head_text_;
  std::deque<std::string> held_;
  bool write_failed_ = false;
  std::string piece_fault_;
};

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
  const unsigned workers = context.threads > 1 ? context.threads : 0;
  WorkPool pool(workers);
  Categories categories(output_format(args.table).delimiter);
  const FileIdentity inputs[] = {input.identity()};
  // A pipe, read whole already, is read by the table reader from memory.
  struct MemoryFile {
    int fd = -1;
    ~MemoryFile() {
      if (fd >= 0) ::close(fd);
    }
  } memory;
  if (chosen != StatementFormat::lines && !seekable) {
    memory.fd = ::memfd_create("statement", MFD_CLOEXEC);
    if (memory.fd < 0 ||
        ::write(memory.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      context.messages.error(
          input.name() + ": cannot hold it in memory: " + std::generic_category().message(errno));
      return ExitCode::failed;
    }
    bytes.clear();
    bytes.shrink_to_fit();
  }

  // The statement's order (oldest or newest first), once a whole reading has shown it to differ
  // from the one its first rows suggested; the ledger is then made again.
  std::optional<bool> order;
  for (;;) {
    const std::string phase = "reading " + input.name();
    progress.phase(phase.c_str());
    TableOutput output;
    std::string open_error;
    const bool opened = output.open(args.table, context.io.out_fd, inputs, open_error);
    LedgerSink sink(output, output.is_standard_output(), input.name());
    const bool output_ready = opened && sink.begin();
    if (!output_ready) sink.turn_off();
    if (order) sink.set_order(*order);
    std::uint64_t skipped = 0;
    std::size_t total_rows = 0;
    std::string columns_taken;
    RoleColumns columns;
    std::string read_error;
    bool read = true;
    std::string column_error;
    bool columns_ready = true;
    std::string fault;  // the first fault of a row in file order
    // Statement lines, and the texts their rows view.
    LedgerPart lines_part;
    std::deque<std::string> owned;

    if (chosen == StatementFormat::lines) {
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
        const SeenCategory& shown = categories.find(row.narration, lines_part.seen);
        row.category = static_cast<std::uint32_t>(shown.place);
        row.shown = &shown;
        lines_part.rows.push_back(row);
      }
      columns_taken = "statement lines";
      sink.set_source(true, std::string());
      sink.guess_order(lines_part);
      sink.format_part(lines_part, sink.newest_first());
      sink.put_part(lines_part);
    } else {
      const int fd = memory.fd >= 0 ? memory.fd : input.fd();
      ::lseek(fd, 0, SEEK_SET);
      table::ReadOptions options;
      options.format = format;
      options.rows_match_header = false;
      options.is_header = [&choices](std::span<const std::string_view> cells) {
        return holds_roles(cells, ROLES, choices, HEADER_ROLES);
      };
      std::vector<std::string_view> header;
      std::uint64_t header_line = 0;
      // The columns each role takes, once the header is known; a fault in them is reported after
      // the reading, whose faults come first.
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
      columns_ready = false;
      TableSource source;          // a file's rows, read in chunks
      table::TextTable statement;  // a pipe's, read whole
      if (memory.fd >= 0) {
        table::TableError table_fault;
        read = table::read_text_table(fd, options, statement, table_fault);
        if (!read) read_error = table::format_table_error(input.name(), table_fault);
        if (read) {
          header.assign(statement.header().begin(), statement.header().end());
          header_line = statement.header_line();
          total_rows = statement.size();
          progress.add_bytes(statement.bytes());
          columns_ready = resolve_columns();
        }
        sink.set_source(columns_ready && columns[role::balance].has_value(), std::string());
        // The table is held whole, so its rows are read in place, in chunks side by side, and
        // put in order.
        const std::size_t chunks =
            columns_ready ? (statement.size() + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK : 0;
        std::deque<LedgerPart> parts;
        std::vector<std::future<void>> converting;
        for (std::size_t c = 0; c < chunks; ++c) {
          const std::size_t begin = c * ROWS_PER_CHUNK;
          const std::size_t end = std::min(statement.size(), begin + ROWS_PER_CHUNK);
          LedgerPart& part = parts.emplace_back();
          converting.push_back(pool.submit([&, begin, end] {
            read_csv_chunk(statement, header, columns, input.name(), begin, end, categories, part);
          }));
        }
        for (std::future<void>& each : converting) each.wait();
        converting.clear();
        for (const LedgerPart& part : parts) {
          if (!part.fault.empty()) {
            fault = part.fault;
            break;
          }
          if (part.rows.size() >= 2 && !sink.order_known()) sink.guess_order(part);
        }
        if (fault.empty()) {
          const bool newest = sink.newest_first();
          for (LedgerPart& part : parts) {
            converting.push_back(
                pool.submit([&sink, &part, newest] { sink.format_part(part, newest); }));
          }
          for (std::size_t c = 0; c < parts.size(); ++c) {
            converting[c].wait();
            sink.put_part(parts[c]);
          }
        }
      } else if (source.open(input, args.table, options, read_error)) {
        table::TableReader& table_reader = source.reader();
        read = table_reader.read_header();
        if (read) {
          header.assign(table_reader.header().begin(), table_reader.header().end());
          header_line = table_reader.header_line();
          columns_ready = resolve_columns();
        }
        sink.set_source(columns_ready && columns[role::balance].has_value(),
                        source.is_workbook() ? source.sheet() : std::string());
        // A chunk is taken, parsed, accepted in order, read into entries and formatted, and put
        // in order; its room then takes a later chunk, so only a window of chunks is ever held.
        // After the first bad row the rest is only parsed, since a fault of the file itself is
        // reported before it.
        struct Flight {
          std::unique_ptr<table::RowBatch> chunk;
          std::unique_ptr<LedgerPart> part;
          std::future<void> done;
        };
        const std::size_t window = workers == 0 ? 1 : workers;
        std::deque<Flight> parsing;
        std::deque<Flight> converting;
        std::vector<std::unique_ptr<table::RowBatch>> spare;
        std::vector<std::unique_ptr<LedgerPart>> spare_parts;
        const auto finish_converting = [&] {
          Flight flight = std::move(converting.front());
          converting.pop_front();
          flight.done.wait();
          if (fault.empty()) {
            if (!flight.part->fault.empty()) {
              fault = flight.part->fault;
            } else {
              sink.put_part(*flight.part);
            }
          }
          spare.push_back(std::move(flight.chunk));
          spare_parts.push_back(std::move(flight.part));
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
          if (!columns_ready || !fault.empty()) {
            spare.push_back(std::move(flight.chunk));
            return;
          }
          if (spare_parts.empty()) {
            flight.part = std::make_unique<LedgerPart>();
          } else {
            flight.part = std::move(spare_parts.back());
            spare_parts.pop_back();
            flight.part->clear();
          }
          const table::RowBatch* chunk = flight.chunk.get();
          LedgerPart* part = flight.part.get();
          const auto read_part = [&, chunk, part] {
            read_csv_chunk(*chunk, header, columns, input.name(), 0, chunk->size(), categories,
                           *part);
          };
          if (!sink.order_known()) {
            // Read here: the order the rows are checked in is guessed from the first of them.
            read_part();
            if (part->fault.empty() && part->rows.size() >= 2) sink.guess_order(*part);
            const bool newest = sink.newest_first();
            flight.done = pool.submit([&sink, part, newest] {
              if (part->fault.empty()) sink.format_part(*part, newest);
            });
          } else {
            const bool newest = sink.newest_first();
            flight.done = pool.submit([&sink, read_part, part, newest] {
              read_part();
              if (part->fault.empty()) sink.format_part(*part, newest);
            });
          }
          converting.push_back(std::move(flight));
          while (converting.size() >= window) finish_converting();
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
          parsing.push_back({std::move(chunk), nullptr,
                             pool.submit([&source, raw] { source.parse_chunk(*raw); })});
          while (parsing.size() >= window) finish_parsing();
        }
        while (!parsing.empty()) finish_parsing();
        while (!converting.empty()) finish_converting();
        if (!read) {
          read_error = source.fault();
        } else {
          progress.add_bytes(table_reader.bytes_read());
        }
      } else {
        read = false;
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
      if (!fault.empty()) {
        progress.stop();
        context.messages.error(fault);
        return ExitCode::failed;
      }
    }

    if (chosen == StatementFormat::csv) skipped = total_rows - sink.rows();
    progress.set_rows(sink.rows());
    if (!opened) {
      progress.stop();
      context.messages.error(open_error);
      return ExitCode::failed;
    }
    const auto output_fault = [&] {
      progress.stop();
      return report_output_fault(context, output);
    };
    if (!output_ready || sink.write_failed()) return output_fault();
    if (!sink.piece_fault().empty()) {
      progress.stop();
      context.messages.error(sink.piece_fault());
      return ExitCode::failed;
    }
    // Rows checked in the order their first rows suggested, which the whole statement belies:
    // the ledger is made again, in the order it has.
    if (!sink.order_holds(order)) continue;
    if (!sink.finish()) return output_fault();
    progress.stop();

    // The summary: counts and totals, totals by ledger head, skipped rows, balance breaks.
    const std::vector<Category>& known = categories.list();
    std::vector<std::size_t> sorted(known.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
      return known[a].ledger_head < known[b].ledger_head;
    });
    const auto head_entries = [&](std::size_t i) { return sink.head(i).entries; };
    // A workbook also gets the totals by ledger head as a sheet (of the heads its rows have).
    if (output.is_workbook()) {
      constexpr std::string_view NAMES[] = {"ledger_head", "entries", "debits", "credits"};
      constexpr table::ColumnKind KINDS[] = {table::ColumnKind::text, table::ColumnKind::number,
                                             table::ColumnKind::amount, table::ColumnKind::amount};
      std::string piece;
      if (!output.begin_table({NAMES, KINDS, "By ledger head"})) return output_fault();
      const std::unique_ptr<table::TableWriter> writer = output.piece_writer(piece);
      for (const std::size_t i : sorted) {
        const std::string entries = count_text(head_entries(i));
        const std::string head_debits = plain_paise(sink.head(i).debits);
        const std::string head_credits = plain_paise(sink.head(i).credits);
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
    const BalanceTally& tally = sink.tally();
    const bool has_balances = sink.has_balances();
    if (sink.rows() == 0) context.messages.warning(input.name() + ": no transactions found");
    context.messages.summary("bank: " + count_text(sink.rows()) + " entries from " + input.name() +
                             " (" + columns_taken + "); " + count_text(skipped) +
                             (chosen == StatementFormat::lines
                                  ? " lines that are not statement lines skipped"
                                  : " rows without a date (balances, totals, notes) skipped"));
    context.messages.summary("bank: debits " + indian_paise(sink.debits()) + ", credits " +
                             indian_paise(sink.credits()));
    if (const std::string note = output.summary_note(); !note.empty()) {
      context.messages.summary("bank: " + note);
    }
    for (const std::size_t i : sorted) {
      context.messages.summary("bank:   " + known[i].ledger_head + ": " +
                               count_text(head_entries(i)) + " entries, debits " +
                               indian_paise(sink.head(i).debits) + ", credits " +
                               indian_paise(sink.head(i).credits));
    }
    std::string balance_line =
        "bank: balances (" + std::string(sink.newest_first() ? "newest first" : "oldest first") +
        "): " + count_text(tally.agreeing) + " agree, " + count_text(tally.breaks) + " breaks";
    if (!tally.break_lines.empty()) {
      balance_line += " (line";
      balance_line += tally.break_lines.size() > 1 ? "s " : " ";
      for (std::size_t i = 0; i < tally.break_lines.size(); ++i) {
        balance_line += (i > 0 ? ", " : "") + std::to_string(tally.break_lines[i]);
      }
      balance_line += tally.breaks > tally.break_lines.size() ? ", ...)" : ")";
    }
    if (!has_balances) {
      balance_line = "bank: balances not checked: the statement has no balance column";
    }
    context.messages.summary(balance_line);
    if (tally.breaks > 0) {
      context.messages.warning(input.name() + ": " + count_text(tally.breaks) +
                               " running balances do not follow from the rows before them: a "
                               "row may be missing or misread (see balance_check)");
    }
    return ExitCode::success;
  }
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
