// delimited_reader_test.cpp - CSV and tab-separated tables read, written and read back.
#include <data_etl_engine/table/delimited_reader.hpp>

#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <data_etl_engine/table/table_writer.hpp>

#include "data_etl_engine/table/delimited_reference.hpp"

namespace data_etl_engine::table {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A file descriptor holding `text`, read from its start.
int memory_file(std::string_view text) {
  const int fd = ::memfd_create("table", 0);
  EXPECT_GE(fd, 0);
  // The descriptor's offset stands at the end of the text after this write, so without the rewind
  // that follows a reader would find an empty table. The whole text must go in with one write; a
  // short one shows up here as a failed expectation.
  EXPECT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
  ::lseek(fd, 0, SEEK_SET);
  // The caller owns the descriptor; read_text closes it once its reader is done.
  return fd;
}

// What one reading gave, in the same form for all three modes. Cells are copied into strings of
// their own, because the batches and tables they come from are refilled or destroyed before a test
// looks at the result.
struct Read {
  std::vector<std::string> header;
  Rows rows;
  // Runs parallel to `rows`: lines[i] is the line on which rows[i] starts, counted from 1 with the
  // header's line included.
  std::vector<std::uint64_t> lines;
  bool ok = false;
  TableError error;
};

// How a test reads a table: whole, in batches, or in chunks parsed out of order (as threads
// would) and accepted in order.
enum class Mode { whole, batches, chunks };

// Reads the whole table at once, or in batches or chunks of `batch_bytes` when that is not 0.
Read read_text(std::string_view text, TableFormat format = CSV_FORMAT, std::size_t batch_bytes = 0,
               ReadOptions options = {}, Mode mode = Mode::batches) {
  // The `format` argument wins over whatever format the caller's options carry; the options are a
  // local copy, so the caller's stay as they were.
  options.format = format;
  Read read;
  const int fd = memory_file(text);
  // The mode counts only when `batch_bytes` is not 0. With 0 the table is read whole, whatever
  // mode is asked for.
  if (batch_bytes != 0 && mode == Mode::chunks) {
    DelimitedReader reader(fd, options);
    std::vector<RowBatch> chunks;
    RowBatch chunk;
    while (reader.next_chunk(chunk, batch_bytes)) {
      chunks.push_back(std::move(chunk));
      // The chunk was just moved from, so a fresh one takes its place before the reader fills it
      // again.
      chunk = RowBatch();
    }
    // Parses from the last chunk to the first: with three chunks k is 2, 1, 0, and with none the
    // body is not entered. No chunk can then lean on the parsed state of the one before it.
    for (std::size_t k = chunks.size(); k-- > 0;) reader.parse_chunk(chunks[k]);
    // next_chunk returns false at the end of the table and on a fault alike; an empty message is
    // what tells the two apart.
    read.ok = reader.error().message.empty();
    for (RowBatch& part : chunks) {
      bool reparsed = false;
      // Chunks are accepted in file order and the first refusal ends the loop, so `rows` then
      // holds just the rows before that chunk.
      if (!read.ok || !reader.accept_chunk(part, reparsed)) {
        read.ok = false;
        break;
      }
      // Rows are copied only after the chunk is accepted. accept_chunk may parse it again when the
      // guess about where it starts or ends was wrong, and rows taken earlier could be those of
      // the wrong guess.
      for (std::size_t r = 0; r < part.size(); ++r) {
        read.rows.emplace_back(part.row(r).begin(), part.row(r).end());
        read.lines.push_back(part.line(r));
      }
    }
    // Taken after the loop, since accepting a chunk can be what reports the fault.
    read.error = reader.error();
    read.header.assign(reader.header().begin(), reader.header().end());
  } else if (batch_bytes == 0) {
    TextTable table;
    // On a fault the header and rows stay empty here, while the other two modes may have gathered
    // some rows before it. Tests of failing tables therefore compare the error and not the rows.
    read.ok = read_text_table(fd, options, table, read.error);
    if (read.ok) {
      read.header.assign(table.header().begin(), table.header().end());
      for (std::size_t r = 0; r < table.size(); ++r) {
        read.rows.emplace_back(table.row(r).begin(), table.row(r).end());
        read.lines.push_back(table.line(r));
      }
    }
  } else {
    DelimitedReader reader(fd, options);
    RowBatch batch;
    // Each batch is copied out in full before the next call, which reuses the same object.
    while (reader.next_batch(batch, batch_bytes)) {
      for (std::size_t r = 0; r < batch.size(); ++r) {
        read.rows.emplace_back(batch.row(r).begin(), batch.row(r).end());
        read.lines.push_back(batch.line(r));
      }
    }
    read.ok = reader.error().message.empty();
    read.error = reader.error();
    read.header.assign(reader.header().begin(), reader.header().end());
  }
  ::close(fd);
  return read;
}

TEST(DelimitedReaderTest, ReadsWhatSpreadsheetsAndToolsWrite) {
  struct Case {
    std::string_view name;
    std::string text;
    TableFormat format;
    std::vector<std::string> header;
    Rows rows;
    std::vector<std::uint64_t> lines;
  };
  const std::vector<Case> cases = {
      {"quoted commas, quotes and line breaks",
       "id,item\r\n1,\"Bolt 3/8 x 2, zinc\"\r\n2,\"Monitor 27\"\", "
       "4K\"\r\n3,\"two\r\nlines\"\r\n4,x\r\n",
       CSV_FORMAT,
       {"id", "item"},
       {{"1", "Bolt 3/8 x 2, zinc"}, {"2", "Monitor 27\", 4K"}, {"3", "two\r\nlines"}, {"4", "x"}},
       {2, 3, 4, 6}},
      {"byte-order mark dropped, no final line end",
       "\xEF\xBB\xBFname\n\"₹1,23,456\"",
       CSV_FORMAT,
       {"name"},
       {{"₹1,23,456"}},
       {2}},
      {"blank lines are no rows, but count as lines",
       "a,b\n\n1,2\r\n\r\n\n3,4",
       CSV_FORMAT,
       {"a", "b"},
       {{"1", "2"}, {"3", "4"}},
       {3, 6}},
      {"lone CR line ends, as old spreadsheets write",
       "a,b\r1,2\r3,4\r",
       CSV_FORMAT,
       {"a", "b"},
       {{"1", "2"}, {"3", "4"}},
       {2, 3}},
      {"a one-column row of one empty cell is quoted",
       "name\n\"\"\nx\n",
       CSV_FORMAT,
       {"name"},
       {{""}, {"x"}},
       {2, 3}},
      {"empty cells", "a,b,c\n,,\n", CSV_FORMAT, {"a", "b", "c"}, {{"", "", ""}}, {2}},
      {"a quote inside an unquoted cell is a character",
       "size,note\n27\",ok\"\n",
       CSV_FORMAT,
       {"size", "note"},
       {{"27\"", "ok\""}},
       {2}},
      {"tab-separated text has no quoting",
       "id\tname\n1\t\"Tata, \"\"Steel\"\n",
       TSV_FORMAT,
       {"id", "name"},
       {{"1", "\"Tata, \"\"Steel\""}},
       {2}},
      {"another delimiter",
       "a;b\n1;\"x;y\"\n",
       TableFormat{';', true},
       {"a", "b"},
       {{"1", "x;y"}},
       {2}},
      {"a header alone", "a,b\n", CSV_FORMAT, {"a", "b"}, {}, {}},
  };
  for (const Case& c : cases) {
    // 0 reads the table whole. One byte is less than a row of these tables takes, and seven ends
    // inside many of them, so rows, quoted cells and CR LF pairs must come out whole wherever a
    // batch would be cut.
    for (const std::size_t batch : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", batch " + std::to_string(batch));
      const Read read = read_text(c.text, c.format, batch);
      // Fatal, so that a failed read prints its own message instead of three confusing mismatches.
      ASSERT_TRUE(read.ok) << format_table_error("t.csv", read.error);
      EXPECT_EQ(c.header, read.header);
      EXPECT_EQ(c.rows, read.rows);
      EXPECT_EQ(c.lines, read.lines);
    }
  }
}

