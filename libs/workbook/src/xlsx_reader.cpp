// xlsx_reader.cpp - an Office Open XML workbook: its relationships followed from the package's
// root to the chosen sheet, its styles and shared strings read first, and then the sheet itself,
// parsed as it inflates, a batch of rows at a time.
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vantorell_text/utf8.hpp>
#include <vantorell_workbook/workbook_reader.hpp>

#include "cell_values.hpp"
#include "memory_budget.hpp"
#include "sheet_reader.hpp"
#include "sheet_rows.hpp"
#include "xml_stream.hpp"
#include "zip_archive.hpp"

namespace vantorell_workbook {

namespace table = data_etl_engine::table;

namespace {

// The most a part other than the sheet and its shared strings may inflate to: relationships,
// the workbook's sheet list and the styles are small.
constexpr std::uint64_t SMALL_PART_LIMIT = std::uint64_t{64} << 20;
// Columns count from 0 and rows from 1, so a sheet has 16,384 columns but the last one is 16383,
// while the last row is 1048576 itself.
constexpr std::uint32_t LAST_COLUMN = 16383;  // XFD
constexpr std::uint64_t LAST_ROW = 1048576;

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// Only the last segment of the type is compared, because the Transitional and Strict forms of the
// format put different prefixes before it. The slash must be there: a type ending in "/worksheet"
// matches "worksheet", one ending in "/myworksheet" does not.
bool type_is(const std::string& type, std::string_view last) {
  return type.size() > last.size() && type.ends_with(last) &&
         type[type.size() - last.size() - 1] == '/';
}

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string relationships_part(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  // A part in the package's root has no folder to keep: "workbook.xml" gives
  // "_rels/workbook.xml.rels".
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// A relationship's target as a part name: relative to the folder of the part it is from, or
// from the package's root when it starts with "/"; percent escapes decoded. False for a target
// that climbs above the root: a part is only ever looked up inside the archive.
bool resolve_target(const std::string& from_part, const std::string& target, std::string& part) {
  std::string path;
  if (target.starts_with("/")) {
    path = target.substr(1);
  } else {
    const std::size_t slash = from_part.rfind('/');
    path = (slash == std::string::npos ? std::string() : from_part.substr(0, slash + 1)) + target;
  }
  // Escapes are decoded before the path is split, so that "%2E%2E" is seen as ".." below. A "%"
  // without two hex digits after it stays as it is.
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      unsigned value = 0;
      const auto result = std::from_chars(path.data() + i + 1, path.data() + i + 3, value, 16);
      if (result.ec == std::errc{} && result.ptr == path.data() + i + 3) {
        decoded += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    decoded += path[i];
  }
  // From "xl/workbook.xml", the target "../xl/./sheets/a%20b.xml" is by now "xl/../xl/./sheets/a
  // b.xml". The ".." removes the first "xl", "." and empty segments are dropped, and "xl/sheets/a
  // b.xml" is left.
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    const std::string segment = decoded.substr(start, end - start);
    if (segment == "..") {
      // Nothing is left to remove, so the target climbs above the root. `part` has not been
      // touched yet and keeps what the caller had in it.
      if (segments.empty()) return false;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  part.clear();
  for (const std::string& segment : segments) {
    if (!part.empty()) part += '/';
    part += segment;
  }
  return !part.empty();
}

// Text of one element kind gathered from a whole small part.
class RelationshipsHandler final : public XmlHandler {
 public:
  std::vector<Relationship> found;
  void start(std::string_view name, bool known, const XmlAttributes& a) override {
    if (!known || name != "Relationship") return;
    found.push_back({std::string(a.get("Id")), std::string(a.get("Type")),
                     std::string(a.get("Target")), a.get("TargetMode") == "External"});
  }
  void end(std::string_view, bool) override {}
  void text(std::string_view) override {}
};

// One sheet as the workbook lists it; `relationship` is the id that open_parts() looks up among
// the workbook's links to find the sheet's part.
struct SheetEntry {
  std::string name;
  std::string relationship;
  bool hidden = false;
};

class WorkbookHandler final : public XmlHandler {
 public:
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
  void start(std::string_view name, bool known, const XmlAttributes& a) override {
    if (!known) return;
    if (name == "workbookPr") {
      const std::string_view value = a.get("date1904");
      // The attribute is an XML boolean, which may be written either way; without it the dates
      // count from 1900.
      date1904 = value == "1" || value == "true";
    } else if (name == "sheet") {
      const std::string_view state = a.get("state");
      sheets.push_back({std::string(a.get("name")), std::string(a.get("id", "/relationships")),
                        state == "hidden" || state == "veryHidden"});
    }
  }
  void end(std::string_view, bool) override {}
  void text(std::string_view) override {}
};

// The number format of every cell style (cellXfs), by the style's index.
class StylesHandler final : public XmlHandler {
 public:
  std::vector<NumberFormat> styles;
  void start(std::string_view name, bool known, const XmlAttributes& a) override {
    if (!known) return;
    if (name == "numFmt") {
      std::uint32_t id = 0;
      // Custom codes are stored by id for the xf elements to look up, which works because the
      // number formats stand before cellXfs in a styles part.
      if (read_number(a.get("numFmtId"), id))
        custom_[id] = classify_format_code(a.get("formatCode"));
    } else if (name == "cellXfs") {
      in_cell_styles_ = true;
    } else if (name == "xf" && in_cell_styles_) {
      std::uint32_t id = 0;
      read_number(a.get("numFmtId"), id);
      const auto custom = custom_.find(id);
      // A format defined in the workbook goes before the built-in one of the same id. An entry is
      // added even when the id could not be read, so that later styles keep their index.
      styles.push_back(custom != custom_.end() ? custom->second : builtin_format(id));
    }
  }
  void end(std::string_view name, bool known) override {
    if (known && name == "cellXfs") in_cell_styles_ = false;
  }
  void text(std::string_view) override {}

  // True only when the whole text is a number. Text that does not start with a digit, or a number
  // too large, leaves `value` as it was, so callers that ignore the result fall back on the 0 they
  // set first.
  static bool read_number(std::string_view text, std::uint32_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size() && !text.empty();
  }

 private:
  std::unordered_map<std::uint32_t, NumberFormat> custom_;
  bool in_cell_styles_ = false;
};

// The shared strings, one arena of text; runs of rich text joined, phonetic runs left out.
class SharedStringsHandler final : public XmlHandler {
 public:
  SharedStringsHandler(XmlStream& stream, std::uint64_t limit) : stream_(stream), limit_(limit) {}

  std::string arena;
  std::vector<std::size_t> ends;  // where each string ends in the arena

  // `index` must be below ends.size(); finish_cell() checks that first. With ends of 3, 3 and 8,
  // string 0 is bytes 0 to 2, string 1 is empty and string 2 is bytes 3 to 7.
  std::string_view at(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(arena).substr(begin, ends[index] - begin);
  }
  // The offsets count as well as the text, since a workbook of many short strings can spend more
  // on them: with 8-byte offsets, a thousand strings of 3 bytes hold 3,000 bytes of text and 8,000
  // of offsets.
  std::uint64_t held() const { return arena.size() + ends.size() * sizeof(std::size_t); }

  void start(std::string_view name, bool known, const XmlAttributes&) override {
    if (!known) return;
    if (name == "si") {
      in_item_ = true;
      raw_.clear();
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && in_item_ && phonetic_ == 0) {
      in_text_ = true;
    }
  }
  void end(std::string_view name, bool known) override {
    if (!known) return;
    if (name == "t") {
      in_text_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "si") {
      in_item_ = false;
      // Escapes are decoded over the whole item, as the parser may deliver its text in pieces and
      // split an escape between two of them.
      unescape_xstring(raw_, arena);
      ends.push_back(arena.size());
      // Checked after each string, so that a part which inflates to far more than the limit is
      // stopped on the way and not after it has been held whole.
      if (held() > limit_) {
        stream_.fail("the shared strings hold more than " + std::to_string(limit_ >> 20) +
                     " MB, more than the memory this run may use");
      }
    }
  }
  void text(std::string_view text) override {
    if (in_text_) raw_ += text;
  }

 private:
  XmlStream& stream_;
  std::uint64_t limit_;
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_ = 0;
  std::string raw_;
};

// "C7" as column 2 and row 7; false for anything else.
bool parse_reference(std::string_view ref, std::uint32_t& column, std::uint64_t& row) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    // Tested at each letter, so a long run of letters is refused before `col` could overflow.
    if (col > LAST_COLUMN + 1) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  const auto result = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  if (result.ec != std::errc{} || result.ptr != ref.data() + ref.size()) return false;
  column = static_cast<std::uint32_t>(col - 1);
  return row >= 1 && row <= LAST_ROW;
}

// open_parts() finds the sheet and loads what its cells refer to, but parses none of the sheet.
// Each fill() then runs sheet_stream_, which calls back start(), text() and end() here: a cell's
// text is settled in finish_cell(), a finished row goes to rows_, and the stream is paused when
// the batch is full. The fields below carry the place in the sheet from one fill() to the next.
class XlsxReader final : public SheetReader, public XmlHandler {
 public:
  XlsxReader(const table::ReadOptions& read, const WorkbookOptions& options)
      : read_(read), options_(options) {}

  bool open_fd(int fd, table::TableError& error) {
    std::string message;
    if (!archive_.open_fd(fd, message)) return fail_open(error, message);
    return open_parts(error);
  }
  bool open_memory(std::string_view bytes, table::TableError& error) {
    std::string message;
    if (!archive_.open_memory(bytes, message)) return fail_open(error, message);
    return open_parts(error);
  }

  // Counts the sheet's own XML as it is inflated; the styles and shared strings read at opening
  // are not in it.
  std::uint64_t bytes_read() const override { return sheet_stream_.inflated(); }

  // The sheet's XML.
  void start(std::string_view name, bool known, const XmlAttributes& a) override;
  void end(std::string_view name, bool known) override;
  void text(std::string_view text) override {
    // Appended, not assigned, because one element's text may come in several pieces.
    if (collecting_) value_ += text;
  }

 private:
  bool fail_open(table::TableError& error, const std::string& message) {
    error = {table::TableErrorKind::bad_workbook, 0, "", message, 0, ""};
    return false;
  }
  bool open_parts(table::TableError& error);
  bool read_relationships(const std::string& part, std::vector<Relationship>& found,
                          std::string& message);
  bool parse_small(const std::string& part, XmlHandler& handler, std::string& message);
  // Parses the sheet until `batch` holds about `batch_bytes` (or, for the header, until the
  // header is settled).
  bool fill(table::RowBatch& batch, std::size_t batch_bytes, bool header_only) override;
  // Keeps the row beside the failure, so that fill() can name it. Failures of the XML or the
  // archive do not pass through here and are reported with the row still 0.
  void cell_fault(std::string message) {
    sheet_stream_.fail(std::move(message));
    cell_fault_row_ = row_;
  }
  void finish_cell();

  table::ReadOptions read_;
  WorkbookOptions options_;
  ZipArchive archive_;
  std::string sheet_part_;
  bool date1904_ = false;
  // Indexed by a cell's "s" attribute; empty when the workbook has no styles part.
  std::vector<NumberFormat> styles_;
  std::unique_ptr<XmlStream> strings_stream_;
  std::unique_ptr<SharedStringsHandler> strings_;
  XmlStream sheet_stream_;

  // Where the parse of the sheet is.
  table::RowBatch* batch_ = nullptr;
  std::size_t batch_bytes_ = 0;
  bool header_only_ = false;
  bool sheet_done_ = false;
  bool in_sheet_data_ = false;
  // The number of the row last begun, 0 before the first; the next row must be numbered higher.
  std::uint64_t row_ = 0;
  std::uint64_t cell_fault_row_ = 0;
  // The lowest column the next cell of the row may stand in, and the one it takes when it has no
  // reference.
  std::uint32_t next_column_ = 0;
  bool in_cell_ = false;
  std::uint32_t column_ = 0;
  std::string type_;
  std::uint32_t style_ = 0;
  bool has_value_ = false;
  bool has_formula_ = false;
  bool in_inline_ = false;
  int phonetic_ = 0;
  bool collecting_ = false;
  std::string value_;
  std::string inline_text_;
  std::string cell_text_;
  // The text of the current row's cells, end to end; row_cells_ holds each cell's column with the
  // start and length of its text here.
  std::string row_arena_;
  std::vector<std::pair<std::uint32_t, std::pair<std::size_t, std::size_t>>> row_cells_;
  std::vector<SheetCell> cells_;
};

// For parts that are held whole, with SMALL_PART_LIMIT as their bound; the sheet and the shared
// strings are parsed from the archive as they inflate.
bool XlsxReader::parse_small(const std::string& part, XmlHandler& handler, std::string& message) {
  std::string text;
  if (!read_whole_part(archive_, part, SMALL_PART_LIMIT, text, message)) return false;
  XmlStream stream;
  stream.open_text(text, part, handler);
  if (stream.parse() == XmlStream::Status::failed) {
    message = stream.error();
    return false;
  }
  return true;
}

bool XlsxReader::read_relationships(const std::string& part, std::vector<Relationship>& found,
                                    std::string& message) {
  RelationshipsHandler handler;
  if (!parse_small(part, handler, message)) return false;
  found = std::move(handler.found);
  return true;
}

// The order matters: the root's links give the workbook part, the workbook's sheet list and links
// give the sheet's part, and styles and shared strings must be complete before the first cell is
// parsed. A false return has filled `error`.
bool XlsxReader::open_parts(table::TableError& error) {
  std::string message;
  const auto fault = [&](const std::string& text) { return fail_open(error, text); };
  std::vector<Relationship> root;
  if (!archive_.has_part("_rels/.rels")) {
    return fault("a zip archive without the parts of an Excel workbook (no _rels/.rels)");
  }
  if (!read_relationships("_rels/.rels", root, message)) return fault(message);
  std::string workbook_part;
  for (const Relationship& r : root) {
    // Targets are resolved from the package's root here, hence the empty from_part. The first link
    // that resolves is taken, and workbook_part stays empty if none does.
    if (type_is(r.type, "officeDocument") && !r.external &&
        resolve_target("", r.target, workbook_part)) {
      break;
    }
  }
  if (workbook_part.empty() || !archive_.has_part(workbook_part)) {
    return fault("a zip archive without an Excel workbook in it (no office document part)");
  }
  WorkbookHandler workbook;
  if (!parse_small(workbook_part, workbook, message)) return fault(message);
  date1904_ = workbook.date1904;
  std::vector<Relationship> links;
  const std::string links_part = relationships_part(workbook_part);
  // Missing links are no fault yet; the sheet is then found to have no part further down.
  if (archive_.has_part(links_part) && !read_relationships(links_part, links, message)) {
    return fault(message);
  }
  for (const SheetEntry& sheet : workbook.sheets) sheet_names_.push_back(sheet.name);

  // The sheet: named, or the first one shown.
  const SheetEntry* chosen = nullptr;
  if (!options_.sheet.empty()) {
    for (const SheetEntry& sheet : workbook.sheets) {
      if (sheet.name == options_.sheet) chosen = &sheet;
    }
    if (chosen == nullptr) {
      // Excel takes sheet names as equal when they differ only in case.
      const auto lower = [](std::string text) {
        for (char& c : text) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
      };
      for (const SheetEntry& sheet : workbook.sheets) {
        if (chosen == nullptr && lower(sheet.name) == lower(options_.sheet)) chosen = &sheet;
      }
    }
    if (chosen == nullptr) {
      std::string list;
      for (const SheetEntry& sheet : workbook.sheets) {
        list += (list.empty() ? "" : ", ") + table::quote_for_message(sheet.name, 40);
      }
      return fault("no sheet " + table::quote_for_message(options_.sheet, 40) +
                   "; the workbook's sheets are " + (list.empty() ? "none" : list));
    }
  } else {
    // Hidden sheets are passed over only here, where no name was given. Asked for by name, a
    // hidden sheet is read like another.
    for (const SheetEntry& sheet : workbook.sheets) {
      if (chosen == nullptr && !sheet.hidden) chosen = &sheet;
    }
    if (chosen == nullptr) return fault("the workbook has no sheet to read");
  }
  sheet_name_ = chosen->name;
  // These point into `links`, which must stay unchanged while they are in use.
  const Relationship* sheet_link = nullptr;
  const Relationship* strings_link = nullptr;
  const Relationship* styles_link = nullptr;
  for (const Relationship& r : links) {
    if (r.id == chosen->relationship) sheet_link = &r;
    if (type_is(r.type, "sharedStrings")) strings_link = &r;
    if (type_is(r.type, "styles")) styles_link = &r;
  }
  const std::string quoted = table::quote_for_message(sheet_name_, 40);
  if (sheet_link == nullptr) return fault("the sheet " + quoted + " has no part in the workbook");
  if (!type_is(sheet_link->type, "worksheet")) {
    return fault("the sheet " + quoted + " is a chart or dialog sheet, not a table of cells");
  }
  if (sheet_link->external || !resolve_target(workbook_part, sheet_link->target, sheet_part_) ||
      !archive_.has_part(sheet_part_)) {
    return fault("the sheet " + quoted +
                 " points outside the workbook or to a part it lacks; nothing outside the "
                 "workbook is read");
  }

  const std::uint64_t limit =
      options_.memory_limit != 0 ? options_.memory_limit : default_memory_limit();
  // A workbook without styles is still read: its numbers then take the default NumberFormat, and
  // dates stored as serial numbers come out as numbers.
  if (styles_link != nullptr && !styles_link->external) {
    std::string styles_part;
    if (resolve_target(workbook_part, styles_link->target, styles_part) &&
        archive_.has_part(styles_part)) {
      StylesHandler styles;
      if (!parse_small(styles_part, styles, message)) return fault(message);
      styles_ = std::move(styles.styles);
    }
  }
  // Made even when the workbook has no shared strings, because finish_cell() and held() use
  // strings_ without a null check; every index is then out of range.
  strings_stream_ = std::make_unique<XmlStream>();
  strings_ = std::make_unique<SharedStringsHandler>(*strings_stream_, limit);
  if (strings_link != nullptr && !strings_link->external) {
    std::string strings_part;
    if (resolve_target(workbook_part, strings_link->target, strings_part) &&
        archive_.has_part(strings_part)) {
      if (!strings_stream_->open(archive_, strings_part, *strings_, message)) return fault(message);
      if (strings_stream_->parse() == XmlStream::Status::failed) {
        return fault(strings_stream_->error());
      }
    }
  }
  // The handler keeps a reference to this stream but uses it only in end(), which only the parse
  // just finished calls.
  strings_stream_.reset();
  rows_ = std::make_unique<SheetRows>(read_, sheet_name_, limit);
  // The strings stay in memory while the sheet is read, so rows_ is told their size to count it
  // against the same limit.
  rows_->set_already_held(strings_->held());
  // This object is the stream's handler, so it must stay at the same address from here on; the
  // open functions keep it in a unique_ptr.
  if (!sheet_stream_.open(archive_, sheet_part_, *this, message)) return fault(message);
  return true;
}

void XlsxReader::start(std::string_view name, bool known, const XmlAttributes& a) {
  if (!known) return;
  // Everything before sheetData, such as column widths and views, is ignored.
  if (!in_sheet_data_) {
    if (name == "sheetData") in_sheet_data_ = true;
    return;
  }
  if (name == "row") {
    std::uint64_t number = 0;
    const std::string_view r = a.get("r");
    // The row number may be left out, and the row then follows the last one begun.
    if (r.empty()) {
      number = row_ + 1;
    } else {
      const auto result = std::from_chars(r.data(), r.data() + r.size(), number);
      if (result.ec != std::errc{} || result.ptr != r.data() + r.size() || number < 1 ||
          number > LAST_ROW) {
        cell_fault("a row numbered " + table::quote_for_message(r, 20) + ", which no sheet has");
        return;
      }
    }
    // Gaps are allowed, repeats and steps back are not: after row 2, row 5 is taken, and then
    // another row 5 or a row 3 fails.
    if (number <= row_) {
      cell_fault("row " + std::to_string(number) + " comes after row " + std::to_string(row_) +
                 "; the sheet's rows are out of order");
      return;
    }
    row_ = number;
    next_column_ = 0;
    row_arena_.clear();
    row_cells_.clear();
  } else if (name == "c") {
    in_cell_ = true;
    const std::string_view ref = a.get("r");
    if (ref.empty()) {
      column_ = next_column_;
    } else {
      std::uint64_t row = 0;
      // The reference must name the row the cell stands in, so a cell "B7" inside row 6 is
      // refused.
      if (!parse_reference(ref, column_, row) || row != row_) {
        cell_fault("a cell " + table::quote_for_message(ref, 20) + " that is not in row " +
                   std::to_string(row_));
        return;
      }
    }
    // After C (column 2) next_column_ is 3, so B or a second C fails, while E is taken and D is
    // left empty. The upper bound is for cells without a reference, whose column is only counted
    // on and could pass XFD.
    if (column_ < next_column_ || column_ > LAST_COLUMN) {
      cell_fault("cell " + column_letters(column_) + std::to_string(row_) +
                 " is out of order in its row");
      return;
    }
    next_column_ = column_ + 1;
    type_ = a.get("t");
    // A cell without "s" has style 0, the first in the list, and not "no style".
    style_ = 0;
    StylesHandler::read_number(a.get("s"), style_);
    has_value_ = false;
    has_formula_ = false;
    value_.clear();
    inline_text_.clear();
  } else if (!in_cell_) {
    return;
  } else if (name == "v") {
    has_value_ = true;
    collecting_ = true;
    value_.clear();
  } else if (name == "f") {
    has_formula_ = true;
  } else if (name == "is") {
    in_inline_ = true;
    // An inline string counts as a value even if its text turns out empty, so the cell is not
    // taken for a blank one.
    has_value_ = true;
  } else if (name == "rPh") {
    ++phonetic_;
  } else if (name == "t" && in_inline_ && phonetic_ == 0) {
    collecting_ = true;
    value_.clear();
  }
}

void XlsxReader::end(std::string_view name, bool known) {
  if (!known || !in_sheet_data_) return;
  if (name == "v") {
    collecting_ = false;
  } else if (name == "t" && in_inline_) {
    // Rich text has one "t" for each run, so each is added to inline_text_ and value_ is emptied
    // for the next. For phonetic text collecting_ is false and nothing is added.
    if (collecting_) inline_text_ += value_;
    collecting_ = false;
    value_.clear();
  } else if (name == "rPh") {
    --phonetic_;
  } else if (name == "is") {
    in_inline_ = false;
  } else if (name == "c") {
    finish_cell();
    in_cell_ = false;
  } else if (name == "row") {
    // Views into row_arena_ can be made only now, when the row is complete and the arena will not
    // move again before add() has run.
    cells_.clear();
    for (const auto& [column, range] : row_cells_) {
      cells_.push_back({column, std::string_view(row_arena_).substr(range.first, range.second)});
    }
    if (!rows_->add(row_, cells_, *batch_)) {
      // The empty message stops the parse without a text of its own; fill() then takes the error
      // from rows_.
      sheet_stream_.fail("");
      return;
    }
    // Looked at only between rows, so a batch ends with a whole row and may pass batch_bytes_ by
    // one row.
    if (header_only_ ? rows_->have_header() : batch_->bytes_used() >= batch_bytes_) {
      sheet_stream_.pause();
    }
  } else if (name == "sheetData") {
    in_sheet_data_ = false;
    sheet_done_ = true;
  }
}

// Turns what start() and text() gathered into the cell's final text by its type, and adds it to
// the row. A blank cell adds nothing, which leaves a gap in the row's columns; a bad one fails the
// parse.
void XlsxReader::finish_cell() {
  cell_text_.clear();
  const std::string place = "cell " + column_letters(column_) + std::to_string(row_);
  const bool numeric = type_.empty() || type_ == "n";
  // A formula with an empty numeric value was saved without its result. A formula of type "str"
  // with an empty value is different: its result is the empty string, and it goes on below.
  if (!has_value_ || (has_formula_ && numeric && value_.empty())) {
    if (has_formula_) {
      cell_fault(place +
                 " holds a formula whose value was never calculated; open the workbook in Excel "
                 "and save it, so that its values are stored");
    }
    return;  // an empty cell (styled, or part of a merged range)
  }
  if (type_ == "s") {
    std::size_t index = 0;
    const auto result = std::from_chars(value_.data(), value_.data() + value_.size(), index);
    // The whole text must be a number within the list: with 10 strings, "9" is the last one taken,
    // and "10" or "9x" is refused.
    if (result.ec != std::errc{} || result.ptr != value_.data() + value_.size() ||
        index >= strings_->ends.size()) {
      cell_fault(place + " refers to shared string " + table::quote_for_message(value_, 20) +
                 ", which the workbook does not have");
      return;
    }
    cell_text_ = strings_->at(index);
  } else if (type_ == "inlineStr") {
    unescape_xstring(inline_text_, cell_text_);
  } else if (type_ == "str" || type_ == "e") {
    unescape_xstring(value_, cell_text_);
  } else if (type_ == "b") {
    // "1" and "0" become TRUE and FALSE; any other text is kept as it stands.
    cell_text_ = value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
  } else if (type_ == "d") {
    cell_text_ = iso_cell_text(value_);
  } else if (numeric) {
    if (value_.empty()) return;
    double number = 0.0;
    // from_chars ignores the locale, so the decimal point is read as one everywhere, and it takes
    // exponents: "1.5E3" is 1500. Text left over after the number is a fault.
    const auto result = std::from_chars(value_.data(), value_.data() + value_.size(), number);
    if (result.ec != std::errc{} || result.ptr != value_.data() + value_.size()) {
      cell_fault(place + " holds " + table::quote_for_message(value_, 40) +
                 " where a number is stored");
      return;
    }
    // A style index past the list gives the default format and no error.
    const NumberFormat format = style_ < styles_.size() ? styles_[style_] : NumberFormat{};
    // A number shown as a date or time becomes that text. If serial_to_text() cannot convert it,
    // the cell falls back to plain number text and the read goes on.
    if (format.shown_as == ShownAs::number ||
        !serial_to_text(number, date1904_, format.shown_as, cell_text_)) {
      cell_text_ = number_text(number, format.decimals);
    }
  } else {
    cell_fault(place + " has the type " + table::quote_for_message(type_, 20) +
               ", which no workbook cell has");
    return;
  }
  if (!vantorell_text::is_valid_utf8(cell_text_)) {
    cell_fault(place + " is not valid UTF-8");
    return;
  }
  // Asked before the text is added, counting the unfinished row, so that one very long row cannot
  // outgrow the limit unseen. The reason is left in rows_ for fill() to pick up.
  if (!rows_->within_memory(*batch_, row_arena_.size() + cell_text_.size())) {
    sheet_stream_.fail("");
    return;
  }
  // The entry must come before the append, as the arena's size at this point is where the text
  // will start.
  row_cells_.push_back({column_, {row_arena_.size(), cell_text_.size()}});
  row_arena_ += cell_text_;
}

// Sets where the callbacks write and when they stop, then lets the stream run until it pauses,
// ends or fails. True means that the batch can be used, be it full or the last; on false, failed_
// and error_ are set.
bool XlsxReader::fill(table::RowBatch& batch, std::size_t batch_bytes, bool header_only) {
  batch.clear();
  rows_->begin_batch();
  // The sheet is at its end and was finished by an earlier call, so the batch stays empty and
  // finish() is not run again.
  if (sheet_done_ && rows_->have_header()) return true;
  batch_ = &batch;
  batch_bytes_ = batch_bytes;
  header_only_ = header_only;
  XmlStream::Status status = XmlStream::Status::paused;
  if (!sheet_done_) status = sheet_stream_.parse();
  if (status == XmlStream::Status::failed) {
    failed_ = true;
    // An error in rows_ goes first: the stream was then stopped with an empty message and has
    // nothing to tell.
    if (!rows_->error().message.empty()) {
      error_ = rows_->error();
    } else {
      error_ = {table::TableErrorKind::bad_workbook,
                cell_fault_row_,
                "",
                sheet_stream_.error(),
                0,
                sheet_name_};
    }
    return false;
  }
  // Covers a part that ends without a sheetData element, which would otherwise never count as
  // done.
  if (status == XmlStream::Status::done) sheet_done_ = true;
  // finish() runs only after the last row, since a paused sheet still has rows to give.
  if (sheet_done_ && !rows_->finish(batch)) {
    failed_ = true;
    error_ = rows_->error();
    return false;
  }
  return true;
}

}  // namespace

// Returns once the sheet has been found and its styles and strings are loaded; its rows are parsed
// as batches are asked for. Null means failure, with the reason in `error`.
std::unique_ptr<WorkbookReader> open_xlsx_memory(std::string_view bytes,
                                                 const table::ReadOptions& read,
                                                 const WorkbookOptions& options,
                                                 table::TableError& error) {
  auto reader = std::make_unique<XlsxReader>(read, options);
  if (!reader->open_memory(bytes, error)) return nullptr;
  return reader;
}

// As open_xlsx_memory(), with the archive opened from a descriptor, which is not closed here.
std::unique_ptr<WorkbookReader> open_xlsx_fd(int fd, const table::ReadOptions& read,
                                             const WorkbookOptions& options,
                                             table::TableError& error) {
  auto reader = std::make_unique<XlsxReader>(read, options);
  if (!reader->open_fd(fd, error)) return nullptr;
  return reader;
}

}  // namespace vantorell_workbook
