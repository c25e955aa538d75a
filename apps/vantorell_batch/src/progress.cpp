// progress.cpp - drawing the progress line from its own thread.
#include "progress.hpp"

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace vantorell_batch {

namespace {

// Draws a status line from a background thread, using a phase name and row and byte counts held in
// atomics. The thread sleeps on a condition variable, one second before the first draw and 250 ms
// between later ones, so work stopped within the first second shows nothing. stop() sets a flag
// under the mutex, wakes and joins the thread, then erases what was drawn.
constexpr auto FIRST_DRAW = std::chrono::seconds(1);
constexpr auto REDRAW = std::chrono::milliseconds(250);
constexpr std::string_view ERASE = "\r\x1b[K";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // progress is a courtesy: a failed draw is not an error
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Progress::Progress(int fd, bool enabled) : fd_(fd), enabled_(enabled) {
  if (enabled_) thread_ = std::thread([this] { draw_loop(); });
}

Progress::~Progress() { stop(); }

std::string Progress::line(double seconds) const {
  const std::uint64_t rows = rows_.load(std::memory_order_relaxed);
  // A megabyte is a million bytes here: 5,000,000 bytes after 2 seconds show as 5.0 MB and 2.5
  // MB/s.
  const double megabytes = static_cast<double>(bytes_.load(std::memory_order_relaxed)) / 1e6;
  char text[200];
  std::snprintf(text, sizeof text, "%s: %llu rows, %.1f MB, %.1f MB/s, %.0f s",
                phase_.load(std::memory_order_relaxed), static_cast<unsigned long long>(rows),
                megabytes, seconds > 0 ? megabytes / seconds : 0.0, seconds);
  return text;
}

void Progress::draw_loop() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, FIRST_DRAW, [this] { return stopping_; })) return;
  do {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    write_all(fd_, std::string(ERASE) + line(elapsed.count()));
    drawn_ = true;
  } while (!wake_.wait_for(lock, REDRAW, [this] { return stopping_; }));
}

void Progress::stop() {
  // Without a running thread, because drawing was disabled or stop() already ran, there is nothing
  // to do; the destructor can therefore follow an explicit stop().
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // drawn_ needs no lock here, as the thread that sets it has been joined.
  if (drawn_) write_all(fd_, ERASE);
}

}  // namespace vantorell_batch
