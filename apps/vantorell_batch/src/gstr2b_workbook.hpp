// gstr2b_workbook.hpp - the GSTR-2B statement as the GST portal's Excel download: the invoices of
// its B2B sheet, one row per tax rate, as the statement's entries.
#pragma once

#include <string>

#include "gstr2b_reader.hpp"
#include "input_file.hpp"

namespace vantorell_batch {

// Reads the workbook in `input` into `statement` as one file of it: the sheet B2B, whose header
// takes two rows (group names such as "Invoice Details" and "Tax Amount" above the columns
// under them), has one row per tax rate of an invoice; the rows of one GSTIN and invoice number
// are added up into one entry. The sheet "Read me" gives the recipient's GSTIN and the return
// period. Other sections' sheets (B2BA, B2B-CDNR, ...) are not read: their rows are counted
// among the statement's other sections. False with `error` set ("FILE:ROW: sheet ...") for a
// workbook without a B2B sheet, a B2B sheet without its columns, or a cell that is not what its
// column holds.
bool read_gstr2b_workbook(const InputFile& input, Gstr2bStatement& statement, std::string& error);

}  // namespace vantorell_batch
