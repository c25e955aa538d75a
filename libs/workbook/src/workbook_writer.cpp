// workbook_writer.cpp - libxlsxwriter in constant-memory mode: rows go to its temporary files as
// they come, the workbook is put together at finish.
#include <vantorell_workbook/workbook_writer.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include <xlsxwriter.h>
#include <vantorell_text/utf8.hpp>

#include "cell_values.hpp"

namespace vantorell_workbook {

namespace table = data_etl_engine::table;

namespace {

// Writes tables into one xlsx workbook, each on a sheet of its own that continues on further
// sheets when it is full. begin_table takes the columns and start_sheet writes the header;
// write_row then checks each cell against its column's kind, writes it as text or number and
// starts another sheet when needed. finish sets the last widths and closes the workbook, which is
// when the file is put together. All of them work on one State, and a first failure makes each
// later call return false. Amounts get number formats that group digits the Indian way, as in
// 12,34,567.50.
constexpr std::string_view POSITIVE_AMOUNTS =
    "[>=9999999.995]##\\,##\\,##\\,##0.00;[>=99999.995]##\\,##\\,##0.00;##,##0.00";
// A format code takes two conditions and a remainder, which the three sizes use up, so negative
// amounts need a code of their own with the minus written out. The commas are escaped to stand
// exactly where placed, as a plain one would group by thousands. The bounds end in .995 because
// 99999.995 already shows as 1,00,000.00.
constexpr std::string_view NEGATIVE_AMOUNTS =
    "[<=-9999999.995]-##\\,##\\,##\\,##0.00;[<=-99999.995]-##\\,##\\,##0.00;#,##0.00";
constexpr std::string_view SMALL_AMOUNTS = "#,##0.00";
constexpr std::string_view DATE_FORMAT = "dd-mmm-yyyy";
constexpr std::size_t SHEET_NAME_LENGTH = 31;
// Widths are in Excel's character units, and every column is kept between these two.
constexpr double NARROWEST = 8.0;
constexpr double WIDEST = 60.0;

// Characters as Excel counts them: UTF-16 units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes are skipped, so each character counts once at its lead byte; a four-byte
    // one counts again below, as UTF-16 needs a surrogate pair for it.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// A plain decimal as the typed columns hold it: an optional minus, digits, a point and digits.
bool read_decimal(std::string_view text, double& value) {
  if (text.empty()) return false;
  // The scan comes before from_chars, which would also take exponents, "inf" and "nan" and would
  // stop quietly at a stray character.
  std::size_t i = text[0] == '-' ? 1 : 0;
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses "-", "." and "-."; ".5" and "5." pass.
  if (!digits) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc{} && std::isfinite(value);
}

// A sheet name Excel takes: none of []:*?/\, no apostrophe at either end, at most 31
// characters (cut at a character boundary).
std::string sheet_name(std::string_view title, std::string_view suffix) {
  std::string name;
  for (const char c : title) {
    name += std::string_view("[]:*?/\\").find(c) == std::string_view::npos ? c : ' ';
  }
  while (!name.empty() && name.front() == '\'') name.erase(name.begin());
  while (!name.empty() && name.back() == '\'') name.pop_back();
  if (name.empty()) name = "Sheet";
  // The suffix is kept whole, since it tells the sheets apart, and the title gives way: " (2)"
  // leaves 27 units. Suffixes are ASCII, so their bytes equal their units.
  const std::size_t room = SHEET_NAME_LENGTH - suffix.size();
  if (utf16_length(name) > room) {
    std::size_t cut = 0;
    std::size_t units = 0;
    while (cut < name.size()) {
      const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(name, cut);
      const std::size_t more = decoded.code_point >= 0x10000 ? 2 : 1;
      // A character of two units that would pass the limit by one is left out whole.
      if (units + more > room) break;
      units += more;
      // An invalid byte is stepped over singly, so the loop always moves on.
      cut += decoded.valid ? decoded.length : 1;
    }
    name.resize(cut);
  }
  return name + std::string(suffix);
}

std::string describe_lxw(lxw_error error) { return lxw_strerror(error); }

// Text as a string cell holds it: Excel reads "_xHHHH_" in a cell as the character HHHH, so a
// cell that holds those letters has its underscore written as "_x005F_". (libxlsxwriter writes
// control characters in that form itself, but leaves such letters as they are.)
void escape_for_cell(std::string_view cell, std::string& out) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  out.clear();
  std::size_t from = 0;
  // The search resumes one character on, not after the whole match, because a closing underscore
  // can open the next escape: "_x0041_x0042_" has two and becomes "_x005F_x0041_x005F_x0042_".
  for (std::size_t at = cell.find("_x"); at != std::string_view::npos;
       at = cell.find("_x", at + 1)) {
    // The length test must stay first, as it keeps the indexing after it within the cell.
    if (at + 7 > cell.size() || cell[at + 6] != '_' || !hex(cell[at + 2]) || !hex(cell[at + 3]) ||
        !hex(cell[at + 4]) || !hex(cell[at + 5])) {
      continue;
    }
    out.append(cell.substr(from, at - from));
    // The closing underscore is missing on purpose: `from` stays at the original underscore, which
    // is copied next and completes "_x005F_".
    out += "_x005F";
    from = at;
  }
  out.append(cell.substr(from));
}

}  // namespace

