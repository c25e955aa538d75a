// bank_pdf_transmuter_test.cpp - statement lines, the amount rule, categorising and totals.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/utf8.h>
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

namespace data_etl_engine::ingest {

// Readable failure messages for records.
void PrintTo(const BankTransaction& t, std::ostream* out) {
  *out << "{date \"" << t.date << "\", narration \"" << t.narration << "\", reference "
       << (t.reference ? "\"" + *t.reference + "\"" : std::string("none")) << ", debit " << t.debit
       << ", credit " << t.credit << ", balance " << t.balance << "}";
}

void PrintTo(const LedgerEntry& e, std::ostream* out) {
  *out << "{" << e.date << ", \"" << e.narration << "\", " << e.vendor << ", " << e.ledger_head
       << ", " << e.amount << ", " << (e.is_credit ? "credit" : "debit") << "}";
}

namespace {

constexpr std::string_view THREE_LINE_STATEMENT =
    "01/10/2026 UPI/PAYTM/ZOMATO_FOOD DR:450.00 BAL:78000.00\n"
    "05/10/2026 NEFT/SALARY_OCT CR:120000.00 BAL:198000.00\n"
    "10/10/2026 RTGS/GST_TAX_PAYMENT DR:45000.00 BAL:153000.00";

BankTransaction record(std::string date, std::string narration,
                       std::optional<std::string> reference, double debit, double credit,
                       double balance) {
  return BankTransaction{std::move(date), std::move(narration), std::move(reference), debit, credit,
                         balance};
}

bool is_well_formed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, text.size(), c);
    if (c < 0) return false;
  }
  return true;
}

TEST(ParseStatementTest, RecognisedLineBecomesRecord) {
  struct Case {
    std::string_view line;
    BankTransaction expected;
  };
  const Case cases[] = {
      {"01/10/2026 UPI/PAYTM/ZOMATO_FOOD DR:450.00 BAL:78000.00",
       record("01/10/2026", "UPI/PAYTM/ZOMATO_FOOD", std::nullopt, 450.0, 0.0, 78000.0)},
      {"05/10/2026 NEFT/SALARY_OCT CR:120000.00 BAL:198000.00",
       record("05/10/2026", "NEFT/SALARY_OCT", std::nullopt, 0.0, 120000.0, 198000.0)},
      {"02/10/2026 NEFT/ACME REF:AB12CD DR:1,200.50 BAL:5,000",
       record("02/10/2026", "NEFT/ACME", "AB12CD", 1200.5, 0.0, 5000.0)},
      {"03/10/2026 ATM  CASH   WDL #12 DR:100 BAL:900",
       record("03/10/2026", "ATM  CASH   WDL #12", std::nullopt, 100.0, 0.0, 900.0)},
      {"03-10-2026 A.B*C_D-E DR:1 BAL:2",
       record("03-10-2026", "A.B*C_D-E", std::nullopt, 1.0, 0.0, 2.0)},
      {"31/02-2026 IMPOSSIBLE DATE DR:1 BAL:2",
       record("31/02-2026", "IMPOSSIBLE DATE", std::nullopt, 1.0, 0.0, 2.0)},
      {"Txn on 04/10/2026 POS 42 DR:10 BAL:20 (page 3)",
       record("04/10/2026", "POS 42", std::nullopt, 10.0, 0.0, 20.0)},
      {"05/10/2026 REVERSAL DR:10 CR:20 BAL:30",
       record("05/10/2026", "REVERSAL", std::nullopt, 10.0, 20.0, 30.0)},
      {"06/10/2026 OPENING  BAL:5000",
       record("06/10/2026", "OPENING", std::nullopt, 0.0, 0.0, 5000.0)},
      {"07/10/2026 ODD DR:1.2.3 CR:,,, BAL:1,00,000",
       record("07/10/2026", "ODD", std::nullopt, 0.0, 0.0, 100000.0)},
      // The reference gives back characters to a debit marker written without a space.
      {"08/10/2026 IMPS REF:ABCDR:5 BAL:6", record("08/10/2026", "IMPS", "ABC", 5.0, 0.0, 6.0)},
      // Only the first match counts, even when the line holds a second one.
      {"09/10/2026 A DR:1 BAL:2 10/10/2026 B CR:3 BAL:4",
       record("09/10/2026", "A", std::nullopt, 1.0, 0.0, 2.0)},
      // Tabs, a no-break space and an ideographic space are white space.
      {"11/10/2026\tUPI\xC2\xA0X\xE3\x80\x80"
       "DR:7\tBAL:8",
       record("11/10/2026", "UPI\xC2\xA0X", std::nullopt, 7.0, 0.0, 8.0)},
      // Any decimal digits make a date, which is kept as written.
      {"०१/१०/२०२६ NEFT DR:1 BAL:2", record("०१/१०/२०२६", "NEFT", std::nullopt, 1.0, 0.0, 2.0)},
      // A reference takes letters, combining marks, digits and connector punctuation.
      {"12/10/2026 NEFT REF:CAFE\xCC\x81_\xE2\x80\xBF\xD9\xA3 CR:1 BAL:2",
       record("12/10/2026", "NEFT", "CAFE\xCC\x81_\xE2\x80\xBF\xD9\xA3", 0.0, 1.0, 2.0)},
      // Four spaces and no narration text: the narration is one space, trimmed away.
      {"13/10/2026    DR:5 BAL:6", record("13/10/2026", "", std::nullopt, 5.0, 0.0, 6.0)},
  };
  const BankPdfTransmuter transmuter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(std::vector<BankTransaction>{c.expected}, transmuter.parse_statement(c.line));
  }
}