TEST(DelimitedReaderTest, FaultsSayWhere) {
  struct Case {
    std::string_view name;
    std::string text;
    TableFormat format;
    TableErrorKind kind;
    std::string message;  // the whole message for a file named t.csv
  };
  const std::vector<Case> cases = {
      {"not UTF-8", "id,name\n1,ok\n2,Caf\xE9\n", CSV_FORMAT, TableErrorKind::not_utf8,
       "t.csv:3: column \"name\": not valid UTF-8 (the byte 0xE9); the file may be in a legacy "
       "code page such as Windows-1252: save it as UTF-8"},
      {"not UTF-8 after a line break in a cell", "id,name\n1,\"a\nb\xFF\"\n", CSV_FORMAT,
       TableErrorKind::not_utf8,
       "t.csv:3: column \"name\": not valid UTF-8 (the byte 0xFF); the file may be in a legacy "
       "code page such as Windows-1252: save it as UTF-8"},
      {"not UTF-8 before the sixteen bytes that precede a cell's quote",
       "id,name\n1,\"\xFF"
       "0123456789abcdef\"\n2,more than sixteen bytes after it\n",
       CSV_FORMAT, TableErrorKind::not_utf8,
       "t.csv:2: column \"name\": not valid UTF-8 (the byte 0xFF); the file may be in a legacy "
       "code page such as Windows-1252: save it as UTF-8"},
      {"too few cells", "a,b,c\n1,2,3\n1,2\n", CSV_FORMAT, TableErrorKind::cell_count,
       "t.csv:3: 2 cells where the header has 3 columns"},
      {"a blank-looking row of spaces", "a,b\n  \n", CSV_FORMAT, TableErrorKind::cell_count,
       "t.csv:2: 1 cell where the header has 2 columns"},
      {"too many cells", "a,b\n1,2\n\n1,2,3\n", CSV_FORMAT, TableErrorKind::cell_count,
       "t.csv:4: more cells than the header's 2 columns"},
      {"an unclosed quote", "a,b\n1,2\n3,\"open\n4,5\n", CSV_FORMAT, TableErrorKind::unclosed_quote,
       "t.csv:3: column \"b\": a quoted cell is never closed: its opening quote has no partner"},
      {"text after a closing quote", "a,b\n\"x\"y,2\n", CSV_FORMAT,
       TableErrorKind::text_after_quote,
       "t.csv:2: column \"a\": text after the closing quote of a quoted cell; a quote inside a "
       "quoted cell is written twice (\"\")"},
      {"empty file", "", CSV_FORMAT, TableErrorKind::empty,
       "t.csv: the file is empty: a header line was expected"},
      {"only a byte-order mark and blank lines", "\xEF\xBB\xBF\r\n\n", CSV_FORMAT,
       TableErrorKind::empty, "t.csv: the file is empty: a header line was expected"},
      {"tab-separated text read as CSV", "id\tname\n1\tx\n", CSV_FORMAT,
       TableErrorKind::other_delimiter,
       "t.csv:1: the header is one column that holds tabs: the file looks separated by tabs, not "
       "by \",\""},
      {"CSV read as tab-separated", "id,name\n1,x\n", TSV_FORMAT, TableErrorKind::other_delimiter,
       "t.csv:1: the header is one column that holds \",\": the file looks separated by \",\", "
       "not by tabs"},
      {"semicolons", "id;name\n1;x\n", CSV_FORMAT, TableErrorKind::other_delimiter,
       "t.csv:1: the header is one column that holds \";\": the file looks separated by \";\", "
       "not by \",\""},
  };
  for (const Case& c : cases) {
    // The message must be the same to the letter for each size, so the line and column in it
    // cannot depend on how the input was cut.
    for (const std::size_t batch : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + ", batch " + std::to_string(batch));
      const Read read = read_text(c.text, c.format, batch);
      ASSERT_FALSE(read.ok);
      EXPECT_EQ(c.kind, read.error.kind);
      EXPECT_EQ(c.message, format_table_error("t.csv", read.error));
    }
  }
}