std::string indian_amount_format(double value) {
  // Rounded as it will be shown, so that 999999999.996 is treated as the ten-digit number it
  // displays as.
  const double rounded = std::round(std::fabs(value) * 100.0) / 100.0;
  if (rounded < 1e9) {
    if (value >= 0.0) return std::string(POSITIVE_AMOUNTS);
    // Below one lakh, Indian and thousands grouping agree (99,999.00), so the plain format serves.
    return std::string(rounded < 1e5 ? SMALL_AMOUNTS : NEGATIVE_AMOUNTS);
  }
  // A hundred crore and more: every digit placed, two to a group above the thousands.
  const auto digits = static_cast<std::size_t>(std::floor(std::log10(rounded))) + 1;
  // For 1e9, ten digits: three are placed, then three pairs make nine, and the one left over gets
  // a single "#", giving "#\,##\,##\,##\,##0.00".
  std::string pattern = "##0";
  std::size_t placed = 3;
  while (placed < digits) {
    pattern = (digits - placed == 1 ? "#\\," : "##\\,") + pattern;
    placed += 2;
  }
  return pattern + ".00";
}

// An empty result means the cell can be written. Empty cells pass for every kind, as write_row
// leaves them blank.
std::string workbook_cell_fault(table::ColumnKind kind, std::string_view cell) {
  if (cell.empty()) return {};
  double value = 0.0;
  switch (kind) {
    case table::ColumnKind::text: {
      const std::size_t length = utf16_length(cell);
      if (length <= CELL_CHARACTERS) return {};
      return "a cell of " + std::to_string(length) +
             " characters; an Excel cell holds at most 32,767";
    }
    case table::ColumnKind::amount:
      return read_decimal(cell, value) ? std::string()
                                       : table::quote_for_message(cell, 40) + " is not an amount";
    case table::ColumnKind::date:
      return iso_date_serial(cell, value)
                 ? std::string()
                 : table::quote_for_message(cell, 40) + " is not a date (YYYY-MM-DD)";
    case table::ColumnKind::number:
      return read_decimal(cell, value) ? std::string()
                                       : table::quote_for_message(cell, 40) + " is not a number";
  }
  return {};
}

struct WorkbookWriter::State {
  std::string path;
  std::string temporary_folder;
  std::uint64_t sheet_rows;
  lxw_workbook* workbook = nullptr;
  lxw_format* bold = nullptr;
  lxw_format* date = nullptr;
  std::map<std::string, lxw_format*> amount_formats;
  // Names of all sheets in the workbook, across tables; `sheets` below starts afresh with each
  // table.
  std::vector<std::string> used_names;

  // The table being written.
  std::string title;
  std::vector<std::string> names;
  std::vector<table::ColumnKind> kinds;
  std::vector<std::string> sheets;  // its sheets so far
  lxw_worksheet* sheet = nullptr;
  std::uint64_t row = 0;  // the next row of the sheet
  std::vector<double> widths;
  // Titles of tables that needed more than one sheet, each with all its sheets, the first
  // included.
  std::vector<std::pair<std::string, std::vector<std::string>>> continued;

  // One format object per distinct code, shared by all amounts that use it, rather than a new one
  // for each cell.
  lxw_format* amount_format(double value) {
    const std::string code = indian_amount_format(value);
    auto [at, added] = amount_formats.try_emplace(code, nullptr);
    if (added) {
      at->second = workbook_add_format(workbook);
      format_set_num_format(at->second, at->first.c_str());
    }
    return at->second;
  }
};