TEST(ParseStatementTest, LineThatDoesNotMatchIsSkipped) {
  const std::string_view lines[] = {
      "01/10/2026 X CR:1 DR:2 BAL:3",        // debit after credit
      "01/10/2026 X DR:1 REF:AB BAL:3",      // reference after debit
      "01/10/2026 A:B DR:1 BAL:2",           // ":" is outside the narration's class
      "01/10/2026 A&B DR:1 BAL:2",           // so is "&"
      "01/10/2026 CAFÉ DR:1 BAL:2",          // and so is a letter outside ASCII
      "01/10/2026 X DR:1 CR:2",              // no balance
      "01/10/2026 X DR:1 BAL:",              // a balance marker without digits
      "01/10/2026 X dr:1 bal:2",             // markers are case-sensitive
      "01/10/2026 OPENING BAL:5000",         // one space cannot end the narration and begin BAL:
      "1/10/2026 X DR:1 BAL:2",              // one-digit day
      "01.10.2026 X DR:1 BAL:2",             // "." does not separate a date
      "0²/10/2026 X DR:1 BAL:2",             // a superscript two is no decimal digit
      "01/10/2026\xE1\xA0\x8EX DR:1 BAL:2",  // U+180E is not white space
      "01/10/2026X DR:1 BAL:2",              // no white space after the date
  };
  const BankPdfTransmuter transmuter;
  for (const std::string_view line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(transmuter.parse_statement(line).empty());
  }
}

TEST(ParseStatementTest, SplitsLinesAtLineFeeds) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> dates;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n \t\n\r\n", {}},
      {THREE_LINE_STATEMENT, {"01/10/2026", "05/10/2026", "10/10/2026"}},
      {"01/10/2026 A DR:1 BAL:2\r\n02/10/2026 B DR:1 BAL:2\r\n", {"01/10/2026", "02/10/2026"}},
      {"\n  01/10/2026 A DR:1 BAL:2  \n\n \t \n02/10/2026 B DR:1 BAL:2\n\n03/10/2026 C DR:1 BAL:2",
       {"01/10/2026", "02/10/2026", "03/10/2026"}},
      {"01/10/2026 A DR:1 BAL:2\nnoise\n02/10/2026 B DR:1 BAL:2", {"01/10/2026", "02/10/2026"}},
      // A line break inside a statement line splits it into two that do not match.
      {"01/10/2026 A DR:1\nBAL:2", {}},
  };
  const BankPdfTransmuter transmuter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<BankTransaction> parsed = transmuter.parse_statement(c.text);
    std::vector<std::string_view> dates;
    dates.reserve(parsed.size());
    for (const BankTransaction& t : parsed) dates.push_back(t.date);
    EXPECT_EQ(c.dates, dates);
  }
}

TEST(ParseStatementTest, CrLfLinesParseLikeLfLines) {
  const BankPdfTransmuter transmuter;
  std::string crlf;
  for (const char c : THREE_LINE_STATEMENT) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  crlf += "\r\n";
  EXPECT_EQ(transmuter.parse_statement(THREE_LINE_STATEMENT), transmuter.parse_statement(crlf));
}

