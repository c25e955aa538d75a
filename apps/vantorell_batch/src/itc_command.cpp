// itc_command.cpp - itc: a purchase register reconciled against the GSTR-2B downloaded from the
// GST portal by the program's own engine, invoice by invoice, with the suggestions a person
// needs beside the engine's verdicts: probable matches and credit in GSTR-2B not in the books.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <data_etl_engine/table/table_writer.hpp>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "chunked_table.hpp"
#include "civil_date.hpp"
#include "column_roles.hpp"
#include "commands.hpp"
#include "gstin.hpp"
#include "gstr2b_reader.hpp"
#include "gstr2b_workbook.hpp"
#include "input_file.hpp"
#include "invoice_number.hpp"
#include "money_text.hpp"
#include "ordered_pieces.hpp"
#include "page_buffer.hpp"
#include "prefault.hpp"
#include "progress.hpp"
#include "table_input.hpp"
#include "table_options.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

namespace {

namespace table = data_etl_engine::table;
using vantorell_reconciler::Gstr2bEntry;
using vantorell_reconciler::InvoiceOutcome;
using vantorell_reconciler::ItcVerdict;
using vantorell_reconciler::PurchaseInvoice;

// The tables left to the process's end hold the only pointers to their longer strings; pages
// given back read as zeros, so under AddressSanitizer its leak check would take those strings
// for leaks. There the tables keep their pages to the end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PAGES_GIVEN_BACK_AT_END = false;
#else
constexpr bool PAGES_GIVEN_BACK_AT_END = true;
#endif

// The header names accounting software gives a purchase register's columns.
constexpr std::string_view INVOICE_NAMES[] = {
    "Supplier Invoice No.", "Invoice Number", "Bill No", "Invoice No",
    "Supplier Invoice No",  "Invoice No.",    "Bill No."};
constexpr std::string_view GSTIN_NAMES[] = {"GSTIN/UIN", "Supplier GSTIN", "GSTIN",
                                            "GSTIN/UIN of Supplier", "GSTIN of Supplier"};
constexpr std::string_view TAXABLE_NAMES[] = {"Taxable Value", "Taxable Amount",
                                              "Assessable Value"};
constexpr std::string_view IGST_NAMES[] = {"IGST", "Integrated Tax", "IGST Amount",
                                           "Integrated Tax Amount"};
constexpr std::string_view CGST_NAMES[] = {"CGST", "Central Tax", "CGST Amount",
                                           "Central Tax Amount"};
constexpr std::string_view SGST_NAMES[] = {"SGST",        "State/UT Tax", "SGST/UTGST",
                                           "SGST Amount", "State Tax",    "State/UT Tax Amount"};
constexpr std::string_view CESS_NAMES[] = {"Cess", "Cess Amount"};
constexpr std::string_view DATE_NAMES[] = {"Supplier Invoice Date", "Invoice Date", "Bill Date",
                                           "Date"};

namespace role {
enum : std::size_t { invoice, gstin, taxable, igst, cgst, sgst, cess, date };
}  // namespace role
const ColumnRole ROLES[] = {
    {"invoice", "invoice number", INVOICE_NAMES, true},
    {"gstin", "GSTIN", GSTIN_NAMES, true},
    {"taxable", "taxable value", TAXABLE_NAMES, false},
    {"igst", "IGST", IGST_NAMES, true},
    {"cgst", "CGST", CGST_NAMES, true},
    {"sgst", "SGST", SGST_NAMES, true},
    {"cess", "cess", CESS_NAMES, false},
    {"date", "invoice date", DATE_NAMES, false},
};
constexpr std::size_t HEADER_ROLES[] = {role::invoice, role::gstin};

// The columns added to the register's own.
constexpr std::string_view ADDED_COLUMNS[] = {"status",       "gstr2b_tax",     "difference",
                                              "eligible_itc", "claimable_itc",  "gstr2b_cess",
                                              "reason",       "probable_match", "gstin_check"};
constexpr std::size_t ROWS_PER_CHUNK = 16384;

// Runs job(begin, end) over the places [0, count) in chunks of `per_chunk` places, side by side
// where `run_each` can.
void run_in_chunks(const RunEach& run_each, std::size_t count,
                   const std::function<void(std::size_t, std::size_t)>& job,
                   std::size_t per_chunk = ROWS_PER_CHUNK) {
  run_each_in_turn(run_each, (count + per_chunk - 1) / per_chunk, [&](std::size_t c) {
    job(c * per_chunk, std::min(count, (c + 1) * per_chunk));
  });
}
// The few thousand numbers of a probable match's search, normalised and looked up in chunks
// small enough to go round the workers.
constexpr std::size_t NUMBERS_PER_CHUNK = 2048;
// The text of suppliers' invoices read as one piece of work.
constexpr std::size_t RUN_BYTES = std::size_t{4} << 20;
// The reasons the portal gives for ITC that is not available.
constexpr std::pair<std::string_view, std::string_view> ITC_REASONS[] = {
    {"P", "POS and supplier state are same but recipient state is different"},
    {"C", "Return filed post annual cut-off"},
};

struct ItcArguments {
  std::string register_path;
  std::vector<std::string> gstr2b_paths;
  std::string from;
  std::string to;
  std::vector<std::string> columns;
  TableOptions table;
};

// Why a register line is not handed to the engine.
enum class Exclusion : std::uint8_t { none, no_invoice_number, outside_period };

// One register line as read; what is wrong with a flagged GSTIN is put in words when written.
struct RegisterLine {
  std::string_view invoice_number;  // trimmed
  std::string_view gstin;           // trimmed
  double taxable_value = 0.0;
  double igst = 0.0;
  double cgst = 0.0;
  double sgst = 0.0;
  double cess = 0.0;
  std::size_t invoice = SIZE_MAX;  // its place among the engine's invoices
  std::optional<CivilDate> date;
  Exclusion exclusion = Exclusion::none;
  GstinFlag gstin_flag = GstinFlag::valid;
};

struct RowFault {
  std::size_t row = SIZE_MAX;
  std::string message;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

double tax_of(double igst, double cgst, double sgst) { return igst + cgst + sgst; }
double tax_of(const Gstr2bEntry& entry) { return tax_of(entry.igst, entry.cgst, entry.sgst); }
double tax_of(const RegisterLine& line) { return tax_of(line.igst, line.cgst, line.sgst); }

std::string itc_reason_text(std::string_view code) {
  for (const auto& [known, text] : ITC_REASONS) {
    if (code == known) return std::string(text) + " (" + std::string(code) + ")";
  }
  return code.empty() ? "no reason given" : std::string(code);
}

// Reads the lines of one chunk of the register.
void read_register_chunk(const ChunkedTable& register_table, const RoleColumns& columns,
                         const std::string& file, std::optional<CivilDate> from,
                         std::optional<CivilDate> to, std::size_t begin, std::size_t end,
                         std::vector<RegisterLine>& lines, RowFault& fault) {
  const std::span<const std::string_view> header = register_table.header();
  std::string why;
  for (std::size_t r = begin; r < end; ++r) {
    const std::span<const std::string_view> cells = register_table.row(r);
    RegisterLine& line = lines[r];
    const auto cell = [&](std::size_t which) -> std::string_view {
      return columns[which] ? cells[*columns[which]] : std::string_view{};
    };
    const auto fail = [&](std::size_t which, std::string_view what) {
      fault = {r, file + ":" + std::to_string(register_table.line(r)) + ": column " +
                      table::quote_for_message(header[*columns[which]], 40) + ": " +
                      table::quote_for_message(cell(which), 60) + " " + std::string(what)};
    };
    line.invoice_number = trim(cell(role::invoice));
    line.gstin = trim(cell(role::gstin));
    if (line.invoice_number.empty()) {
      // Totals and notes carry no invoice number; they are listed, not reconciled.
      line.exclusion = Exclusion::no_invoice_number;
      continue;
    }
    if (columns[role::date] && (from || to)) {
      CivilDate date;
      if (!read_civil_date(cell(role::date), date)) {
        fail(role::date, "is not a date (such as 15/01/2024, 15-Jan-24 or 2024-01-15)");
        return;
      }
      line.date = date;
      if ((from && date.ordinal() < from->ordinal()) || (to && date.ordinal() > to->ordinal())) {
        line.exclusion = Exclusion::outside_period;
      }
    }
    Money money;
    for (const auto& [which, target] :
         {std::pair{role::taxable, &line.taxable_value}, std::pair{role::igst, &line.igst},
          std::pair{role::cgst, &line.cgst}, std::pair{role::sgst, &line.sgst},
          std::pair{role::cess, &line.cess}}) {
      if (!columns[which]) continue;
      if (!read_money(cell(which), money, why)) {
        fail(which, why);
        return;
      }
      *target = money.rupees;
    }
    line.gstin_flag = check_gstin(line.gstin).flag;
  }
}

// A large file is read in pieces of this many bytes side by side.
constexpr std::size_t READ_PIECE_BYTES = std::size_t{8} << 20;

// Reads a whole file (or standard input), with the padding the JSON parser needs after it. A
// large file is read in pieces side by side, each into its place, so that the copies and the
// first touch of the room are shared among the workers. The room is a buffer of its own, whose
// pages are used again once the text is read.
bool read_padded(const InputFile& input, WorkPool& pool, PageBuffer& bytes, std::size_t& length,
                 std::string& error) {
  struct stat info {};
  std::size_t capacity = 1 << 16;
  const bool regular = ::fstat(input.fd(), &info) == 0 && S_ISREG(info.st_mode);
  if (regular) capacity = static_cast<std::size_t>(info.st_size) + 1;
  length = 0;
  const auto cannot_read = [&](int cause) {
    error = input.name() + ": cannot read: " + std::generic_category().message(cause);
    return false;
  };
  if (!bytes.allocate(capacity + gstr2b_padding())) return cannot_read(ENOMEM);
  if (const std::size_t size = capacity - 1; regular && size >= 2 * READ_PIECE_BYTES) {
    const std::size_t pieces = (size + READ_PIECE_BYTES - 1) / READ_PIECE_BYTES;
    std::vector<std::size_t> got(pieces, 0);
    std::vector<int> causes(pieces, 0);
    pool.run_each(pieces, [&](std::size_t p) {
      const std::size_t begin = p * READ_PIECE_BYTES;
      const std::size_t end = std::min(size, begin + READ_PIECE_BYTES);
      map_writable(bytes.data() + begin, end - begin);
      while (begin + got[p] < end) {
        const ssize_t n = ::pread(input.fd(), bytes.data() + begin + got[p], end - begin - got[p],
                                  static_cast<off_t>(begin + got[p]));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) causes[p] = errno;
        if (n <= 0) return;
        got[p] += static_cast<std::size_t>(n);
      }
    });
    for (const int cause : causes) {
      if (cause != 0) return cannot_read(cause);
    }
    // A file that shrank while it was read is read again below, from its start; what one that
    // grew holds past its size is read on from there.
    std::size_t whole = 0;
    for (const std::size_t each : got) whole += each;
    if (whole == size && ::lseek(input.fd(), static_cast<off_t>(size), SEEK_SET) >= 0) {
      length = size;
    }
  }
  for (;;) {
    if (length == capacity) {
      if (!bytes.grow(capacity * 2 + gstr2b_padding())) return cannot_read(ENOMEM);
      capacity *= 2;
    }
    const ssize_t got = ::read(input.fd(), bytes.data() + length, capacity - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return cannot_read(errno);
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  std::memset(bytes.data() + length, 0, gstr2b_padding());
  return true;
}

// A GSTR-2B file: its text, what was read of it, and where its suppliers' invoices lie, which
// are read afterwards in runs side by side.
struct StatementPart {
  std::string name;
  PageBuffer bytes;
  std::size_t length = 0;
  Gstr2bStatement statement;
  std::vector<SupplierBlock> blocks;
  std::vector<Gstr2bStatement> runs;  // the invoices of each run of blocks, in order
  std::vector<std::string> run_errors;
  std::string error;
  bool from_workbook = false;  // the portal's workbook, its invoices read already as one run
  std::string_view text() const { return {bytes.data(), length}; }
};

// Reads the suppliers' invoices of a file read the quick way, in runs of about a few megabytes
// side by side; `file` is its place among the files.
void read_statement_runs(StatementPart& part, std::uint32_t file, WorkPool& pool) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) of blocks
  std::size_t run_bytes = 0;
  for (std::size_t b = 0; b < part.blocks.size(); ++b) {
    if (runs.empty() || run_bytes >= RUN_BYTES) {
      runs.emplace_back(b, b);
      run_bytes = 0;
    }
    runs.back().second = b + 1;
    run_bytes += part.blocks[b].length;
  }
  part.runs.resize(runs.size());
  part.run_errors.resize(runs.size());
  pool.run_each(runs.size(), [&](std::size_t r) {
    const std::span<const SupplierBlock> blocks =
        std::span(part.blocks).subspan(runs[r].first, runs[r].second - runs[r].first);
    read_supplier_blocks(part.name, part.text(), file, blocks, part.runs[r], part.run_errors[r]);
  });
}

// Reads one GSTR-2B file: all of it but its suppliers' invoices, then those, side by side with
// whatever else the pool is given meanwhile (the register's reading).
void read_statement_part(const std::string& path, std::uint32_t file, WorkPool& pool,
                         StatementPart& part) {
  InputFile input;
  if (!input.open(path, part.error)) return;
  if (holds_workbook(input)) {
    // The portal's Excel download of the same return, read whole: its invoices are one run.
    part.from_workbook = true;
    struct stat info {};
    if (::fstat(input.fd(), &info) == 0) part.length = static_cast<std::size_t>(info.st_size);
    Gstr2bStatement book;
    if (!read_gstr2b_workbook(input, book, part.error)) return;
    Gstr2bStatement run;
    run.entries = std::move(book.entries);
    run.details = std::move(book.details);
    run.supplier_names = std::move(book.supplier_names);
    run.files = book.files;
    book.entries.clear();
    book.details.clear();
    book.supplier_names.clear();
    book.files.front().invoices = 0;
    part.statement = std::move(book);
    part.runs.push_back(std::move(run));
    return;
  }
  part.name = input.name();
  if (!read_padded(input, pool, part.bytes, part.length, part.error)) return;
  if (read_gstr2b_file_deferring(part.name, part.text(), part.statement, part.blocks, part.error,
                                 DeferredReading::skeleton, pool.runner())) {
    read_statement_runs(part, file, pool);
  }
}

// The fault that reading the whole of a GSTR-2B file finds in it (its JSON, and all but its
// suppliers' invoices); empty when there is none.
std::string whole_reading_fault(const StatementPart& part) {
  if (part.from_workbook || !part.error.empty()) return part.error;
  Gstr2bStatement statement;
  std::vector<SupplierBlock> blocks;
  std::string error;
  if (read_gstr2b_file_deferring(part.name, part.text(), statement, blocks, error,
                                 DeferredReading::whole)) {
    return {};
  }
  return error;
}

// A job on the pool that is waited for when its scope ends, however it ends (an exception
// included), so that what it uses outlives it. `wait` passes on what the job threw; the end of
// the scope only waits, since a throw there would end the process in place of the message.
class ScopedJob {
 public:
  explicit ScopedJob(std::future<void> job) : job_(std::move(job)) {}
  ScopedJob(const ScopedJob&) = delete;
  ScopedJob& operator=(const ScopedJob&) = delete;
  ~ScopedJob() {
    if (job_.valid()) job_.wait();
  }
  void wait() {
    if (job_.valid()) job_.get();
  }

