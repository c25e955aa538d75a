// work_split.cpp - contiguous parts of a column on threads of their own.
#include "work_split.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace vantorell_python {

std::size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  // Used when the affinity call fails, as it can when the machine has more CPUs than cpu_set_t
  // holds. hardware_concurrency may return 0, hence the floor.
  return std::max(1U, std::thread::hardware_concurrency());
}

std::size_t thread_count(std::optional<std::size_t> requested, std::size_t items,
                         std::size_t least_per_thread) {
  const std::size_t wanted = requested.value_or(available_cores());
  // 2500 items at 1000 per thread make 2 threads useful, so a request for 8 gives 2. The inner max
  // prevents a division by zero.
  const std::size_t useful =
      std::max<std::size_t>(1, items / std::max<std::size_t>(1, least_per_thread));
  return std::clamp<std::size_t>(wanted, 1, useful);
}

void split_work(
    std::size_t items, std::size_t threads,
    const std::function<void(std::size_t part, std::size_t begin, std::size_t end)>& work) {
  // Zero items still make one part, called with the empty range [0, 0).
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, items));
  // 10 items in 3 parts give the bounds 0, 3, 6 and 10.
  const auto bound = [&](std::size_t part) { return items * part / threads; };
  std::vector<std::exception_ptr> faults(threads);
  const auto run = [&](std::size_t part) {
    // An exception leaving a thread's function would end the process.
    try {
      work(part, bound(part), bound(part + 1));
    } catch (...) {
      faults[part] = std::current_exception();
    }
  };
  {
    // Joined at the closing brace, before faults is read.
    std::vector<std::jthread> others;
    others.reserve(threads - 1);
    for (std::size_t part = 1; part < threads; ++part) others.emplace_back(run, part);
    run(0);
  }
  // The lowest-numbered failing part wins.
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
}

}  // namespace vantorell_python
