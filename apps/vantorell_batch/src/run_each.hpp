// run_each.hpp - how a module is handed the means to run its pieces of work side by side.
#pragma once

#include <cstddef>
#include <functional>

namespace vantorell_batch {

// Runs job(0) to job(count - 1), side by side where it can, and returns when all are done.
using RunEach = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

// Runs them one after another: what a module does when given no RunEach.
inline void run_each_in_turn(const RunEach& run_each, std::size_t count,
                             const std::function<void(std::size_t)>& job) {
  if (run_each) {
    run_each(count, job);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) job(i);
}

}  // namespace vantorell_batch
