// sha256_paths.hpp - the one-block digest functions this machine can run, and a scope that puts one
// in use, so tests cover the path a CPU without the SHA extension takes too, and the code written
// for AVX-512 both run and not run where the CPU has AVX-512.
#pragma once

#include <string_view>
#include <vector>

#include <vantorell_text/wide_code.hpp>

#include "cleaner/sha256_one_block.hpp"

namespace vantorell_test {

struct Sha256Path {
  std::string_view name;
  data_etl_engine::cleaner::detail::Sha256OneBlockFunction function;
  bool wide = false;  // the wide code (AVX-512) in use
};

// The plain rounds always; the extension's when this CPU has it, without the wide code and, where
// the CPU has AVX-512, with it.
inline std::vector<Sha256Path> available_sha256_paths() {
  namespace detail = data_etl_engine::cleaner::detail;
  std::vector<Sha256Path> paths = {{"plain", detail::sha256_one_block_portable}};
  if (detail::sha_extension_available()) {
    paths.push_back({"sha extension", detail::sha256_one_block_extension});
    if (vantorell_text::wide_code_available()) {
      paths.push_back({"sha extension, wide code", detail::sha256_one_block_extension, true});
    }
  }
  return paths;
}

// The settings of the wide code this machine can run: off, and on where available.
inline std::vector<bool> available_wide_code_settings() {
  if (vantorell_text::wide_code_available()) return {false, true};
  return {false};
}

// Has the wide code run or not for the life of the scope, then as before.
class ScopedWideCode {
 public:
  explicit ScopedWideCode(bool wide) : previous_(vantorell_text::use_wide_code(wide)) {}
  ~ScopedWideCode() { vantorell_text::use_wide_code(previous_); }
  ScopedWideCode(const ScopedWideCode&) = delete;
  ScopedWideCode& operator=(const ScopedWideCode&) = delete;

 private:
  bool previous_;
};

// Puts a digest path in use for the life of the scope (its function, and its setting of the wide
// code, which the extension's two-block groups and the record masker's phone mask and seed follow
// too), then restores the previous one.
class ScopedSha256Path {
 public:
  explicit ScopedSha256Path(const Sha256Path& path)
      : wide_code_(path.wide),
        previous_(data_etl_engine::cleaner::detail::replace_sha256_one_block(path.function)) {}
  ~ScopedSha256Path() { data_etl_engine::cleaner::detail::replace_sha256_one_block(previous_); }
  ScopedSha256Path(const ScopedSha256Path&) = delete;
  ScopedSha256Path& operator=(const ScopedSha256Path&) = delete;

 private:
  ScopedWideCode wide_code_;
  data_etl_engine::cleaner::detail::Sha256OneBlockFunction previous_;
};

}  // namespace vantorell_test
