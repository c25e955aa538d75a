// xlsx_reader_test.cpp - .xlsx sheets read as tables: cell types, dates, the header below titles,
// the sheet chosen, and workbooks that are refused with a reason.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cell_values.hpp"
#include "workbook/workbook_test_support.hpp"

namespace vantorell_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using vantorell_workbook::WorkbookOptions;
using Rows = std::vector<std::vector<std::string>>;

// Styles: 1 two decimals, 2 a built-in date, 3 a custom date, 4 a time, 5 the Indian format.
const std::string STYLES =
    "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"dd\\-mmm\\-yyyy\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"[&gt;=10000000]##\\,##\\,##\\,##0.00;[&gt;=100000]##\\,"
    "##\\,##0.00;##,##0.00\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"4\"/><xf numFmtId=\"14\"/>"
    "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/></cellXfs>";

// Checks that cells come back as the text their type and style call for, not as the stored value.
// The header mixes a shared string with inline strings, and the rows below pair the cell types
// with the styles in STYLES.
TEST(XlsxReaderTest, EveryCellTypeBecomesText) {
  // The second item is split into runs that join to \"Tata Steel\", and its phonetic run is left
  // out. In the third, _x000D_ stands for a carriage return, while _x005F_ is an escaped
  // underscore, so the text after it stays a literal _x0041_ instead of becoming the letter A.
  const std::string strings =
      "<si><t>invoice</t></si>"
      "<si><r><rPr><b/></rPr><t>Tata </t></r><r><t xml:space=\"preserve\">Steel</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>"
      "<si><t>a_x000D_b _x005F_x0041_</t></si>";
  // The s attribute counts from 0 into cellXfs, so s=\"2\" picks number format 14. The xf inside
  // cellStyleXfs must not be counted: it would shift the list by one, and s=\"1\" would then land
  // on format 0.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is>"
      "</c><c r=\"C1\" t=\"inlineStr\"><is><t>c</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>d"
      "</t></is></c><c r=\"E1\" t=\"inlineStr\"><is><t>e</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" s=\"1\"><v>1234.5</v></c>"
      "<c r=\"C2\" s=\"2\"><v>45306</v></c><c r=\"D2\" t=\"b\"><v>1</v></c>"
      "<c r=\"E2\" t=\"e\"><f>VLOOKUP(A2,X:Y,2,0)</f><v>#N/A</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\" s=\"5\"><v>-200000</v></c>"
      "<c r=\"C3\" s=\"3\"><v>45352.4375</v></c><c r=\"D3\" t=\"str\"><f>A1&amp;\"\"</f>"
      "<v>=1+2</v></c><c r=\"E3\" s=\"4\"><v>0.5</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>123456789012</v></c><c r=\"B4\"><v>0.1</v></c>"
      "<c r=\"C4\" t=\"d\"><v>2024-01-15T00:00:00</v></c><c r=\"D4\" t=\"b\"><v>0</v></c>"
      "<c r=\"E4\"><v>1E-3</v></c></row>";
  const ReadBack back = read_xlsx(make_xlsx({{"Sheet1", sheet_xml(rows)}}, strings, STYLES));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_THAT(back.header, ElementsAre("invoice", "b", "c", "d", "e"));
  // The two-decimal style turns 1234.5 into 1234.50, while 0.1 without a style stays as it is. The
  // serial 45352.4375 has a style that shows a date alone, yet its fraction, 0.4375 of 24 hours,
  // is kept as 10:30:00. The Indian format adds decimals but no grouping commas, and an ISO date
  // at midnight loses its time.
  EXPECT_EQ((Rows{{"Tata Steel", "1234.50", "2024-01-15", "TRUE", "#N/A"},
                  {"a\rb _x0041_", "-200000.00", "2024-03-01 10:30:00", "=1+2", "12:00:00"},
                  {"123456789012", "0.1", "2024-01-15", "FALSE", "0.001"}}),
            back.rows);
  // The lines are row numbers in the sheet, so with the header on row 1 the data starts at 2.
  EXPECT_THAT(back.lines, ElementsAre(2, 3, 4));
}

