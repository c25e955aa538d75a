// gstr2b_workbook.cpp - the portal's GSTR-2B workbook: the two header rows of its B2B sheet
// joined, its rows added up by invoice, its return period read from the sheet "Read me".
#include "gstr2b_workbook.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <vantorell_workbook/workbook_reader.hpp>

#include "money_text.hpp"

namespace vantorell_batch {

namespace {

namespace table = data_etl_engine::table;

// A header as compared: ASCII letters and digits in lower case, all else left out, so that
// "Integrated Tax(₹)" and "Integrated Tax (₹)" are the same name.
std::string key_of(std::string_view name) {
  // The test goes byte by byte, so all bytes of a sign such as ₹ drop out: "State/UT Tax(₹)" gives
  // "stateuttax". A text with no ASCII letter or digit gives an empty key.
  std::string key;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    }
  }
  return key;
}

// Cuts only spaces and tabs, so a cell of nothing else comes out empty. The result is a view of
// the caller's bytes.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

namespace column {
// The values index COLUMN_KEYS, REQUIRED and positions alike, so a new column goes at the same
// place in each. A key left out of COLUMN_KEYS would leave an empty text there, which matches a
// blank header cell.
enum : std::size_t {
  gstin,
  name,
  number,
  date,
  reverse_charge,
  taxable,
  igst,
  cgst,
  sgst,
  cess,
  itc_available,
  reason,
  count
};
}  // namespace column

// The B2B sheet's columns, by the keys of the names the portal gives them.
constexpr std::string_view COLUMN_KEYS[column::count] = {"gstinofsupplier",
                                                         "tradelegalname",
                                                         "invoicenumber",
                                                         "invoicedate",
                                                         "supplyattractreversecharge",
                                                         "taxablevalue",
                                                         "integratedtax",
                                                         "centraltax",
                                                         "stateuttax",
                                                         "cess",
                                                         "itcavailability",
                                                         "reason"};
// True for the supplier's GSTIN, the invoice number and the three taxes. A sheet without one of
// the other columns is still read, with its texts empty and its amounts 0.
constexpr bool REQUIRED[column::count] = {true, false, true, false, false, false,
                                          true, true,  true, false, false, false};

// The sheets of a download that hold documents, besides B2B.
constexpr std::string_view OTHER_SHEETS[] = {"B2BA", "B2B-CDNR", "B2B-CDNRA", "ECO",    "ECOA",
                                             "ISD",  "ISDA",     "IMPG",      "IMPGSEZ"};

// Spelled as key_of gives them; the index plus one is the month's number.
constexpr std::string_view MONTHS[] = {"january",   "february", "march",    "april",
                                       "may",       "june",     "july",     "august",
                                       "september", "october",  "november", "december"};

std::unique_ptr<vantorell_workbook::WorkbookReader> open_sheet(const InputFile& input,
                                                               std::string_view sheet,
                                                               const table::ReadOptions& read,
                                                               table::TableError& fault) {
  // Each call opens one sheet anew from the same descriptor, so the input has to stay open until
  // the last sheet is read.
  vantorell_workbook::WorkbookOptions options;
  options.sheet = std::string(sheet);
  const vantorell_workbook::FileKind kind = vantorell_workbook::FileKind::xlsx;
  return vantorell_workbook::open_workbook(input.fd(), kind, read, options, fault);
}

// Rows that name a supplier's GSTIN: a header row whose second row is to come.
table::ReadOptions section_read_options() {
  table::ReadOptions read;
  read.rows_match_header = false;
  read.is_header = [](std::span<const std::string_view> cells) {
    // The whole key has to match, so a title or a sentence that merely mentions the GSTIN is not
    // taken for the header.
    for (const std::string_view cell : cells) {
      if (key_of(cell) == "gstinofsupplier") return true;
    }
    return false;
  };
  return read;
}

