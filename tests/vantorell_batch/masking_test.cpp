// masking_test.cpp - the phone mask against the record masker's, the distinct counts, the
// options' parsing, and an output file's temporaries.
#include "masking.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "output_file.hpp"
#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_batch {
namespace {

TEST(MaskPhoneTest, SameAsTheRecordMasker) {
  std::mt19937_64 random(11);
  const std::vector<std::string> pieces = {"9", "8", "+", " ", "-", "₹", "\xFF", "\xE0\xA5\xA7"};
  for (int round = 0; round < 2000; ++round) {
    std::string phone;
    const std::size_t length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) phone += pieces[random() % pieces.size()];
    SCOPED_TRACE(testing::PrintToString(phone));
    EXPECT_EQ(vantorell_reconciler::mask_record("s", "t", "i", "p", "a", phone).masked_phone,
              mask_phone(phone));
  }
}

TEST(DistinctPseudonymsTest, TellsValuesThatShareADigest) {
  DistinctPseudonyms distinct;
  const std::vector<std::uint64_t> digests = {1, 2, 1, 1, 3, 2};
  const std::vector<std::uint64_t> hashes = {10, 20, 10, 11, 30, 20};  // digest 1 holds two values
  distinct.add(std::span(digests).first(3), std::span(hashes).first(3));
  distinct.add(std::span(digests).subspan(3), std::span(hashes).subspan(3));
  EXPECT_EQ(4U, distinct.distinct_values());
  EXPECT_EQ(3U, distinct.distinct_pseudonyms());
}

// Enough values that each shard's table grows several times and values wait to be put in it:
// every value is counted once, whether the tables are settled first (on a runner, or in turn)
// or the counts settle them.
TEST(DistinctPseudonymsTest, CountsEveryValueOnceAcrossGrowthAndSettling) {
  std::mt19937_64 random(5);
  std::vector<std::uint64_t> digests;
  std::vector<std::uint64_t> hashes;
  constexpr std::uint64_t VALUES = 300'000;
  for (std::uint64_t v = 0; v < VALUES; ++v) {
    const std::uint64_t digest = random() >> 16;
    for (int copy = 0; copy < 1 + static_cast<int>(v % 3); ++copy) {
      digests.push_back(digest);
      hashes.push_back(v);
    }
  }
  const RunEach side_by_side = [](std::size_t count, const std::function<void(std::size_t)>& job) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(job, i);
    for (std::thread& thread : threads) thread.join();
  };
  for (const int settling : {0, 1, 2}) {
    SCOPED_TRACE(settling);
    DistinctPseudonyms distinct;
    constexpr std::size_t BATCH = 7'919;
    for (std::size_t at = 0; at < digests.size(); at += BATCH) {
      const std::size_t size = std::min(BATCH, digests.size() - at);
      distinct.add(std::span(digests).subspan(at, size), std::span(hashes).subspan(at, size));
    }
    if (settling == 1) distinct.settle(side_by_side);
    if (settling == 2) distinct.settle({});
    EXPECT_EQ(VALUES, distinct.distinct_values());
    EXPECT_EQ(VALUES, distinct.distinct_pseudonyms());
  }
}

TEST(ParseIdOptionTest, SplitsAtTheFirstEquals) {
  EXPECT_EQ("id", parse_id_option("id").column);
  EXPECT_FALSE(parse_id_option("id").prefix.has_value());
  EXPECT_EQ("customer_id", parse_id_option("customer_id=clients").column);
  EXPECT_EQ("clients", parse_id_option("customer_id=clients").prefix.value());
  EXPECT_EQ("a=b", parse_id_option("c=a=b").prefix.value());
  EXPECT_EQ("", parse_id_option("c=").prefix.value());
}

class OutputFileTest : public vantorell_test::BatchTest {};

// A named temporary left by a killed run is recognisable, and the next output to the same
// target removes it.
TEST_F(OutputFileTest, NamedTemporaryOfAKilledRunIsRemovedByTheNext) {
  const std::string target = write("report.csv", "old\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputFile output;
    std::string error;
    if (output.open(target, {}, TemporaryKind::named, error)) {
      (void)!::write(output.fd(), "partial", 7);
    }
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> left = listing();
  ASSERT_EQ(2U, left.size());
  EXPECT_EQ("report.csv", left[0]);
  EXPECT_EQ(0U, left[1].find("report.csv.vantorell-partial-" + std::to_string(child) + "-"));
  EXPECT_EQ("old\n", read(target));

  OutputFile output;
  std::string error;
  ASSERT_TRUE(output.open(target, {}, TemporaryKind::unnamed, error)) << error;
  ASSERT_EQ(4, ::write(output.fd(), "new\n", 4));
  ASSERT_TRUE(output.commit(error)) << error;
  EXPECT_EQ(std::vector<std::string>{"report.csv"}, listing());
  EXPECT_EQ("new\n", read(target));
}

TEST_F(OutputFileTest, UncommittedOutputLeavesNothingAndCommittedKeepsPermissions) {
  const std::string target = write("private.csv", "old\n");
  ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
  for (const TemporaryKind kind : {TemporaryKind::unnamed, TemporaryKind::named}) {
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.open(target, {}, kind, error)) << error;
    ASSERT_EQ(3, ::write(output.fd(), "abc", 3));
  }
  EXPECT_EQ(std::vector<std::string>{"private.csv"}, listing());
  EXPECT_EQ("old\n", read(target));
  OutputFile output;
  std::string error;
  ASSERT_TRUE(output.open(target, {}, TemporaryKind::named, error));
  ASSERT_EQ(4, ::write(output.fd(), "new\n", 4));
  ASSERT_TRUE(output.commit(error)) << error;
  struct stat info {};
  ASSERT_EQ(0, ::stat(target.c_str(), &info));
  EXPECT_EQ(0600U, info.st_mode & 0777U);
  EXPECT_EQ("new\n", read(target));
}

// Dropping the cached pages of the file to be replaced is only advice: the earlier file reads as
// it was until the commit, a target that is not there yet is no fault, and a named pipe in the
// target's place is left alone rather than waited on.
TEST_F(OutputFileTest, ForgettingTheReplacedPagesLeavesTheEarlierFileAsItWas) {
  const std::string target = write("ledger.csv", "old\n");
  const std::string fresh = folder_ + "/fresh.csv";
  const std::string pipe = folder_ + "/pipe.csv";
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  for (const std::string& name : {target, fresh}) {
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.open(name, {}, TemporaryKind::unnamed, error)) << error;
    output.forget_replaced_pages();
    if (name == target) {
      EXPECT_EQ("old\n", read(target));
    }
    ASSERT_EQ(4, ::write(output.fd(), "new\n", 4));
    ASSERT_TRUE(output.commit(error)) << error;
    EXPECT_EQ("new\n", read(name));
  }
  OutputFile output;
  std::string error;
  ASSERT_TRUE(output.open(pipe, {}, TemporaryKind::unnamed, error)) << error;
  output.forget_replaced_pages();
}

}  // namespace
}  // namespace vantorell_batch