 private:
  std::future<void> job_;
};

// Jobs on the pool waited for when their scope ends, however it ends.
struct JobsWaited {
  std::vector<std::future<void>> jobs;
  JobsWaited() = default;
  JobsWaited(const JobsWaited&) = delete;
  JobsWaited& operator=(const JobsWaited&) = delete;
  ~JobsWaited() { wait(); }
  void wait() {
    for (std::future<void>& job : jobs) {
      if (job.valid()) job.wait();
    }
  }
};

// What a line's row takes from the statement's invoice it was compared with, packed so that
// the rows, which reach the invoices in any order, read one cache line where the invoice and
// what the statement says of it span several.
struct EntryFacts {
  double tax = 0.0;
  double cess = 0.0;
  bool not_available = false;
  bool reverse_charge = false;
  bool amended = false;
};

void gather_entry_facts(const Gstr2bStatement& statement, std::size_t begin, std::size_t end,
                        std::vector<EntryFacts>& facts) {
  for (std::size_t e = begin; e < end; ++e) {
    const Gstr2bInvoiceDetail& about = statement.details[e];
    facts[e] = {tax_of(statement.entries[e]), about.cess, about.itc_available == 'N',
                about.reverse_charge, about.section == Gstr2bSection::b2ba};
  }
}

// A fingerprint of an invoice number and GSTIN, cheap enough to take for every statement invoice:
// the first and last eight bytes of each and their lengths, mixed.
std::uint64_t key_print(std::string_view number, std::string_view gstin) {
  const auto ends = [](std::string_view text) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (text.size() >= sizeof head) {
      std::memcpy(&head, text.data(), sizeof head);
      std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
    } else {
      for (const char byte : text) head = (head << 8) | static_cast<unsigned char>(byte);
    }
    return (head * 0x9E3779B97F4A7C15ULL) ^ (tail + text.size());
  };
  std::uint64_t print = ends(number) ^ (ends(gstin) * 0xC2B2AE3D27D4EB4FULL);
  print ^= print >> 29;
  print *= 0xBF58476D1CE4E5B9ULL;
  print ^= print >> 32;
  return print;
}

