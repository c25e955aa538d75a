// prefault.cpp - madvise(MADV_POPULATE_WRITE) on the whole pages of a range, a slice a job.
#include "prefault.hpp"

#include <algorithm>
#include <cstdint>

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

}  // namespace vantorell_batch
