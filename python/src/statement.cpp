// statement.cpp - the statement reader (parse_statement, transmute) and its rules over columns
// (parse_amount, categorise_narration).
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include "bindings.hpp"
#include "columns.hpp"

namespace vantorell_python {

namespace {

namespace ingest = data_etl_engine::ingest;

// One transmuter for the module's life: immutable once made, so it serves every call and thread.
const ingest::BankPdfTransmuter& transmuter() {
  // Built on the first call. C++ lets one thread construct a local static while others wait, which
  // matters because callers get here with the GIL released.
  static const ingest::BankPdfTransmuter made;
  return made;
}

// The statement as one text: a str, or bytes of any content (ill-formed UTF-8 never matches).
std::string_view statement_text(py::handle text) {
  // The returned view borrows memory owned by the Python object, so it is valid only while that
  // object lives. The callers use it within one call, during which their argument is held.
  if (PyUnicode_Check(text.ptr())) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &length);
    if (utf8 == nullptr) {
      // CPython has already set an error of its own for the failed conversion. It is cleared so
      // that the ValueError raised next is the only one pending.
      PyErr_Clear();
      raise_value_error("text is not valid text: it holds a lone surrogate");
    }
    return {utf8, static_cast<std::size_t>(length)};
  }
  if (PyBytes_Check(text.ptr())) {
    // The length comes from the object rather than from a terminator, so bytes that contain a NUL
    // are taken whole.
    return {PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr()))};
  }
  // A bytearray ends here too, since PyBytes_Check does not accept it. Its content could change
  // while the parser reads it without the GIL.
  raise_type_error("text must be a str or bytes, not " + type_name(text));
}

// Given no owner object, array_t copies the values, so the vector may be destroyed as soon as this
// returns.
py::array_t<double> doubles(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Turns rows into columns, and needs the GIL because it creates Python objects. Both
// parse_statement and transmute return its result, so a key changed here changes in both.
py::dict transaction_columns(const std::vector<ingest::BankTransaction>& transactions) {
  const std::size_t count = transactions.size();
  ObjectArray date(count);
  ObjectArray narration(count);
  ObjectArray reference(count);
  std::vector<double> debit(count);
  std::vector<double> credit(count);
  std::vector<double> balance(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ingest::BankTransaction& t = transactions[i];
    date.set(i, text_object(t.date));
    narration.set(i, text_object(t.narration));
    // Without a reference the slot is left as ObjectArray made it, which the documentation string
    // promises to be None. An empty text would not be the same answer.
    if (t.reference) reference.set(i, text_object(*t.reference));
    debit[i] = t.debit;
    credit[i] = t.credit;
    balance[i] = t.balance;
  }
  py::dict columns;
  columns["date"] = date.release();
  columns["narration"] = narration.release();
  columns["reference"] = reference.release();
  columns["debit"] = doubles(debit);
  columns["credit"] = doubles(credit);
  columns["balance"] = doubles(balance);
  return columns;
}

// The view is taken with the GIL held, the parsing is done without it, and the columns are built
// after the block, when the GIL is held again.
py::dict parse_statement(py::handle text) {
  const std::string_view statement = statement_text(text);
  std::vector<ingest::BankTransaction> transactions;
  {
    // The parser can read the view without the GIL because str and bytes are immutable and the
    // caller's reference outlasts the call.
    const py::gil_scoped_release release;
    transactions = transmuter().parse_statement(statement);
  }
  return transaction_columns(transactions);
}

// Follows the stages of parse_statement, then returns both the categorised entries and the
// transactions behind them.
py::dict transmute(py::handle text) {
  const std::string_view statement = statement_text(text);
  ingest::TransmutationResult result;
  {
    const py::gil_scoped_release release;
    result = transmuter().transmute(statement);
  }
  // Sizes the entry columns only; transaction_columns takes its own count from
  // result.transactions.
  const std::size_t count = result.entries.size();
  ObjectArray date(count);
  ObjectArray narration(count);
  ObjectArray vendor(count);
  ObjectArray ledger_head(count);
  std::vector<double> amount(count);
  // The flags are written straight into the array, because std::vector<bool> packs its elements
  // and has no data() to copy from as doubles does.
  py::array_t<bool> is_credit(static_cast<py::ssize_t>(count));
  bool* is_credit_out = is_credit.mutable_data();
  SharedTexts shared;
  for (std::size_t i = 0; i < count; ++i) {
    const ingest::LedgerEntry& entry = result.entries[i];
    date.set(i, text_object(entry.date));
    narration.set(i, text_object(entry.narration));
    // Vendors and ledger heads tend to repeat from row to row, so they go through the shared
    // lookup, while dates and narrations are made row by row.
    vendor.set(i, shared.get(entry.vendor));
    ledger_head.set(i, shared.get(entry.ledger_head));
    amount[i] = entry.amount;
    is_credit_out[i] = entry.is_credit;
  }
  py::dict entries;
  entries["date"] = date.release();
  entries["narration"] = narration.release();
  entries["vendor"] = vendor.release();
  entries["ledger_head"] = ledger_head.release();
  entries["amount"] = doubles(amount);
  entries["is_credit"] = is_credit;
  py::dict out;
  out["entries"] = entries;
  out["transactions"] = transaction_columns(result.transactions);
  out["count"] = result.count;
  // The totals are the engine's own and are not added up again here, so they cannot differ from it
  // by rounding.
  out["total_debits"] = result.total_debits;
  out["total_credits"] = result.total_credits;
  return out;
}

// Keeps a missing value apart from an unreadable one: ["1,200.50", None, "abc"] gives [1200.5,
// nan, 0.0].
py::array_t<double> parse_amount(py::handle values) {
  const TextColumn column(values, "values", Missing::allowed);
  // Every slot starts as NaN and the loop writes only the rows that are present, so a missing row
  // needs no branch of its own.
  std::vector<double> amounts(column.size(), std::numeric_limits<double>::quiet_NaN());
  {
    const py::gil_scoped_release release;
    for (std::size_t i = 0; i < column.size(); ++i) {
      if (!column.missing(i)) amounts[i] = ingest::parse_amount(column.texts()[i]);
    }
  }
  return doubles(amounts);
}

// Runs in two passes, because the rules are applied without the GIL and the Python texts can be
// made only with it. The pairs carry the results from one pass to the other.
py::dict categorise_narration(py::handle narrations) {
  const TextColumn column(narrations, "narrations", Missing::allowed);
  // A missing row keeps a pair of empty strings, which the second pass must not hand out.
  std::vector<std::pair<std::string, std::string>> pairs(column.size());
  {
    const py::gil_scoped_release release;
    for (std::size_t i = 0; i < column.size(); ++i) {
      if (!column.missing(i)) pairs[i] = ingest::categorise_narration(column.texts()[i]);
    }
  }
  ObjectArray vendor(column.size());
  ObjectArray ledger_head(column.size());
  SharedTexts shared;
  for (std::size_t i = 0; i < column.size(); ++i) {
    // Leaves both slots of a missing narration untouched, so they come out as None instead of the
    // empty strings held in pairs.
    if (column.missing(i)) continue;
    vendor.set(i, shared.get(pairs[i].first));
    ledger_head.set(i, shared.get(pairs[i].second));
  }
  py::dict out;
  out["vendor"] = vendor.release();
  out["ledger_head"] = ledger_head.release();
  return out;
}

}  // namespace