// Quoted cells longer than the sixteen bytes the scan looks at together: a doubled quote, a line
// break or a letter past ASCII beyond them is read as in a short cell, and lines are counted.
TEST(DelimitedReaderTest, QuotedCellsLongerThanSixteenBytes) {
  // The digits and letters fill exactly sixteen bytes after the opening quote, so the doubled
  // quote, the CR LF and the first byte of the rupee sign each fall on the seventeenth byte of
  // their cell.
  const std::string text =
      "id,note\n"
      "1,\"0123456789abcdef\"\"x\"\"\"\n"
      "2,\"0123456789abcdef\r\nnext line\"\n"
      "3,\"0123456789abcdef₹ and more than sixteen\"\n";
  const Rows expected = {{"1", "0123456789abcdef\"x\""},
                         {"2", "0123456789abcdef\r\nnext line"},
                         {"3", "0123456789abcdef₹ and more than sixteen"}};
  for (const auto& [batch, mode] :
       {std::pair{std::size_t{0}, Mode::whole}, std::pair{std::size_t{7}, Mode::batches},
        std::pair{std::size_t{7}, Mode::chunks}}) {
    SCOPED_TRACE(batch);
    const Read read = read_text(text, CSV_FORMAT, batch, {}, mode);
    ASSERT_TRUE(read.ok) << read.error.message;
    EXPECT_EQ(expected, read.rows);
    EXPECT_EQ((std::vector<std::uint64_t>{2, 3, 5}), read.lines);
  }
}

