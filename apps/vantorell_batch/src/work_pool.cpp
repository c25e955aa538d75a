// work_pool.cpp - the workers' loop.
#include "work_pool.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include <sched.h>

namespace vantorell_batch {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the affinity cannot be read, for instance because the system's mask is larger
  // than cpu_set_t. hardware_concurrency() may itself return 0 for unknown.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

WorkPool::WorkPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    // Set under the lock so that a worker about to sleep cannot miss the change and leave join()
    // waiting.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::future<void> WorkPool::submit(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  std::future<void> done = task.get_future();
  if (threads_.empty()) {
    task();
    return done;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(task));
  }
  ready_.notify_one();
  return done;
}

void WorkPool::run_each(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (threads_.empty() || count < 2) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  // A helper that starts after every job is taken returns without touching `job`.
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex mutex;
    std::condition_variable finished;
  };
  const auto shared = std::make_shared<Shared>();
  const auto take = [shared, &job, count] {
    for (;;) {
      // Relaxed order is enough to give each index out once; the mutex around `done` makes the
      // jobs' results visible to the caller.
      const std::size_t i = shared->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      job(i);
      const std::lock_guard lock(shared->mutex);
      if (++shared->done == count) shared->finished.notify_all();
    }
  };
  // The caller takes jobs too, so three jobs need at most two helpers, however many workers there
  // are.
  for (std::size_t h = 0; h + 1 < count && h < threads_.size(); ++h) submit(take);
  take();
  std::unique_lock lock(shared->mutex);
  shared->finished.wait(lock, [&] { return shared->done == count; });
}

void WorkPool::work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // No jobs here means stopping, so jobs already queued are run before the workers end.
      if (jobs_.empty()) return;
      task = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so that a job may itself call submit().
    task();
  }
}

}  // namespace vantorell_batch
