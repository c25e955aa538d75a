// gstr2b_reader_fuzz.cpp - any bytes read as a GSTR-2B download: a fault names the file and a
// line inside the text, a statement read has an entry and its details for every invoice with a
// number and a supplier, amendments only ever take invoices away, and the quick reading (its
// suppliers cut out first) reads and faults as the reading of the whole text does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "gstr2b_reader.hpp"

namespace {

// The file read the given way, then its suppliers' invoices: the fault (the whole reading's, when
// the quick one finds one inside a supplier) or the invoices read, one line each.
std::string read_deferring(std::string_view json, vantorell_batch::DeferredReading how) {
  using vantorell_batch::DeferredReading;
  vantorell_batch::Gstr2bStatement statement;
  std::vector<vantorell_batch::SupplierBlock> blocks;
  std::string error;
  if (!vantorell_batch::read_gstr2b_file_deferring("fuzz.json", json, statement, blocks, error,
                                                   how)) {
    return error;
  }
  vantorell_batch::Gstr2bStatement invoices;
  if (!vantorell_batch::read_supplier_blocks("fuzz.json", json, 0, blocks, invoices, error)) {
    vantorell_batch::Gstr2bStatement again;
    std::vector<vantorell_batch::SupplierBlock> again_blocks;
    std::string whole;
    return vantorell_batch::read_gstr2b_file_deferring("fuzz.json", json, again, again_blocks,
                                                       whole, DeferredReading::whole)
               ? error
               : whole;
  }
  vantorell_batch::append_invoices(statement, std::move(invoices));
  std::string out = statement.recipient_gstin + "\n";
  for (const auto& entry : statement.entries) {
    out += entry.invoice_number;
    out += '|';
    out += entry.supplier_gstin;
    out += '|';
    out += std::to_string(entry.igst + entry.cgst + entry.sgst);
    out += '\n';
  }
  out += std::to_string(statement.notes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string padded(input);
  padded.resize(input.size() + vantorell_batch::gstr2b_padding(), '\0');
  const std::string_view text(padded.data(), input.size());
  FUZZ_CHECK(read_deferring(text, vantorell_batch::DeferredReading::skeleton) ==
             read_deferring(text, vantorell_batch::DeferredReading::whole));
  vantorell_batch::Gstr2bStatement statement;
  std::string error;
  const bool read = vantorell_batch::read_gstr2b_file(
      "fuzz.json", std::string_view(padded.data(), input.size()), statement, error);
  if (!read) {
    FUZZ_CHECK(error.starts_with("fuzz.json"));
    if (error.size() > 10 && error.starts_with("fuzz.json:") && error[10] >= '0' &&
        error[10] <= '9') {
      std::uint64_t line = 0;
      std::size_t at = 10;
      while (at < error.size() && error[at] >= '0' && error[at] <= '9') {
        line = line * 10 + static_cast<std::uint64_t>(error[at] - '0');
        ++at;
      }
      std::uint64_t lines = 1;
      for (const char c : input) lines += c == '\n' ? 1U : 0U;
      FUZZ_CHECK(line >= 1 && line <= lines);
    }
    return 0;
  }
  FUZZ_CHECK(statement.entries.size() == statement.details.size());
  for (std::size_t i = 0; i < statement.entries.size(); ++i) {
    FUZZ_CHECK(!statement.entries[i].invoice_number.empty());
    FUZZ_CHECK(!statement.entries[i].supplier_gstin.empty());
    FUZZ_CHECK(statement.entries[i].supplier_filed);
    FUZZ_CHECK(statement.details[i].supplier < statement.supplier_names.size());
  }
  const std::size_t before = statement.entries.size();
  vantorell_batch::apply_amendments(statement);
  FUZZ_CHECK(statement.entries.size() + statement.amended_originals_dropped == before);
  FUZZ_CHECK(statement.entries.size() == statement.details.size());
  return 0;
}