// A table read whole on several threads gives the rows and lines of one, also where quotes inside
// unquoted cells make a chunk's end a wrong guess.
TEST(DelimitedReaderTest, ThreadsReadTheSameRows) {
  std::string text = "id,note,size\r\n";
  for (int i = 0; i < 300000; ++i) {
    // Every 1000th row has a quoted cell with a line break and six quotes, an even number. Every
    // 777th has 27" unquoted, a single quote without a partner, so from there on counting quotes
    // no longer tells whether a place lies inside a quoted cell. Row 0 has both.
    text += std::to_string(i) + (i % 1000 == 0 ? ",\"two\nlines, \"\"quoted\"\"\"" : ",plain") +
            (i % 777 == 0 ? ",27\"\r\n" : ",3\r\n");
  }
  ReadOptions threaded;
  threaded.threads = 4;
  // The reading with default options is the yardstick for rows and line numbers alike.
  const Read one = read_text(text, CSV_FORMAT, 0);
  const Read four = read_text(text, CSV_FORMAT, 0, threaded);
  ASSERT_TRUE(one.ok);
  ASSERT_TRUE(four.ok) << four.error.message;
  EXPECT_EQ(300000U, four.rows.size());
  EXPECT_EQ(one.rows, four.rows);
  EXPECT_EQ(one.lines, four.lines);
  // The broken row comes at the very end, after all the misleading quotes, so its line is right
  // only if the lines of all the earlier chunks were added up correctly.
  const Read bad = read_text(text + "x,\"open\n", CSV_FORMAT, 0, threaded);
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(TableErrorKind::unclosed_quote, bad.error.kind);
  // The last good row, number 299999, is not a multiple of 1000 and so takes a single line; the
  // open quote is on the line after it.
  EXPECT_EQ(one.lines.back() + 1, bad.error.line);
}

TEST(DelimitedReaderTest, QuotedOneColumnHeaderMayHoldCommas) {
  // A one-column header that holds a tab or a semicolon is refused as a sign of another delimiter.
  // A comma inside quotes is ordinary text in a CSV file and must not set off that check.
  const Read read = read_text("\"Name, as registered\"\nTata\n");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(std::vector<std::string>{"Name, as registered"}, read.header);
}

TEST(DelimitedReaderTest, LongLinesAreRefusedWithoutHoldingACellEach) {
  // A row of a million delimiters is refused as soon as it passes the header's width; a long
  // cell in a message is cut.
  const std::string commas = "a,b\n1,2\n" + std::string(1'000'000, ',') + "\n";
  // The batch size is far below the length of the third line, so the refusal has to work on a line
  // that does not fit in one batch.
  const Read read = read_text(commas, CSV_FORMAT, 4096);
  ASSERT_FALSE(read.ok);
  EXPECT_EQ("t.csv:3: more cells than the header's 2 columns",
            format_table_error("t.csv", read.error));

  // A header line of a million delimiters is no table's either.
  const Read wide = read_text(std::string(1'000'000, ',') + "\n", CSV_FORMAT, 0);
  ASSERT_FALSE(wide.ok);
  EXPECT_EQ("t.csv:1: more than 65536 cells in one line; a table has no more columns than that",
            format_table_error("t.csv", wide.error));

  const std::string name(1'000'000, 'x');
  TableError error;
  std::size_t column = 0;
  const std::vector<std::string_view> header = {"id", name};
  // The name asked for and the header's second cell are both about a million characters long, and
  // the message for a missing column quotes both. Staying under 300 characters shows that each of
  // them is cut.
  ASSERT_FALSE(find_column(header, name + "y", column, error));
  EXPECT_LT(error.message.size(), 300U);
}