WorkbookWriter::WorkbookWriter(std::string path, std::string temporary_folder,
                               std::uint64_t sheet_rows)
    : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  state_->temporary_folder = std::move(temporary_folder);
  // A sheet needs room for its header and at least one row; with 1, every row would find its sheet
  // already full.
  state_->sheet_rows = std::max<std::uint64_t>(sheet_rows, 2);
  lxw_workbook_options options{};
  // In this mode a row is flushed once a later one is begun, so rows must be written in ascending
  // order.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = state_->temporary_folder.data();
  options.use_zip64 = LXW_FALSE;
  state_->workbook = workbook_new_opt(state_->path.c_str(), &options);
  // The constructor reports failure through the stored fault, and the methods called afterwards
  // return false because of it.
  if (state_->workbook == nullptr) {
    fail("cannot start the workbook");
    return;
  }
  state_->bold = workbook_add_format(state_->workbook);
  format_set_bold(state_->bold);
  state_->date = workbook_add_format(state_->workbook);
  format_set_num_format(state_->date, DATE_FORMAT.data());
}

WorkbookWriter::~WorkbookWriter() {
  // A workbook never finished is closed all the same, to free it; what it writes is the
  // caller's temporary, discarded with it.
  if (state_->workbook != nullptr) workbook_close(state_->workbook);
}

// The fault is permanent: nothing resets failed_, and begin_table, write_row and finish test it
// first.
bool WorkbookWriter::fail(std::string message) {
  failed_ = true;
  error_ = std::move(message);
  return false;
}

bool WorkbookWriter::begin_table(const table::TableLayout& layout) {
  if (failed_) return false;
  State& s = *state_;
  // The previous table is noted before its title and sheets are overwritten below; finish does the
  // same for the last one.
  if (s.sheet != nullptr && s.sheets.size() > 1) s.continued.emplace_back(s.title, s.sheets);
  if (layout.names.empty()) return fail("a table without columns cannot be written");
  if (layout.names.size() > 16384) {
    return fail("a table of " + std::to_string(layout.names.size()) +
                " columns; an Excel sheet holds at most 16,384");
  }
  s.title = layout.title.empty() ? "Sheet" : std::string(layout.title);
  s.names.assign(layout.names.begin(), layout.names.end());
  // Columns without a given kind are text, and kinds beyond the last column are ignored.
  s.kinds.assign(layout.names.size(), table::ColumnKind::text);
  for (std::size_t c = 0; c < layout.kinds.size() && c < s.kinds.size(); ++c) {
    s.kinds[c] = layout.kinds[c];
  }
  s.sheets.clear();
  return start_sheet();
}

bool WorkbookWriter::start_sheet() {
  State& s = *state_;
  if (s.sheet != nullptr) {
    // Widths are set when a sheet is left, once its widest cells are known. The loop runs over
    // `widths`, which still describes the old sheet, because begin_table has already replaced
    // `names`.
    for (std::size_t c = 0; c < s.widths.size(); ++c) {
      worksheet_set_column(s.sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           s.widths[c], nullptr);
    }
  }
  // A name not yet taken (Excel compares them ignoring case).
  std::string name;
  // The first sheet tries the bare title, the second " (2)", and a taken name moves the number on.
  // A second table titled Sales therefore starts on "Sales (2)" and continues on "Sales (3)".
  for (std::size_t n = s.sheets.size() + 1;; ++n) {
    name = sheet_name(s.title, n == 1 ? "" : " (" + std::to_string(n) + ")");
    const bool taken = std::any_of(s.used_names.begin(), s.used_names.end(), [&](const auto& u) {
      return std::equal(u.begin(), u.end(), name.begin(), name.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) ==
               (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      });
    });
    if (!taken) break;
  }
  s.used_names.push_back(name);
  s.sheets.push_back(name);
  s.sheet = workbook_add_worksheet(s.workbook, name.c_str());
  if (s.sheet == nullptr) return fail("cannot add the sheet " + name);
  s.row = 0;
  s.widths.assign(s.names.size(), NARROWEST);
  for (std::size_t c = 0; c < s.names.size(); ++c) {
    // A column without a name gets no header cell but still a width.
    if (!s.names[c].empty()) {
      std::string text;
      escape_for_cell(s.names[c], text);
      const lxw_error written =
          worksheet_write_string(s.sheet, 0, static_cast<lxw_col_t>(c), text.c_str(), s.bold);
      if (written != LXW_NO_ERROR) {
        return fail("the header, column " + std::to_string(c + 1) + ": " + describe_lxw(written));
      }
    }
    s.widths[c] =
        std::clamp(static_cast<double>(utf16_length(s.names[c])) + 2.0, NARROWEST, WIDEST);
  }
  worksheet_freeze_panes(s.sheet, 1, 0);
  s.row = 1;
  return true;
}

