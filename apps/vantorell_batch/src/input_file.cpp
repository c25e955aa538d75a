// input_file.cpp - opening an input and telling a folder or a missing file from a table.
#include "input_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell_batch {

// The members' initial values are set before the assignment runs, so it finds fd_ at -1 and closes
// nothing.
InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0 && !standard_input_) ::close(fd_);
    // Leaving -1 behind keeps one owner for the descriptor; otherwise the destructor of the
    // moved-from object would close it a second time.
    fd_ = std::exchange(other.fd_, -1);
    standard_input_ = other.standard_input_;
    name_ = std::move(other.name_);
    identity_ = other.identity_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0 && !standard_input_) ::close(fd_);
}

bool InputFile::open(const std::string& argument, std::string& error) {
  if (argument == STANDARD_INPUT_ARGUMENT) {
    fd_ = STDIN_FILENO;
    standard_input_ = true;
    name_ = std::string(STANDARD_INPUT_NAME);
    identify(fd_, identity_);
    return true;
  }
  name_ = argument;
  fd_ = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = argument + ": cannot open: " + std::generic_category().message(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error = argument + ": cannot read: " + std::generic_category().message(errno);
    return false;
  }
  // Opening a folder with O_RDONLY succeeds, so it has to be told apart here. The descriptor stays
  // in fd_, and the destructor closes it.
  if (S_ISDIR(info.st_mode)) {
    error = argument + ": is a folder, not a table";
    return false;
  }
  identity_ = {info.st_dev, info.st_ino};
  return true;
}

}  // namespace vantorell_batch
