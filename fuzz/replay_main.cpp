// replay_main.cpp - runs a fuzz target's entry point over stored inputs, without libFuzzer, so the
// normal test suite replays the seed corpora and every input that once made a target fail.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.hpp"

namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The files of a directory in name order (hidden files, such as a placeholder, left out), or the
// path itself when it names a file.
std::vector<std::filesystem::path> inputs_at(const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Each argument is a file or a directory of files; every file is one input. A property that fails
// aborts the run, naming the input last started.
int main(int argc, char** argv) {
  replay({});  // the empty input is always one of them
  std::size_t count = 1;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (!std::filesystem::exists(path)) {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 1;
    }
    for (const std::filesystem::path& file : inputs_at(path)) {
      std::fprintf(stderr, "replaying %s\n", file.c_str());
      replay(read_bytes(file));
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
