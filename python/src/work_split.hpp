// work_split.hpp - a column's work split into contiguous parts run on threads of their own, for
// the engines that take a value at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace vantorell_python {

// The cores this process may run on (its affinity), at least 1.
std::size_t available_cores();

// The threads for `items` values: `requested` when given, else the available cores, and never
// more than one for each `least_per_thread` values (so a short column stays on one thread).
std::size_t thread_count(std::optional<std::size_t> requested, std::size_t items,
                         std::size_t least_per_thread);

// Calls work(part, begin, end) for `threads` contiguous parts covering [0, items), numbered from
// 0 in order, the calling thread taking the first, and returns when every part is done. An
// exception thrown by a part (only std::bad_alloc can be) is thrown again here once all parts have
// ended.
void split_work(
    std::size_t items, std::size_t threads,
    const std::function<void(std::size_t part, std::size_t begin, std::size_t end)>& work);

}  // namespace vantorell_python
