// ledger_table.hpp - the box-drawn ledger table of the bank report.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

namespace vantorell_reconciler {

// The table's lines without line feeds: top border, heading row, separator, one row per entry
// (date, vendor, ledger head, amount with two decimals), bottom border. Fields are padded with
// spaces to their width counted in code points; a longer value is written whole and shifts the
// rest of its row.
std::vector<std::string> ledger_table(
    std::span<const data_etl_engine::ingest::LedgerEntry> entries);

}  // namespace vantorell_reconciler