TEST(DelimitedReaderTest, HeaderFoundByRuleAfterTitleLines) {
  ReadOptions options;
  // The test for an empty row comes first because front() on an empty span is undefined.
  options.is_header = [](std::span<const std::string_view> cells) {
    return !cells.empty() && cells.front() == "Date";
  };
  options.header_search_lines = 3;
  const std::string export_text =
      "HDFC BANK Ltd.\nStatement of account\nDate,Narration\n01/04/24,UPI/SWIGGY\n";
  for (const std::size_t batch : {std::size_t{0}, std::size_t{3}}) {
    const Read read = read_text(export_text, CSV_FORMAT, batch, options);
    ASSERT_TRUE(read.ok) << read.error.message;
    EXPECT_EQ((std::vector<std::string>{"Date", "Narration"}), read.header);
    EXPECT_EQ((Rows{{"01/04/24", "UPI/SWIGGY"}}), read.rows);
    EXPECT_EQ(std::vector<std::uint64_t>{4}, read.lines);
  }
  const Read late = read_text("t\nt\nt\nDate,N\n", CSV_FORMAT, 0, options);
  ASSERT_FALSE(late.ok);
  EXPECT_EQ(TableErrorKind::no_header, late.error.kind);
}

TEST(DelimitedReaderTest, FindsColumnsByNameThenNumber) {
  // The names are chosen to collide: "2" is the name of the third column and also the number of
  // the second, and "id " differs from "id" by its trailing space alone.
  const std::vector<std::string_view> header = {"id", "name", "2", "id "};
  struct Case {
    std::string_view name;
    bool found;
    std::size_t column;
    std::string message;
  };
  // Numbers count from 1 while the result counts from 0, so "4", which names no cell, gives 3. "5"
  // is past the last column and "0" comes before the first, so both are reported like an unknown
  // name. "Name" shows that case matters.
  const std::vector<Case> cases = {
      {"name", true, 1, ""},
      {"2", true, 2, ""},  // a header cell called "2" wins over the second column
      {"4", true, 3, ""},
      {"5", false, 0, "no column \"5\"; the header has \"id\", \"name\", \"2\", \"id \""},
      {"Name", false, 0, "no column \"Name\"; the header has \"id\", \"name\", \"2\", \"id \""},
      {"0", false, 0, "no column \"0\"; the header has \"id\", \"name\", \"2\", \"id \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 99, so a search that reports success without setting the column is caught.
    std::size_t column = 99;
    TableError error;
    EXPECT_EQ(c.found, find_column(header, c.name, column, error));
    if (c.found) {
      EXPECT_EQ(c.column, column);
    }
    EXPECT_EQ(c.message, error.message);
  }
  // A name held twice is refused rather than settled in favour of the first column; the message
  // gives both places, counted from 1, so that the user can pick one by number.
  const std::vector<std::string_view> twice = {"id", "name", "id"};
  std::size_t column = 0;
  TableError error;
  EXPECT_FALSE(find_column(twice, "id", column, error));
  EXPECT_EQ(TableErrorKind::ambiguous_column, error.kind);
  EXPECT_EQ(
      "the header holds \"id\" twice (columns 1 and 3); name the column by its number instead",
      error.message);
}

TEST(DelimitedReaderTest, FormatFollowsTheNameInAnyCase) {
  EXPECT_EQ(TSV_FORMAT, format_for_name("vendors.tsv"));
  EXPECT_EQ(TSV_FORMAT, format_for_name("VENDORS.TSV"));
  EXPECT_EQ(CSV_FORMAT, format_for_name("vendors.csv"));
  // Without a dot, "tsv" is the name itself and not an extension, so it gets the CSV format.
  EXPECT_EQ(CSV_FORMAT, format_for_name("tsv"));
}

TEST(DelimitedWriterTest, WritesCellsThatReadBack) {
  // A comma, a quote or a line break forces quotes, and quotes inside are doubled. Two empty cells
  // stay bare, since their comma already keeps the line from being blank. The byte-order mark here
  // opens a later row, not the file, so it needs no quotes.
  const Rows rows = {{"id", "note"},
                     {"1", "Bolt 3/8 x 2, zinc"},
                     {"2", "27\" \"4K\""},
                     {"3", "line\r\nbreak"},
                     {"", ""},
                     {"\xEF\xBB\xBFmark", "₹1,23,456.00"}};
  const std::string csv = write_delimited(rows, CSV_FORMAT);
  EXPECT_EQ(
      "id,note\r\n1,\"Bolt 3/8 x 2, zinc\"\r\n2,\"27\"\" "
      "\"\"4K\"\"\"\r\n3,\"line\r\nbreak\"\r\n,\r\n"
      "\xEF\xBB\xBFmark,\"₹1,23,456.00\"\r\n",
      csv);
  const Read read = read_text(csv);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(rows.front(), read.header);
  EXPECT_EQ(Rows(rows.begin() + 1, rows.end()), read.rows);

  // The first cell of a file is quoted when it starts with a byte-order mark; a lone empty cell
  // when it would otherwise be a blank line.
  const Rows awkward = {{"\xEF\xBB\xBFname"}, {""}};
  const std::string written = write_delimited(awkward, CSV_FORMAT);
  EXPECT_EQ("\"\xEF\xBB\xBFname\"\r\n\"\"\r\n", written);
  const Read back = read_text(written);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(awkward[0], back.header);
  EXPECT_EQ(Rows{{""}}, back.rows);
}

// The quoting test goes several bytes at a time: a byte that forces quotes is found at every
// place in cells of every length around the step sizes, and a cell without one is left bare.
TEST(DelimitedWriterTest, QuotesACellWhereverTheByteThatForcesItSits) {
  // Lengths up to 40 take in multiples of 8 and 16 and the lengths between them, so a forcing byte
  // falls in full steps as well as in the bytes left over after them.
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string plain(length, 'x');
    // The header line "a,b" with its CR LF is five bytes long; substr(5) leaves only the row under
    // test.
    EXPECT_EQ("a," + plain + "\r\n",
              write_delimited(Rows{{"a", "b"}, {"a", plain}}, CSV_FORMAT).substr(5));
    for (std::size_t at = 0; at < length; ++at) {
      for (const char forcing : {',', '"', '\n', '\r'}) {
        std::string cell = plain;
        cell[at] = forcing;
        const std::string csv = write_delimited(Rows{{"a", "b"}, {"a", cell}}, CSV_FORMAT);
        SCOPED_TRACE(::testing::PrintToString(cell));
        // Five bytes of header line, then "a," at 5 and 6, so the cell's opening quote belongs at
        // 7.
        ASSERT_EQ('"', csv.at(7));
        const Read read = read_text(csv);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(cell, read.rows.at(0).at(1));
      }
    }
  }
}

