// xlsx_reader_fuzz.cpp - any bytes read as an .xlsx sheet: either a whole archive as it is, or a
// sheet, shared strings and styles put into a workbook's parts here, so that the XML and the cell
// rules are reached. A read never crashes, holds no more than its memory limit, gives rows as
// wide as the header in increasing row order and valid UTF-8 cells, and reads the same rows in
// batches of any size as whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>
#include <data_etl_engine/table/delimited_reader.hpp>
#include <vantorell_text/utf8.hpp>
#include <vantorell_workbook/workbook_reader.hpp>

#include "fuzz_support.hpp"

namespace {

namespace table = data_etl_engine::table;

// 16 shifted left by 20 bits is 16,777,216 bytes (16 MiB); read_sheet gives every reader it opens
// this same limit.
constexpr std::uint64_t MEMORY_LIMIT = std::uint64_t{16} << 20;

// A zip archive of the parts, made in memory.
std::string zip_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  FUZZ_CHECK(buffer != nullptr);
  // zip_open_from_source takes over one reference to the source and zip_close releases it. This
  // extra reference keeps the buffer alive, so that the finished archive can still be read from it
  // after the close.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  FUZZ_CHECK(archive != nullptr);
  for (const auto& [name, text] : parts) {
    // The last argument 0 leaves the bytes owned by parts. libzip reads them only when the archive
    // is closed, so parts must stay unchanged until then.
    zip_source_t* part = zip_source_buffer(archive, text.data(), text.size(), 0);
    FUZZ_CHECK(zip_file_add(archive, name.c_str(), part, ZIP_FL_OVERWRITE) >= 0);
  }
  // The archive reaches the buffer only here, so the close must come before the buffer is opened
  // for reading.
  FUZZ_CHECK(zip_close(archive) == 0);
  std::string bytes;
  FUZZ_CHECK(zip_source_open(buffer) == 0);
  char piece[65536];
  // zip_source_read gives 0 at the end and a negative number on failure; both end the loop.
  for (zip_int64_t got; (got = zip_source_read(buffer, piece, sizeof piece)) > 0;) {
    bytes.append(piece, static_cast<std::size_t>(got));
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// The package parts and relationships are fixed, so a reader can follow them from _rels/.rels to
// the workbook and from there to the sheet, strings and styles. Only the text of those three parts
// varies, and it is inserted without escaping, so it may be malformed XML.
std::string workbook_of(const std::string& sheet, const std::string& strings,
                        const std::string& styles) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string package = "http://schemas.openxmlformats.org/package/2006/relationships";
  return zip_parts({
      {"_rels/.rels", "<Relationships xmlns=\"" + package + "\"><Relationship Id=\"r\" Type=\"" +
                          rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"" +
           rel +
           "\"><workbookPr/><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets>"
           "</workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + package + "\"><Relationship Id=\"r1\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"r2\" Type=\"" + rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"r3\" Type=\"" + rel +
           "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", strings},
      {"xl/styles.xml", styles},
  });
}

// rows and lines grow together, one line number for each row. When reading fails midway, ok stays
// false and the header empty, but the rows read so far remain.
struct Read {
  bool ok = false;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> lines;
};

Read read_sheet(std::string_view bytes, std::size_t batch_bytes) {
  Read read;
  vantorell_workbook::WorkbookOptions options;
  options.memory_limit = MEMORY_LIMIT;
  table::TableError error;
  auto reader = vantorell_workbook::open_xlsx_memory(bytes, {}, options, error);
  if (reader == nullptr) {
    FUZZ_CHECK(!error.message.empty());
    return read;
  }
  table::RowBatch batch;
  while (reader->next_batch(batch, batch_bytes)) {
    FUZZ_CHECK(!batch.empty());
    for (std::size_t r = 0; r < batch.size(); ++r) {
      // The batch is refilled on each pass, so the cells are copied into strings of their own.
      read.rows.emplace_back(batch.row(r).begin(), batch.row(r).end());
      read.lines.push_back(batch.line(r));
    }
  }
  // next_batch returns false both at the end of the sheet and on an error; only the message tells
  // them apart.
  if (!reader->error().message.empty()) return read;
  read.ok = true;
  read.header.assign(reader->header().begin(), reader->header().end());
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const std::uint8_t control = input.byte();
  // The upper seven bits choose a batch size from 1 to 64 and the lowest bit chooses the form of
  // the input. For example, control 11 gives 1 + 5 = 6 bytes and, being odd, takes the rest as a
  // whole archive.
  const std::size_t batch_bytes = 1 + (control >> 1U) % 64;
  std::string bytes = input.rest();
  if ((control & 1U) == 0) {
    const std::vector<std::string> fields = vantorell_fuzz::split_fields(bytes, '\0');
    const auto field = [&](std::size_t k) { return k < fields.size() ? fields[k] : std::string(); };
    bytes = workbook_of(field(0), field(1), field(2));
  }
  const Read whole = read_sheet(bytes, SIZE_MAX);
  const Read batched = read_sheet(bytes, batch_bytes);
  FUZZ_CHECK(whole.ok == batched.ok);
  // When both reads fail, rows gathered before the failure are not compared, since the two batch
  // sizes may stop at different points.
  if (!whole.ok) return 0;
  FUZZ_CHECK(whole.header == batched.header);
  FUZZ_CHECK(whole.rows == batched.rows);
  FUZZ_CHECK(whole.lines == batched.lines);
  FUZZ_CHECK(!whole.header.empty());
  // Starting from 0 makes the first line number at least 1. Later ones must rise strictly but may
  // leave gaps, up to 1048576, the last row an .xlsx sheet can have.
  std::uint64_t last = 0;
  for (std::size_t r = 0; r < whole.rows.size(); ++r) {
    FUZZ_CHECK(whole.rows[r].size() == whole.header.size());
    FUZZ_CHECK(whole.lines[r] > last && whole.lines[r] <= 1048576);
    last = whole.lines[r];
    for (const std::string& cell : whole.rows[r]) FUZZ_CHECK(vantorell_text::is_valid_utf8(cell));
  }
  return 0;
}
