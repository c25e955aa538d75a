// page_buffer_test.cpp - a buffer's pages put under other room carry their bytes there, the room
// outside whole pages keeps its own, and growing keeps what the buffer holds; room whose pages
// are given back loses only its whole pages.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "page_buffer.hpp"
#include "prefault.hpp"

namespace vantorell_test {
namespace {

using vantorell_batch::PageBuffer;

TEST(PageBuffer, PagesGivenCarryTheirBytesAndTheRestStaysTheRooms) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  PageBuffer buffer;
  ASSERT_TRUE(buffer.allocate(3 * page));
  for (std::size_t i = 0; i < 3 * page; ++i) buffer.data()[i] = static_cast<char>('a' + i / page);
  // Room that starts inside a page: its first bytes, short of a page, keep their own.
  std::vector<char> room(5 * page, 'z');
  const std::size_t into = page - reinterpret_cast<std::uintptr_t>(room.data()) % page;
  const std::size_t reached = buffer.give_pages(room.data(), 2 * page + into + 10);
  ASSERT_EQ(reached, into + 2 * page);
  EXPECT_EQ(room[0], 'z');
  EXPECT_EQ(room[into - 1], 'z');
  EXPECT_EQ(room[into], 'a');
  EXPECT_EQ(room[into + page], 'b');
  EXPECT_EQ(room[into + 2 * page], 'z');  // past the pages given
  // The buffer keeps its third page, which it gives next; room of less than a page takes none.
  EXPECT_EQ(buffer.capacity(), page);
  EXPECT_EQ(buffer.give_pages(room.data() + 1, page - 2), 0U);
  EXPECT_EQ(buffer.give_pages(room.data() + into + 2 * page, page), page);
  EXPECT_EQ(room[into + 2 * page], 'c');
  EXPECT_EQ(buffer.capacity(), 0U);
  EXPECT_EQ(buffer.give_pages(room.data(), room.size()), 0U);
  room.assign(room.size(), 'y');  // the room is the vector's, written as any other
  EXPECT_EQ(room[into + page], 'y');
}

TEST(PageBuffer, GrowingKeepsTheBytes) {
  PageBuffer buffer;
  ASSERT_TRUE(buffer.allocate(100));
  std::memcpy(buffer.data(), "kept", 4);
  const std::size_t before = buffer.capacity();
  ASSERT_TRUE(buffer.grow(before * 8));
  EXPECT_GE(buffer.capacity(), before * 8);
  EXPECT_EQ(std::memcmp(buffer.data(), "kept", 4), 0);
  buffer.data()[buffer.capacity() - 1] = 'x';
}

TEST(PageBuffer, PagesGivenBackAreOnlyTheWholeOnesInside) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<char> room(4 * page, 'r');
  const std::size_t into = page - reinterpret_cast<std::uintptr_t>(room.data()) % page;
  // The room given back starts inside a page and ends inside another, the pages between are
  // slices of their own.
  const vantorell_batch::Room rooms[] = {{room.data() + 1, into - 1 + 2 * page + 7}};
  vantorell_batch::give_back_pages(
      [](std::size_t count, const std::function<void(std::size_t)>& job) {
        for (std::size_t i = count; i-- > 0;) job(i);
      },
      rooms);
  EXPECT_EQ(room[into - 1], 'r');
  EXPECT_EQ(room[into], '\0');
  EXPECT_EQ(room[into + 2 * page - 1], '\0');
  EXPECT_EQ(room[into + 2 * page], 'r');
  EXPECT_EQ(room[into + 2 * page + 6], 'r');
}

}  // namespace
}  // namespace vantorell_test
