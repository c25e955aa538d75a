// transmute_fuzz.cpp - whole statements: the count equals both lists' lengths, the totals are the
// transactions' debits and credits added in order, every entry is its transaction categorised,
// and a statement parses as its lines parsed one at a time.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_text/utf8.hpp>

#include "fuzz_support.hpp"

namespace {

using namespace data_etl_engine::ingest;

// The only vendor names an entry may carry; the comparison below is exact, so case and spacing
// count.
const std::string_view VENDORS[] = {"Swiggy/Food Delivery", "Amazon Marketplace",
                                    "Employee Payroll",     "GST Portal Govt of India",
                                    "Office Landlord",      "General Vendor"};

// Equal infinities pass through ==, while two NaNs need the second test because NaN never equals
// itself.
bool same_amount(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Infinity passes, so a figure too large for a double still counts as an amount.
bool is_amount(double value) { return !std::isnan(value) && value >= 0.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call and reused for later inputs, which spares each run the construction.
  static const BankPdfTransmuter transmuter;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TransmutationResult result = transmuter.transmute(text);

  // Both lengths are settled before the loop, which uses one index for both lists.
  FUZZ_CHECK(result.count == result.transactions.size());
  FUZZ_CHECK(result.count == result.entries.size());
  double debits = 0.0;
  double credits = 0.0;
  for (std::size_t i = 0; i < result.transactions.size(); ++i) {
    const BankTransaction& transaction = result.transactions[i];
    const LedgerEntry& entry = result.entries[i];
    // Floating-point sums depend on order, so adding in list order is what lets the totals be
    // compared exactly afterwards.
    debits += transaction.debit;
    credits += transaction.credit;
    FUZZ_CHECK(is_amount(transaction.debit) && is_amount(transaction.credit) &&
               is_amount(transaction.balance));
    FUZZ_CHECK(vantorell_text::is_valid_utf8(transaction.date));
    FUZZ_CHECK(vantorell_text::is_valid_utf8(transaction.narration));
    FUZZ_CHECK(transaction.narration.find_first_of(":,") == std::string::npos);
    // A missing reference is an empty optional, never an empty string.
    if (transaction.reference) {
      FUZZ_CHECK(!transaction.reference->empty());
      FUZZ_CHECK(vantorell_text::is_valid_utf8(*transaction.reference));
    }
    FUZZ_CHECK(entry.date == transaction.date);
    FUZZ_CHECK(entry.narration == transaction.narration);
    // A positive credit decides the side even beside a debit: debit 50 and credit 20 give a credit
    // entry of 20. With both at zero the entry is a debit of 0.
    FUZZ_CHECK(entry.is_credit == (transaction.credit > 0.0));
    FUZZ_CHECK(entry.amount == (entry.is_credit ? transaction.credit : transaction.debit));
    // Categorising the narration again shows that vendor and ledger head depend on that text
    // alone.
    const auto [vendor, ledger_head] = categorise_narration(transaction.narration);
    FUZZ_CHECK(entry.vendor == vendor && entry.ledger_head == ledger_head);
    bool known_vendor = false;
    for (const std::string_view v : VENDORS) known_vendor |= entry.vendor == v;
    FUZZ_CHECK(known_vendor);
  }
  FUZZ_CHECK(same_amount(result.total_debits, debits));
  FUZZ_CHECK(same_amount(result.total_credits, credits));
  FUZZ_CHECK(transmuter.parse_statement(text) == result.transactions);

  // Lines are independent: the statement's records are those of its lines, in order.
  std::vector<BankTransaction> line_by_line;
  // A record spanning a newline, or state carried from one line to the next, would make the two
  // lists differ.
  for (const std::string& line : vantorell_fuzz::split_fields(text, '\n')) {
    for (BankTransaction& t : transmuter.parse_statement(line))
      line_by_line.push_back(std::move(t));
  }
  FUZZ_CHECK(line_by_line == result.transactions);
  return 0;
}
