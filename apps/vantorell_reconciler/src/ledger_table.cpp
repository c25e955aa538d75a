// ledger_table.cpp - laying out the ledger table.
#include "ledger_table.hpp"

#include <cstddef>
#include <iterator>
#include <string_view>

#include <vantorell_console/console.hpp>
#include <vantorell_text/utf8.hpp>

namespace vantorell_reconciler {

namespace {

using data_etl_engine::ingest::LedgerEntry;

// Builds the ledger table as strings, one per line. ledger_table puts the heading and entry rows
// between three borders; borders and rows alike take their widths from COLUMNS, and append_cell
// pads each value to that width, which is what keeps the vertical rules aligned.
enum class Align { left, right };

struct Column {
  std::string_view heading;
  std::size_t width;  // of the field, in code points, without the one-space margins
  Align align;        // of the values
};

// The order is tied to the values array in entry_row, which is paired with these by index: a
// column added here without a value there makes that loop read past the array.
constexpr Column COLUMNS[] = {
    {"Date", 10, Align::left},
    {"Clean Vendor / Entity", 27, Align::left},
    {"Chart of Accounts Ledger Head", 30, Align::left},
    {"Amount (₹)", 12, Align::right},
};

// A border: `left`, then each column's full width of "─" joined by `junction`, then `right`.
std::string border(std::string_view left, std::string_view junction, std::string_view right) {
  std::string line(left);
  bool first = true;
  for (const Column& column : COLUMNS) {
    if (!first) line += junction;
    first = false;
    // The 2 is for the margin spaces append_cell writes on either side: the 10-wide date column
    // gets 12 dashes.
    for (std::size_t i = 0; i < column.width + 2; ++i) line += "─";
  }
  line += right;
  return line;
}

void append_cell(std::string& line, std::string_view value, std::size_t width, Align align) {
  const std::size_t length = vantorell_text::code_point_count(value);
  // The test keeps the unsigned subtraction from wrapping when a value is too long. "Amount (₹)"
  // is 10 code points but 12 bytes, so in its 12-wide column it gets two spaces, where a byte
  // count would give none.
  const std::string padding(length < width ? width - length : 0, ' ');
  line += ' ';
  if (align == Align::right) line += padding;
  line += value;
  if (align == Align::left) line += padding;
  line += " │";
}

// Headings are all left-aligned, whatever their column's values do.
std::string heading_row() {
  std::string line = "│";
  for (const Column& column : COLUMNS) append_cell(line, column.heading, column.width, Align::left);
  return line;
}

std::string entry_row(const LedgerEntry& entry) {
  // Kept in a named string because values holds only views, which must stay valid through the
  // loop.
  const std::string amount = format_fixed(entry.amount, 2);
  const std::string_view values[] = {entry.date, entry.vendor, entry.ledger_head, amount};
  std::string line = "│";
  for (std::size_t i = 0; i < std::size(COLUMNS); ++i) {
    append_cell(line, values[i], COLUMNS[i].width, COLUMNS[i].align);
  }
  return line;
}

}  // namespace

std::vector<std::string> ledger_table(std::span<const LedgerEntry> entries) {
  std::vector<std::string> lines;
  // Four lines besides the entries: three borders and the heading.
  lines.reserve(entries.size() + 4);
  lines.push_back(border("┌", "┬", "┐"));
  lines.push_back(heading_row());
  lines.push_back(border("├", "┼", "┤"));
  for (const LedgerEntry& entry : entries) lines.push_back(entry_row(entry));
  lines.push_back(border("└", "┴", "┘"));
  return lines;
}

}  // namespace vantorell_reconciler