TEST(ParseStatementTest, LongLinesDoNotLoseRecords) {
  const BankTransaction second = record("02/10/2026", "Y", std::nullopt, 3.0, 0.0, 4.0);
  // Column padding of a few hundred spaces on a near miss, before the line's real record.
  const std::string pad(300, ' ');
  const std::string padded = "01/10/2026 X" + pad + "DR:1" + pad + "CR:2" + pad +
                             "BAL: " + "02/10/2026 Y" + pad + "DR:3" + pad + "BAL:4";
  // Thousands of dates, none of them a record, before the real one.
  std::string dated;
  for (int i = 0; i < 5000; ++i) dated += "01/10/2026 a ";
  dated += "& 02/10/2026 Y DR:3 BAL:4";
  // A narration of some megabytes.
  std::string narrated = "02/10/2026 ";
  for (int i = 0; i < 2'000'000; ++i) narrated += "Y ";
  narrated += "DR:3 BAL:4";

  const BankPdfTransmuter transmuter;
  EXPECT_EQ(std::vector<BankTransaction>{second}, transmuter.parse_statement(padded));
  EXPECT_EQ(std::vector<BankTransaction>{second}, transmuter.parse_statement(dated));
  const std::vector<BankTransaction> parsed = transmuter.parse_statement(narrated);
  ASSERT_EQ(1U, parsed.size());
  EXPECT_EQ(narrated.size() - 1 - 11 - 10, parsed[0].narration.size());
  EXPECT_EQ(3.0, parsed[0].debit);
}

TEST(ParseStatementTest, IllFormedUtf8IsNeverPartOfARecord) {
  struct Case {
    std::string_view text;
    std::vector<BankTransaction> expected;
  };
  const BankTransaction plain = record("01/10/2026", "A", std::nullopt, 1.0, 0.0, 2.0);
  const Case cases[] = {
      {"\xFF"
       "01/10/2026 A DR:1 BAL:2",
       {plain}},
      {"01/10/2026 A DR:1 BAL:2 \xC0\xAF", {plain}},
      {"01/10/2026 A DR:1 BAL:2\n\xED\xA0\x80\n02/10/2026 B DR:1 BAL:2",
       {plain, record("02/10/2026", "B", std::nullopt, 1.0, 0.0, 2.0)}},
      {"01/10/2026 A\x80 DR:1 BAL:2", {}},
      {"01/10/2026 A DR:1 BAL:2\xF4\x90\x80\x80", {plain}},
      {"01/10/2026 A REF:X\xE2\x82 DR:1 BAL:2", {}},
      {"01/10/2026 A DR:1 BAL:2\xE2\x82", {plain}},
      {"\xE2", {}},
      {"\xF0\x9F\x8F", {}},
      {std::string_view("01/10/2026 A\0B DR:1 BAL:2", 25), {}},
  };
  const BankPdfTransmuter transmuter;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const std::vector<BankTransaction> parsed = transmuter.parse_statement(c.text);
    EXPECT_EQ(c.expected, parsed);
    for (const BankTransaction& t : parsed) {
      EXPECT_TRUE(is_well_formed(t.date) && is_well_formed(t.narration));
    }
  }
}

// Lines the compiled pattern decides (a date in other digits, text before the date, white space
// that is not ASCII, a part without white space after it) as well as plain ones and misses.
constexpr std::string_view MIXED_LINES =
    "01/10/2026 UPI/PAYTM/ZOMATO_FOOD DR:450.00 BAL:78000.00\n"
    "\xD9\xA0\xD9\xA1/10/2026 NEFT/SALARY_OCT CR:120000.00 BAL:198000.00\n"
    "page 2: 03/10/2026 RTGS/GST_TAX_PAYMENT DR:45000.00 BAL:153000.00\n"
    "04/10/2026\xC2\xA0RENT  REF:ABC1 DR:5CR:6 BAL:7\n"
    "05/10/2026 RENT & CO DR:1 BAL:2\n";

// Parses `statement` on two threads at once with one transmuter; both must give `expected`.
void expect_same_on_two_threads(const BankPdfTransmuter& transmuter, const std::string& statement,
                                const std::vector<BankTransaction>& expected) {
  std::vector<BankTransaction> first;
  std::vector<BankTransaction> second;
  std::thread a([&] { first = transmuter.parse_statement(statement); });
  std::thread b([&] { second = transmuter.parse_statement(statement); });
  a.join();
  b.join();
  EXPECT_EQ(expected, first);
  EXPECT_EQ(expected, second);
}