// Which of the statement's invoices that no line was compared with repeat the number and GSTIN
// of an earlier one. The one compared is always the first of its key, so only the others are
// asked: the first place of each of their keys is found over the whole statement in chunks side
// by side, the earliest kept.
std::vector<bool> find_repeats(const std::vector<Gstr2bEntry>& entries,
                               const std::vector<bool>& compared, const RunEach& run_each) {
  using Key = std::pair<std::string_view, std::string_view>;
  const auto key_of = [&entries](std::size_t e) {
    return Key(entries[e].invoice_number, entries[e].supplier_gstin);
  };
  // Most invoices' keys are none of those asked: a mark per fingerprint of the asked keys lets
  // them pass without the key being hashed and looked up.
  constexpr unsigned PRINT_BITS = 22;
  std::vector<std::uint64_t> marks(std::size_t{1} << (PRINT_BITS - 6), 0);
  const auto mark_of = [](const Gstr2bEntry& entry) {
    const std::uint64_t print = key_print(entry.invoice_number, entry.supplier_gstin);
    return std::pair(print >> (64 - PRINT_BITS + 6), std::uint64_t{1} << ((print >> 32) & 63));
  };
  absl::flat_hash_map<Key, std::size_t> asked;  // each key's place in `first`
  std::vector<std::size_t> unpaired;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (compared[e]) continue;
    unpaired.push_back(e);
    asked.try_emplace(key_of(e), asked.size());
    const auto [word, bit] = mark_of(entries[e]);
    marks[word] |= bit;
  }
  std::vector<bool> repeated(entries.size(), false);
  if (asked.empty()) return repeated;
  std::vector<std::atomic<std::size_t>> first(asked.size());
  for (std::atomic<std::size_t>& place : first) place.store(SIZE_MAX, std::memory_order_relaxed);
  run_in_chunks(run_each, entries.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      if (const auto [word, bit] = mark_of(entries[e]); (marks[word] & bit) == 0) continue;
      const auto found = asked.find(key_of(e));
      if (found == asked.end()) continue;
      std::atomic<std::size_t>& place = first[found->second];
      std::size_t seen = place.load(std::memory_order_relaxed);
      while (e < seen && !place.compare_exchange_weak(seen, e, std::memory_order_relaxed)) {
      }
    }
  });
  for (const std::size_t e : unpaired) {
    repeated[e] = first[asked.find(key_of(e))->second].load(std::memory_order_relaxed) != e;
  }
  return repeated;
}

// Probable matches: a missing line and an invoice of the same supplier that no line was compared
// with, whose numbers agree once normalised and whose tax differs by less than a rupee. Pairing
// is one to one, in register order, the closest tax first. `line_match` and `entry_match` come
// with a place for each invoice and each statement invoice, all empty.
// The numbers are normalised and looked up in chunks by `run_each`, the pairs made in order after.
void pair_probable_matches(const std::vector<PurchaseInvoice>& invoices,
                           const std::vector<InvoiceOutcome>& outcomes,
                           const std::vector<Gstr2bEntry>& entries,
                           const std::vector<bool>& compared,
                           std::vector<std::optional<std::size_t>>& line_match,
                           std::vector<std::optional<std::size_t>>& entry_match,
                           const RunEach& run_each) {
  using Key = std::pair<std::string_view, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return absl::HashOf(key.first, key.second); }
  };
  struct Candidate {
    std::size_t entry;
    int year;
  };
  // The places of the statement's invoices that no line was compared with, and of the missing
  // lines, with their numbers normalised side by side.
  std::vector<std::size_t> unpaired_entries;
  std::vector<std::size_t> missing;
  run_each_in_turn(run_each, 2, [&](std::size_t list) {
    if (list == 0) {
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (!compared[e]) unpaired_entries.push_back(e);
      }
      return;
    }
    for (std::size_t i = 0; i < invoices.size(); ++i) {
      if (outcomes[i].verdict == ItcVerdict::missing) missing.push_back(i);
    }
  });
  const auto normalised = [&run_each](const std::vector<std::size_t>& places,
                                      const auto& number_of) {
    std::vector<NormalisedNumber> numbers(places.size());
    run_in_chunks(
        run_each, places.size(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t k = begin; k < end; ++k) {
            numbers[k] = normalise_invoice_number(number_of(places[k]));
          }
        },
        NUMBERS_PER_CHUNK);
    return numbers;
  };
  std::vector<NormalisedNumber> entry_numbers =
      normalised(unpaired_entries,
                 [&](std::size_t e) -> std::string_view { return entries[e].invoice_number; });
  absl::flat_hash_map<Key, std::vector<Candidate>, KeyHash> unpaired;
  unpaired.reserve(unpaired_entries.size());
  for (std::size_t k = 0; k < unpaired_entries.size(); ++k) {
    const std::size_t e = unpaired_entries[k];
    unpaired[Key(entries[e].supplier_gstin, std::move(entry_numbers[k].core))].push_back(
        {e, entry_numbers[k].financial_year});
  }
  if (unpaired.empty()) return;
  // Each missing line's number is normalised and its unpaired invoices looked up side by side;
  // most lines have none, and those that have are paired in register order.
  struct Lookup {
    const std::vector<Candidate>* candidates = nullptr;
    int year = -1;
  };
  std::vector<Lookup> lookups(missing.size());
  const auto& unpaired_by_key = unpaired;
  run_in_chunks(
      run_each, missing.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const PurchaseInvoice& invoice = invoices[missing[k]];
          NormalisedNumber number = normalise_invoice_number(invoice.invoice_number);
          const auto found =
              unpaired_by_key.find(Key(invoice.supplier_gstin, std::move(number.core)));
          if (found == unpaired_by_key.end()) continue;
          lookups[k] = {&found->second, number.financial_year};
        }
      },
      NUMBERS_PER_CHUNK);
  for (std::size_t k = 0; k < missing.size(); ++k) {
    if (lookups[k].candidates == nullptr) continue;
    const std::size_t i = missing[k];
    const int year = lookups[k].year;
    const double tax = tax_of(invoices[i].igst, invoices[i].cgst, invoices[i].sgst);
    std::optional<std::size_t> best;
    double best_difference = 0.0;
    for (const Candidate& candidate : *lookups[k].candidates) {
      if (entry_match[candidate.entry]) continue;
      if (year >= 0 && candidate.year >= 0 && year != candidate.year) {
        continue;
      }
      const double difference = std::fabs(tax_of(entries[candidate.entry]) - tax);
      if (!(difference < 1.0)) continue;
      if (!best || difference < best_difference) {
        best = candidate.entry;
        best_difference = difference;
      }
    }
    if (best) {
      line_match[i] = best;
      entry_match[*best] = i;
    }
  }
}

std::string list_of(const std::vector<std::string>& items, std::size_t most) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size() && i < most; ++i) {
    if (i > 0) out += ", ";
    out += table::quote_for_message(items[i], 40);
  }
  if (items.size() > most) out += ", ... " + std::to_string(items.size() - most) + " more";
  out += "]";
  return out;
}

// The kinds of the added columns in a workbook: amounts typed as amounts, the rest text.
constexpr table::ColumnKind ADDED_KINDS[] = {
    table::ColumnKind::text,   table::ColumnKind::amount, table::ColumnKind::amount,
    table::ColumnKind::amount, table::ColumnKind::amount, table::ColumnKind::amount,
    table::ColumnKind::text,   table::ColumnKind::text,   table::ColumnKind::text};
static_assert(std::size(ADDED_KINDS) == std::size(ADDED_COLUMNS));
constexpr std::uint8_t NO_ROLE = 0xFF;

