// page_buffer.hpp - room of whole pages mapped for one buffer, whose pages, once its bytes are
// done with, can be put under other room in place of that room's own, so that what the buffer
// touched is used again instead of fresh pages being mapped.
#pragma once

#include <cstddef>

namespace vantorell_batch {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { release(); }

  // Room for at least `bytes` bytes, what was held before given back; false when none could be
  // mapped.
  bool allocate(std::size_t bytes);
  // Room for at least `bytes` bytes that keeps what the room held; false (the room as it was)
  // when none could be mapped.
  bool grow(std::size_t bytes);
  char* data() const { return data_; }
  std::size_t capacity() const { return bytes_; }
  void release();

  // Puts the buffer's pages, from its start, under the whole pages of [to, to + bytes), as many
  // as both have, in place of the pages there; `to` is room of this process that the caller
  // writes before it reads. Returns how far into `to` the pages given reach, 0 when none were.
  // The buffer keeps the pages it has left; what it held is no longer to be read.
  std::size_t give_pages(void* to, std::size_t bytes);

 private:
  char* data_ = nullptr;
  std::size_t bytes_ = 0;  // the room mapped, whole pages
};

}  // namespace vantorell_batch
