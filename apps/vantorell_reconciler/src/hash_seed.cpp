// hash_seed.cpp - the process's hash seed, from the kernel's random bytes.
#include "hash_seed.hpp"

#include <ctime>

#include <sys/random.h>

namespace vantorell_reconciler {

namespace {

std::uint64_t draw_seed() {
  std::uint64_t seed = 0;
  // The kernel's generator, not the 16 bytes it hands every process at exec (AT_RANDOM): the C
  // library makes its stack guard and pointer guard of those, and a seed of them could tell an
  // observer of the hashing something about both.
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  // Only a kernel without getrandom, or one whose generator is not yet ready early in boot,
  // comes here: the stack's randomised address and the clock, folded by a 64 x 64 -> 128-bit
  // product, still differ from run to run.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto stack = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed));
  const auto clock = static_cast<std::uint64_t>(now.tv_sec) * 1000000000U +
                     static_cast<std::uint64_t>(now.tv_nsec);
  __extension__ typedef unsigned __int128 Product;
  const Product product =
      static_cast<Product>(stack ^ 0xa0761d6478bd642fU) * (clock ^ 0xe7037ed1a0b428dbU);
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64U);
}

}  // namespace

std::uint64_t process_hash_seed() {
  static const std::uint64_t seed = draw_seed();
  return seed;
}

}  // namespace vantorell_reconciler
