// size_class_new.cpp - operator new and delete for the executables that hold millions of small
// owned strings: blocks of up to 256 bytes are cut in order from chunks of one size class, taken
// from one reserved address range; larger ones, and every block once the range is used up or
// could not be reserved, come from malloc.
//
// A thread cuts blocks from its own chunk of each class, a pointer bump. Each chunk counts its
// blocks not yet freed (those not yet cut included), and a chunk whose every block is freed goes
// back to a shared list, to be cut again from its start, for any class. So blocks are reused a
// chunk at a time and always handed out in address order: a freed block is never read on the way
// (a free list would read each cold block before handing it out, and would hand blocks out in an
// order that grows more scattered with every reuse). A block freed beside live ones waits until
// its chunk empties. Chunks are never handed back to the system, so memory freed by one batch of
// records stays with the process for the next, as it does with the bench's malloc settings. Not
// built under AddressSanitizer, whose own operator new finds misuse of blocks.
#if !defined(__SANITIZE_ADDRESS__)

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t GRANULE = 16;  // every block's alignment, as operator new promises
constexpr std::size_t LARGEST_SMALL = 256;
constexpr std::size_t CLASSES = LARGEST_SMALL / GRANULE;
constexpr std::size_t CHUNK_SHIFT = 16;  // 64 KiB
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << CHUNK_SHIFT;
constexpr std::size_t RANGE_BYTES = std::size_t{1} << 36;  // address space only, until touched
constexpr std::size_t CHUNKS = RANGE_BYTES / CHUNK_BYTES;

