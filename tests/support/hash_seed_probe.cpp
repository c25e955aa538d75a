// hash_seed_probe.cpp - prints the engines' hash of one fixed key. Linked as the program is, it
// lets a test see whether the seed changes from run to run.
#include <cstdio>

#include "join_key.hpp"

int main() {
  const vantorell_reconciler::KeyHasher hasher;
  std::printf("%llu\n", static_cast<unsigned long long>(hasher("27AABCT1234F1Z5")));
  return 0;
}