// Long texts are matched by the JIT-compiled pattern, short ones by the interpreter: the same
// records either way, also when two threads start on long texts at once.
TEST(BankPdfTransmuterTest, LongAndShortTextsParseAlike) {
  const BankPdfTransmuter transmuter;
  const std::vector<BankTransaction> block = transmuter.parse_statement(MIXED_LINES);
  ASSERT_EQ(4U, block.size());
  constexpr int REPEATS = 2000;  // well past 64 KiB
  std::string statement;
  std::vector<BankTransaction> expected;
  for (int i = 0; i < REPEATS; ++i) {
    statement.append(MIXED_LINES);
    expected.insert(expected.end(), block.begin(), block.end());
  }
  expect_same_on_two_threads(transmuter, statement, expected);
  EXPECT_EQ(block, transmuter.parse_statement(MIXED_LINES));
}

TEST(BankPdfTransmuterTest, SharedByTwoThreads) {
  std::string statement;
  for (int i = 0; i < 200; ++i) statement.append(THREE_LINE_STATEMENT).push_back('\n');
  const BankPdfTransmuter transmuter;
  const std::vector<BankTransaction> expected = transmuter.parse_statement(statement);
  ASSERT_EQ(600U, expected.size());
  expect_same_on_two_threads(transmuter, statement, expected);
}

TEST(BankPdfTransmuterTest, MovedTransmuterKeepsItsPattern) {
  BankPdfTransmuter original;
  const BankPdfTransmuter moved(std::move(original));
  EXPECT_EQ(3U, moved.parse_statement(THREE_LINE_STATEMENT).size());
  // A moved-from transmuter holds no pattern and recognises nothing.
  // NOLINTNEXTLINE(bugprone-use-after-move)
  EXPECT_TRUE(original.parse_statement(THREE_LINE_STATEMENT).empty());

  BankPdfTransmuter assigned;
  assigned = BankPdfTransmuter();
  EXPECT_EQ(3U, assigned.parse_statement(THREE_LINE_STATEMENT).size());
}

TEST(ParseAmountTest, DeletesCommasAndReadsTheNearestDouble) {
  struct Case {
    std::string_view text;
    double expected;
  };
  const std::string four_hundred_digits(400, '9');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string smallest = "0." + std::string(323, '0') + "5";  // 5e-324
  const Case cases[] = {
      {"1,20,000.00", 120000.0},
      {"120,000.00", 120000.0},
      {"1,2,3", 123.0},
      {",1,,2.5,", 12.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"007", 7.0},
      {"0.1", 0.1},
      {"1.2.3", 0.0},
      {",,,", 0.0},
      {"", 0.0},
      {".", 0.0},
      {",.,", 0.0},
      {"..", 0.0},
      {four_hundred_digits, std::numeric_limits<double>::infinity()},
      {tiny, 0.0},
      {smallest, std::numeric_limits<double>::denorm_min()},
      // 2^53 + 1 lies half-way between two doubles and goes to the even one; anything above
      // half-way goes up.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.00000000000000000000001", 9007199254740994.0},
      {"179769313486231570814527423731704356798070567525844996598917476803157260780028538760589"
       "558632766878171540458953514382464234321326889464182768467546703537516986049910576551282"
       "076245490090389328944075868508455133942304583236903222948165808559332123348274797826204"
       "144723168738177180919299881250404026184124858368",
       std::numeric_limits<double>::max()},
      // Nothing but digits, commas and one point is a number.
      {"-5", 0.0},
      {"+5", 0.0},
      {"1e5", 0.0},
      {" 5", 0.0},
      {"5 ", 0.0},
      {"inf", 0.0},
      {"nan", 0.0},
      {"0x10", 0.0},
      {"٣", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, parse_amount(c.text));
  }
}