// The recipient's GSTIN and the return period (MMYYYY) from the sheet "Read me": its rows
// "GSTIN", "Financial Year" (2024-25) and "Tax Period" (April). Left empty when not there.
void read_me(const InputFile& input, std::string& gstin, std::string& period) {
  table::ReadOptions read;
  read.rows_match_header = false;
  // Accepts the first row offered as the header, which is why look_at is given rows.header() as
  // well as the rows after it.
  read.is_header = [](std::span<const std::string_view>) { return true; };
  table::TableError fault;
  auto reader = open_sheet(input, "Read me", read, fault);
  table::TextTable rows;
  // A workbook without this sheet is still read: both texts stay as they were and no error is
  // given.
  if (reader == nullptr || !table::read_text_table(*reader, rows, fault)) return;
  std::string year;
  std::string month;
  const auto look_at = [&](std::span<const std::string_view> cells) {
    // A label may stand in any cell but the last, with its value in the next cell to the right.
    // The first value that is not empty is kept. The bound is written as c + 1 so that an empty
    // row does not wrap below zero.
    for (std::size_t c = 0; c + 1 < cells.size(); ++c) {
      const std::string key = key_of(cells[c]);
      const std::string_view value = trim(cells[c + 1]);
      if (key == "gstin" && gstin.empty()) gstin = value;
      if (key == "financialyear" && year.empty()) year = value;
      if (key == "taxperiod" && month.empty()) month = key_of(value);
    }
  };
  look_at(rows.header());
  for (std::size_t r = 0; r < rows.size(); ++r) look_at(rows.row(r));
  std::size_t m = 0;
  while (m < std::size(MONTHS) && MONTHS[m] != month) ++m;
  // An empty or unknown month ends the search at 12 and leaves period empty; a gstin found above
  // is kept.
  if (m == std::size(MONTHS) || year.size() < 4) return;
  int first = 0;
  // Only the first four characters count: "2024-25" gives 2024.
  for (std::size_t i = 0; i < 4; ++i) {
    if (year[i] < '0' || year[i] > '9') return;
    first = first * 10 + (year[i] - '0');
  }
  // A financial year runs from April to March.
  const int calendar_year = m >= 3 ? first : first + 1;
  // Appended piece by piece: GCC 12 warns falsely on chains of operator+.
  period.clear();
  // The month takes two digits: April of 2024-25 has m = 3 and gives 042024, January of the same
  // year has m = 0 and gives 012025.
  if (m + 1 < 10) period += '0';
  period += std::to_string(m + 1);
  period += std::to_string(calendar_year);
}

}  // namespace

