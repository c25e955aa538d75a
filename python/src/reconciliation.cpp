// reconciliation.cpp - reconcile_itc: a purchase register and a GSTR-2B statement, each a
// mapping of columns, through the ITC engine; the summary and every invoice's verdict out.
#include <cstdint>
#include <string>
#include <vector>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "bindings.hpp"
#include "columns.hpp"

namespace vantorell_python {

namespace {

using vantorell_reconciler::Gstr2bEntry;
using vantorell_reconciler::ItcVerdict;
using vantorell_reconciler::PurchaseInvoice;

// Builds the label that faults carry, written the way a caller would index the column: "gstr2b"
// and "igst" give gstr2b['igst'].
std::string column_name(const char* table, const char* column) {
  return std::string(table) + "['" + column + "']";
}

// A text column of `table`, every element a str.
struct KeyColumns {
  // Members are initialised in the order they are declared, so both columns are read before the
  // body compares their lengths. The name stored with each column is the one that the length
  // check, here and in amounts, puts in its message.
  KeyColumns(py::handle table, const char* table_name)
      : invoice_number(table_column(table, table_name, "invoice_number"),
                       column_name(table_name, "invoice_number"), Missing::refused),
        supplier_gstin(table_column(table, table_name, "supplier_gstin"),
                       column_name(table_name, "supplier_gstin"), Missing::refused) {
    // The loops in reconcile_itc use one row number for both texts, so the two columns must be
    // equally long.
    require_length(supplier_gstin.name(), supplier_gstin.size(), invoice_number.name(),
                   invoice_number.size());
  }
  // The row count of the whole table: the constructor has compared the two key columns, and every
  // other column is held to this count.
  std::size_t size() const { return invoice_number.size(); }