TEST(CategoriseNarrationTest, FirstMatchingRuleWins) {
  const std::pair<std::string, std::string> food{"Swiggy/Food Delivery",
                                                 "Staff Welfare & Refreshment"};
  const std::pair<std::string, std::string> marketplace{"Amazon Marketplace",
                                                        "Office Supplies & Hardware"};
  const std::pair<std::string, std::string> payroll{"Employee Payroll", "Salaries & Wages Expense"};
  const std::pair<std::string, std::string> tax{"GST Portal Govt of India",
                                                "Statutory GST / Tax Outflow"};
  const std::pair<std::string, std::string> rent{"Office Landlord", "Rent Expense"};
  const std::pair<std::string, std::string> general{"General Vendor",
                                                    "General Administrative Expense"};
  struct Case {
    std::string_view narration;
    const std::pair<std::string, std::string>& expected;
  };
  const Case cases[] = {
      {"UPI/PAYTM/ZOMATO_FOOD", food},
      {"UPI/SWIGGY/ORDER991", food},
      {"ZOMATO", food},
      {"AMAZON PAY", marketplace},
      {"FLIPKART/ORDER", marketplace},
      {"NEFT/SALARY_OCT", payroll},
      {"PAYROLL RUN", payroll},
      {"RTGS/GST_TAX_PAYMENT", tax},
      {"INCOME TAX", tax},
      {"RENT OCT", rent},
      // Earlier rules win.
      {"AMAZON GST INVOICE", marketplace},
      {"SALARY TAX DEDUCTION", payroll},
      {"PAYTM RENT", food},
      {"GST ON RENT", tax},
      // Keywords count inside longer words.
      {"CURRENT ACCOUNT FEE", rent},
      {"TAXI FARE", tax},
      {"MYSALARYSLIP", payroll},
      // Case does not matter, by the full Unicode rules: the ligature fl becomes FL, the
      // long s becomes S, the dotless i becomes I, the sharp s becomes SS.
      {"upi/swiggy/order", food},
      {"Flipkart", marketplace},
      {"\xEF\xAC\x82ipkart", marketplace},
      {"\xC5\xBF"
       "alary",
       payroll},
      {"fl\xC4\xB1pkart", marketplace},
      {"\xC3\x9F"
       "rent",
       rent},
      {"STRA\xC3\x9F"
       "E",
       general},
      // No keyword, or no text.
      {"", general},
      {"ATM CASH", general},
      {"G S T", general},
      // Ill-formed UTF-8 matches no keyword but does not hide one.
      {"\xFF\xFE", general},
      {"SWIG\x80GY", general},
      {"\xC0swiggy\xE2", food},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narration);
    EXPECT_EQ(c.expected, categorise_narration(c.narration));
  }
}

TEST(CategoriseNarrationTest, LongNarrationIsUpperCasedWhole) {
  // Long narrations are upper-cased in pieces; a keyword spanning a piece boundary, and one
  // made of a character split across it, must still be found.
  for (const std::size_t filler : {std::size_t{1} << 20, (std::size_t{1} << 20) - 1,
                                   (std::size_t{1} << 20) - 2, (std::size_t{1} << 20) + 1}) {
    SCOPED_TRACE(filler);
    const std::string across = std::string(filler - 3, 'x') + "sala" + "ry";
    EXPECT_EQ("Employee Payroll", categorise_narration(across).first);
    const std::string split = std::string(filler - 1, 'x') + "\xEF\xAC\x82ipkart";
    EXPECT_EQ("Amazon Marketplace", categorise_narration(split).first);
  }
}

TEST(TransmuteTest, CategorisesAndTotalsTheStatement) {
  const BankPdfTransmuter transmuter;
  const TransmutationResult result = transmuter.transmute(THREE_LINE_STATEMENT);
  EXPECT_EQ(3U, result.count);
  EXPECT_EQ(120000.0, result.total_credits);
  EXPECT_EQ(45450.0, result.total_debits);
  EXPECT_EQ(transmuter.parse_statement(THREE_LINE_STATEMENT), result.transactions);
  const std::vector<LedgerEntry> expected = {
      {"01/10/2026", "UPI/PAYTM/ZOMATO_FOOD", "Swiggy/Food Delivery", "Staff Welfare & Refreshment",
       450.0, false},
      {"05/10/2026", "NEFT/SALARY_OCT", "Employee Payroll", "Salaries & Wages Expense", 120000.0,
       true},
      {"10/10/2026", "RTGS/GST_TAX_PAYMENT", "GST Portal Govt of India",
       "Statutory GST / Tax Outflow", 45000.0, false},
  };
  EXPECT_EQ(expected, result.entries);
}

