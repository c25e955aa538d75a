// prefault.hpp - the first touch of large room shared among the workers: the kernel maps its
// pages writable slice by slice, side by side, before one thread fills it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "run_each.hpp"

namespace vantorell_batch {

// Maps the pages of [data, data + bytes) writable, in slices run by `run_each`, without
// changing what they hold; where the kernel cannot, the pages are mapped when first written.
void prefault(const RunEach& run_each, void* data, std::size_t bytes);

// Maps the pages of [data, data + bytes) writable in one call, on the calling thread.
void map_writable(void* data, std::size_t bytes);

// Room that is never read again, [data, data + bytes) each: the whole pages inside it given
// back to the system now, in slices run by `run_each`, instead of one by one as the process
// ends. The room reads as zeros afterwards; it must not be destroyed or freed.
struct Room {
  void* data;
  std::size_t bytes;
};
void give_back_pages(const RunEach& run_each, std::span<const Room> rooms);

template <typename T>
Room room_of(std::vector<T>& items) {
  return {items.data(), items.capacity() * sizeof(T)};
}

// Room for `count` elements in `items`, its pages mapped side by side before they are built.
template <typename T>
void reserve_prefaulted(const RunEach& run_each, std::vector<T>& items, std::size_t count) {
  items.reserve(count);
  prefault(run_each, items.data() + items.size(), (items.capacity() - items.size()) * sizeof(T));
}

}  // namespace vantorell_batch