// Whether every cell of a register column reads as a date, or as an amount, so that a workbook
// can type the column; one cell that does not (a note, a total written as text) keeps it text.
bool column_reads_as(const ChunkedTable& rows, std::size_t column, bool date) {
  Money money;
  std::string why;
  CivilDate day;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string_view cell = rows.row(r)[column];
    if (cell.empty()) continue;
    if (date ? !read_civil_date(cell, day) : !read_money(cell, money, why)) return false;
  }
  return true;
}

// Rows of one sheet written one after another, in pieces of about a megabyte.
class SheetRows {
 public:
  explicit SheetRows(TableOutput& output) : output_(output) {}
  bool begin(std::string_view title, std::span<const std::string_view> names,
             std::span<const table::ColumnKind> kinds) {
    if (!output_.begin_table({names, kinds, title})) return false;
    writer_ = output_.piece_writer(piece_);
    return true;
  }
  // False with `fault` set for a cell the workbook cannot hold, or without for a failed write.
  bool add(std::span<const std::string_view> cells, std::string& fault) {
    if (!writer_->write_row(cells)) {
      fault = writer_->error();
      return false;
    }
    if (piece_.size() < (std::size_t{1} << 20)) return true;
    const bool written = output_.write_piece(piece_);
    piece_.clear();
    return written;
  }
  bool end() {
    const bool written = writer_->finish() && output_.write_piece(piece_);
    piece_.clear();
    return written;
  }

 private:
  TableOutput& output_;
  std::unique_ptr<table::TableWriter> writer_;
  std::string piece_;
};

// What the sheet Summary shows.
struct SummaryFigures {
  std::uint64_t register_lines;
  const vantorell_reconciler::ItcReconciliation& result;
  std::uint64_t without_number;
  std::uint64_t outside;
  double not_available;
  std::uint64_t not_available_count;
  std::uint64_t not_in_books;
  double unclaimed;
  std::uint64_t probable_matches;
  double books_cess;
  double statement_cess;
};

bool write_summary_sheet(TableOutput& output, const SummaryFigures& f) {
  constexpr std::string_view NAMES[] = {"item", "invoices", "amount"};
  constexpr table::ColumnKind KINDS[] = {table::ColumnKind::text, table::ColumnKind::number,
                                         table::ColumnKind::amount};
  SheetRows sheet(output);
  if (!sheet.begin("Summary", NAMES, KINDS)) return false;
  const auto count = [](std::uint64_t n) { return std::to_string(n); };
  const std::string rows[][3] = {
      {"Register lines", count(f.register_lines), ""},
      {"Invoices processed", count(f.result.invoices_processed), ""},
      {"Fully matched", count(f.result.fully_matched), ""},
      {"Mismatched", count(f.result.mismatched), ""},
      {"Missing in GSTR-2B", count(f.result.missing_in_2b), ""},
      {"Eligible ITC", "", plain_amount(f.result.eligible_itc)},
      {"Blocked ITC", "", plain_amount(f.result.blocked_itc)},
      {"ITC not available in GSTR-2B (matched invoices)", count(f.not_available_count),
       plain_amount(f.not_available)},
      {"Claimable ITC", "", plain_amount(f.result.eligible_itc - f.not_available)},
      {"In GSTR-2B, not in books (credit unclaimed)", count(f.not_in_books),
       plain_amount(f.unclaimed)},
      {"Probable matches", count(f.probable_matches), ""},
      {"Defaulting suppliers", count(f.result.defaulting_suppliers.size()), ""},
      {"Not reconciled: no invoice number", count(f.without_number), ""},
      {"Not reconciled: dated outside --from/--to", count(f.outside), ""},
      {"Cess in books, apart from the tax compared", "", plain_amount(f.books_cess)},
      {"Cess in GSTR-2B", "", plain_amount(f.statement_cess)},
  };
  std::string fault;
  for (const auto& row : rows) {
    const std::string_view cells[] = {row[0], row[1], row[2]};
    if (!sheet.add(cells, fault)) return false;
  }
  return sheet.end();
}

// What the sheets after Invoices are made from.
struct ItcSheets {
  const std::vector<PurchaseInvoice>& invoices;
  const vantorell_reconciler::ItcDetail& detail;
  const Gstr2bStatement& statement;
  const ChunkedTable& register_table;
  const std::vector<std::size_t>& invoice_rows;
  const std::vector<std::optional<std::size_t>>& line_match;
  const std::vector<std::optional<std::size_t>>& entry_match;
  const std::vector<bool>& compared;
  const std::vector<bool>& repeated;
};

// The sheet Probable matches: each missing register line and the GSTR-2B invoice it probably is.
bool write_probable_matches(TableOutput& output, const ItcSheets& s, std::string& fault) {
  constexpr std::string_view NAMES[] = {"register_line", "invoice_number", "supplier_gstin",
                                        "books_tax",     "gstr2b_invoice", "gstr2b_period",
                                        "gstr2b_tax",    "difference"};
  constexpr table::ColumnKind KINDS[] = {table::ColumnKind::number, table::ColumnKind::text,
                                         table::ColumnKind::text,   table::ColumnKind::amount,
                                         table::ColumnKind::text,   table::ColumnKind::text,
                                         table::ColumnKind::amount, table::ColumnKind::amount};
  SheetRows sheet(output);
  if (!sheet.begin("Probable matches", NAMES, KINDS)) return false;
  for (std::size_t i = 0; i < s.invoices.size(); ++i) {
    if (!s.line_match[i]) continue;
    const PurchaseInvoice& invoice = s.invoices[i];
    const Gstr2bEntry& entry = s.statement.entries[*s.line_match[i]];
    const double books = tax_of(invoice.igst, invoice.cgst, invoice.sgst);
    const std::string line = std::to_string(s.register_table.line(s.invoice_rows[i]));
    const std::string books_tax = plain_amount(books);
    const std::string theirs = plain_amount(tax_of(entry));
    const std::string difference = plain_amount(tax_of(entry) - books);
    const std::string_view cells[] = {
        line,
        invoice.invoice_number,
        invoice.supplier_gstin,
        books_tax,
        entry.invoice_number,
        s.statement.files[s.statement.details[*s.line_match[i]].file].period,
        theirs,
        difference};
    if (!sheet.add(cells, fault)) return false;
  }
  return sheet.end();
}

// The sheet In GSTR-2B not in books: the statement's invoices that no register line was
// compared with, their credit left unclaimed.
bool write_not_in_books(TableOutput& output, const ItcSheets& s, std::string& fault) {
  constexpr std::string_view NAMES[] = {"supplier_gstin",
                                        "trade_name",
                                        "invoice_number",
                                        "invoice_date",
                                        "return_period",
                                        "taxable_value",
                                        "igst",
                                        "cgst",
                                        "sgst",
                                        "cess",
                                        "tax",
                                        "itc_available",
                                        "reason",
                                        "probable_register_line"};
  constexpr table::ColumnKind KINDS[] = {
      table::ColumnKind::text,   table::ColumnKind::text,   table::ColumnKind::text,
      table::ColumnKind::text,   table::ColumnKind::text,   table::ColumnKind::amount,
      table::ColumnKind::amount, table::ColumnKind::amount, table::ColumnKind::amount,
      table::ColumnKind::amount, table::ColumnKind::amount, table::ColumnKind::text,
      table::ColumnKind::text,   table::ColumnKind::number};
  SheetRows sheet(output);
  if (!sheet.begin("In GSTR-2B not in books", NAMES, KINDS)) return false;
  for (std::size_t e = 0; e < s.statement.entries.size(); ++e) {
    if (s.compared[e]) continue;
    const Gstr2bEntry& entry = s.statement.entries[e];
    const Gstr2bInvoiceDetail& about = s.statement.details[e];
    std::string reason;
    if (s.repeated[e]) reason = "the same number and GSTIN as an earlier GSTR-2B invoice";
    if (about.itc_available == 'N') {
      reason += (reason.empty() ? "" : "; ") +
                ("ITC not available: " + itc_reason_text(about.itc_reason));
    }
    // The register's date, when one reads as a date, else the statement's as written.
    CivilDate day;
    const std::string date =
        read_civil_date(about.date, day) ? iso_date(day) : std::string(about.date);
    const std::string available =
        about.itc_available == 0 ? std::string() : std::string(1, about.itc_available);
    const std::string figures[] = {plain_amount(about.taxable_value), plain_amount(entry.igst),
                                   plain_amount(entry.cgst),          plain_amount(entry.sgst),
                                   plain_amount(about.cess),          plain_amount(tax_of(entry))};
    const std::string probable =
        s.entry_match[e] ? std::to_string(s.register_table.line(s.invoice_rows[*s.entry_match[e]]))
                         : std::string();
    const std::string_view cells[] = {
        entry.supplier_gstin,
        about.supplier < s.statement.supplier_names.size()
            ? std::string_view(s.statement.supplier_names[about.supplier])
            : std::string_view(),
        entry.invoice_number,
        date,
        s.statement.files[about.file].period,
        figures[0],
        figures[1],
        figures[2],
        figures[3],
        figures[4],
        figures[5],
        available,
        reason,
        probable};
    if (!sheet.add(cells, fault)) return false;
  }
  return sheet.end();
}

