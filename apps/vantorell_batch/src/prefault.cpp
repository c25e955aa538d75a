// prefault.cpp - madvise(MADV_POPULATE_WRITE) on whole pages, a slice a job.
#include "prefault.hpp"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace vantorell_batch {

void prefault(const RunEach& run_each, void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t SLICE = std::uintptr_t{4} << 20;
  // Below a few slices the faults are too few to share.
  if (bytes < 4 * SLICE) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + bytes) / page * page;
  if (first >= last) return;
  const std::size_t slices = (last - first + SLICE - 1) / SLICE;
  run_each_in_turn(run_each, slices, [&](std::size_t s) {
    const std::uintptr_t from = first + s * SLICE;
    const std::uintptr_t to = std::min(last, from + SLICE);
    // Advice only: a kernel without it maps the pages when they are first written.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#else
  static_cast<void>(run_each);
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

}  // namespace vantorell_batch
