// xbrl_command_test.cpp - vantorell-batch xbrl on filings made here: balanced and unbalanced
// balance sheets, the problems a filing can have, and hostile or broken documents.
#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Builds XBRL documents as strings, writes each to a file, runs the xbrl subcommand on it and
// compares exit status, standard output and standard error. fact() gives one element on one line
// and filing() puts the facts after a header of fixed length, so expected messages can name exact
// lines. A readable filing yields a report on standard output; if it has problems, the status is 1
// and standard error gets a line with their count. A document that cannot be read as a filing
// yields an error and no report. NO_COLOR keeps colour codes out of the compared text.
const std::map<std::string, std::string> PLAIN = {{"NO_COLOR", "1"}};
const std::string IND_AS = "http://www.mca.gov.in/ind-as/2016-03-31";

// An AOC-4 style instance: the company's balance sheets at 31 March 2024 and 2023, a duration
// for the year, one context per segment, and units in rupees, dollars and shares.
std::string filing(const std::string& facts, const std::string& prefix = "ind-as",
                   const std::string& taxonomy = IND_AS) {
  const auto context = [](const std::string& id, const std::string& period,
                          const std::string& segment = "") {
    return "  <xbrli:context id=\"" + id +
           "\">\n    <xbrli:entity><xbrli:identifier scheme=\"http://www.mca.gov.in/CIN\">"
           "U72200DL2018PTC123456</xbrli:identifier>" +
           segment + "</xbrli:entity>\n    <xbrli:period>" + period +
           "</xbrli:period>\n  </xbrli:context>\n";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\"\n"
         "  xmlns:link=\"http://www.xbrl.org/2003/linkbase\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
         "  xmlns:iso4217=\"http://www.xbrl.org/2003/iso4217\" "
         "xmlns:xbrldi=\"http://xbrl.org/2006/xbrldi\"\n"
         "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:" +
         prefix + "=\"" + taxonomy +
         "\">\n"
         "  <link:schemaRef xlink:type=\"simple\" xlink:href=\"ind-as-2016-03-31.xsd\"/>\n" +
         context("I2024", "<xbrli:instant>2024-03-31</xbrli:instant>") +
         context("I2023", "<xbrli:instant> 2023-03-31 </xbrli:instant>") +
         context("D2024",
                 "<xbrli:startDate>2023-04-01</xbrli:startDate>"
                 "<xbrli:endDate>2024-03-31</xbrli:endDate>") +
         context("S2024", "<xbrli:instant>2024-03-31</xbrli:instant>",
                 "<xbrli:segment><xbrldi:explicitMember dimension=\"ind-as:SegmentsAxis\">"
                 "ind-as:RetailMember</xbrldi:explicitMember></xbrli:segment>") +
         "  <xbrli:unit id=\"INR\"><xbrli:measure>iso4217:INR</xbrli:measure></xbrli:unit>\n"
         "  <xbrli:unit id=\"USD\"><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unit>\n"
         "  <xbrli:unit id=\"shares\"><xbrli:measure>xbrli:shares</xbrli:measure></xbrli:unit>\n" +
         facts + "</xbrli:xbrl>\n";
}

// Value and attributes go in unescaped, so a test can pass an entity reference, a nil attribute or
// no decimals at all. The prefix must be the one given to filing(), which declares it.
std::string fact(const std::string& element, const std::string& context, const std::string& value,
                 const std::string& attributes = "unitRef=\"INR\" decimals=\"0\"",
                 const std::string& prefix = "ind-as") {
  return "  <" + prefix + ":" + element + " contextRef=\"" + context + "\" " + attributes + ">" +
         value + "</" + prefix + ":" + element + ">\n";
}

// The facts start on line 26 of a filing: the n-th fact (from 0) is on line 26 + n.
const std::string BALANCED =
    fact("Assets", "I2024", "85000000", "unitRef=\"INR\" decimals=\"-5\"") +
    fact("EquityAndLiabilities", "I2024", "85000000", "unitRef=\"INR\" decimals=\"-5\"") +
    fact("Assets", "I2023", "72345678.50", "unitRef=\"INR\" decimals=\"2\"") +
    fact("EquityAndLiabilities", "I2023", "72345678.5", "unitRef=\"INR\" decimals=\"INF\"");

class XbrlCommandTest : public BatchTest {};

TEST_F(XbrlCommandTest, ABalancedFilingIsReportedPeriodByPeriodAndReadyToUpload) {
  const std::string path = write("aoc4.xml", filing(BALANCED));
  const ProgramRun run = batch({"xbrl", path}, PLAIN);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ("", run.err);
  // The allowance is the sum of half a unit of each figure's last accurate digit: decimals -5
  // gives 50000 twice, so 100000, while decimals 2 with INF gives 0.005 plus nothing, printed with
  // its third decimal. 72345678.5 and 72345678.50 are the same amount and print alike.
  EXPECT_EQ(
      "🏛️ [GOVERNMENT MCA21 / SEBI XBRL VALIDATOR (FA16/RF12)]\n"
      "  - Filing: " +
          path +
          "\n"
          "  - Taxonomy: " +
          IND_AS +
          "\n"
          "  - Balance Sheet at 2024-03-31 (INR):\n"
          "    - Total Assets: ₹85000000.00 (decimals -5, line 26)\n"
          "    - Total Equity and Liabilities: ₹85000000.00 (decimals -5, line 27)\n"
          "    - Difference: ₹0.00 (rounding allows ₹100000.00)\n"
          "    - Balanced: YES\n"
          "  - Balance Sheet at 2023-03-31 (INR):\n"
          "    - Total Assets: ₹72345678.50 (decimals 2, line 28)\n"
          "    - Total Equity and Liabilities: ₹72345678.50 (decimals INF, line 29)\n"
          "    - Difference: ₹0.00 (rounding allows ₹0.005)\n"
          "    - Balanced: YES\n"
          "  - Filing Type: MCA21_AOC4_XBRL\n"
          "  - Pre-Filing Validation: 100% VALID (Ready to Upload)\n"
          "  - Balance Sheet Reconciled: YES\n",
      run.out);
  // Checks the helpers, not the program: the first fact must start a line of its own, indented by
  // two spaces, or the line numbers expected above would mean nothing.
  ASSERT_NE(std::string::npos, filing(BALANCED).find("\n  <ind-as:Assets"));
}

TEST_F(XbrlCommandTest, IndianGaapItemsAreFoundWhateverTheirPrefix) {
  const std::string gaap = "http://www.mca.gov.in/in-gaap/2011-03-31";
  std::string facts =
      fact("Assets", "I2024", "1000", "unitRef=\"INR\" decimals=\"0\"", "gaap") +
      fact("EquityAndLiabilities", "I2024", "1000", "unitRef=\"INR\" decimals=\"0\"", "gaap");
  const std::string path = write("gaap.xml", filing(facts, "gaap", gaap));
  const ProgramRun run = batch({"xbrl", path}, PLAIN);
  EXPECT_EQ(0, run.exit_status) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("  - Taxonomy: " + gaap + "\n"));
  EXPECT_THAT(run.out, HasSubstr("    - Total Assets: ₹1000.00 (decimals 0, line 26)\n"));
}

