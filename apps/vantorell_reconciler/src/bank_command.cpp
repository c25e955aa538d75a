// bank_command.cpp - the bank report: the built-in statement transmuted into a ledger table.
#include <string>
#include <string_view>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include "commands.hpp"
#include "ledger_table.hpp"

namespace vantorell_reconciler {

namespace {

using data_etl_engine::ingest::BankPdfTransmuter;
using data_etl_engine::ingest::TransmutationResult;

constexpr std::string_view BANK_BANNER =
    "🏦 [BANK STATEMENT PDF TRANSMUTER & NARRATION CLEANSER (FA3/RF8)]";

constexpr std::string_view SAMPLE_STATEMENT =
    "01/10/2026 UPI/PAYTM/ZOMATO_FOOD DR:450.00 BAL:78000.00\n"
    "05/10/2026 NEFT/SALARY_OCT CR:120000.00 BAL:198000.00\n"
    "10/10/2026 RTGS/GST_TAX_PAYMENT DR:45000.00 BAL:153000.00";

}  // namespace

// The path option is accepted and not read: the report is always that of the built-in statement.
CommandStatus run_bank_command(const Invocation& /*args*/, Console& console) {
  console.banner(BANK_BANNER, Colour::bright_cyan);
  const BankPdfTransmuter transmuter;
  const TransmutationResult result = transmuter.transmute(SAMPLE_STATEMENT);
  console.detail("Transactions Extracted", styled(std::to_string(result.count), Colour::green));
  console.detail("Total Credits", format_rupees(result.total_credits) +
                                      " | Total Debits: " + format_rupees(result.total_debits));
  for (const std::string& line : ledger_table(result.entries)) console.print_line({line});
  return console.status();
}

}  // namespace vantorell_reconciler
