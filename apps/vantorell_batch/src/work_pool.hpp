// work_pool.hpp - a fixed set of threads that run submitted jobs, for work split into batches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "run_each.hpp"

namespace vantorell_batch {

// The cores this process may run on (its affinity), at least 1.
unsigned available_cores();

// `threads` workers; with none, submit() runs the job at once on the caller's thread. Jobs must
// not throw.
class WorkPool {
 public:
  explicit WorkPool(unsigned threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool();

  std::future<void> submit(std::function<void()> job);

  // Runs job(0) to job(count - 1) on the workers and on the caller's thread, and returns when
  // all are done. A job may call it: the caller takes what no worker has taken yet, so it never
  // waits on jobs still queued behind its own.
  void run_each(std::size_t count, const std::function<void(std::size_t)>& job);
  // run_each() on this pool, for the modules that take a RunEach.
  RunEach runner() {
    return [this](std::size_t count, const std::function<void(std::size_t)>& job) {
      run_each(count, job);
    };
  }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantorell_batch