static_assert(GRANULE >= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// The reserved range, and for every chunk handed out its class and its blocks not yet freed. A
// chunk's class is set before any of its blocks exists, and read only for its blocks, which reach
// another thread only through the program's own synchronisation.
struct Range {
  std::atomic<char*> base{nullptr};  // relaxed: a thread holding a block of it sees it set
  std::atomic<std::size_t> next_fresh{0};
  std::mutex empty_lock;
  char padding[64] = {};  // keeps the lock's cache line apart from the classes and counts
  std::uint8_t chunk_class[CHUNKS] = {};
  std::atomic<std::uint32_t> chunk_live[CHUNKS] = {};
};
Range range;

// Chunks whose every block is freed, linked through their first bytes; under range.empty_lock.
struct EmptyChunk {
  EmptyChunk* next;
};
EmptyChunk* empty_chunks = nullptr;

char* reserve_range() {
  // Without overcommit (or address space) for it, every block comes from malloc.
  void* base = mmap(nullptr, RANGE_BYTES, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : static_cast<char*>(base);
}

char* range_base() {
  static char* const base = [] {
    char* const reserved = reserve_range();
    range.base.store(reserved, std::memory_order_relaxed);
    return reserved;
  }();
  return base;
}

std::size_t block_bytes_of(std::size_t klass) { return (klass + 1) * GRANULE; }

// The chunk index of a block from the range, or CHUNKS for any other block.
std::size_t chunk_of(const void* block) {
  const char* const base = range.base.load(std::memory_order_relaxed);
  const auto offset =
      reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(base);
  return base != nullptr && offset < RANGE_BYTES ? offset >> CHUNK_SHIFT : CHUNKS;
}

void give_back(std::size_t chunk) {
  auto* const emptied = reinterpret_cast<EmptyChunk*>(range.base.load(std::memory_order_relaxed) +
                                                      chunk * CHUNK_BYTES);
  const std::lock_guard<std::mutex> lock(range.empty_lock);
  emptied->next = empty_chunks;
  empty_chunks = emptied;
}

// Counts `blocks` of `chunk` as freed; the chunk goes back once all of them are.
void count_freed(std::size_t chunk, std::uint32_t blocks) {
  if (range.chunk_live[chunk].fetch_sub(blocks, std::memory_order_acq_rel) == blocks) {
    give_back(chunk);
  }
}

// An emptied chunk, or a fresh one from the range; CHUNKS when there is none.
std::size_t take_chunk(char* base) {
  {
    const std::lock_guard<std::mutex> lock(range.empty_lock);
    if (EmptyChunk* const chunk = empty_chunks) {
      empty_chunks = chunk->next;
      return static_cast<std::size_t>(reinterpret_cast<char*>(chunk) - base) >> CHUNK_SHIFT;
    }
  }
  const std::size_t fresh = range.next_fresh.fetch_add(1, std::memory_order_relaxed);
  return fresh < CHUNKS ? fresh : CHUNKS;
}

// Plain data, so a thread's cache needs no constructor or destructor; the blocks a thread has not
// cut when it ends stay counted, and their chunks are not reused.
struct ThreadCache {
  char* cut[CLASSES];      // the next block of the class's chunk
  char* cut_end[CLASSES];  // the end of that chunk's whole blocks
};
thread_local ThreadCache cache;

// The class of a small size: 0 for 1 to 16 bytes (and for 0), up to CLASSES - 1.
std::size_t class_of(std::size_t size) { return size == 0 ? 0 : (size - 1) / GRANULE; }

// Moves the thread to a new chunk of `klass`; false when there is none.
bool next_chunk(ThreadCache& local, std::size_t klass) {
  char* const base = range_base();
  if (base == nullptr) return false;
  const std::size_t block_bytes = block_bytes_of(klass);
  if (local.cut[klass] != nullptr) {
    // The blocks never cut from the old chunk are freed now.
    const auto uncut = static_cast<std::size_t>(local.cut_end[klass] - local.cut[klass]);
    const std::size_t old_chunk = chunk_of(local.cut[klass] - 1);
    local.cut[klass] = nullptr;
    local.cut_end[klass] = nullptr;
    if (uncut != 0) count_freed(old_chunk, static_cast<std::uint32_t>(uncut / block_bytes));
  }
  const std::size_t chunk = take_chunk(base);
  if (chunk == CHUNKS) return false;
  const std::size_t blocks = CHUNK_BYTES / block_bytes;
  range.chunk_class[chunk] = static_cast<std::uint8_t>(klass);
  range.chunk_live[chunk].store(static_cast<std::uint32_t>(blocks), std::memory_order_relaxed);
  local.cut[klass] = base + chunk * CHUNK_BYTES;
  local.cut_end[klass] = local.cut[klass] + blocks * block_bytes;
  return true;
}

void* allocate_small(std::size_t klass) {
  ThreadCache& local = cache;
  if (local.cut[klass] == local.cut_end[klass] && !next_chunk(local, klass)) return nullptr;
  char* const block = local.cut[klass];
  local.cut[klass] += block_bytes_of(klass);
  return block;
}

void* allocate(std::size_t size) {
  if (size <= LARGEST_SMALL) {
    if (void* block = allocate_small(class_of(size))) return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

[[gnu::noinline]] void* allocate_or_throw(std::size_t size) {
  for (;;) {
    if (void* block = allocate(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* block) {
  if (block == nullptr) return;
  const std::size_t chunk = chunk_of(block);
  if (chunk == CHUNKS) {
    std::free(block);
  } else {
    count_freed(chunk, 1);
  }
}

}  // namespace

// The common case inline: a small block cut from the thread's chunk of its class, a pointer
// bump with nothing saved or restored; the rest (a new chunk, malloc, the new-handler) out of line.
void* operator new(std::size_t size) {
  if (size <= LARGEST_SMALL) {
    ThreadCache& local = cache;
    const std::size_t klass = class_of(size);
    char* const block = local.cut[klass];
    if (block != local.cut_end[klass]) {
      local.cut[klass] = block + block_bytes_of(klass);
      return block;
    }
  }
  return allocate_or_throw(size);
}
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  try {
    return allocate_or_throw(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return operator new(size, std::nothrow);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t& /*unused*/) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t& /*unused*/) noexcept { release(block); }

#endif