// Rows past the header whose quoted cells sit anywhere among plain ones, several to a row, some
// long enough to move the row's room as it grows: each quoted in place, the rest left bare.
TEST(DelimitedWriterTest, QuotesSeveralCellsOfOneRowInPlace) {
  // At 601 characters, 604 once its quote is doubled and the cell is enclosed, this cell stands
  // both first and last in its row, so the row's room has to grow before and after shorter cells.
  const std::string long_quoted = std::string(300, 'q') + "\"" + std::string(300, 'r');
  const Rows rows = {{"a", "b", "c", "d"},
                     {"1,2", "plain", "say \"hi\"", ""},
                     {"", "x\ny", "", "\"\""},
                     {long_quoted, "1,23,456.00", "z", long_quoted}};
  const std::string csv = write_delimited(rows, CSV_FORMAT);
  const std::string doubled = std::string(300, 'q') + "\"\"" + std::string(300, 'r');
  // The cell of two quotes becomes six: each is doubled and one is added at either end. The empty
  // cells stay bare, as their rows hold other cells.
  EXPECT_EQ("a,b,c,d\r\n\"1,2\",plain,\"say \"\"hi\"\"\",\r\n,\"x\ny\",,\"\"\"\"\"\"\r\n\"" +
                doubled + "\",\"1,23,456.00\",z,\"" + doubled + "\"\r\n",
            csv);
  const Read read = read_text(csv);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(Rows(rows.begin() + 1, rows.end()), read.rows);
}

