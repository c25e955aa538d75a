// fd_output.cpp - writing a buffer out in full, or learning why it could not be.
#include <vantorell_console/fd_output.hpp>

#include <cerrno>

#include <unistd.h>

namespace vantorell_reconciler {

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutputBuffer::~FdOutputBuffer() { flush_buffer(); }

bool FdOutputBuffer::flush_buffer() {
  const char* data = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (error_) return false;
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = std::error_code(errno, std::generic_category());
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  if (!flush_buffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FdOutputBuffer::sync() { return flush_buffer() ? 0 : -1; }

}  // namespace vantorell_reconciler
