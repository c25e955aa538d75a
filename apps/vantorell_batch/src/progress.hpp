// progress.hpp - a line on the terminal that shows how far long work has come, erased when done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vantorell_batch {

// Counters the work updates as it goes; a thread of its own draws them on standard error once
// the work has taken more than a second, a few times a second, and erases the line at stop().
// Disabled (standard error no terminal, or -q), it draws nothing and starts no thread.
class Progress {
 public:
  Progress(int fd, bool enabled);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // What is being done, such as "reading clients.csv"; a text that outlives the work.
  void phase(const char* what) { phase_.store(what, std::memory_order_relaxed); }
  void add_rows(std::uint64_t rows) { rows_.fetch_add(rows, std::memory_order_relaxed); }
  void set_rows(std::uint64_t rows) { rows_.store(rows, std::memory_order_relaxed); }
  void add_bytes(std::uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }

  // Stops drawing and erases the line; done before any message is written.
  void stop();

 private:
  void draw_loop();
  std::string line(double seconds) const;

  int fd_;
  bool enabled_;
  std::atomic<const char*> phase_{"working"};
  std::atomic<std::uint64_t> rows_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

}  // namespace vantorell_batch
