// bank_pdf_transmuter.hpp - turns bank statement text into dated, categorised ledger entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data_etl_engine::ingest {

// One statement line: date, white space, narration, white space, then in this order an optional
// "REF:" reference, an optional "DR:" debit, an optional "CR:" credit, white space and the
// mandatory "BAL:" balance. `\d` means a Unicode decimal digit (Nd), `\s` a White_Space
// character, `\w` a letter, mark, decimal digit or connector punctuation.
inline constexpr std::string_view STATEMENT_LINE_PATTERN =
    R"re((\d{2}[/-]\d{2}[/-]\d{4})\s+([A-Za-z0-9\s/_\-.*#]+?)\s+(?:REF:(\w+))?\s*(?:DR:([0-9,.]+))?\s*(?:CR:([0-9,.]+))?\s+BAL:([0-9,.]+))re";

struct BankTransaction {
  std::string date;       // as written, neither parsed nor validated
  std::string narration;  // trimmed of white space at both ends; inner spacing and case kept
  std::optional<std::string> reference;  // absent without a "REF:" part; never empty
  double debit = 0.0;                    // rupees; 0.0 without a "DR:" part
  double credit = 0.0;                   // rupees; 0.0 without a "CR:" part
  double balance = 0.0;                  // rupees

  bool operator==(const BankTransaction&) const = default;
};

struct LedgerEntry {
  std::string date;
  std::string narration;  // as parsed, not upper-cased
  std::string vendor;
  std::string ledger_head;
  double amount = 0.0;  // rupees; the credit when it is above zero, otherwise the debit; unsigned
  bool is_credit = false;

  bool operator==(const LedgerEntry&) const = default;
};

struct TransmutationResult {
  std::vector<LedgerEntry> entries;           // statement order
  std::vector<BankTransaction> transactions;  // statement order
  std::uint64_t count = 0;
  double total_debits = 0.0;   // rupees
  double total_credits = 0.0;  // rupees
};

namespace detail {
class CompiledPattern;
}  // namespace detail

// Holds the compiled statement-line pattern and nothing else; immutable once constructed, so one
// transmuter may serve any number of texts and threads at once. Move-only: each transmuter owns
// its compiled pattern. A moved-from transmuter recognises no line.
class BankPdfTransmuter {
 public:
  BankPdfTransmuter();
  ~BankPdfTransmuter();
  BankPdfTransmuter(BankPdfTransmuter&& other) noexcept;
  BankPdfTransmuter& operator=(BankPdfTransmuter&& other) noexcept;
  BankPdfTransmuter(const BankPdfTransmuter&) = delete;
  BankPdfTransmuter& operator=(const BankPdfTransmuter&) = delete;

  // One record per line (split at LF, a CR before the LF dropped) whose trimmed text holds a
  // match, in text order; other lines are skipped. Any byte sequence is accepted: ill-formed
  // UTF-8 is never part of a match, so every text in the result is well-formed.
  std::vector<BankTransaction> parse_statement(std::string_view text) const;

  // Parses the statement, totals debits and credits in statement order and categorises every
  // transaction. A text without any recognised line gives empty lists and zero totals.
  TransmutationResult transmute(std::string_view text) const;

 private:
  std::unique_ptr<const detail::CompiledPattern> pattern_;
};

// Deletes every comma, then reads digits with at most one point (leading or trailing allowed) as
// the nearest double; too large gives +infinity. Anything else (empty, a lone point, two points,
// any other character) gives 0.0.
double parse_amount(std::string_view text);

// The clean vendor and ledger head of the first keyword rule whose keyword occurs anywhere in the
// narration upper-cased by the full Unicode rules; "General Vendor" and "General Administrative
// Expense" when none does.
std::pair<std::string, std::string> categorise_narration(std::string_view narration);

}  // namespace data_etl_engine::ingest
