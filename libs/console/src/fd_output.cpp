// fd_output.cpp - writing a buffer out in full, or learning why it could not be.
#include <vantorell_console/fd_output.hpp>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vantorell_reconciler {

std::error_code write_fully(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    // After a partial write only the remainder is tried again: if 60 of 100 bytes were taken, the
    // next call offers the last 40.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

// The result is dropped here, so a caller who must know about a failure has to call flush before
// destruction.
FdOutput::~FdOutput() { flush(); }

void FdOutput::write(std::string_view text) {
  if (error_) return;
  // With 60000 bytes buffered, 5536 are free, so a text of 10000 flushes first. Text larger than
  // the whole buffer then goes straight to fd, after the older bytes, which keeps the order.
  if (text.size() > CAPACITY - used_) {
    if (!flush()) return;
    if (text.size() > CAPACITY) {
      error_ = write_fully(fd_, text);
      return;
    }
  }
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(CAPACITY);
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

bool FdOutput::flush() {
  const std::size_t used = used_;
  // The count is cleared even when the write fails, so no bytes are sent twice.
  used_ = 0;
  if (!error_ && used > 0) error_ = write_fully(fd_, std::string_view(buffer_.get(), used));
  return !error_;
}

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutputBuffer::~FdOutputBuffer() { flush_buffer(); }

bool FdOutputBuffer::flush_buffer() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (error_) return false;
  error_ = write_fully(fd_, pending);
  return !error_;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  // A successful flush resets the put area, which leaves room for ch.
  if (!flush_buffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FdOutputBuffer::sync() { return flush_buffer() ? 0 : -1; }

}  // namespace vantorell_reconciler
