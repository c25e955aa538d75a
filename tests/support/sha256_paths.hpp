// sha256_paths.hpp - the block-pair compressions this machine can run, and a scope that puts one
// in use, so tests cover the path a CPU without the SHA extension takes too.
#pragma once

#include <string_view>
#include <vector>

#include "cleaner/sha256_block_pair.hpp"

namespace vantorell_test {

struct Sha256Path {
  std::string_view name;
  data_etl_engine::cleaner::detail::Sha256BlockPairFunction function;
};

// OpenSSL's always; the extension's when this CPU has it.
inline std::vector<Sha256Path> available_sha256_paths() {
  namespace detail = data_etl_engine::cleaner::detail;
  std::vector<Sha256Path> paths = {{"openssl", detail::sha256_block_pair_openssl}};
  if (detail::sha_extension_available()) {
    paths.push_back({"sha extension", detail::sha256_block_pair_extension});
  }
  return paths;
}

// Puts a compression in use for the life of the scope, then restores the previous one.
class ScopedSha256Path {
 public:
  explicit ScopedSha256Path(data_etl_engine::cleaner::detail::Sha256BlockPairFunction function)
      : previous_(data_etl_engine::cleaner::detail::replace_sha256_block_pair(function)) {}
  ~ScopedSha256Path() { data_etl_engine::cleaner::detail::replace_sha256_block_pair(previous_); }
  ScopedSha256Path(const ScopedSha256Path&) = delete;
  ScopedSha256Path& operator=(const ScopedSha256Path&) = delete;

 private:
  data_etl_engine::cleaner::detail::Sha256BlockPairFunction previous_;
};

}  // namespace vantorell_test
