// ordered_pieces_test.cpp - pieces made side by side reach the output in their order, and the
// first failure in that order is the one that stops it; the pool runs a batch of jobs called
// from its own jobs.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ordered_pieces.hpp"

namespace vantorell_test {
namespace {

using vantorell_batch::PiecesOutcome;
using vantorell_batch::WorkPool;
using vantorell_batch::write_pieces_in_order;

struct PiecesRun {
  PiecesOutcome outcome;
  std::vector<std::string> put;
};

// Piece k is its number, made later the lower it is, so later pieces are done first; a piece in
// `bad` fails to be made, the text "refused" fails to be put.
PiecesRun make_pieces(unsigned workers, std::size_t count, std::vector<std::size_t> bad,
                      std::size_t refused) {
  WorkPool pool(workers);
  PiecesRun run{PiecesOutcome::written, {}};
  run.outcome = write_pieces_in_order(
      pool, workers, count,
      [&](std::size_t k, std::string& text) {
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (count - k)));
        text += k == refused ? "refused" : std::to_string(k);
        for (const std::size_t b : bad) {
          if (b == k) return false;
        }
        return true;
      },
      [&](std::string_view text) {
        if (text == "refused") return false;
        run.put.emplace_back(text);
        return true;
      });
  return run;
}

TEST(WritePiecesInOrderTest, PutInOrderUntilTheFirstFailure) {
  const std::size_t none = 1000;
  for (const unsigned workers : {0U, 1U, 4U}) {
    SCOPED_TRACE(workers);
    const PiecesRun all = make_pieces(workers, 40, {}, none);
    EXPECT_EQ(PiecesOutcome::written, all.outcome);
    ASSERT_EQ(40U, all.put.size());
    for (std::size_t k = 0; k < all.put.size(); ++k) EXPECT_EQ(std::to_string(k), all.put[k]);

    const PiecesRun made_badly = make_pieces(workers, 40, {31, 12}, none);
    EXPECT_EQ(PiecesOutcome::piece_failed, made_badly.outcome);
    EXPECT_EQ(12U, made_badly.put.size());

    const PiecesRun refused = make_pieces(workers, 40, {30}, 7);
    EXPECT_EQ(PiecesOutcome::write_failed, refused.outcome);
    EXPECT_EQ(7U, refused.put.size());
  }
}

// Every worker busy in a job that runs a batch of its own: each batch is done, each job once,
// though the helpers it asks for queue behind the other jobs.
TEST(WorkPoolTest, RunEachFromJobsThatHoldEveryWorker) {
  constexpr std::size_t JOBS = 4;
  constexpr std::size_t BATCH = 200;
  for (const unsigned workers : {0U, 1U, 3U}) {
    WorkPool pool(workers);
    std::vector<std::atomic<int>> runs(JOBS * BATCH);
    std::vector<std::future<void>> jobs;
    for (std::size_t j = 0; j < JOBS; ++j) {
      jobs.push_back(pool.submit([&pool, &runs, j] {
        pool.run_each(BATCH, [&runs, j](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          ++runs[j * BATCH + i];
        });
      }));
    }
    for (std::future<void>& job : jobs) job.wait();
    for (const std::atomic<int>& count : runs) EXPECT_EQ(1, count.load()) << workers;
  }
}

}  // namespace
}  // namespace vantorell_test
