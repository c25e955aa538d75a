// fd_output_test.cpp - the descriptor output keeps every byte in order across its buffer's edge,
// and after a failed write keeps the cause and drops the rest.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <vantorell_console/fd_output.hpp>

namespace vantorell_reconciler {
namespace {

std::string contents(int fd) {
  std::string text;
  char chunk[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got = 0; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// Pieces that fill the 64 KiB buffer exactly, overrun it by one byte, and exceed it outright.
TEST(FdOutputTest, PiecesArriveWholeAndInOrder) {
  constexpr std::size_t KIB_64 = std::size_t{64} * 1024;
  const std::vector<std::vector<std::size_t>> cases = {
      {10, KIB_64 - 10, 1},
      {KIB_64 - 1, 2, 5},
      {3, KIB_64 + 7, 4, 2 * KIB_64, KIB_64},
      {0, 1, 0},
  };
  for (const std::vector<std::size_t>& sizes : cases) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(nullptr, file);
    const int fd = ::fileno(file.get());
    std::string expected;
    {
      FdOutput out(fd);
      for (std::size_t k = 0; k < sizes.size(); ++k) {
        const std::string piece(sizes[k], static_cast<char>('a' + k));
        out.write(piece);
        expected += piece;
      }
      EXPECT_TRUE(out.flush());
      out.write("tail");  // written when the output is destroyed
      expected += "tail";
    }
    EXPECT_EQ(expected, contents(fd)) << sizes.size() << " pieces, the first " << sizes.front();
  }
}

TEST(FdOutputTest, FirstFailureIsKeptAndTheRestDropped) {
  FdOutput out(-1);
  out.write("report");
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(std::error_code(EBADF, std::generic_category()), out.error());
  out.write(std::string(std::size_t{128} * 1024, 'x'));
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(std::error_code(EBADF, std::generic_category()), out.error());
}

}  // namespace
}  // namespace vantorell_reconciler
