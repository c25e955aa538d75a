// fd_output.hpp - a stream buffer over a file descriptor that remembers why a write failed.
#pragma once

#include <array>
#include <streambuf>
#include <system_error>

namespace vantorell_reconciler {

// Buffers output and writes it to `fd` on overflow and sync. After the first failed write it
// keeps the cause, drops everything else written to it and reports failure to its stream.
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
