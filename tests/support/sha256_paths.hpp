// sha256_paths.hpp - the one-block digest functions this machine can run, and a scope that puts one
// in use, so tests cover the path a CPU without the SHA extension takes too, and the extension's
// blocks put together both ways where the CPU has AVX-512.
#pragma once

#include <string_view>
#include <vector>

#include "cleaner/sha256_one_block.hpp"

namespace vantorell_test {

struct Sha256Path {
  std::string_view name;
  data_etl_engine::cleaner::detail::Sha256OneBlockFunction function;
  bool wide = false;  // the extension's blocks put together with AVX-512
};

// The plain rounds always; the extension's when this CPU has it, with the narrow assembly and,
// where the CPU has AVX-512, the wide one.
inline std::vector<Sha256Path> available_sha256_paths() {
  namespace detail = data_etl_engine::cleaner::detail;
  std::vector<Sha256Path> paths = {{"plain", detail::sha256_one_block_portable}};
  if (detail::sha_extension_available()) {
    paths.push_back({"sha extension", detail::sha256_one_block_extension});
    if (detail::wide_block_assembly_available()) {
      paths.push_back({"sha extension, wide assembly", detail::sha256_one_block_extension, true});
    }
  }
  return paths;
}

// The block assemblies this machine can run: the narrow one, and the wide one where available.
inline std::vector<bool> available_block_assemblies() {
  if (data_etl_engine::cleaner::detail::wide_block_assembly_available()) return {false, true};
  return {false};
}

// Has the extension's paths put their blocks together the wide way or not for the life of the
// scope, then as before.
class ScopedBlockAssembly {
 public:
  explicit ScopedBlockAssembly(bool wide)
      : previous_(data_etl_engine::cleaner::detail::use_wide_block_assembly(wide)) {}
  ~ScopedBlockAssembly() { data_etl_engine::cleaner::detail::use_wide_block_assembly(previous_); }
  ScopedBlockAssembly(const ScopedBlockAssembly&) = delete;
  ScopedBlockAssembly& operator=(const ScopedBlockAssembly&) = delete;

 private:
  bool previous_;
};

// Puts a digest path in use for the life of the scope (its function, and the assembly of the
// extension's two-block groups too), then restores the previous one.
class ScopedSha256Path {
 public:
  explicit ScopedSha256Path(const Sha256Path& path)
      : assembly_(path.wide),
        previous_(data_etl_engine::cleaner::detail::replace_sha256_one_block(path.function)) {}
  ~ScopedSha256Path() { data_etl_engine::cleaner::detail::replace_sha256_one_block(previous_); }
  ScopedSha256Path(const ScopedSha256Path&) = delete;
  ScopedSha256Path& operator=(const ScopedSha256Path&) = delete;

 private:
  ScopedBlockAssembly assembly_;
  data_etl_engine::cleaner::detail::Sha256OneBlockFunction previous_;
};

}  // namespace vantorell_test