TEST_F(XbrlCommandTest, EveryProblemIsListedAndTheFilingFails) {
  const std::string assets_24 = fact("Assets", "I2024", "100000");
  const std::string equity_24 = fact("EquityAndLiabilities", "I2024", "100000");
  struct Case {
    std::string name;
    std::string facts;
    std::vector<std::string> problems;
    // True only for twice.xml, where the filing fails and the sheet still balances. The first
    // Assets of 100000 equals the equity figure; the second, 101000 with decimals -3, would be
    // 1000 away where 500 + 0.5 is allowed.
    bool reconciled = false;
  };
  // A fact that is refused for its amount, context or lack of decimals costs two problems: its own
  // fault, and the item now missing at that date. A nil fact costs one, as the missing-item line
  // itself says where the nil was. When neither item stands in a usable context, as in
  // no_items.xml and segment_only.xml, there is no date to name. In imbalance.xml both facts have
  // decimals 0, so rounding allows 0.5 + 0.5 = 1.00.
  const std::vector<Case> cases = {
      {"missing_item.xml",
       assets_24 + equity_24 + fact("Assets", "I2023", "90000"),
       {"Missing required XBRL tag: TotalLiabilities for 2023-03-31"}},
      {"no_items.xml",
       fact("Revenue", "D2024", "5"),
       {"Missing required XBRL tag: TotalAssets", "Missing required XBRL tag: TotalLiabilities"}},
      {"imbalance.xml",
       assets_24 + fact("EquityAndLiabilities", "I2024", "99000"),
       {"the balance sheet at 2024-03-31 does not balance: total assets ₹100000.00, total equity "
        "and liabilities ₹99000.00, a difference of ₹1000.00 where rounding allows ₹1.00"}},
      {"grouped_digits.xml",
       fact("Assets", "I2024", "1,00,000") + equity_24,
       {"ind-as:Assets at line 26: \"1,00,000\" is not an amount (digits with an optional sign "
        "and decimal point)",
        "Missing required XBRL tag: TotalAssets for 2024-03-31"}},
      {"duration.xml",
       fact("Assets", "D2024", "100000") + equity_24,
       {"ind-as:Assets at line 26: its context \"D2024\" is not an instant, and a balance sheet "
        "is drawn up at one",
        "Missing required XBRL tag: TotalAssets for 2024-03-31"}},
      {"unknown_context.xml",
       assets_24 + fact("EquityAndLiabilities", "I2025", "100000"),
       {"ind-as:EquityAndLiabilities at line 27: its contextRef \"I2025\" names no context",
        "Missing required XBRL tag: TotalLiabilities for 2024-03-31"}},
      {"no_decimals.xml",
       assets_24 + fact("EquityAndLiabilities", "I2024", "100000", "unitRef=\"INR\""),
       {"ind-as:EquityAndLiabilities at line 27 has neither decimals nor precision, so its "
        "rounding is unknown",
        "Missing required XBRL tag: TotalLiabilities for 2024-03-31"}},
      {"not_money.xml",
       assets_24 +
           fact("EquityAndLiabilities", "I2024", "100000", "unitRef=\"shares\" decimals=\"0\""),
       {"the balance sheet at 2024-03-31 mixes currencies: total assets in INR, total equity and "
        "liabilities in shares of http://www.xbrl.org/2003/instance"}},
      {"twice.xml",
       assets_24 + equity_24 + fact("Assets", "I2024", "101000", "unitRef=\"INR\" decimals=\"-3\""),
       {"Total assets is reported twice for 2024-03-31 with different values: ₹100000.00 (line "
        "26) and ₹101000.00 (line 28)"},
       true},
      {"nil.xml",
       fact("Assets", "I2024", "", "unitRef=\"INR\" decimals=\"0\" xsi:nil=\"true\"") + equity_24,
       {"Missing required XBRL tag: TotalAssets for 2024-03-31 (reported as nil at line 26)"}},
      {"segment_only.xml",
       fact("Assets", "S2024", "100000") + fact("EquityAndLiabilities", "S2024", "100000"),
       {"Missing required XBRL tag: TotalAssets", "Missing required XBRL tag: TotalLiabilities"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, filing(c.facts));
    const ProgramRun run = batch({"xbrl", path}, PLAIN);
    EXPECT_EQ(1, run.exit_status);
    std::string listed;
    for (const std::string& problem : c.problems) listed += "  - Problem: " + problem + "\n";
    // One unbroken substring: the problems must stand in this order, next to each other and right
    // before the closing lines.
    EXPECT_THAT(run.out, HasSubstr(listed +
                                   "  - Filing Type: MCA21_AOC4_XBRL\n"
                                   "  - Pre-Filing Validation: FAILED\n"
                                   "  - Balance Sheet Reconciled: " +
                                   (c.reconciled ? "YES" : "NO") + "\n"));
    // The substring check would not notice an extra problem printed ahead of the expected block,
    // so the problem lines are counted too.
    std::size_t problems = 0;
    for (std::size_t at = run.out.find("  - Problem: "); at != std::string::npos;
         at = run.out.find("  - Problem: ", at + 1)) {
      ++problems;
    }
    EXPECT_EQ(c.problems.size(), problems);
    EXPECT_EQ(path + ": not ready to upload: " + std::to_string(c.problems.size()) +
                  (c.problems.size() == 1 ? " problem" : " problems") + ", listed in the report\n",
              run.err);
  }
}

TEST_F(XbrlCommandTest, RoundingAllowsWhatTheDecimalsSayAndNoMore) {
  struct Case {
    std::string assets;
    std::string equity;
    std::string decimals;
    bool balanced;
  };
  // Both facts of a case have the same decimals, so their two halves add up to one whole unit:
  // 100000 for -5, 0.01 for 2, 1 for 0 and nothing for INF. A difference equal to the limit still
  // balances, as 1000.00 against 999.99 shows; 85000000 - 84899999 is 100001, one too many. In the
  // last case equity is the larger, so the sign of the difference must not matter.
  const std::vector<Case> cases = {
      {"85000000", "84950000", "-5", true},   // within half a lakh each
      {"85000000", "84899999", "-5", false},  // beyond a lakh
      {"1000.00", "999.99", "2", true},       // half a paisa each way
      {"1000.00", "999.98", "2", false},     {"1000.00", "999.995", "INF", false},
      {"1000", "1001", "0", true},  // half a rupee each way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assets + " " + c.equity + " " + c.decimals);
    const std::string attributes = "unitRef=\"INR\" decimals=\"" + c.decimals + "\"";
    const std::string path =
        write("r.xml", filing(fact("Assets", "I2024", c.assets, attributes) +
                              fact("EquityAndLiabilities", "I2024", c.equity, attributes)));
    const ProgramRun run = batch({"xbrl", path}, PLAIN);
    EXPECT_THAT(run.out, HasSubstr(std::string("    - Balanced: ") + (c.balanced ? "YES" : "NO")));
    EXPECT_EQ(c.balanced ? 0 : 1, run.exit_status);
  }
  // Figures in a segment's context are counted, not checked.
  const std::string path = write("s.xml", filing(BALANCED + fact("Assets", "S2024", "1")));
  const ProgramRun run = batch({"xbrl", path}, PLAIN);
  // S2024 has the same date as I2024, so if its figure of 1 were taken into the check it would
  // clash with the 85000000 there and the status would be 1.
  EXPECT_EQ(0, run.exit_status);
  EXPECT_THAT(run.out,
              HasSubstr("  - Not Checked: 1 figures in contexts with a segment or scenario\n"));
}

TEST_F(XbrlCommandTest, HostileAndBrokenDocumentsAreErrorsWithTheirPosition) {
  // external.xml points an entity at this file, so the path is needed before the cases are built.
  // Were the entity fetched, this text could turn up in the output.
  const std::string secret = write("secret.txt", "TOPSECRET-1234");
  // Each level holds ten references to the one before, so lol9 stands for 10^9 copies of a
  // three-letter word, about 3 GB if it were expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n]>\n"
      "<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\">&lol9;</xbrli:xbrl>\n";
  const std::string doctype_refused =
      ": the document has a document type declaration (<!DOCTYPE ...>), which an XBRL instance "
      "never has; it is refused unread, so that no entity in it is expanded or fetched";
  ::mkdir((folder_ + "/folder.xml").c_str(), 0755);
  struct Case {
    std::string name;
    // May hold any bytes. utf16.xml passes an explicit length of 12, since the string would
    // otherwise end at its first NUL; legacy.xml drops 39 bytes, the length of the UTF-8
    // declaration with its newline, and puts its own in front.
    std::string text;
    // Starts with line and column, counted from 1. In undeclared.xml the value begins at column
    // 64, so 67 is just past the three-character reference; in not_utf8.xml 67 is the bad byte
    // itself.
    std::string message;  // after the path
  };
  const std::vector<Case> cases = {
      {"laughs.xml", laughs, ":2:16" + doctype_refused},
      {"external.xml",
       "<!DOCTYPE x [<!ENTITY e SYSTEM \"file://" + secret +
           "\">]>\n<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\">"
           "<ind-as:Assets>&e;</ind-as:Assets></xbrli:xbrl>\n",
       ":1:13" + doctype_refused},
      {"undeclared.xml", filing(fact("Assets", "I2024", "&e;")),
       ":26:67: not well-formed XML: Entity 'e' not defined"},
      {"mismatch.xml", filing("  <ind-as:Assets contextRef=\"I2024\">1</ind-as:Asset>\n"),
       ":26:53: not well-formed XML: Opening and ending tag mismatch: Assets line 26 and Asset"},
      {"cut.xml", filing(BALANCED).substr(0, filing(BALANCED).size() - 14),
       ":29:120: the document ends before its elements are closed: it is cut short"},
      {"cut_in_a_tag.xml", filing(BALANCED).substr(0, 2000),
       ":27:23: not well-formed XML: Couldn't find end of Start Tag EquityAndLia"},
      {"empty.xml", "", ":1:1: no XML element: the file is empty or not XML"},
      {"legacy.xml",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" + filing(BALANCED).substr(39),
       ":1:31: the document declares the encoding \"windows-1252\", which is not read here: save "
       "the filing as UTF-8"},
      {"utf16.xml", std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12),
       ":1:1: the document is in UTF-16 or UTF-32 (its byte-order mark says so), which is not "
       "read here: save the filing as UTF-8"},
      {"not_utf8.xml", filing(fact("Assets", "I2024", "Caf\xE9")),
       ":26:67: not well-formed XML: Input is not proper UTF-8, indicate encoding !\nBytes: 0xE9 "
       "0x3C 0x2F 0x69"},
      {"html.xml", "<html><body>Balance sheet</body></html>",
       ":1:6: not an XBRL instance: its root element is <html>, not xbrli:xbrl of "
       "http://www.xbrl.org/2003/instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.text);
    const ProgramRun run = batch({"xbrl", path}, PLAIN);
    EXPECT_EQ(1, run.exit_status);
    // Nothing may be reported before the document turns out to be unreadable, not even the facts
    // that come before the break.
    EXPECT_EQ("", run.out);
    EXPECT_EQ(path + c.message + "\n", run.err);
    EXPECT_THAT(run.err, Not(HasSubstr("TOPSECRET")));
  }
  const ProgramRun missing = batch({"xbrl", folder_ + "/none.xml"}, PLAIN);
  EXPECT_EQ(folder_ + "/none.xml: cannot open: No such file or directory\n", missing.err);
  // The folder was made above under a name ending in .xml, so the name alone cannot give it away.
  const ProgramRun folder = batch({"xbrl", folder_ + "/folder.xml"}, PLAIN);
  EXPECT_EQ(folder_ + "/folder.xml: is a folder, not a filing\n", folder.err);
}

}  // namespace
}  // namespace vantorell_test