// Each entry repeats its record's date and narration, whatever their lengths (a date in
// Devanagari digits, narrations within and beyond a short string), and takes the category that
// categorise_narration gives, for every rule and the general one.
TEST(TransmuteTest, EntriesRepeatTheirRecordsAndTakeTheirCategory) {
  const std::string_view statement =
      "01/10/2026 SWIGGY DR:1 BAL:2\n"
      "\xE0\xA5\xA6\xE0\xA5\xA7/\xE0\xA5\xA7\xE0\xA5\xA6/"
      "\xE0\xA5\xA8\xE0\xA5\xA6\xE0\xA5\xA8\xE0\xA5\xAC "
      "NEFT/AMAZON SELLER SERVICES PVT LTD DR:1 BAL:2\n"
      "02-10-2026 NEFT/PAYROLL/BATCH 77 CR:5 BAL:7\n"
      "03/10/2026 gst challan DR:1 BAL:6\n"
      "04/10/2026 RENT FOR OFFICE 12 DR:1 BAL:5\n"
      "05/10/2026 ATM WDL DR:1 BAL:4\n";
  const BankPdfTransmuter transmuter;
  const TransmutationResult result = transmuter.transmute(statement);
  ASSERT_EQ(6U, result.entries.size());
  ASSERT_EQ(result.transactions.size(), result.entries.size());
  for (std::size_t k = 0; k < result.entries.size(); ++k) {
    const LedgerEntry& entry = result.entries[k];
    const BankTransaction& transaction = result.transactions[k];
    SCOPED_TRACE(transaction.narration);
    EXPECT_EQ(transaction.date, entry.date);
    EXPECT_EQ(transaction.narration, entry.narration);
    EXPECT_EQ(categorise_narration(transaction.narration),
              std::make_pair(entry.vendor, entry.ledger_head));
  }
  EXPECT_EQ(
      "\xE0\xA5\xA6\xE0\xA5\xA7/\xE0\xA5\xA7\xE0\xA5\xA6/"
      "\xE0\xA5\xA8\xE0\xA5\xA6\xE0\xA5\xA8\xE0\xA5\xAC",
      result.entries[1].date);
  EXPECT_EQ("General Vendor", result.entries[5].vendor);
}

TEST(TransmuteTest, EntryAmountIsTheCreditWhenThereIsOne) {
  struct Case {
    std::string_view line;
    double amount;
    bool is_credit;
  };
  const Case cases[] = {
      {"01/10/2026 X DR:5 BAL:1", 5.0, false},     {"01/10/2026 X CR:7 BAL:1", 7.0, true},
      {"01/10/2026 X DR:5 CR:7 BAL:1", 7.0, true}, {"01/10/2026 X DR:5 CR:0.00 BAL:1", 5.0, false},
      {"01/10/2026 X  BAL:1", 0.0, false},
  };
  const BankPdfTransmuter transmuter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TransmutationResult result = transmuter.transmute(c.line);
    ASSERT_EQ(1U, result.entries.size());
    EXPECT_EQ(c.amount, result.entries[0].amount);
    EXPECT_EQ(c.is_credit, result.entries[0].is_credit);
    EXPECT_EQ("X", result.entries[0].narration);
  }
}

TEST(TransmuteTest, TotalsAddInStatementOrder) {
  const BankPdfTransmuter transmuter;
  const TransmutationResult result = transmuter.transmute(
      "01/10/2026 A DR:0.1 CR:0.3 BAL:1\n02/10/2026 B DR:0.2 CR:0.2 BAL:1\n"
      "03/10/2026 C DR:0.3 CR:0.1 BAL:1");
  EXPECT_EQ((0.1 + 0.2) + 0.3, result.total_debits);
  EXPECT_EQ((0.3 + 0.2) + 0.1, result.total_credits);
  EXPECT_NE(result.total_debits, result.total_credits);
}

TEST(TransmuteTest, TextWithoutRecognisedLinesGivesEmptyResult) {
  const BankPdfTransmuter transmuter;
  for (const std::string_view text : {std::string_view(""), std::string_view("no lines\n\n")}) {
    SCOPED_TRACE(text);
    const TransmutationResult result = transmuter.transmute(text);
    EXPECT_EQ(0U, result.count);
    EXPECT_TRUE(result.entries.empty());
    EXPECT_TRUE(result.transactions.empty());
    EXPECT_EQ(0.0, result.total_debits);
    EXPECT_EQ(0.0, result.total_credits);
  }
}

}  // namespace
}  // namespace data_etl_engine::ingest