TEST(DelimitedWriterTest, TabSeparatedRefusesWhatItCannotHold) {
  // A tab would split the cell, a line break would end the row, and a lone empty cell would leave
  // a blank line, which is not read as a row. Without quoting there is no way to write any of
  // them.
  for (const Rows& rows :
       {Rows{{"a", "b"}, {"x\ty", "z"}}, Rows{{"a"}, {"1\n2"}}, Rows{{"a"}, {""}}}) {
    std::string out;
    DelimitedWriter writer(out, TSV_FORMAT);
    bool ok = true;
    for (const auto& row : rows) {
      const std::vector<std::string_view> cells(row.begin(), row.end());
      // After the first refusal no further row is written, so a later success cannot hide it.
      ok = ok && writer.write_row(cells);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE("", writer.error());
  }
  // Quotes are plain characters in this format and are neither doubled nor added. Its lines end in
  // LF alone, unlike the CR LF of the CSV output.
  EXPECT_EQ("a\tb\n\"q\"\t1\n", write_delimited(Rows{{"a", "b"}, {"\"q\"", "1"}}, TSV_FORMAT));
}

// The same scan several bytes at a time: a tab or line break is refused wherever it sits in cells
// of every length around the step sizes, and a quote anywhere is written as it is.
TEST(DelimitedWriterTest, TabSeparatedRefusesWhereverTheByteSits) {
  const auto write = [](const std::string& cell, std::string& out) {
    DelimitedWriter writer(out, TSV_FORMAT);
    const std::vector<std::string_view> header = {"a", "b"};
    const std::vector<std::string_view> row = {"a", cell};
    // False could also come from the header row, but the quote case below writes the same header
    // and must succeed, so a refusal is down to the cell.
    return writer.write_row(header) && writer.write_row(row);
  };
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char byte : {'\t', '\n', '\r', '"'}) {
        std::string cell(length, 'x');
        cell[at] = byte;
        SCOPED_TRACE(::testing::PrintToString(cell));
        std::string out;
        if (byte == '"') {
          ASSERT_TRUE(write(cell, out));
          EXPECT_EQ("a\tb\na\t" + cell + "\n", out);
        } else {
          EXPECT_FALSE(write(cell, out));
        }
      }
    }
  }
}

// Generated tables of awkward cells: written, then read back whole and in batches of many sizes,
// against the plain reading. A run of sixteen plain bytes puts quotes, line breaks and bytes past
// ASCII beyond the first sixteen bytes of a cell, where the scan takes them block by block.
TEST(DelimitedReaderTest, AgreesWithPlainReadingOnGeneratedText) {
  // The seed is fixed and the standard defines this generator's sequence, so each run tests the
  // same texts and a failure can be repeated.
  std::mt19937_64 random(7);
  // Some pieces make faults likely: a byte that is not valid UTF-8, a lone quote, a byte-order
  // mark away from the start. Others test line ends, as "\r" followed by "\n" must be one line end
  // even when drawn as two pieces.
  const std::vector<std::string> pieces = {"a",
                                           ",",
                                           "\"",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           "₹",
                                           "\t",
                                           " ",
                                           "\xEF\xBB\xBF",
                                           "\xFF",
                                           "x\"y",
                                           "0123456789abcdef"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // From 0 to 59 pieces; 0 gives the empty file, whose fault has to agree as well.
    const std::size_t length = random() % 60;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    for (const TableFormat format : {CSV_FORMAT, TSV_FORMAT}) {
      // Worked out once for each text and format, then held against all seven ways of reading.
      const vantorell_reference::ReferenceTable expected =
          vantorell_reference::read_reference(text, format);
      for (const auto& [batch, mode] :
           {std::pair{std::size_t{0}, Mode::whole}, std::pair{std::size_t{1}, Mode::batches},
            std::pair{std::size_t{2}, Mode::batches}, std::pair{std::size_t{9}, Mode::batches},
            std::pair{std::size_t{1}, Mode::chunks}, std::pair{std::size_t{4}, Mode::chunks},
            std::pair{std::size_t{11}, Mode::chunks}}) {
        SCOPED_TRACE(::testing::PrintToString(text) + ", batch " + std::to_string(batch) +
                     (mode == Mode::chunks ? " in chunks" : ""));
        const Read read = read_text(text, format, batch, {}, mode);
        // Both readings must fail or neither. Fatal, because the branches below compare either the
        // fault or the rows, and mixing the two would mean nothing.
        ASSERT_EQ(expected.fault.has_value(), !read.ok) << read.error.message;
        if (expected.fault) {
          // Kind, line and column must agree, so of several faults in one text each mode has to
          // report the same one, even when chunks are parsed from the last to the first. The
          // wording is not compared here.
          EXPECT_EQ(*expected.fault, read.error.kind);
          EXPECT_EQ(expected.fault_line, read.error.line);
          EXPECT_EQ(expected.fault_column, read.error.column);
        } else {
          EXPECT_EQ(expected.header, read.header);
          EXPECT_EQ(expected.rows, read.rows);
          EXPECT_EQ(expected.lines, read.lines);
        }
      }
    }
  }
}

}  // namespace
}  // namespace data_etl_engine::table
