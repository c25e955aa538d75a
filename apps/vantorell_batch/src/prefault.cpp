// prefault.cpp - madvise(MADV_POPULATE_WRITE) on the whole pages of a range, a slice a job.
#include "prefault.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace vantorell_batch {

void map_writable(void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The whole pages inside the range, found by offsets from its start.
  const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(data) % page) % page;
  if (bytes <= skip) return;
  const std::size_t length = (bytes - skip) / page * page;
  // Advice only: a kernel without it maps the pages when they are first written.
  if (length > 0) ::madvise(static_cast<char*>(data) + skip, length, MADV_POPULATE_WRITE);
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

void prefault(const RunEach& run_each, void* data, std::size_t bytes) {
  constexpr std::size_t SLICE = std::size_t{4} << 20;
  // Below a few slices the faults are too few to share.
  if (bytes < 4 * SLICE) return;
  char* const begin = static_cast<char*>(data);
  run_each_in_turn(run_each, (bytes + SLICE - 1) / SLICE, [&](std::size_t s) {
    map_writable(begin + s * SLICE, std::min(bytes - s * SLICE, SLICE));
  });
}

void give_back_pages(const RunEach& run_each, std::span<const Room> rooms) {
  constexpr std::size_t SLICE = std::size_t{4} << 20;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::pair<char*, std::size_t>> slices;  // whole pages, start and length
  for (const Room& room : rooms) {
    char* const begin = static_cast<char*>(room.data);
    // The whole pages inside the room, found by offsets from its start.
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
    if (room.bytes <= skip) continue;
    const std::size_t whole = (room.bytes - skip) / page * page;
    for (std::size_t at = 0; at < whole; at += SLICE) {
      slices.emplace_back(begin + skip + at, std::min(whole - at, SLICE));
    }
  }
  run_each_in_turn(run_each, slices.size(), [&](std::size_t s) {
    // Advice only: where the kernel does not take it, the pages go with the process.
    ::madvise(slices[s].first, slices[s].second, MADV_DONTNEED);
  });
}

}  // namespace vantorell_batch
