// workbook_test_support.cpp - libzip writing the test workbooks into a temporary file.
#include "workbook/workbook_test_support.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

namespace vantorell_test {

namespace table = data_etl_engine::table;

// Builds small .xlsx packages in memory and reads them back as plain strings for the workbook
// tests. Row XML is wrapped into a worksheet part, make_xlsx adds the package parts that lead to
// it, and zip_parts has libzip write the archive to a temporary file whose bytes it returns. In
// the other direction read_xlsx opens such bytes with the library's reader, takes the header first
// and then the batches, and hands back either the table or the formatted fault.
std::string zip_parts(const Parts& parts) {
  std::string path = testing::TempDir() + "vantorell-zip-XXXXXX";
  // mkstemp replaces the X's in place, so from here on path holds the name of the file it created.
  const int fd = ::mkstemp(path.data());
  ::close(fd);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
  EXPECT_NE(archive, nullptr) << code;
  for (const auto& [name, text] : parts) {
    // The last argument 0 leaves the buffer with the caller: libzip keeps a pointer into parts,
    // which must stay alive and unchanged until zip_close has read it.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
  }
  // libzip writes the archive on close, so the file can be read back only after this call.
  zip_close(archive);
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::remove(path.c_str());
  return bytes.str();
}

// The rows are pasted in unescaped, so a test can pass broken XML on purpose and must itself
// escape any text that needs it.
std::string sheet_xml(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

std::string make_xlsx(const std::vector<SheetPart>& sheets, const std::string& shared_strings,
                      const std::string& styles, const std::string& workbook_pr) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  Parts parts;
  parts.emplace_back("[Content_Types].xml",
                     "<?xml version=\"1.0\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  parts.emplace_back("_rels/.rels",
                     "<?xml version=\"1.0\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" +
                         rel +
                         "/officeDocument\" "
                         "Target=\"xl/workbook.xml\"/></Relationships>");
  std::string list;
  std::string links;
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    // One id ties the sheet element to its relationship. Numbers start at 1: the sheet at k = 0
    // gets rId1, sheetId 1 and the part sheet1.xml.
    const std::string id = "rId" + std::to_string(k + 1);
    list += "<sheet name=\"" + sheets[k].name + "\" sheetId=\"" + std::to_string(k + 1) + "\"" +
            (sheets[k].hidden ? " state=\"hidden\"" : "") + " r:id=\"" + id + "\"/>";
    links += "<Relationship Id=\"" + id + "\" Type=\"" + rel +
             "/worksheet\" Target=\"worksheets/sheet" + std::to_string(k + 1) + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(k + 1) + ".xml", sheets[k].xml);
  }
  // Without shared strings neither the part nor its relationship is written. The id rIdS cannot
  // clash with the numbered ids of the sheets, and the same goes for rIdT below.
  if (!shared_strings.empty()) {
    links += "<Relationship Id=\"rIdS\" Type=\"" + rel +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + main +
                                                   "\">" + shared_strings + "</sst>");
  }
  if (!styles.empty()) {
    links += "<Relationship Id=\"rIdT\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main +
                                            "\">" + styles + "</styleSheet>");
  }
  // The workbook part and its relationships come after the loop and the optional parts, because
  // list and links are complete only then.
  parts.emplace_back("xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main +
                                            "\" xmlns:r=\"" + rel + "\"><workbookPr " +
                                            workbook_pr + "/><sheets>" + list +
                                            "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels",
                     "<?xml version=\"1.0\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         links + "</Relationships>");
  return zip_parts(parts);
}

ReadBack read_xlsx(const std::string& bytes, const vantorell_workbook::WorkbookOptions& options,
                   const table::ReadOptions& read, std::size_t batch_bytes) {
  ReadBack back;
  table::TableError error;
  auto reader = vantorell_workbook::open_xlsx_memory(bytes, read, options, error);
  if (reader == nullptr) {
    back.error = table::format_table_error("book.xlsx", error);
    return back;
  }
  table::RowBatch batch;
  if (!reader->read_header()) {
    back.error = table::format_table_error("book.xlsx", reader->error());
    return back;
  }
  back.header.assign(reader->header().begin(), reader->header().end());
  while (reader->next_batch(batch, batch_bytes)) {
    for (std::size_t r = 0; r < batch.size(); ++r) {
      // The cells are copied into strings of their own, since the same batch is passed to
      // next_batch again on the next turn.
      back.rows.emplace_back(batch.row(r).begin(), batch.row(r).end());
      back.lines.push_back(batch.line(r));
    }
  }
  // next_batch returns false at the end of the table and on a fault alike; a non-empty message
  // tells the two apart. Rows gathered before the fault stay in the result, with ok still false.
  if (!reader->error().message.empty()) {
    back.error = table::format_table_error("book.xlsx", reader->error());
    return back;
  }
  back.ok = true;
  return back;
}

}  // namespace vantorell_test
