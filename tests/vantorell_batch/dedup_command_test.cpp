// dedup_command_test.cpp - vantorell-batch dedup: each row's cluster as the engine clusters the
// records with a name, blank names in none, at any threshold.
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <data_etl_engine/table/table_format.hpp>
#include <data_etl_engine/table/table_writer.hpp>
#include <vantorell_reconciler/entity_resolution.hpp>

#include "data_etl_engine/table/delimited_reference.hpp"
#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using data_etl_engine::table::CSV_FORMAT;
using vantorell_reconciler::EntityRecord;

// Runs the dedup command on CSV files in the test's folder and checks which golden record each row
// is given. One test compares the whole output and summary for a small hand-made table. Another
// generates names, rebuilds the clusters from the output and compares them with those the engine
// gives when called directly on the same records. The last checks exit statuses and a message for
// faulty calls.
class BatchDedupTest : public BatchTest {};

TEST_F(BatchDedupTest, MarksEachRowWithItsGoldenRecord) {
  const std::string names = write("vendors.csv",
                                  "id,name,city\nR1,Reliance Retail Limited,Mumbai\n"
                                  "R2,Reliance Retail Ltd,Pune\nR3,Reliance Retail Ltd.,Pune\n"
                                  "T1,Tata Consultancy Services,Pune\nT2,TCS Limited,Pune\n"
                                  "B1,,Pune\nB2,\" \t\",Pune\n");
  // A column can be given by its header name or by its number counted from 1, so "2" is the name
  // column.
  const ProgramRun run = batch({"dedup", names, "--id", "id", "--name", "2"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // R1 is the canonical record of its cluster and its similarity cell stays empty; the other
  // members show a figure. Rows in no cluster keep their place with three empty cells.
  EXPECT_EQ(
      "id,name,city,golden_id,canonical_id,similarity\r\n"
      "R1,Reliance Retail Limited,Mumbai,GOLDEN_CUST_0001,R1,\r\n"
      "R2,Reliance Retail Ltd,Pune,GOLDEN_CUST_0001,R1,0.65217394\r\n"
      "R3,Reliance Retail Ltd.,Pune,GOLDEN_CUST_0001,R1,0.625\r\n"
      "T1,Tata Consultancy Services,Pune,,,\r\nT2,TCS Limited,Pune,,,\r\nB1,,Pune,,,\r\n"
      "B2, \t,Pune,,,\r\n",
      run.out);
  // The counts add up to the seven rows: three in a cluster, two with a name but no partner, and
  // two blank, one of which holds only spaces and a tab.
  EXPECT_EQ(
      "dedup: 7 records; 1 golden records holding 3 records; 2 in no cluster; 2 with a blank "
      "name, left out of every cluster; threshold 0.6\n",
      run.err);
}

// Generated names with variants and blanks: at the default threshold the golden records read
// from the output are resolve_entities' on the records with a name; at others, the engine's.
TEST_F(BatchDedupTest, SameClustersAsTheEngineAtAnyThreshold) {
  std::mt19937_64 random(9);
  // The empty base joined with the empty form or the two spaces gives a blank name, while with "
  // Ltd" it gives a name that is only a suffix.
  const std::vector<std::string> bases = {"Reliance Retail", "Tata Steel", "Infosys", "Wipro",
                                          "Mahindra Motors", "AB",         ""};
  const std::vector<std::string> forms = {"", " Ltd", " Limited", " Ltd.", " Pvt Ltd", "  "};
  std::vector<std::vector<std::string>> rows = {{"id", "name"}};
  for (int i = 0; i < 300; ++i) {
    std::string name = bases[random() % bases.size()];  // appended: GCC 12 warns on operator+
    name += forms[random() % forms.size()];
    // About one name in five gets a letter replaced, which makes near matches whose similarity
    // differs from that of the plain variants. A name of spaces can stop being blank this way.
    if (random() % 5 == 0 && !name.empty()) name[random() % name.size()] = 'x';
    std::string id = "V";
    id += std::to_string(i);
    rows.push_back({id, name});
  }
  const std::string path =
      write("names.csv", data_etl_engine::table::write_delimited(rows, CSV_FORMAT));
  std::vector<EntityRecord> named;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // Testing for spaces alone is enough here, because the generator makes no other white space.
    if (rows[r][1].find_first_not_of(' ') != std::string::npos)
      named.push_back({rows[r][0], rows[r][1]});
  }
  for (const std::string threshold : {"0.3", "0.6", "0.75", "1"}) {
    SCOPED_TRACE(threshold);
    const ProgramRun run =
        batch({"dedup", path, "--id", "id", "--name", "name", "--threshold", threshold});
    ASSERT_EQ(0, run.exit_status) << run.err;
    const auto out = vantorell_reference::read_reference(run.out, CSV_FORMAT);
    // rows still holds the header line, which the parsed output keeps apart from its rows.
    ASSERT_EQ(rows.size() - 1, out.rows.size());
    // The golden records as the output shows them: canonical id and aliases in file order.
    std::map<std::string, vantorell_reconciler::GoldenRecord> golden;
    for (const auto& row : out.rows) {
      if (row[2].empty()) continue;
      // The first row of a cluster creates its entry and later rows add to it. The cells are id,
      // name, golden id, canonical id and similarity, in that order.
      vantorell_reconciler::GoldenRecord& record = golden[row[2]];
      record.golden_id = row[2];
      record.canonical_id = row[3];
      // A filled similarity marks an alias. Rows come in file order, so the aliases do too, and
      // the comparison below depends on that order.
      if (!row[4].empty()) record.aliases.push_back(row[0]);
    }
    const auto clustering = vantorell_reconciler::cluster_entities(named, std::stof(threshold));
    std::vector<vantorell_reconciler::GoldenRecord> expected = clustering.golden;
    // resolve_entities takes no threshold, so it can stand as the expected result only at the
    // default of 0.6.
    if (threshold == "0.6") expected = vantorell_reconciler::resolve_entities(named);
    // Equal sizes, with each expected record found below, rule out extra clusters in the output.
    // The lookup by golden id would insert an empty record for a missing one, and its canonical id
    // would then not match.
    ASSERT_EQ(expected.size(), golden.size());
    for (const auto& record : expected) {
      const auto& shown = golden[record.golden_id];
      EXPECT_EQ(record.canonical_id, shown.canonical_id);
      EXPECT_EQ(record.aliases, shown.aliases);
    }
  }
}

TEST_F(BatchDedupTest, Errors) {
  const std::string names = write("names.csv", "id,name\nR1,Tata\n");
  // Case counts for this option: "Name" does not find the column "name".
  const ProgramRun no_column = batch({"dedup", names, "--id", "id", "--name", "Name"});
  EXPECT_EQ(1, no_column.exit_status);
  EXPECT_EQ(names + ": --name \"Name\": no column \"Name\"; the header has \"id\", \"name\"\n",
            no_column.err);
  // Faults in the call itself give status 2, where a column missing from the file gave 1. Here
  // --name is left out, or the threshold lies outside the accepted range; 0.3 and 1 are accepted
  // in the test above.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dedup", names, "--id", "id"},
           {"dedup", names, "--id", "id", "--name", "name", "--threshold", "0.2"},
           {"dedup", names, "--id", "id", "--name", "name", "--threshold", "1.5"}}) {
    EXPECT_EQ(2, batch(args).exit_status);
  }
}

}  // namespace
}  // namespace vantorell_test
