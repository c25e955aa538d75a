// examples_test.cpp - the commands of the README's "Your own files" on examples/data, so that
// what it shows stays true.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using testing::HasSubstr;

// Runs the batch program's join, dedup and mask commands on the sample files and compares exit
// status, summary text and output rows with fixed expectations. Each command writes into the
// test's own folder, and the file is read back only once the exit status is known to be zero. The
// two mask runs are tied together: they share one salt, so a customer must get the same masked id
// in both outputs.
class BatchExamplesTest : public BatchTest {
 protected:
  // The inputs are the sample files themselves, not copies, so editing one can change the counts
  // and rows expected below.
  static std::string example(const std::string& name) {
    return std::string(VANTORELL_EXAMPLES_DIR) + "/" + name;
  }
};

TEST_F(BatchExamplesTest, ReadmeCommandsRunOnTheSampleFiles) {
  const ProgramRun join =
      batch({"join", example("orders.csv"), example("payments.tsv"), "--left-key", "order_id",
             "--right-key", "ref", "--first", "--left", "-o", folder_ + "/orders_paid.csv"});
  ASSERT_EQ(0, join.exit_status) << join.err;
  // The counts must agree with each other: 3 joined and 2 kept make the 5 left rows, and 3 of 5 is
  // 60.0%.
  EXPECT_EQ(
      "join: 5 left rows, 4 right rows; 3 joined (60.0% of the left rows); 2 left rows without a "
      "partner kept, their right cells empty; 1 right keys repeat: the first row of each joined, "
      "as "
      "VLOOKUP does (--first)\n",
      join.err);
  // Cells holding commas stay quoted, and the order number appears once, the payment's own key not
  // being repeated.
  EXPECT_THAT(read(folder_ + "/orders_paid.csv"),
              HasSubstr("SO-24-0101,CUST-0001,02/04/2024,\"Steel rods, 12 mm\",\"₹1,45,000.00\","
                        "05/04/2024,\"₹1,00,000.00\",NEFT HDFC Bank\r\n"));

  const ProgramRun dedup = batch({"dedup", example("vendors.csv"), "--id", "vendor_code", "--name",
                                  "Vendor Name", "-o", folder_ + "/vendors_golden.csv"});
  ASSERT_EQ(0, dedup.exit_status) << dedup.err;
  // Every record is counted once: 5 in clusters, 4 in none and 1 without a name make 10.
  EXPECT_EQ(
      "dedup: 10 records; 2 golden records holding 5 records; 4 in no cluster; 1 with a blank "
      "name, left out of every cluster; threshold 0.6\n",
      dedup.err);
  const std::string golden = read(folder_ + "/vendors_golden.csv");
  // The score ending the row, 0.65217394, lies just above the 0.6 threshold.
  EXPECT_THAT(golden,
              HasSubstr("V-1002,Reliance Retail Ltd,27AABCR1718E1ZW,Mumbai,GOLDEN_CUST_0001,"
                        "V-1001,0.65217394\r\n"));
  EXPECT_THAT(golden, HasSubstr(",GOLDEN_CUST_0002,V-1008,"));

  const std::map<std::string, std::string> salt = {
      {"VANTORELL_MASK_SALT", "choose a long secret of your own"}};
  const ProgramRun customers =
      batch({"mask", example("customers.csv"), "--pan", "pan", "--aadhaar", "aadhaar", "--phone",
             "mobile", "--id", "id", "--drop", "email", "-o", folder_ + "/customers_masked.csv"},
            salt);
  // "=customers" names the id space, which must match the one the customers file's ids are masked
  // in, or the two outputs could no longer be joined.
  const ProgramRun orders = batch({"mask", example("orders.csv"), "--id", "customer_id=customers",
                                   "-o", folder_ + "/orders_masked.csv"},
                                  salt);
  ASSERT_EQ(0, customers.exit_status) << customers.err;
  ASSERT_EQ(0, orders.exit_status) << orders.err;
  // Expected values come from the library, called with the same salt and the first customer's raw
  // cells, rather than from copied hashes.
  const vantorell_reconciler::MaskedRecord first =
      vantorell_reconciler::mask_record("choose a long secret of your own", "customers",
                                        "CUST-0001", "ABCPS1234K", "2345 6789 0123", "9822012345");
  // Pune directly after the masked phone shows that the email column is gone.
  EXPECT_THAT(read(folder_ + "/customers_masked.csv"),
              HasSubstr(first.master_id + ",\"Sharma Traders, Pune\"," + first.masked_pan +
                        ",XXXX-XXXX-0123,+91-XXXXX-2345,Pune\r\n"));
  EXPECT_THAT(read(folder_ + "/orders_masked.csv"),
              HasSubstr("SO-24-0101," + first.master_id + ","));
}

}  // namespace
}  // namespace vantorell_test
