// fd_output.hpp - output to a file descriptor through a buffer that remembers why a write failed.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string_view>
#include <system_error>

#include <vantorell_console/text_output.hpp>

namespace vantorell_reconciler {

// Writes all of `bytes` to `fd`, resuming after interrupted and partial writes; the cause when
// a write fails.
std::error_code write_fully(int fd, std::string_view bytes);

// Buffers text and writes it to `fd` when the buffer is full, on flush and when destroyed. After
// the first failed write it keeps the cause and drops everything else written to it. The buffer
// is taken from the heap on the first write, so the stack of a short run stays a page or two.
class FdOutput final : public TextOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  ~FdOutput() override;

  void write(std::string_view text) override;
  bool flush() override;

  // The cause of the first failed write, or no error.
  std::error_code error() const { return error_; }

 private:
  static constexpr std::size_t CAPACITY = std::size_t{64} * 1024;

  int fd_;
  std::error_code error_;
  std::size_t used_ = 0;
  // Left uninitialised: only written bytes are read.
  std::unique_ptr<char[]> buffer_;
};

// The same as a stream buffer, for a std::ostream: buffers output and writes it to `fd` on
// overflow and sync. After the first failed write it keeps the cause, drops everything else
// written to it and reports failure to its stream.
class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;
  ~FdOutputBuffer() override;

  // The cause of the first failed write, or no error.
  std::error_code error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool flush_buffer();

  int fd_;
  std::error_code error_;
  // Left uninitialised: only written bytes are read.
  std::array<char, std::size_t{64} * 1024> buffer_;
};

}  // namespace vantorell_reconciler
