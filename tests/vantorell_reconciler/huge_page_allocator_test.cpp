// huge_page_allocator_test.cpp - arrays on their own 2 MB-aligned mappings hold what is written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "huge_page_allocator.hpp"

namespace vantorell_reconciler {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20U;

// Sizes on both sides of one and of several pages, as one allocation and grown by doubling (each
// step maps anew and unmaps the old block): every word written reads back, and a mapped block
// starts on a page boundary.
TEST(HugePageAllocatorTest, HoldsEveryWordAtEverySize) {
  const std::size_t words = HUGE_PAGE / sizeof(std::uint64_t);
  for (const std::size_t count : {std::size_t{1}, words - 1, words, words + 1, 3 * words + 5}) {
    SCOPED_TRACE(count);
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> block(count);
    if (count >= words) {
      EXPECT_EQ(0U, reinterpret_cast<std::uintptr_t>(block.data()) % HUGE_PAGE);
    }
    for (std::size_t i = 0; i < count; ++i) block[i] = i * 7 + 1;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (block[i] != i * 7 + 1) ++wrong;
    }
    EXPECT_EQ(0U, wrong);

    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> grown;
    for (std::uint32_t i = 0; i < count; ++i) grown.push_back(i);
    wrong = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (grown[i] != i) ++wrong;
    }
    EXPECT_EQ(0U, wrong);
  }
}

// Zeroed room is zero whether it is mapped afresh or taken from the heap, where the same block
// may come back dirty from an earlier array.
TEST(HugePageAllocatorTest, ZeroedRoomIsZeroAtEverySize) {
  const std::size_t words = HUGE_PAGE / sizeof(std::uint64_t);
  HugePageAllocator<std::uint64_t> allocator;
  for (const std::size_t count : {std::size_t{16}, words - 1, words, 2 * words + 3}) {
    SCOPED_TRACE(count);
    for (int round = 0; round < 2; ++round) {
      std::uint64_t* memory = allocator.allocate_zeroed(count);
      std::size_t nonzero = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (memory[i] != 0) ++nonzero;
        memory[i] = ~std::uint64_t{0};
      }
      EXPECT_EQ(0U, nonzero);
      allocator.deallocate(memory, count);
    }
  }
}

}  // namespace
}  // namespace vantorell_reconciler