// The sheet Defaulting suppliers: each supplier the engine flags, with its invoices whose credit
// is blocked (missing in GSTR-2B or mismatched) and their tax.
bool write_defaulting_suppliers(TableOutput& output, const ItcSheets& s, std::string& fault) {
  constexpr std::string_view NAMES[] = {"supplier_gstin", "blocked_invoices", "blocked_itc"};
  constexpr table::ColumnKind KINDS[] = {table::ColumnKind::text, table::ColumnKind::number,
                                         table::ColumnKind::amount};
  absl::flat_hash_map<std::string_view, std::pair<std::uint64_t, double>> blocked;
  for (std::size_t i = 0; i < s.invoices.size(); ++i) {
    if (s.detail.invoices[i].verdict == ItcVerdict::matched) continue;
    auto& [count, tax] = blocked[s.invoices[i].supplier_gstin];
    ++count;
    tax += tax_of(s.invoices[i].igst, s.invoices[i].cgst, s.invoices[i].sgst);
  }
  SheetRows sheet(output);
  if (!sheet.begin("Defaulting suppliers", NAMES, KINDS)) return false;
  for (const std::string& supplier : s.detail.summary.defaulting_suppliers) {
    const auto found = blocked.find(supplier);
    const std::string count = std::to_string(found == blocked.end() ? 0 : found->second.first);
    const std::string tax = plain_amount(found == blocked.end() ? 0.0 : found->second.second);
    const std::string_view cells[] = {supplier, count, tax};
    if (!sheet.add(cells, fault)) return false;
  }
  return sheet.end();
}

