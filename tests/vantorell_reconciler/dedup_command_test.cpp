// dedup_command_test.cpp - the lines of the dedup report for chosen clustering results.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dedup_command.hpp"

namespace vantorell_reconciler {
namespace {

// Prints lists of golden records through a Console over a string stream and compares the whole
// text. report fixes the colouring answer with its callback and returns what print_golden_records
// wrote, so each test needs only records and an expected text.
std::string report(const std::vector<GoldenRecord>& golden, bool colour) {
  std::ostringstream out;
  Console console(out, [colour] { return colour; });
  print_golden_records(golden, console);
  return out.str();
}

TEST(PrintGoldenRecordsTest, ConfidenceAsWholePercentage) {
  struct Case {
    double confidence;
    std::string percent;
  };
  // Float ratios are widened to double before they are printed: 2.0F / 3.0F arrives as about
  // 0.66666669, which is 66.666669 percent and rounds to 67.
  const Case cases[] = {
      {0.6521739363670349, "65"},
      {static_cast<double>(2.0F / 3.0F), "67"},
      {1.0, "100"},
      {static_cast<double>(SIMILARITY_THRESHOLD), "60"},  // the lowest a cluster can have
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confidence);
    EXPECT_EQ("  [GOLDEN_CUST_0001] R1 (Confidence: " + c.percent +
                  "%)\n"
                  "    Aliases Clustered: [\"R2\"]\n",
              report({{"GOLDEN_CUST_0001", "R1", {"R2"}, c.confidence}}, false));
  }
}

TEST(PrintGoldenRecordsTest, ColoursOnlyTheIdentifiers) {
  // Codes 33 and 32 enclose only the two identifiers. The brackets, the percentage and the alias
  // list stay outside them.
  EXPECT_EQ(
      "  [\x1b[33mGOLDEN_CUST_0001\x1b[0m] \x1b[32mR1\x1b[0m (Confidence: 65%)\n"
      "    Aliases Clustered: [\"R2\", \"R3\"]\n",
      report({{"GOLDEN_CUST_0001", "R1", {"R2", "R3"}, 0.6521739363670349}}, true));
}

TEST(PrintGoldenRecordsTest, EveryRecordInOrderWithEscapedAliases) {
  // The identifier in the heading is printed raw, so C"1 keeps its bare quote, while aliases go
  // through list escaping: B\2 comes out as "B\\2" and an empty alias as "".
  const std::vector<GoldenRecord> golden = {
      {"GOLDEN_CUST_0001", "C\"1", {"A\"1", "B\\2", ""}, 1.0},
      {"GOLDEN_CUST_0002", "Q1", {"Q2"}, 0.75},
      {"GOLDEN_CUST_0003", "Z1", {}, 0.6},  // never returned by the engine: no alias line
  };
  EXPECT_EQ(
      "  [GOLDEN_CUST_0001] C\"1 (Confidence: 100%)\n"
      "    Aliases Clustered: [\"A\\\"1\", \"B\\\\2\", \"\"]\n"
      "  [GOLDEN_CUST_0002] Q1 (Confidence: 75%)\n"
      "    Aliases Clustered: [\"Q2\"]\n"
      "  [GOLDEN_CUST_0003] Z1 (Confidence: 60%)\n",
      report(golden, false));
}

TEST(PrintGoldenRecordsTest, NoGoldenRecordsPrintNothing) { EXPECT_EQ("", report({}, true)); }

}  // namespace
}  // namespace vantorell_reconciler
