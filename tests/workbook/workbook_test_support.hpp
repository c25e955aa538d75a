// workbook_test_support.hpp - small .xlsx workbooks put together part by part, and tables read
// back from them, for the workbook tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <data_etl_engine/table/delimited_reader.hpp>
#include <vantorell_workbook/workbook_reader.hpp>

namespace vantorell_test {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A zip archive of the parts, each deflated.
std::string zip_parts(const Parts& parts);

// A workbook whose sheets are the given worksheet XML parts, named as given, with optional
// shared strings and styles; `workbook_pr` goes into the workbook's workbookPr element.
struct SheetPart {
  std::string name;
  std::string xml;
  bool hidden = false;
};
std::string make_xlsx(const std::vector<SheetPart>& sheets, const std::string& shared_strings = "",
                      const std::string& styles = "", const std::string& workbook_pr = "");

// A worksheet part holding `rows` (already XML: <row>...</row> elements).
std::string sheet_xml(const std::string& rows);

// A table read back: header then rows, or the fault's message.
struct ReadBack {
  bool ok = false;
  std::string error;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> lines;
};
ReadBack read_xlsx(const std::string& bytes,
                   const vantorell_workbook::WorkbookOptions& options = {},
                   const data_etl_engine::table::ReadOptions& read = {},
                   std::size_t batch_bytes = SIZE_MAX);

}  // namespace vantorell_test
