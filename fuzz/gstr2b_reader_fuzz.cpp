// gstr2b_reader_fuzz.cpp - any bytes read as a GSTR-2B download: a fault names the file and a
// line inside the text, a statement read has an entry and its details for every invoice with a
// number and a supplier, and amendments only ever take invoices away.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "gstr2b_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string padded(input);
  padded.resize(input.size() + vantorell_batch::gstr2b_padding(), '\0');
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