  TextColumn invoice_number;
  TextColumn supplier_gstin;
};

// Reads one numeric column and holds it to the row count of the keys, so that the result can be
// indexed by the same i as the invoice numbers without a further check.
std::vector<double> amounts(py::handle table, const char* table_name, const char* column,
                            const KeyColumns& keys) {
  const std::string name = column_name(table_name, column);
  std::vector<double> values = number_column(table_column(table, table_name, column), name);
  require_length(name, values.size(), keys.invoice_number.name(), keys.size());
  return values;
}

// The texts are literals, so the returned pointer stays valid for the life of the program. They
// are also part of the Python interface: the documentation string below lists the same three.
const char* verdict_text(ItcVerdict verdict) {
  switch (verdict) {
    case ItcVerdict::matched:
      return "matched";
    case ItcVerdict::missing:
      return "missing";
    case ItcVerdict::mismatched:
      return "mismatched";
  }
  // Reached only by a value that is none of the three cases. With no default label in the switch,
  // a compiler can still warn when an enumerator is added and not handled.
  return "missing";
}

// Works in three stages: every column is read and length-checked while the GIL is held, the rows
// are built and reconciled without it, and the Python results are made once it is held again.
py::tuple reconcile_itc(py::handle purchase_register, py::handle gstr2b) {
  constexpr const char* REGISTER = "register";
  constexpr const char* STATEMENT = "gstr2b";
  const KeyColumns register_keys(purchase_register, REGISTER);
  // The taxable value is carried, never compared; a register may leave it out.
  std::vector<double> taxable(register_keys.size(), 0.0);
  // Without the column the zeros stay, so taxable[i] exists for every row either way. A column
  // that is given goes through the same length check as the taxes, although its values are not
  // compared.
  if (has_column(purchase_register, REGISTER, "taxable_value")) {
    taxable = amounts(purchase_register, REGISTER, "taxable_value", register_keys);
  }
  const std::vector<double> igst = amounts(purchase_register, REGISTER, "igst", register_keys);
  const std::vector<double> cgst = amounts(purchase_register, REGISTER, "cgst", register_keys);
  const std::vector<double> sgst = amounts(purchase_register, REGISTER, "sgst", register_keys);

  // The statement has its own row count, unrelated to that of the register, so its columns are
  // measured against statement_keys.
  const KeyColumns statement_keys(gstr2b, STATEMENT);
  const std::vector<double> entry_igst = amounts(gstr2b, STATEMENT, "igst", statement_keys);
  const std::vector<double> entry_cgst = amounts(gstr2b, STATEMENT, "cgst", statement_keys);
  const std::vector<double> entry_sgst = amounts(gstr2b, STATEMENT, "sgst", statement_keys);
  const std::string filed_name = column_name(STATEMENT, "supplier_filed");
  const std::vector<bool> filed =
      flag_column(table_column(gstr2b, STATEMENT, "supplier_filed"), filed_name);
  // The flags do not pass through amounts, so their length is checked here.
  require_length(filed_name, filed.size(), statement_keys.invoice_number.name(),
                 statement_keys.size());

  // Declared outside the block because it is filled without the GIL and read after the GIL is
  // back.
  vantorell_reconciler::ItcDetail detail;
  {
    // Until this block ends, no Python object may be created or changed. The destructor takes the
    // GIL back at the closing brace, also when the engine throws.
    const py::gil_scoped_release release;
    std::vector<PurchaseInvoice> invoices(register_keys.size());
    for (std::size_t i = 0; i < invoices.size(); ++i) {
      // The values are matched to fields by position. The four amounts are all doubles, so two of
      // them swapped would still compile.
      invoices[i] = {std::string(register_keys.invoice_number.texts()[i]),
                     std::string(register_keys.supplier_gstin.texts()[i]),
                     taxable[i],
                     igst[i],
                     cgst[i],
                     sgst[i]};
    }
    // Entries keep the order of the statement, so a position reported by the engine is a row of
    // the caller's gstr2b columns.
    std::vector<Gstr2bEntry> entries(statement_keys.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
      entries[e] = {std::string(statement_keys.invoice_number.texts()[e]),
                    std::string(statement_keys.supplier_gstin.texts()[e]),
                    entry_igst[e],
                    entry_cgst[e],
                    entry_sgst[e],
                    filed[e]};
    }
    detail = vantorell_reconciler::reconcile_itc_detailed(invoices, entries);
  }

  // A reference into detail, not a copy, so detail has to stay alive and unchanged while the
  // summary is built.
  const vantorell_reconciler::ItcReconciliation& result = detail.summary;
  py::list suppliers;
  for (const std::string& gstin : result.defaulting_suppliers) suppliers.append(text_object(gstin));
  py::dict summary;
  summary["defaulting_suppliers"] = suppliers;
  summary["invoices_processed"] = result.invoices_processed;
  summary["fully_matched"] = result.fully_matched;
  summary["missing_in_2b"] = result.missing_in_2b;
  summary["mismatched"] = result.mismatched;
  summary["eligible_itc"] = result.eligible_itc;
  summary["blocked_itc"] = result.blocked_itc;

  const std::size_t count = detail.invoices.size();
  ObjectArray verdicts(count);
  py::array_t<std::int64_t> entry(static_cast<py::ssize_t>(count));
  std::int64_t* entry_out = entry.mutable_data();
  SharedTexts shared;
  for (std::size_t i = 0; i < count; ++i) {
    const vantorell_reconciler::InvoiceOutcome& outcome = detail.invoices[i];
    verdicts.set(i, shared.get(verdict_text(outcome.verdict)));
    // The test asks whether an entry is present, not whether its position is nonzero, so position
    // 0 is kept. A register of two lines, the first found at row 0 and the second not found, gives
    // [0, -1]. NumPy reads index -1 as the last row, so callers must drop those lines before
    // indexing with this array.
    entry_out[i] = outcome.entry ? static_cast<std::int64_t>(*outcome.entry) : -1;
  }
  py::dict invoices;
  invoices["verdict"] = verdicts.release();
  invoices["entry"] = entry;
  return py::make_tuple(summary, invoices);
}

}  // namespace

void add_reconciliation(py::module_& module) {
  module.def("reconcile_itc", &reconcile_itc, py::arg("register"), py::arg("gstr2b"),
             R"doc(reconcile_itc(register, gstr2b) -> (dict, dict)

Reconciles a purchase register against the GSTR-2B statement invoice by invoice, with the engine
of vantorell-reconciler itc and vantorell-batch itc.

register: a mapping of columns (a dict, a pandas DataFrame) with "invoice_number" and
"supplier_gstin" (str) and "igst", "cgst", "sgst" (numbers, rupees); "taxable_value" may be
given and is carried, never compared.
gstr2b: the same keys and amounts, and "supplier_filed" (bool).

An invoice is compared with the first statement entry of the same invoice number and GSTIN (exact
bytes): missing without one; matched when the tax totals (igst + cgst + sgst) differ by less than
one rupee and the supplier filed; mismatched otherwise (a NaN tax included).

Returns (summary, invoices). summary: defaulting_suppliers (first-appearance order),
invoices_processed, fully_matched, missing_in_2b, mismatched, eligible_itc, blocked_itc.
invoices: "verdict", an array of "matched", "missing" or "mismatched" per register line, and
"entry", the position of the statement entry compared (-1 for a missing invoice).)doc");
}

}  // namespace vantorell_python