TEST(XlsxReaderTest, DateSerialsInBothSystems) {
  using vantorell_workbook::ShownAs;
  struct Case {
    double serial;
    bool date1904;
    ShownAs shown_as;
    std::string_view expected;
  };
  // Serial 45306.999999 is less than a tenth of a second short of midnight and so rounds into the
  // next day. The two systems lie 1462 days apart: 43844 counted from 1904 and 45306 counted from
  // 1900 are both 2024-01-15.
  const Case cases[] = {
      {1, false, ShownAs::date, "1900-01-01"},
      {59, false, ShownAs::date, "1900-02-28"},
      {60, false, ShownAs::date, "1900-02-29"},  // the day Excel counts and the calendar lacks
      {61, false, ShownAs::date, "1900-03-01"},
      {45306, false, ShownAs::date, "2024-01-15"},
      {45306.999999, false, ShownAs::date, "2024-01-16"},  // rounds to the second
      {2958465, false, ShownAs::date, "9999-12-31"},
      {0, true, ShownAs::date, "1904-01-01"},
      {43844, true, ShownAs::date, "2024-01-15"},
      {0.25, false, ShownAs::time, "06:00:00"},
      {45306.5, false, ShownAs::date_time, "2024-01-15 12:00:00"},
      {45306, false, ShownAs::date_time, "2024-01-15 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::string text;
    ASSERT_TRUE(vantorell_workbook::serial_to_text(c.serial, c.date1904, c.shown_as, text));
    EXPECT_EQ(c.expected, text);
    double back = 0;
    // The way back is tried for whole days of the 1900 system. The fractional serial has already
    // rounded to another day, the 1904 serials count from a different start, and day 60 is not in
    // the calendar.
    if (c.shown_as == ShownAs::date && !c.date1904 && c.serial != 60 &&
        c.serial == static_cast<int>(c.serial)) {
      ASSERT_TRUE(vantorell_workbook::iso_date_serial(text, back));
      EXPECT_EQ(c.serial, back);
    }
  }
  std::string text;
  // Just outside the range on either side: below zero, and one day past 9999-12-31, which is
  // serial 2958465.
  EXPECT_FALSE(vantorell_workbook::serial_to_text(-1, false, ShownAs::date, text));
  EXPECT_FALSE(vantorell_workbook::serial_to_text(2958466, false, ShownAs::date, text));

  // The workbook's own date system decides.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>date</t></is></c><c r=\"B1\" "
      "t=\"inlineStr\"><is><t>n</t></is></c></row><row r=\"2\"><c r=\"A2\" s=\"2\"><v>43844</v>"
      "</c><c r=\"B2\"><v>1</v></c></row>";
  // The attribute lands in the workbookPr element. Were it ignored, 43844 would be read in the
  // 1900 system and come out as 2020-01-14.
  const ReadBack back =
      read_xlsx(make_xlsx({{"S", sheet_xml(rows)}}, "", STYLES, "date1904=\"1\""));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ((Rows{{"2024-01-15", "1"}}), back.rows);
}

TEST(XlsxReaderTest, HeaderBelowTitleRowsAndRowsFittedToIt) {
  // A title merged across the columns, a blank row, the table from column B; short rows padded.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Purchase register, April 2024</t></is>"
      "</c><c r=\"B1\"/><c r=\"C1\"/></row><row r=\"2\"/>"
      "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>GSTIN</t></is></c>"
      "<c r=\"D3\" t=\"inlineStr\"><is><t>IGST</t></is></c></row>"
      "<row r=\"5\"><c r=\"B5\" t=\"inlineStr\"><is><t>27AAACT2727Q1ZW</t></is></c></row>"
      "<row r=\"6\"><c r=\"C6\"><v>7</v></c><c r=\"D6\"><v>18</v></c><c r=\"E6\" s=\"1\"/></row>";
  // Row 3 becomes the header and sets the columns to B through D. C3 is absent, so its name is
  // empty. E6 has a style but no value, so it does not count as a value outside the table.
  const ReadBack back = read_xlsx(make_xlsx({{"Register", sheet_xml(rows)}}, "", STYLES));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_THAT(back.header, ElementsAre("GSTIN", "", "IGST"));
  // Row 5 holds one cell and is padded on the right, while row 6 starts at column C and gets an
  // empty first cell.
  EXPECT_EQ((Rows{{"27AAACT2727Q1ZW", "", ""}, {"", "7", "18"}}), back.rows);
  // Row 4 is missing from the sheet, and the numbers still match what a user sees in Excel.
  EXPECT_THAT(back.lines, ElementsAre(5, 6));

  // A value beside the table is reported, never dropped.
  const std::string beside = rows + "<row r=\"7\"><c r=\"A7\"><v>1</v></c></row>";
  // A7 lies left of column B. The whole read fails with the cell, the columns and the header row
  // named, so the user can find the value.
  const ReadBack refused = read_xlsx(make_xlsx({{"Register", sheet_xml(beside)}}, "", STYLES));
  EXPECT_EQ(
      "book.xlsx:7: sheet \"Register\": a value in cell A7, outside the table's columns B to D "
      "(its header is on row 3)",
      refused.error);

  // One column only: its first row is the header.
  const ReadBack single = read_xlsx(make_xlsx(
      {{"S",
        sheet_xml(
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>pan</t></is></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>ABCDE1234F</t></is></c></row>")}}));
  ASSERT_TRUE(single.ok) << single.error;
  EXPECT_THAT(single.header, ElementsAre("pan"));
  EXPECT_EQ((Rows{{"ABCDE1234F"}}), single.rows);
}

TEST(XlsxReaderTest, ReadsInBatchesAsWhole) {
  // These cells carry no r attribute, so their columns follow from their order within the row.
  std::string rows =
      "<row r=\"1\"><c t=\"inlineStr\"><is><t>k</t></is></c><c t=\"inlineStr\"><is>"
      "<t>v</t></is></c></row>";
  Rows expected;
  // Rows 2 to 400 make 399 records, each with its own number in both cells, so a lost, doubled or
  // swapped row shows up in the comparison.
  for (int r = 2; r <= 400; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) +
            "</v></c><c t=\"inlineStr\"><is><t>row " + std::to_string(r) + "</t></is></c></row>";
    expected.push_back({std::to_string(r), "row " + std::to_string(r)});
  }
  const std::string book = make_xlsx({{"S", sheet_xml(rows)}});
  // A limit of one byte is smaller than any of these rows, and the rows must still arrive whole.
  // SIZE_MAX sets no practical limit.
  for (const std::size_t batch : {std::size_t{1}, std::size_t{100}, SIZE_MAX}) {
    SCOPED_TRACE(batch);
    const ReadBack back = read_xlsx(book, {}, {}, batch);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(expected, back.rows);
  }
}

TEST(XlsxReaderTest, SheetByNameOrTheFirstShown) {
  // The header text differs from sheet to sheet, so the header alone shows which one was read.
  const auto one_cell_sheet = [](const std::string& text) {
    return sheet_xml("<row r=\"1\"><c t=\"inlineStr\"><is><t>" + text +
                     "</t></is></c></row><row r=\"2\"><c><v>1</v></c></row>");
  };
  // The hidden sheet comes first in the book, so reading without a name has to pass over it to
  // reach B2B. It can still be read when asked for by name.
  const std::string book = make_xlsx({{"Hidden", one_cell_sheet("h"), true},
                                      {"B2B", one_cell_sheet("b2b")},
                                      {"CDNR", one_cell_sheet("cdnr")}});
  EXPECT_THAT(read_xlsx(book).header, ElementsAre("b2b"));
  WorkbookOptions options;
  options.sheet = "cdnr";  // names differing only in case are one name to Excel
  EXPECT_THAT(read_xlsx(book, options).header, ElementsAre("cdnr"));
  options.sheet = "Hidden";
  EXPECT_THAT(read_xlsx(book, options).header, ElementsAre("h"));
  // A name that merely begins like an existing one must not match. The message lists the sheets in
  // workbook order, the hidden one included, with their names as written.
  options.sheet = "B2BA";
  EXPECT_EQ("book.xlsx: no sheet \"B2BA\"; the workbook's sheets are \"Hidden\", \"B2B\", \"CDNR\"",
            read_xlsx(book, options).error);
}

TEST(XlsxReaderTest, RefusesWhatIsNoWorkbookWithItsReason) {
  const std::string header = "<row r=\"1\"><c t=\"inlineStr\"><is><t>a</t></is></c></row>";
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // A sheet part that inflates from almost nothing: 40 MB of white space inside the XML.
  const std::string bomb = sheet_xml(header + std::string(std::size_t{40} << 20, ' '));
  // A workbook whose sheet relationship climbs out of the package.
  Parts escaping = {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
       "relationships\"><Relationship Id=\"r\" Type=\"" +
           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"r1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"../../../etc/passwd\"/>"
           "</Relationships>"}};
  // Starts from the parts above and replaces the third, the workbook's relationships, so the order
  // of that list matters here.
  Parts external = escaping;
  external[2].second =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r1\" Type=\"" +
      rel +
      "/worksheet\" Target=\"file:///etc/passwd\" "
      "TargetMode=\"External\"/></Relationships>";
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t memory_limit;
    std::string expected;
  };
  // The limit for the two memory cases, whose content is built to exceed it: the hundred strings
  // alone come to 1590 characters.
  const std::uint64_t small = 1000;
  const std::string many_strings = [] {
    std::string items;
    for (int k = 0; k < 100; ++k)
      items += "<si><t>string number " + std::to_string(k) + "</t></si>";
    return items;
  }();
  // The row numbers go on from the header's row 1 and keep rising, so the sheet is valid apart
  // from its size and cannot be refused for its order.
  const std::string long_sheet = [&] {
    std::string rows = header;
    for (int r = 2; r < 200; ++r) {
      rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c></row>";
    }
    return sheet_xml(rows);
  }();
  // Each input is meant to fail for its own reason, and the expected text says which. The formula
  // case has an empty v element, so there is no stored result to show. The shared string case
  // points at item 9 in a book without shared strings. In the case that is not well-formed the
  // last row is left open, so the closing sheetData tag does not match.
  const Case cases[] = {
      {"text", "id,name\n1,x\n", 0, "not a zip archive"},
      {"zip of other files", zip_parts({{"readme.txt", "hello"}}), 0, "no _rels/.rels"},
      {"document type", make_xlsx({{"S", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + sheet_xml(header)}}),
       0, "declares a document type"},
      {"part outside the package", zip_parts(escaping), 0, "points outside the workbook"},
      {"external sheet", zip_parts(external), 0, "points outside the workbook"},
      {"formula never calculated",
       make_xlsx(
           {{"S", sheet_xml(header + "<row r=\"2\"><c r=\"A2\"><f>1+1</f><v></v></c></row>")}}),
       0, "book.xlsx:2: sheet \"S\": cell A2 holds a formula whose value was never calculated"},
      {"rows out of order",
       make_xlsx({{"S", sheet_xml(header + "<row r=\"3\"/><row r=\"2\"/>")}}),
       {},
       "row 2 comes after row 3"},
      {"bad shared string",
       make_xlsx({{"S", sheet_xml(header + "<row r=\"2\"><c t=\"s\"><v>9</v></c></row>")}}),
       {},
       "refers to shared string \"9\""},
      {"not well-formed", make_xlsx({{"S", sheet_xml(header + "<row>")}}), 0,
       "not well-formed XML"},
      {"zip bomb", make_xlsx({{"S", bomb}}), 0, "as a zip bomb does"},
      {"shared strings beyond memory", make_xlsx({{"S", sheet_xml(header)}}, many_strings), small,
       "the shared strings hold more than"},
      {"sheet beyond memory", make_xlsx({{"S", long_sheet}}), small, "more than the memory"},
      {"empty sheet", make_xlsx({{"S", sheet_xml("")}}), 0, "the sheet is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookOptions options;
    // The cases that give {} set the same limit of 0 as those that write it out.
    options.memory_limit = c.memory_limit;
    const ReadBack back = read_xlsx(c.bytes, options);
    EXPECT_FALSE(back.ok);
    // Most expected texts are just a part of the message, so a substring is enough. The check on
    // ok above makes sure that no table was returned as complete.
    EXPECT_THAT(back.error, HasSubstr(c.expected));
  }
}

}  // namespace
}  // namespace vantorell_test