ExitCode run_itc(RunContext& context, const ItcArguments& args) {
  const auto usage = [&](const std::string& text) {
    context.io.err << "itc: " << text << "\nRun with --help for more information.\n";
    return ExitCode::usage_error;
  };
  std::vector<ColumnChoice> choices;
  std::string error;
  if (!parse_column_choices(args.columns, ROLES, choices, error)) return usage(error);
  std::optional<CivilDate> from;
  std::optional<CivilDate> to;
  for (const auto& [text, target, option] :
       {std::tuple{&args.from, &from, "--from"}, std::tuple{&args.to, &to, "--to"}}) {
    if (text->empty()) continue;
    CivilDate date;
    if (!read_civil_date(*text, date)) {
      return usage(std::string(option) + " " + *text +
                   ": not a date (write it as 01/04/2024 or 2024-04-01)");
    }
    *target = date;
  }
  if (from && to && from->ordinal() > to->ordinal()) return usage("--from is after --to");
  InputFile register_input;
  if (!register_input.open(args.register_path, error)) {
    context.messages.error(error);
    return ExitCode::failed;
  }
  Progress progress(context.io.err_fd, context.io.err_is_terminal && !context.quiet);
  progress.phase("reading the register and GSTR-2B");
  const unsigned workers = context.threads > 1 ? context.threads : 0;
  WorkPool pool(workers);
  const RunEach runner = pool.runner();

  // The GSTR-2B files are read side by side with the register, each on its own.
  std::vector<StatementPart> parts(args.gstr2b_paths.size());
  std::vector<std::future<void>> reading;
  for (std::size_t f = 0; f < parts.size(); ++f) {
    reading.push_back(pool.submit([&args, &pool, &parts, f] {
      read_statement_part(args.gstr2b_paths[f], static_cast<std::uint32_t>(f), pool, parts[f]);
    }));
  }

  table::ReadOptions options;
  options.is_header = [&choices](std::span<const std::string_view> cells) {
    return holds_roles(cells, ROLES, choices, HEADER_ROLES);
  };
  ChunkedTable register_table;
  std::string register_error;
  // Delimited text or a workbook's sheet, as the file holds, its chunks parsed side by side.
  const bool register_read =
      read_chunked_table(register_input, args.table, options, pool, register_table, register_error);
  // The register's lines are read as soon as its columns are known, side by side with what is
  // left of the GSTR-2B files' reading; what is wrong is told in the same order either way.
  RoleColumns columns;
  std::string columns_error;
  const bool columns_found = register_read && find_role_columns(register_table.header(), ROLES,
                                                                choices, columns, columns_error);
  const bool dates_wanted = (from || to) && !columns[role::date];
  std::vector<RegisterLine> lines;
  std::vector<PurchaseInvoice> invoices;
  const std::size_t line_chunks = (register_table.size() + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK;
  std::vector<RowFault> line_faults(line_chunks);
  // The lines of each chunk that are reconciled, counted as it is read, after a 0.
  std::vector<std::size_t> reconciled(line_chunks + 1, 0);
  JobsWaited lines_read;
  if (columns_found && !dates_wanted) {
    // On workers, so that this thread goes on to the statement when its files are read first:
    // the lines' room, then their chunks side by side, and meanwhile room for the engine's
    // invoices, one a line at most.
    lines_read.jobs.push_back(pool.submit([&] {
      reserve_prefaulted(runner, lines, register_table.size());
      lines.resize(register_table.size());
      run_each_in_turn(runner, line_chunks, [&](std::size_t c) {
        const std::size_t begin = c * ROWS_PER_CHUNK;
        const std::size_t end = std::min(lines.size(), begin + ROWS_PER_CHUNK);
        read_register_chunk(register_table, columns, register_input.name(), from, to, begin, end,
                            lines, line_faults[c]);
        for (std::size_t r = begin; r < end; ++r) {
          reconciled[c + 1] += lines[r].exclusion == Exclusion::none ? 1U : 0U;
        }
      });
    }));
    lines_read.jobs.push_back(pool.submit([&] {
      reserve_prefaulted(runner, invoices, register_table.size());
      invoices.resize(register_table.size());
    }));
  }
  for (std::future<void>& each : reading) each.wait();
  const auto fail = [&](const std::string& message) {
    progress.stop();
    context.messages.error(message);
    return ExitCode::failed;
  };
  if (!register_read) {
    if (register_error.find("no header in the first") != std::string::npos) {
      register_error += ": no line names an invoice number column (" +
                        list_role_names(ROLES[role::invoice]) + ") and a GSTIN column (" +
                        list_role_names(ROLES[role::gstin]) +
                        "); name them with --column invoice=NAME --column gstin=NAME";
    }
    return fail(register_error);
  }
  if (!columns_found) {
    return fail(register_input.name() + ":" + std::to_string(register_table.header_line()) + ": " +
                columns_error);
  }
  if (dates_wanted) {
    return fail(register_input.name() + ":" + std::to_string(register_table.header_line()) +
                ": --from and --to need the invoice date, and the header names none of " +
                list_role_names(ROLES[role::date]) + "; name it with --column date=NAME");
  }

  // A fault of a GSTR-2B file is the one its whole reading finds: the quick reading finds one
  // inside a supplier only when the supplier is read, so a file before a faulty one is read
  // whole again to see whether it holds one of its own.
  if (std::any_of(parts.begin(), parts.end(),
                  [](const StatementPart& part) { return !part.error.empty(); })) {
    for (const StatementPart& part : parts) {
      const std::string fault = part.error.empty() ? whole_reading_fault(part) : part.error;
      if (!fault.empty()) return fail(fault);
    }
  }

  // The faults of the suppliers' invoices, read in runs of about a few megabytes: as a reading
  // of each whole file would, the faults its reading finds come first, then those of the
  // suppliers' invoices.
  for (const StatementPart& part : parts) progress.add_bytes(part.length);
  {
    const auto run_failed = [](const StatementPart& part) {
      return std::any_of(part.run_errors.begin(), part.run_errors.end(),
                         [](const std::string& run_error) { return !run_error.empty(); });
    };
    for (const StatementPart& part : parts) {
      if (!run_failed(part)) continue;
      if (const std::string fault = whole_reading_fault(part); !fault.empty()) return fail(fault);
    }
    for (const StatementPart& part : parts) {
      for (const std::string& run_error : part.run_errors) {
        if (!run_error.empty()) return fail(run_error);
      }
    }
  }
  // The statement, made while the last of the register's lines are read: each file's other
  // sections, then its invoices, run by run, in file order, the invoices that amendments
  // replace dropped; every invoice is moved once, into room made for all of them, the runs side
  // by side. A refused file is told after the faults of the register's lines, as the files are
  // joined after the lines are read.
  Gstr2bStatement statement;
  std::string join_error;
  bool joined = false;
  {
    std::size_t invoice_count = 0;
    std::vector<Gstr2bFileParts> files;
    for (StatementPart& part : parts) {
      for (const Gstr2bStatement& run : part.runs) invoice_count += run.entries.size();
      invoice_count += part.statement.entries.size();
      files.push_back({&part.statement, part.runs});
    }
    // The files' text, read to the end, lends its pages to the statement's room, which is then
    // touched only where it has none.
    statement.entries.reserve(invoice_count);
    statement.details.reserve(invoice_count);
    std::size_t donor = 0;
    for (const auto& [room, bytes] :
         {std::pair<void*, std::size_t>{statement.entries.data(),
                                        invoice_count * sizeof(Gstr2bEntry)},
          std::pair<void*, std::size_t>{statement.details.data(),
                                        invoice_count * sizeof(Gstr2bInvoiceDetail)}}) {
      auto* at = static_cast<char*>(room);
      std::size_t left = bytes;
      while (donor < parts.size()) {
        if (parts[donor].bytes.capacity() == 0) {
          ++donor;
          continue;
        }
        // None given: less than a page of room is left, or the kernel refused.
        const std::size_t reached = parts[donor].bytes.give_pages(at, left);
        if (reached == 0) break;
        at += reached;
        left -= reached;
      }
      // The pages given hold the text's bytes, mapped already: only the rest is touched first.
      prefault(runner, at, left);
    }
    joined = join_statement(files, statement, join_error, runner);
  }
  lines_read.wait();
  for (const RowFault& each : line_faults) {
    if (each.row != SIZE_MAX) return fail(each.message);
  }
  if (!joined) return fail(join_error);
  progress.set_rows(lines.size());
  // What is left of the files (the runs' room) is given back on a worker while the engine runs.
  ScopedJob parts_freed(pool.submit([&parts] { parts.clear(); }));

  // The engine decides every verdict.
  progress.phase("reconciling");
  // The register row of each invoice and the engine's invoices, made in chunks side by side:
  // each chunk numbers its reconciled lines from where the chunks before it end.
  std::vector<std::size_t> invoice_rows;
  {
    std::vector<std::size_t>& first = reconciled;
    for (std::size_t c = 0; c < line_chunks; ++c) first[c + 1] += first[c];
    invoice_rows.resize(first[line_chunks]);
    invoices.resize(first[line_chunks]);
    run_each_in_turn(runner, line_chunks, [&](std::size_t c) {
      const std::size_t end = std::min(lines.size(), (c + 1) * ROWS_PER_CHUNK);
      std::size_t invoice = first[c];
      for (std::size_t r = c * ROWS_PER_CHUNK; r < end; ++r) {
        RegisterLine& line = lines[r];
        if (line.exclusion != Exclusion::none) continue;
        line.invoice = invoice;
        invoice_rows[invoice] = r;
        invoices[invoice] = {std::string(line.invoice_number),
                             std::string(line.gstin),
                             line.taxable_value,
                             line.igst,
                             line.cgst,
                             line.sgst};
        ++invoice;
      }
    });
  }
  // The facts of the statement's invoices that the rows take, gathered while the engine runs:
  // their room is taken here, its pages mapped and filled there, side by side, rather than
  // zeroed on this thread before the engine starts.
  std::vector<EntryFacts> facts;
  facts.reserve(statement.entries.size());
  ScopedJob facts_gathered(pool.submit([&] {
    reserve_prefaulted(runner, facts, statement.entries.size());
    facts.resize(statement.entries.size());
    run_in_chunks(
        runner, facts.size(),
        [&](std::size_t begin, std::size_t end) {
          gather_entry_facts(statement, begin, end, facts);
        },
        4 * ROWS_PER_CHUNK);
  }));
  // What the summary says of the register's lines, in their order, and room for the probable
  // matches, made while the engine runs.
  std::uint64_t without_number = 0;
  std::uint64_t outside = 0;
  std::uint64_t flags[4] = {0, 0, 0, 0};
  double books_cess = 0.0;
  ScopedJob lines_counted(pool.submit([&] {
    for (const RegisterLine& line : lines) {
      without_number += line.exclusion == Exclusion::no_invoice_number ? 1U : 0U;
      outside += line.exclusion == Exclusion::outside_period ? 1U : 0U;
      if (line.exclusion == Exclusion::no_invoice_number) continue;
      ++flags[static_cast<std::size_t>(line.gstin_flag)];
      books_cess += line.cess;
    }
  }));
  std::vector<std::optional<std::size_t>> line_match;
  std::vector<std::optional<std::size_t>> entry_match;
  ScopedJob matches_made(pool.submit([&] {
    line_match.assign(invoices.size(), std::nullopt);
    entry_match.assign(statement.entries.size(), std::nullopt);
  }));
  vantorell_reconciler::ItcDetail detail =
      vantorell_reconciler::reconcile_itc_detailed(invoices, statement.entries, runner);
  std::vector<bool> compared(statement.entries.size(), false);
  for (const InvoiceOutcome& outcome : detail.invoices) {
    if (outcome.entry) compared[*outcome.entry] = true;
  }
  // The summary's totals over the statement's invoices and the matched lines, in their order,
  // while the repeats and the probable matches are found.
  facts_gathered.wait();
  std::uint64_t not_in_books = 0;
  double unclaimed = 0.0;
  double statement_cess = 0.0;
  std::uint64_t amendments = 0;
  double not_available = 0.0;
  std::uint64_t not_available_count = 0;
  ScopedJob totals_made(pool.submit([&] {
    for (std::size_t e = 0; e < facts.size(); ++e) {
      statement_cess += facts[e].cess;
      amendments += facts[e].amended ? 1U : 0U;
      if (compared[e]) continue;
      ++not_in_books;
      unclaimed += facts[e].tax;
    }
    for (std::size_t i = 0; i < invoices.size(); ++i) {
      const InvoiceOutcome& outcome = detail.invoices[i];
      if (outcome.verdict == ItcVerdict::matched && facts[*outcome.entry].not_available) {
        not_available += tax_of(invoices[i].igst, invoices[i].cgst, invoices[i].sgst);
        ++not_available_count;
      }
    }
  }));
  // The repeats and the probable matches, each read from the verdicts alone, side by side.
  std::vector<bool> repeated;
  ScopedJob repeats_found(
      pool.submit([&] { repeated = find_repeats(statement.entries, compared, runner); }));
  matches_made.wait();
  pair_probable_matches(invoices, detail.invoices, statement.entries, compared, line_match,
                        entry_match, runner);
  repeats_found.wait();
  parts_freed.wait();
  lines_counted.wait();
  totals_made.wait();
  // The summary: what was read, then the engine's result, then what lies beside it.
  const vantorell_reconciler::ItcReconciliation& result = detail.summary;
  std::uint64_t probable_matches = 0;
  for (const auto& match : line_match) probable_matches += match ? 1U : 0U;

  // The table: the register's lines with their verdicts, then GSTR-2B's invoices not in books.
  progress.phase("writing");
  TableOutput output;
  std::vector<FileIdentity> inputs = {register_input.identity()};
  for (const std::string& path : args.gstr2b_paths) {
    InputFile again;
    if (again.open(path, error)) inputs.push_back(again.identity());
  }
  if (!output.open(args.table, context.io.out_fd, inputs, error)) return fail(error);
  // The file the table replaces lets its cached pages go while the table is written, rather
  // than all at once when the new one takes its name.
  ScopedJob replaced_pages_dropped(pool.submit([&output] { output.forget_replaced_pages(); }));
  const bool workbook = output.is_workbook();
  const std::span<const std::string_view> header = register_table.header();
  std::vector<std::string_view> out_header(header.begin(), header.end());
  out_header.insert(out_header.end(), std::begin(ADDED_COLUMNS), std::end(ADDED_COLUMNS));
  const auto output_fault = [&] {
    progress.stop();
    return report_output_fault(context, output);
  };

  // A workbook opens with the summary and types the register's amounts and dates, where every
  // cell of the column reads as one; delimited text keeps every cell as it was.
  std::vector<table::ColumnKind> kinds;
  std::vector<std::uint8_t> typed_role(header.size(), NO_ROLE);
  if (workbook) {
    const SummaryFigures figures{
        lines.size(), result,    without_number,   outside,    not_available, not_available_count,
        not_in_books, unclaimed, probable_matches, books_cess, statement_cess};
    if (!write_summary_sheet(output, figures)) return output_fault();
    kinds.assign(out_header.size(), table::ColumnKind::text);
    for (const std::size_t which :
         {role::taxable, role::igst, role::cgst, role::sgst, role::cess, role::date}) {
      if (!columns[which] ||
          !column_reads_as(register_table, *columns[which], which == role::date)) {
        continue;
      }
      kinds[*columns[which]] =
          which == role::date ? table::ColumnKind::date : table::ColumnKind::amount;
      typed_role[*columns[which]] = static_cast<std::uint8_t>(which);
    }
    for (std::size_t k = 0; k < std::size(ADDED_COLUMNS); ++k) {
      kinds[header.size() + k] = ADDED_KINDS[k];
    }
  }
  if (!output.begin_table({out_header, kinds, "Invoices"})) return output_fault();
  const std::size_t width = header.size();
  // A workbook lists GSTR-2B's invoices not in the books on a sheet of their own.
  const std::size_t total_rows = lines.size() + (workbook ? 0 : statement.entries.size());
  const std::size_t chunks = (total_rows + ROWS_PER_CHUNK - 1) / ROWS_PER_CHUNK;
  std::vector<std::string> faults(chunks);
  const auto make_piece = [&](std::size_t c, std::string& piece) {
    const std::unique_ptr<table::TableWriter> writer = output.piece_writer(piece);
    std::vector<std::string_view> cells(width + std::size(ADDED_COLUMNS));
    std::string added[std::size(ADDED_COLUMNS)];
    std::vector<std::string> typed(width);
    Money money;
    std::string why;
    CivilDate day;
    const std::size_t end = std::min(total_rows, (c + 1) * ROWS_PER_CHUNK);
    // The statement entry a line was compared with lies anywhere in the statement: its facts
    // are asked for some lines ahead. Written in the loop itself: in a lambda of its own, the
    // compiler finds the prefetch changes nothing and drops the call.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t row = c * ROWS_PER_CHUNK; row < end; ++row) {
      if (const std::size_t ahead = row + AHEAD;
          ahead < lines.size() && lines[ahead].invoice != SIZE_MAX) {
        if (const std::optional<std::size_t>& entry = detail.invoices[lines[ahead].invoice].entry) {
          __builtin_prefetch(&facts[*entry]);
        }
      }
      for (std::string& text : added) text.clear();
      std::string& status = added[0];
      std::string& gstr2b_tax = added[1];
      std::string& difference = added[2];
      std::string& eligible = added[3];
      std::string& claimable = added[4];
      std::string& gstr2b_cess = added[5];
      std::string& reason = added[6];
      std::string& probable = added[7];
      std::string& gstin_check = added[8];
      if (row < lines.size()) {
        const RegisterLine& line = lines[row];
        const std::span<const std::string_view> own = register_table.row(row);
        std::copy(own.begin(), own.end(), cells.begin());
        for (std::size_t k = 0; k < width && workbook; ++k) {
          if (typed_role[k] == NO_ROLE || own[k].empty()) continue;
          if (typed_role[k] == role::date) {
            typed[k] = read_civil_date(own[k], day) ? iso_date(day) : std::string();
          } else {
            typed[k] = read_money(own[k], money, why) && !money.blank ? plain_amount(money.rupees)
                                                                      : std::string();
          }
          cells[k] = typed[k];
        }
        if (line.gstin_flag != GstinFlag::valid) gstin_check = check_gstin(line.gstin).problem;
        if (line.exclusion == Exclusion::no_invoice_number) {
          status = "not reconciled";
          reason = "no invoice number (a total or note line)";
        } else if (line.exclusion == Exclusion::outside_period) {
          status = "not reconciled";
          reason = "invoice date " + iso_date(*line.date) + " outside --from/--to";
        } else {
          const std::size_t i = line.invoice;
          const InvoiceOutcome& outcome = detail.invoices[i];
          const double tax = tax_of(line);
          if (outcome.verdict == ItcVerdict::missing) {
            status = "missing";
            eligible = "0.00";
            claimable = "0.00";
            reason = "not in GSTR-2B";
            if (line_match[i]) {
              const Gstr2bEntry& entry = statement.entries[*line_match[i]];
              probable = entry.invoice_number;
              reason += "; probably GSTR-2B invoice " + entry.invoice_number + " (" +
                        statement.files[statement.details[*line_match[i]].file].period + "), tax " +
                        indian_rupees(tax_of(entry));
            }
          } else {
            const EntryFacts& fact = facts[*outcome.entry];
            const double theirs = fact.tax;
            gstr2b_tax = plain_amount(theirs);
            difference = plain_amount(theirs - tax);
            gstr2b_cess = plain_amount(fact.cess);
            const bool matched = outcome.verdict == ItcVerdict::matched;
            status = matched ? "matched" : "mismatched";
            eligible = plain_amount(matched ? tax : 0.0);
            const bool available = !fact.not_available;
            claimable = plain_amount(matched && available ? tax : 0.0);
            if (!matched) {
              reason = std::isnan(theirs - tax)
                           ? std::string("tax cannot be compared")
                           : "tax differs by " + indian_rupees(std::fabs(theirs - tax)) +
                                 " (GSTR-2B " + indian_rupees(theirs) + ", books " +
                                 indian_rupees(tax) + ")";
            }
            if (!available) {
              if (!reason.empty()) reason += "; ";
              reason += "ITC not available: " +
                        itc_reason_text(statement.details[*outcome.entry].itc_reason);
            }
            if (fact.reverse_charge) {
              if (!reason.empty()) reason += "; ";
              reason += "reverse charge: the tax is yours to pay";
            }
            if (fact.amended) {
              if (!reason.empty()) reason += "; ";
              reason += "amended in GSTR-2B";
              const std::string_view original = statement.details[*outcome.entry].original_number;
              if (!original.empty() &&
                  original != statement.entries[*outcome.entry].invoice_number) {
                reason += " (was " + std::string(original) + ")";
              }
            }
          }
        }
      } else {
        // An invoice of GSTR-2B that no register line was compared with.
        const std::size_t e = row - lines.size();
        if (compared[e]) continue;
        const Gstr2bEntry& entry = statement.entries[e];
        const Gstr2bInvoiceDetail& about = statement.details[e];
        std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(width),
                  std::string_view{});
        cells[*columns[role::invoice]] = entry.invoice_number;
        cells[*columns[role::gstin]] = entry.supplier_gstin;
        if (columns[role::date]) cells[*columns[role::date]] = about.date;
        status = "not in books";
        gstr2b_tax = plain_amount(tax_of(entry));
        gstr2b_cess = plain_amount(about.cess);
        reason = "in GSTR-2B (" + statement.files[about.file].period +
                 "), not in books: " + indian_rupees(tax_of(entry)) + " of credit unclaimed";
        if (repeated[e]) reason += "; the same number and GSTIN as an earlier GSTR-2B invoice";
        if (about.itc_available == 'N') {
          reason += "; ITC not available: " + itc_reason_text(about.itc_reason);
        }
        if (entry_match[e]) {
          const std::size_t i = *entry_match[e];
          probable = invoices[i].invoice_number;
          const std::size_t register_row = invoice_rows[i];
          reason += "; probably register line " +
                    std::to_string(register_table.line(register_row)) + " (" +
                    invoices[i].invoice_number + ") until confirmed";
        }
      }
      for (std::size_t k = 0; k < std::size(ADDED_COLUMNS); ++k) cells[width + k] = added[k];
      if (!writer->write_row(cells)) {
        faults[c] = output.name() + ": " + writer->error();
        return false;
      }
    }
    if (writer->finish()) return true;
    faults[c] = output.name() + ": " + writer->error();
    return false;
  };
  // Written in order as each piece is done, so the table is never held whole.
  const PiecesOutcome written =
      write_pieces_in_order(pool, workers, chunks, make_piece,
                            [&](std::string_view text) { return output.write_piece(text); });
  if (written == PiecesOutcome::write_failed) return output_fault();
  progress.stop();
  if (written == PiecesOutcome::piece_failed) {
    for (const std::string& fault : faults) {
      if (!fault.empty()) return fail(fault);
    }
  }
  if (workbook) {
    const ItcSheets sheets{invoices,   detail,      statement, register_table, invoice_rows,
                           line_match, entry_match, compared,  repeated};
    std::string cell_fault;
    if (!write_probable_matches(output, sheets, cell_fault) ||
        !write_not_in_books(output, sheets, cell_fault) ||
        !write_defaulting_suppliers(output, sheets, cell_fault)) {
      if (!cell_fault.empty()) return fail(output.name() + ": " + cell_fault);
      return output_fault();
    }
  }
  // The large tables, left to the process's end, are never read again once the table is
  // written: their pages go back side by side while the output is put in place, rather than
  // one by one as the process ends. From here on every way out leaves them to that end.
  std::vector<Room> rooms;
  JobsWaited given_back;
  if (context.io.process_ends_after && PAGES_GIVEN_BACK_AT_END) {
    rooms = {room_of(lines),           room_of(invoices),          room_of(invoice_rows),
             room_of(detail.invoices), room_of(statement.entries), room_of(statement.details),
             room_of(facts),           room_of(line_match),        room_of(entry_match)};
    register_table.add_rooms(rooms);
    given_back.jobs.push_back(pool.submit([&rooms, &runner] { give_back_pages(runner, rooms); }));
  }
  const auto leave_tables = [&] {
    given_back.wait();
    leave_to_process_end(context, statement, register_table, lines, invoices, invoice_rows, detail,
                         line_match, entry_match, compared, repeated, facts);
  };
  replaced_pages_dropped.wait();
  if (!output.commit(error)) {
    leave_tables();
    return fail(error);
  }
  std::string periods;
  for (std::size_t f = 0; f < statement.files.size(); ++f) {
    const std::string& period = statement.files[f].period;
    if (periods.find(period.empty() ? "(no period)" : period) != std::string::npos) continue;
    std::size_t count = 0;
    for (const Gstr2bFile& file : statement.files) count += file.period == period ? 1U : 0U;
    if (!periods.empty()) periods += ", ";
    periods += period.empty() ? "(no period)" : period;
    if (count > 1) periods += " (" + std::to_string(count) + " files)";
  }
  std::string excluded;
  if (without_number > 0) excluded += count_text(without_number) + " without an invoice number";
  if (outside > 0) {
    excluded += (excluded.empty() ? "" : ", ") + count_text(outside) + " dated outside " +
                (from ? iso_date(*from) : "") + ".." + (to ? iso_date(*to) : "");
  }
  Messages& say = context.messages;
  say.summary("itc: register " + register_input.name() + ": " + count_text(lines.size()) +
              " lines, " + count_text(invoices.size()) + " reconciled" +
              (excluded.empty() ? "" : ", not reconciled: " + excluded) +
              "; columns: " + describe_role_columns(header, ROLES, columns));
  say.summary("itc: GSTR-2B" +
              (statement.recipient_gstin.empty() ? "" : " of " + statement.recipient_gstin) +
              ", return periods " + periods + ": " + count_text(statement.entries.size()) +
              " invoices (" + count_text(amendments) + " amendments, which replace " +
              count_text(statement.amended_originals_dropped) + " original invoices)");
  say.summary("itc: Invoices Processed: " + count_text(result.invoices_processed));
  say.summary("itc: 100% Eligible ITC: " + indian_rupees(result.eligible_itc));
  say.summary("itc: High-Risk Blocked ITC: " + indian_rupees(result.blocked_itc));
  say.summary("itc: Fully Matched Invoices: " + count_text(result.fully_matched));
  say.summary("itc: Missing in GSTR-2B: " + count_text(result.missing_in_2b));
  say.summary("itc: Mismatched: " + count_text(result.mismatched));
  say.summary(
      "itc: Defaulting Suppliers Flagged: " + count_text(result.defaulting_suppliers.size()) + " " +
      list_of(result.defaulting_suppliers, 10));
  say.summary("itc: ITC not available in GSTR-2B: " + indian_rupees(not_available) + " on " +
              count_text(not_available_count) + " matched invoices; claimable ITC " +
              indian_rupees(result.eligible_itc - not_available));
  say.summary("itc: in GSTR-2B, not in books: " + count_text(not_in_books) + " invoices, " +
              indian_rupees(unclaimed) + " of tax; probable matches: " +
              count_text(probable_matches) + " (column probable_match)");
  if (const std::string note = output.summary_note(); !note.empty()) say.summary("itc: " + note);
  say.summary("itc: cess, apart from the tax compared: books " + indian_rupees(books_cess) +
              ", GSTR-2B " + indian_rupees(statement_cess));
  std::string others;
  for (const auto& [name, count] : statement.other_sections) {
    others += ", " + name + " " + count_text(count);
  }
  say.summary("itc: not reconciled, read from GSTR-2B: credit notes " +
              count_text(statement.credit_notes.documents) + " (tax " +
              indian_rupees(statement.credit_notes.tax) + "), debit notes " +
              count_text(statement.debit_notes.documents) + " (tax " +
              indian_rupees(statement.debit_notes.tax) + "), imports " +
              count_text(statement.imports.documents) + " (tax " +
              indian_rupees(statement.imports.tax) + "), ISD " +
              count_text(statement.isd.documents) + " (tax " + indian_rupees(statement.isd.tax) +
              ")" + others);
  const std::uint64_t malformed = flags[static_cast<std::size_t>(GstinFlag::malformed)];
  const std::uint64_t blank = flags[static_cast<std::size_t>(GstinFlag::blank)];
  const std::uint64_t urp = flags[static_cast<std::size_t>(GstinFlag::unregistered)];
  if (malformed + blank + urp > 0) {
    say.warning("register " + register_input.name() +
                ": GSTINs flagged (column gstin_check): " + count_text(malformed) + " invalid, " +
                count_text(blank) + " blank, " + count_text(urp) + " URP (unregistered)");
  }
  if (statement.amendments_without_original > 0) {
    say.summary("itc: " + count_text(statement.amendments_without_original) +
                " amendments whose original invoice is in none of these files");
  }
  leave_tables();
  return ExitCode::success;
}

}  // namespace

