// page_buffer.cpp - mmap for the room, mremap to grow it and to move its pages elsewhere.
#include "page_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace vantorell_batch {

namespace {

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void PageBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
}

bool PageBuffer::allocate(std::size_t bytes) {
  release();
  const std::size_t room = whole_pages(bytes == 0 ? 1 : bytes);
  void* mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  data_ = static_cast<char*>(mapped);
  bytes_ = room;
  return true;
}

bool PageBuffer::grow(std::size_t bytes) {
  if (data_ == nullptr) return allocate(bytes);
  const std::size_t room = whole_pages(bytes);
  if (room <= bytes_) return true;
  void* moved = ::mremap(data_, bytes_, room, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return false;
  data_ = static_cast<char*>(moved);
  bytes_ = room;
  return true;
}

std::size_t PageBuffer::give_pages(void* to, std::size_t bytes) {
  if (data_ == nullptr) return 0;
  const std::size_t page = page_size();
  char* const begin = static_cast<char*>(to);
  // The whole pages inside the room, found by offsets from its start.
  const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
  if (bytes <= skip) return 0;
  const std::size_t whole = (bytes - skip) / page * page;
  if (whole == 0) return 0;
  const std::size_t given = std::min(whole, bytes_);
  // The pages move with what they hold; the room they land on loses its own. Where the kernel
  // refuses, nothing moves and the room keeps its own pages.
  if (::mremap(data_, given, given, MREMAP_MAYMOVE | MREMAP_FIXED, begin + skip) == MAP_FAILED) {
    return 0;
  }
  // The place they left is no longer mapped, and the kernel may put another mapping there: the
  // buffer holds only what follows.
  data_ += given;
  bytes_ -= given;
  if (bytes_ == 0) data_ = nullptr;
  return skip + given;
}

}  // namespace vantorell_batch
