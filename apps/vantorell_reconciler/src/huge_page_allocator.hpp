// huge_page_allocator.hpp - an allocator that asks for 2 MB pages under large arrays that are
// read at random; internal to the engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace vantorell_reconciler {

// An index or key block of many megabytes is read at random places, so with 4 KB pages nearly
// every lookup also misses the address translation cache and walks the page tables. Arrays of at
// least one 2 MB page are mapped on their own, on 2 MB boundaries, and the kernel is asked to
// back them with transparent huge pages (where it does so only when asked). Smaller arrays come
// from operator new as usual. The advice is only a hint: without huge pages such an array costs
// its own mapping and nothing else.
template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>& /*other*/) {}  // rebinding, as containers do

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < HUGE_PAGE) return static_cast<T*>(::operator new(bytes));
    // Mapped afresh, one page more than needed, then trimmed to a 2 MB boundary: memory the
    // program has touched before is already backed by small pages, which the advice leaves be.
    const std::size_t length = rounded(bytes);
    void* mapped = mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::size_t before = (HUGE_PAGE - start % HUGE_PAGE) % HUGE_PAGE;
    char* memory = static_cast<char*>(mapped) + before;
    if (before > 0) munmap(mapped, before);
    const std::size_t after = HUGE_PAGE - before;
    if (after > 0) munmap(memory + length, after);
#ifdef MADV_HUGEPAGE
    static_cast<void>(madvise(memory, length, MADV_HUGEPAGE));
#endif
    return reinterpret_cast<T*>(memory);
  }

  // Room for `count` values of all zero bytes: a fresh mapping is zero already, so only a small
  // array is cleared. For types whose values may be made of bytes.
  T* allocate_zeroed(std::size_t count) {
    T* memory = allocate(count);
    if (count * sizeof(T) < HUGE_PAGE)
      std::memset(static_cast<void*>(memory), 0, count * sizeof(T));
    return memory;
  }

  void deallocate(T* memory, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < HUGE_PAGE) {
      ::operator delete(memory);
    } else {
      munmap(memory, rounded(bytes));
    }
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>& /*other*/) const {
    return true;
  }

 private:
  static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20U;

  static std::size_t rounded(std::size_t bytes) {
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  }
};

}  // namespace vantorell_reconciler
