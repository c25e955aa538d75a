// input_file.hpp - opening an input table: a file by name, or standard input for "-".
#pragma once

#include <string>

#include "output_file.hpp"

namespace vantorell_batch {

// The name that stands for standard input on the command line, and how messages name it.
inline constexpr std::string_view STANDARD_INPUT_ARGUMENT = "-";
inline constexpr std::string_view STANDARD_INPUT_NAME = "standard input";

// An open input. Closes what it opened; standard input stays open.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `argument`; false with `error` set ("NAME: ...") for a missing, unreadable or folder
  // path.
  bool open(const std::string& argument, std::string& error);

  int fd() const { return fd_; }
  // The name messages use: the path as given, or "standard input".
  const std::string& name() const { return name_; }
  bool is_standard_input() const { return standard_input_; }
  const FileIdentity& identity() const { return identity_; }

 private:
  int fd_ = -1;
  bool standard_input_ = false;
  std::string name_;
  FileIdentity identity_;
};

}  // namespace vantorell_batch