// The argument names given here match the names passed to TextColumn and written in the text
// faults, so a rename has to be made in both places.
void add_statement(py::module_& module) {
  module.def("parse_statement", &parse_statement, py::arg("text"),
             R"doc(parse_statement(text) -> dict

The bank statement lines of `text` (a str, or bytes) as columns, one element per recognised line
in text order, by the statement reader of vantorell-reconciler bank: "date" and "narration"
(str), "reference" (str, or None without a REF: part), "debit", "credit" and "balance" (float64,
0.0 for an absent DR: or CR: part). Lines that do not match are skipped.)doc");
  module.def("transmute", &transmute, py::arg("text"),
             R"doc(transmute(text) -> dict

The statement parsed, totalled and categorised: "entries" (columns "date", "narration", "vendor",
"ledger_head", "amount" and "is_credit"), "transactions" (the columns of parse_statement),
"count", "total_debits" and "total_credits" (added in statement order).)doc");
  module.def("parse_amount", &parse_amount, py::arg("values"),
             R"doc(parse_amount(values) -> numpy.ndarray

Every amount text read by the statement reader's rule: commas deleted, then digits with at most
one point as the nearest double (too large: inf); anything else is 0.0. None, NaN and pandas.NA
give NaN.)doc");
  module.def("categorise_narration", &categorise_narration, py::arg("narrations"),
             R"doc(categorise_narration(narrations) -> dict

The clean vendor and ledger head of every narration, by the first keyword rule whose keyword
occurs in the narration upper-cased ("General Vendor" and "General Administrative Expense" when
none does): a dict of two arrays, "vendor" and "ledger_head" (None for a missing narration).)doc");
}

}  // namespace vantorell_python
