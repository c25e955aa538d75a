// gstr2b_reader.hpp - the GSTR-2B statement as the GST portal gives it for download: its B2B
// invoices and their amendments become the reconciler's statement entries; credit and debit
// notes, imports, ISD credit and the other sections are read and summarised.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "run_each.hpp"

namespace vantorell_batch {

enum class Gstr2bSection : std::uint8_t { b2b, b2ba };

// What the statement says of one invoice besides what the reconciler compares; one per entry.
// Its texts are views of the bytes its statement keeps (Gstr2bStatement::texts), which go with
// the statement as it is moved or joined to another.
struct Gstr2bInvoiceDetail {
  std::uint32_t file = 0;      // which of the statement's files holds it
  std::uint32_t supplier = 0;  // into Gstr2bStatement::supplier_names
  Gstr2bSection section = Gstr2bSection::b2b;
  char itc_available = 0;            // "itcavl": 'Y', 'N' or 'T'; 0 when the statement has none
  bool reverse_charge = false;       // "rev" is "Y"
  std::string_view date;             // "dt" as written, dd-mm-yyyy
  std::string_view original_number;  // b2ba: "oinum", the number the amendment replaces
  std::string_view itc_reason;       // "rsn" when ITC is not available
  double taxable_value = 0.0;        // rupees
  double cess = 0.0;                 // rupees; carried, not part of the tax compared
};

// Bytes that the texts of a statement's invoices are kept in: rooms that are filled and never
// moved, shared by the copies of a statement.
using Gstr2bTexts = std::vector<std::shared_ptr<std::string>>;

// Keeps a copy of `text` among `texts` and returns a view of it.
std::string_view keep_text(Gstr2bTexts& texts, std::string_view text);

// Documents of a kind that are summarised and not reconciled.
struct DocumentTotals {
  std::uint64_t documents = 0;
  double tax = 0.0;   // IGST + CGST + SGST, rupees
  double cess = 0.0;  // rupees
};

// A credit or debit note, kept until amendments are applied.
struct Gstr2bNote {
  std::string supplier_gstin;
  std::string number;           // "ntnum"
  std::string original_number;  // cdnra: "ontnum"
  bool amended = false;
  bool credit = true;  // "typ" C; D is a debit note
  double tax = 0.0;
  double cess = 0.0;
};

// One file of the statement.
struct Gstr2bFile {
  std::string name;
  std::string period;  // "rtnprd", MMYYYY; empty when the file has none
  std::uint64_t invoices = 0;
};

struct Gstr2bStatement {
  std::string recipient_gstin;  // "gstin" of the files: all must agree
  std::vector<Gstr2bFile> files;
  // The reconciler's entries (every GSTR-2B document was filed by its supplier) and, at the same
  // places, what else the statement says of them.
  std::vector<vantorell_reconciler::Gstr2bEntry> entries;
  std::vector<Gstr2bInvoiceDetail> details;
  Gstr2bTexts texts;                            // what the details' texts view
  std::vector<std::string> supplier_names;      // "trdnm"
  std::uint64_t amended_originals_dropped = 0;  // b2b invoices replaced by their amendment
  std::uint64_t amendments_without_original = 0;
  std::vector<Gstr2bNote> notes;
  DocumentTotals credit_notes;  // cdnr and cdnra, an amended note replacing its original
  DocumentTotals debit_notes;
  DocumentTotals imports;  // impg, impgsez and their amendments
  DocumentTotals isd;      // isd and isda
  // Other sections by name, with the number of entries each holds.
  std::vector<std::pair<std::string, std::uint64_t>> other_sections;
};

// A supplier of b2b or b2ba whose invoices are read apart from the rest of its file: where its
// object lies in the text.
struct SupplierBlock {
  Gstr2bSection section = Gstr2bSection::b2b;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Reads one file of a GSTR-2B download into `statement`: the portal's object with or without
// its "data" wrapper, or its "docdata" alone. Amounts are taken from the invoice or, where it
// has none, from its "items". False with `error` set ("FILE:LINE: what") for JSON that is not
// well formed, a document of another recipient, a missing number or GSTIN, or amounts that are
// not numbers.
bool read_gstr2b_file(const std::string& name, std::string_view json, Gstr2bStatement& statement,
                      std::string& error);

// How read_gstr2b_file_deferring finds the suppliers: by cutting them out of the text first and
// reading the rest (the quick way, which falls back to the other on any fault), or within one
// reading of the whole text (the way that places every fault, whichever part holds it).
enum class DeferredReading { skeleton, whole };

// The same, but the suppliers of b2b and b2ba are only found, not read: `blocks` holds where
// each lies, in file order, for read_supplier_blocks. The rest of the file is read and checked;
// read the quick way, a fault inside a supplier is found only when its block is read, so the
// message to give for it is the one of reading the whole text and then the blocks in order.
// The quick way scans the text's pieces by `run_each` when given.
bool read_gstr2b_file_deferring(const std::string& name, std::string_view json,
                                Gstr2bStatement& statement, std::vector<SupplierBlock>& blocks,
                                std::string& error, DeferredReading how = DeferredReading::skeleton,
                                const RunEach& run_each = {});

// Reads the invoices of `blocks` (a run of those found by read_gstr2b_file_deferring in `json`)
// into `part`, a statement of its own, as if they were read in their place; `file` is the file's
// place in the statement they will join. Faults name the file and the line as a whole read does.
bool read_supplier_blocks(const std::string& name, std::string_view json, std::uint32_t file,
                          std::span<const SupplierBlock> blocks, Gstr2bStatement& part,
                          std::string& error);

// Appends the invoices of `part` (read by read_supplier_blocks) to `statement`, in order.
void append_invoices(Gstr2bStatement& statement, Gstr2bStatement&& part);

// Appends `part`, one file read on its own, to `statement`, as if read after it. False with
// `error` set when the two are the statements of different recipients.
bool append_statement(Gstr2bStatement& statement, Gstr2bStatement&& part, std::string& error);

// One file of a statement as read: all but its suppliers' invoices (read_gstr2b_file_deferring's
// statement), and those invoices in runs, each read by read_supplier_blocks.
struct Gstr2bFileParts {
  Gstr2bStatement* rest = nullptr;
  std::span<Gstr2bStatement> runs;
};

// The statement of `files`, in order, into an empty `statement`: each file's rest appended as
// append_statement does, then its runs as append_invoices does (each invoice given the file's
// place), then the amendments applied as apply_amendments does. Every invoice is moved once,
// into its place, the runs side by side by `run_each` when given; the parts are left moved
// from. False with `error` set when append_statement refuses a file.
bool join_statement(std::span<const Gstr2bFileParts> files, Gstr2bStatement& statement,
                    std::string& error, const RunEach& run_each = {});

// Once every file is read: an amendment (b2ba) replaces the invoice of its original number from
// the same supplier, which is dropped; notes likewise. Entries stay in statement order.
void apply_amendments(Gstr2bStatement& statement);

// The bytes simdjson needs after the end of a document held in memory.
std::size_t gstr2b_padding();

}  // namespace vantorell_batch
