// size_class_new_test.cpp - the size-class operator new that the test binary, vantorell-batch and
// vantorell-bench carry: blocks aligned, whole and apart at every size, freed by any form of delete
// and on any thread, and memory of freed batches used again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Block {
  unsigned char* data;
  std::size_t size;
  unsigned char fill;
};

// A sized delete where the compiler has one (clang gives it only with -fsized-deallocation).
void delete_sized(void* block, std::size_t size) {
#if defined(__cpp_sized_deallocation)
  ::operator delete(block, size);
#else
  static_cast<void>(size);
  ::operator delete(block);
#endif
}

// Fills every block with its own byte; then every block must still hold it, so no two overlap.
void fill_and_check(const std::vector<Block>& blocks) {
  for (const Block& block : blocks) std::fill_n(block.data, block.size, block.fill);
  for (const Block& block : blocks) {
    ASSERT_TRUE(std::all_of(block.data, block.data + block.size,
                            [&block](unsigned char byte) { return byte == block.fill; }))
        << "a block of " << block.size << " bytes was overwritten";
  }
}

TEST(SizeClassNewTest, BlocksOfEverySizeAreAlignedWholeAndApart) {
  std::vector<Block> blocks;
  const std::size_t large[] = {257, 4096, 65536, 1 << 20};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size = 0; size <= 300; ++size) {
      blocks.push_back({static_cast<unsigned char*>(::operator new(size)), size,
                        static_cast<unsigned char>(blocks.size())});
    }
    for (const std::size_t size : large) {
      blocks.push_back({static_cast<unsigned char*>(::operator new(size)), size,
                        static_cast<unsigned char>(blocks.size())});
    }
  }
  for (const Block& block : blocks) {
    EXPECT_EQ(0U, reinterpret_cast<std::uintptr_t>(block.data) % __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        << block.size << " bytes";
  }
  fill_and_check(blocks);
  // Every form of delete takes any block: sized, unsized, and every other one freed early.
  for (std::size_t k = 0; k < blocks.size(); k += 2) delete_sized(blocks[k].data, blocks[k].size);
  std::vector<Block> kept;
  for (std::size_t k = 1; k < blocks.size(); k += 2) kept.push_back(blocks[k]);
  fill_and_check(kept);
  for (const Block& block : kept) ::operator delete(block.data);
}

TEST(SizeClassNewTest, ArraysAndNothrowFormsPairWithTheirDeletes) {
  auto* const array = new std::uint64_t[40]();
  EXPECT_TRUE(std::all_of(array, array + 40, [](std::uint64_t v) { return v == 0; }));
  delete[] array;
  void* const small = ::operator new(24, std::nothrow);
  void* const large = ::operator new[](5000, std::nothrow);
  ASSERT_NE(nullptr, small);
  ASSERT_NE(nullptr, large);
  ::operator delete(small, std::nothrow);
  ::operator delete[](large, std::nothrow);
  ::operator delete(nullptr);
#if !defined(__SANITIZE_ADDRESS__)  // which stops the program at such a size
  EXPECT_THROW(static_cast<void>(::operator new (std::size_t{1} << 62)), std::bad_alloc);
  EXPECT_EQ(nullptr, ::operator new (std::size_t{1} << 62, std::nothrow));
#endif
}

// Threads allocate at once, each block gets its thread's mark, and another thread frees them.
TEST(SizeClassNewTest, ThreadsGetBlocksApartAndFreeEachOthers) {
  constexpr int THREADS = 4;
  constexpr std::size_t BLOCKS = 20000;
  std::vector<std::vector<Block>> made(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &made] {
      for (std::size_t k = 0; k < BLOCKS; ++k) {
        const std::size_t size = 1 + (k * 37 + static_cast<std::size_t>(t)) % 260;
        auto* const data = static_cast<unsigned char*>(::operator new(size));
        std::fill_n(data, size, static_cast<unsigned char>(t + 1));
        made[static_cast<std::size_t>(t)].push_back(
            {data, size, static_cast<unsigned char>(t + 1)});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Block> all;
  for (const std::vector<Block>& blocks : made) all.insert(all.end(), blocks.begin(), blocks.end());
  for (const Block& block : all) {
    ASSERT_TRUE(std::all_of(block.data, block.data + block.size,
                            [&block](unsigned char byte) { return byte == block.fill; }));
  }
  threads.clear();
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &made] {
      for (const Block& block : made[static_cast<std::size_t>((t + 1) % THREADS)]) {
        delete_sized(block.data, block.size);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

#if !defined(__SANITIZE_ADDRESS__)
// A batch of records freed whole leaves its memory to the next batch: after many batches the
// blocks still lie in a few batches' worth of 64 KiB pieces of memory. (AddressSanitizer holds
// freed memory back on purpose, and replaces this operator new.)
TEST(SizeClassNewTest, MemoryOfFreedBatchesIsUsedAgain) {
  constexpr std::size_t BLOCKS = 50000;
  constexpr std::size_t SIZE = 40;
  constexpr std::size_t PIECE_SHIFT = 16;
  std::vector<std::uintptr_t> pieces;
  std::vector<void*> batch(BLOCKS);
  for (int round = 0; round < 20; ++round) {
    for (void*& block : batch) {
      block = ::operator new(SIZE);
      pieces.push_back(reinterpret_cast<std::uintptr_t>(block) >> PIECE_SHIFT);
    }
    for (void* block : batch) delete_sized(block, SIZE);
  }
  std::sort(pieces.begin(), pieces.end());
  const auto distinct =
      static_cast<std::size_t>(std::unique(pieces.begin(), pieces.end()) - pieces.begin());
  constexpr std::size_t ONE_BATCH = BLOCKS * 48 >> PIECE_SHIFT;
  EXPECT_LT(distinct, 3 * ONE_BATCH + 4);
}
#endif

}  // namespace