CommandRun add_itc_command(CLI::App& program) {
  auto args = std::make_shared<ItcArguments>();
  CLI::App* command = program.add_subcommand(
      "itc", "Reconcile a purchase register against the GSTR-2B downloaded from the GST portal");
  command
      ->add_option("--register", args->register_path,
                   "The purchase register as accounting software exports it: CSV, tab-separated "
                   "or a sheet of an Excel workbook (--sheet) (- for standard input)")
      ->required()
      ->type_name("REGISTER");
  command
      ->add_option("--gstr2b", args->gstr2b_paths,
                   "A GSTR-2B file as the portal gives it, JSON or the Excel workbook (its B2B "
                   "sheet); repeat for a return split into several files or for several months, "
                   "read in order as one statement")
      ->required()
      ->type_name("FILE");
  command->add_option("--from", args->from, "Reconcile only register lines dated from DATE on")
      ->type_name("DATE");
  command->add_option("--to", args->to, "Reconcile only register lines dated up to DATE")
      ->type_name("DATE");
  add_column_option(*command, args->columns, ROLES);
  add_delimiter_option(*command, args->table);
  add_output_options(*command, args->table);
  command->footer(
      "The register's header is found within the first 30 lines by the names accounting "
      "exports use (Supplier Invoice No., Invoice Number, GSTIN/UIN, IGST, Integrated Tax, CGST, "
      "Central Tax, SGST, State/UT Tax, ...). Amounts may be written 1,23,456.00, 123,456.00, "
      "with Rs. or INR, negative with a minus or parentheses; a blank cell is zero. Every "
      "verdict is the reconciler's; the output is the register with status, the GSTR-2B tax, "
      "the difference, the eligible and claimable ITC and a reason, then the GSTR-2B invoices "
      "that are not in the books. Credit and debit notes, imports and ISD credit are read and "
      "summarised, not reconciled.\n\n"
      "Example:\n"
      "  vantorell-batch itc --register purchases.csv --gstr2b 032024_GSTR2B.json "
      "--gstr2b 042024_GSTR2B.json --from 2024-03-01 --to 2024-03-31 -o itc_march.csv");
  return [args](RunContext& context) { return run_itc(context, *args); };
}

}  // namespace vantorell_batch
