// ordered_pieces.cpp - the window of pieces on their way, oldest written first.
#include "ordered_pieces.hpp"

#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace vantorell_batch {

namespace {

// Makes pieces concurrently on the pool but puts them strictly in index order. Each piece has a
// slot that its job fills; the calling thread queues the slots in index order, waits for the
// oldest, puts its text and recycles the slot. After a failure nothing more is submitted, and the
// jobs still in flight are waited for, since they write into their slots, but not put.
struct Slot {
  std::string text;
  bool made = true;
  std::future<void> done;
};

}  // namespace

PiecesOutcome write_pieces_in_order(WorkPool& pool, unsigned workers, std::size_t count,
                                    const std::function<bool(std::size_t, std::string&)>& make,
                                    const std::function<bool(std::string_view)>& put) {
  // With 4 workers the window is 8: submitting the eighth piece makes the loop wait for the
  // oldest, which leaves 7 in flight. With none it is 1, so a piece is put before the next is
  // made.
  const std::size_t window = workers == 0 ? 1 : std::size_t{2} * workers;
  std::deque<std::unique_ptr<Slot>> in_flight;
  std::vector<std::unique_ptr<Slot>> spare;
  PiecesOutcome outcome = PiecesOutcome::written;
  const auto finish_oldest = [&] {
    std::unique_ptr<Slot> slot = std::move(in_flight.front());
    in_flight.pop_front();
    slot->done.wait();
    if (outcome == PiecesOutcome::written) {
      if (!slot->made) {
        outcome = PiecesOutcome::piece_failed;
      } else if (!put(slot->text)) {
        outcome = PiecesOutcome::write_failed;
      }
    }
    // The room stays with the slot for a later piece.
    slot->text.clear();
    spare.push_back(std::move(slot));
  };
  for (std::size_t k = 0; k < count && outcome == PiecesOutcome::written; ++k) {
    std::unique_ptr<Slot> slot;
    if (spare.empty()) {
      slot = std::make_unique<Slot>();
    } else {
      slot = std::move(spare.back());
      spare.pop_back();
    }
    // The job's raw pointer stays valid because moving the unique_ptr leaves the Slot itself where
    // it is.
    Slot* raw = slot.get();
    raw->done = pool.submit([&make, raw, k] { raw->made = make(k, raw->text); });
    in_flight.push_back(std::move(slot));
    while (in_flight.size() >= window) finish_oldest();
  }
  while (!in_flight.empty()) finish_oldest();
  return outcome;
}

}  // namespace vantorell_batch
