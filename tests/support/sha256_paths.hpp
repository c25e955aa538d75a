// sha256_paths.hpp - the one-block digest functions this machine can run, and a scope that puts one
// in use, so tests cover the path a CPU without the SHA extension takes too.
#pragma once

#include <string_view>
#include <vector>

#include "cleaner/sha256_one_block.hpp"

namespace vantorell_test {

struct Sha256Path {
  std::string_view name;
  data_etl_engine::cleaner::detail::Sha256OneBlockFunction function;
};

// The plain rounds always; the extension's when this CPU has it.
inline std::vector<Sha256Path> available_sha256_paths() {
  namespace detail = data_etl_engine::cleaner::detail;
  std::vector<Sha256Path> paths = {{"plain", detail::sha256_one_block_portable}};
  if (detail::sha_extension_available()) {
    paths.push_back({"sha extension", detail::sha256_one_block_extension});
  }
  return paths;
}

// Puts a digest function in use for the life of the scope, then restores the previous one.
class ScopedSha256Path {
 public:
  explicit ScopedSha256Path(data_etl_engine::cleaner::detail::Sha256OneBlockFunction function)
      : previous_(data_etl_engine::cleaner::detail::replace_sha256_one_block(function)) {}
  ~ScopedSha256Path() { data_etl_engine::cleaner::detail::replace_sha256_one_block(previous_); }
  ScopedSha256Path(const ScopedSha256Path&) = delete;
  ScopedSha256Path& operator=(const ScopedSha256Path&) = delete;

 private:
  data_etl_engine::cleaner::detail::Sha256OneBlockFunction previous_;
};

}  // namespace vantorell_test