bool read_gstr2b_workbook(const InputFile& input, Gstr2bStatement& statement, std::string& error) {
  table::TableError fault;
  const auto failed = [&](const table::TableError& what) {
    error = table::format_table_error(input.name(), what);
    return false;
  };
  auto reader = open_sheet(input, "B2B", section_read_options(), fault);
  if (reader == nullptr) return failed(fault);
  const std::vector<std::string> sheets = reader->sheet_names();
  table::TextTable rows;
  if (!table::read_text_table(*reader, rows, fault)) {
    if (fault.kind == table::TableErrorKind::no_header) {
      fault.message +=
          ": no row names the column \"GSTIN of supplier\", as the portal's B2B "
          "sheet does";
    }
    return failed(fault);
  }
  // The header's second row names the columns under the groups of its first.
  const std::span<const std::string_view> top = rows.header();
  const std::span<const std::string_view> under =
      rows.size() > 0 ? rows.row(0) : std::span<const std::string_view>();
  const auto place_of = [&](std::uint64_t line) {
    table::TableError at;
    at.line = line;
    at.sheet = reader->sheet_name();
    return at;
  };
  std::size_t positions[column::count];
  for (std::size_t k = 0; k < column::count; ++k) {
    // SIZE_MAX marks a column that the sheet does not have. It is not below any row's size, so
    // cell() gives an empty text for it without a test of its own.
    positions[k] = SIZE_MAX;
    for (std::size_t c = 0; c < std::max(top.size(), under.size()) && positions[k] == SIZE_MAX;
         ++c) {
      // A name in the second row wins, as "Integrated Tax" does under the group "Tax Amount";
      // where the second row is blank the first names the column. The first column that matches is
      // kept.
      const std::string_view name = c < under.size() && !under[c].empty() ? under[c]
                                    : c < top.size()                      ? top[c]
                                                                          : std::string_view();
      // "Taxable Value (₹)" and "Invoice Value(₹)" alike: the key may have the currency after it.
      if (key_of(name) == COLUMN_KEYS[k]) positions[k] = c;
    }
    if (REQUIRED[k] && positions[k] == SIZE_MAX) {
      table::TableError missing = place_of(rows.header_line());
      missing.message = "the B2B sheet has no column " +
                        table::quote_for_message(std::string(COLUMN_KEYS[k]), 40) +
                        " (as the portal names it: GSTIN of supplier, Invoice number, Integrated "
                        "Tax, Central Tax, State/UT Tax)";
      return failed(missing);
    }
  }

  const auto file = static_cast<std::uint32_t>(statement.files.size());
  Gstr2bFile about_file{input.name(), "", 0};
  read_me(input, statement.recipient_gstin, about_file.period);
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return absl::HashOf(key.first, key.second); }
  };
  // The key needs both parts, since two suppliers may use the same invoice number. The map lives
  // for this call, so rows are added up within one workbook and not across files.
  absl::flat_hash_map<Key, std::size_t, KeyHash> entry_of;
  absl::flat_hash_map<std::string, std::uint32_t> supplier_of;
  Money money;
  std::string why;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::span<const std::string_view> cells = rows.row(r);
    const auto cell = [&](std::size_t k) {
      return positions[k] < cells.size() ? trim(cells[positions[k]]) : std::string_view();
    };
    const std::string_view gstin = cell(column::gstin);
    const std::string_view number = cell(column::number);
    if (gstin.empty() && number.empty()) continue;  // a total or a note
    // Exactly one of the two is empty here, so the row cannot be put to an invoice and the whole
    // read fails.
    if (gstin.empty() || number.empty()) {
      table::TableError missing = place_of(rows.line(r));
      missing.message =
          gstin.empty() ? "an invoice without the supplier's GSTIN"
                        : "a row of supplier " + std::string(gstin) + " without an invoice number";
      return failed(missing);
    }
    double amounts[5] = {0, 0, 0, 0, 0};
    const std::size_t amount_columns[5] = {column::taxable, column::igst, column::cgst,
                                           column::sgst, column::cess};
    for (std::size_t a = 0; a < 5; ++a) {
      // A column the sheet lacks leaves its amount at 0. All five amounts are read before anything
      // of the row is added.
      if (positions[amount_columns[a]] == SIZE_MAX) continue;
      if (!read_money(cell(amount_columns[a]), money, why)) {
        table::TableError bad = place_of(rows.line(r));
        const std::string_view name = positions[amount_columns[a]] < under.size() &&
                                              !under[positions[amount_columns[a]]].empty()
                                          ? under[positions[amount_columns[a]]]
                                          : top[positions[amount_columns[a]]];
        bad.column = std::string(name);
        bad.message = table::quote_for_message(cell(amount_columns[a]), 40) + " " + why;
        return failed(bad);
      }
      amounts[a] = money.rupees;
    }
    // The rows of one invoice, one per tax rate, are added up.
    const auto [found, added] = entry_of.try_emplace(Key(std::string(gstin), std::string(number)),
                                                     statement.entries.size());
    // The map already holds the index the new entry will take, so nothing may be appended to
    // entries before this push_back. With rows at 5% (1000, IGST 50) and 18% (2000, IGST 360), the
    // first makes the entry and the second only adds to it: taxable value 3000, IGST 410.
    if (added) {
      statement.entries.push_back({std::string(number), std::string(gstin), 0.0, 0.0, 0.0, true});
      Gstr2bInvoiceDetail detail;
      detail.file = file;
      // Details refer to a supplier by index; the name comes from the supplier's first row, and
      // other spellings further down are passed over.
      const auto [supplier, new_supplier] = supplier_of.try_emplace(
          std::string(gstin), static_cast<std::uint32_t>(statement.supplier_names.size()));
      if (new_supplier) statement.supplier_names.emplace_back(cell(column::name));
      detail.supplier = supplier->second;
      // The cells belong to rows, which ends with this call while the detail outlives it; hence
      // the copy in texts.
      detail.date = keep_text(statement.texts, cell(column::date));
      const std::string available = key_of(cell(column::itc_available));
      detail.itc_available = available == "yes"         ? 'Y'
                             : available == "no"        ? 'N'
                             : available == "temporary" ? 'T'
                                                        : '\0';
      detail.itc_reason = keep_text(statement.texts, cell(column::reason));
      const std::string reverse = key_of(cell(column::reverse_charge));
      detail.reverse_charge = reverse == "y" || reverse == "yes";
      // Appended together with its entry, because found->second indexes both vectors.
      statement.details.push_back(detail);
      ++about_file.invoices;
    }
    // Taken after the push_backs, which may move the vectors' contents and leave earlier
    // references dangling.
    vantorell_reconciler::Gstr2bEntry& entry = statement.entries[found->second];
    Gstr2bInvoiceDetail& detail = statement.details[found->second];
    // Only the amounts grow from row to row; the date, ITC texts and reverse charge stay as the
    // invoice's first row gave them.
    detail.taxable_value += amounts[0];
    entry.igst += amounts[1];
    entry.cgst += amounts[2];
    entry.sgst += amounts[3];
    detail.cess += amounts[4];
  }
  statement.files.push_back(std::move(about_file));

  // The other sections' sheets are counted, not read.
  for (const std::string_view name : OTHER_SHEETS) {
    bool present = false;
    for (const std::string& sheet : sheets) present = present || sheet == name;
    if (!present) continue;
    table::TableError ignored;
    auto other = open_sheet(input, name, section_read_options(), ignored);
    table::TextTable other_rows;
    // A sheet that cannot be opened or read is passed over without an error, as it adds nothing to
    // the entries.
    if (other == nullptr || !table::read_text_table(*other, other_rows, ignored)) continue;
    std::uint64_t documents = 0;
    for (std::size_t r = 1; r < other_rows.size(); ++r) {
      // Row 0 is the header's second row, so counting starts at 1; a row with a blank first cell
      // does not count.
      documents += trim(other_rows.row(r)[0]).empty() ? 0U : 1U;
    }
    if (documents > 0) {
      statement.other_sections.emplace_back("workbook sheet " + std::string(name) + " (not read)",
                                            documents);
    }
  }
  return true;
}

}  // namespace vantorell_batch