bool WorkbookWriter::write_row(std::span<const std::string_view> cells) {
  if (failed_) return false;
  State& s = *state_;
  if (s.sheet == nullptr) return fail("a row before any table was begun");
  if (cells.size() != s.names.size()) {
    return fail("a row of " + std::to_string(cells.size()) + " cells in a table of " +
                std::to_string(s.names.size()) + " columns");
  }
  // sheet_rows includes the header, so a limit of 1000 leaves 999 rows of data a sheet.
  if (s.row >= s.sheet_rows && !start_sheet()) return false;
  const auto row = static_cast<lxw_row_t>(s.row);
  std::string text;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::string_view cell = cells[c];
    if (cell.empty()) continue;
    const auto column = static_cast<lxw_col_t>(c);
    const auto column_fault = [&](const std::string& what) {
      return fail("column " + table::quote_for_message(s.names[c], 40) + ": " + what);
    };
    // This check is what allows the conversions below to ignore their results; a kind handled
    // there must be checked here too.
    const std::string fault = workbook_cell_fault(s.kinds[c], cell);
    if (!fault.empty()) return column_fault(fault);
    lxw_error written = LXW_NO_ERROR;
    double width = 0.0;
    double value = 0.0;
    switch (s.kinds[c]) {
      case table::ColumnKind::text:
        escape_for_cell(cell, text);
        written = worksheet_write_string(s.sheet, row, column, text.c_str(), nullptr);
        // Measured on the original cell, since the escapes are not what Excel shows.
        width = static_cast<double>(utf16_length(cell));
        break;
      case table::ColumnKind::amount:
        read_decimal(cell, value);
        written = worksheet_write_number(s.sheet, row, column, value, s.amount_format(value));
        // Digits, a separator to every two above the thousands, the point, two decimals, a sign.
        width = std::log10(std::max(std::fabs(value), 1.0)) * 1.5 + 6.0;
        break;
      case table::ColumnKind::date:
        iso_date_serial(cell, value);
        // Dates are stored as serial numbers, which only the format makes look like dates.
        written = worksheet_write_number(s.sheet, row, column, value, s.date);
        width = 11.0;
        break;
      case table::ColumnKind::number:
        read_decimal(cell, value);
        written = worksheet_write_number(s.sheet, row, column, value, nullptr);
        // Bytes equal characters here, since read_decimal accepts only ASCII.
        width = static_cast<double>(cell.size());
        break;
    }
    if (written != LXW_NO_ERROR) return column_fault(describe_lxw(written));
    // The 2 is padding. An amount of 10000000 asks for 7 * 1.5 + 6 = 16.5, so its column becomes
    // at least 18.5 wide.
    s.widths[c] = std::clamp(std::max(s.widths[c], width + 2.0), NARROWEST, WIDEST);
  }
  ++s.row;
  return true;
}

bool WorkbookWriter::finish() {
  if (failed_) return false;
  State& s = *state_;
  if (s.sheet != nullptr) {
    for (std::size_t c = 0; c < s.widths.size(); ++c) {
      worksheet_set_column(s.sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           s.widths[c], nullptr);
    }
    if (s.sheets.size() > 1) s.continued.emplace_back(s.title, s.sheets);
    // With no current sheet, a write_row after this fails instead of reaching the closed workbook.
    s.sheet = nullptr;
  }
  // Cleared first so that an error left from earlier is not blamed for this one, and saved right
  // after the close, before another call can change it.
  errno = 0;
  const lxw_error closed = workbook_close(s.workbook);
  const int cause = errno;
  // workbook_close frees the workbook even when it fails, so the pointer is dropped to keep the
  // destructor from closing it twice.
  s.workbook = nullptr;
  if (closed != LXW_NO_ERROR) {
    // Only a full disk, an exceeded quota or an I/O error is passed on as a system error; other
    // values of errno may have nothing to do with the failure.
    error_number_ = cause == ENOSPC || cause == EDQUOT || cause == EIO ? cause : 0;
    return fail(error_number_ != 0 ? std::generic_category().message(error_number_)
                                   : "cannot write the workbook: " + describe_lxw(closed));
  }
  return true;
}

// Empty when no table was split. A table is listed once the next one begins or finish has run, so
// the note is complete only after finish.
std::string WorkbookWriter::continuation_note() const {
  std::string note;
  for (const auto& [title, sheets] : state_->continued) {
    if (!note.empty()) note += "; ";
    note += "the table " + table::quote_for_message(title, 40) +
            " holds more rows than a sheet and goes on in the sheet";
    note += sheets.size() > 2 ? "s " : " ";
    // Starts at 1, as the first sheet is where the table begins. Four sheets name the last three,
    // joined by a comma and then " and ".
    for (std::size_t k = 1; k < sheets.size(); ++k) {
      if (k > 1) note += k + 1 == sheets.size() ? " and " : ", ";
      note += table::quote_for_message(sheets[k], 40);
    }
  }
  return note;
}

}  // namespace vantorell_workbook
