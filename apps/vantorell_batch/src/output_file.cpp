// output_file.cpp - the unnamed temporary, the link under a temporary name, the rename, the syncs.
#include "output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell_batch {

namespace {

// Builds the new content in a temporary inside the target's folder and swaps it in by rename.
// open() resolves the target, refuses folders and inputs, clears leftovers and creates the
// temporary, unnamed if possible; the caller then writes to it, and commit() syncs the data, links
// an unnamed file under a temporary name, renames it and syncs the folder. Work inside the folder
// goes through folder_fd_, which stays open from open() until commit() or discard(). Failures
// after the temporary exists end in discard(), which closes the descriptors and unlinks a name
// still recorded in temporary_path_.
std::string describe_errno(int error_number) {
  return std::generic_category().message(error_number);
}

// A name for a temporary beside `name`, recognisable as ours and as whose.
std::string temporary_name(const std::string& name) {
  static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  // The random suffix keeps temporaries of one process apart, while the pid before it is what
  // remove_leftovers() reads back: process 412 gets "412-" and eight characters after the mark.
  for (int i = 0; i < 8; ++i) suffix += LETTERS[device() % LETTERS.size()];
  return name + std::string(PARTIAL_MARK) + std::to_string(::getpid()) + "-" + suffix;
}

// Removes the temporaries that a killed run left beside `name`: those whose process is gone.
void remove_leftovers(int folder_fd, const std::string& name) {
  // The listing gets a descriptor of its own because fdopendir() takes it over and closedir()
  // closes it, while folder_fd has to stay open for the caller.
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  const std::string prefix = name + std::string(PARTIAL_MARK);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(prefix)) continue;
    const std::string_view rest = entry_name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    // "412-" and a suffix gives 412. Text without a leading number gives 0 and is skipped, because
    // kill() takes zero and negative values as process groups.
    const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid <= 0) continue;
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it
    // does but belongs to another user. Temporaries of this very process are kept for the same
    // reason.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;  // still running
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

bool sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool identify(int fd, FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  identity = {info.st_dev, info.st_ino};
  return true;
}

// The members already hold their defaults here, so the discard() inside the assignment finds
// nothing to close or unlink.
OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    // The source is left with -1 descriptors and an empty temporary path, so its destructor
    // neither closes nor unlinks what this object now owns.
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    unnamed_ = other.unnamed_;
    temporary_path_ = std::move(other.temporary_path_);
    other.temporary_path_.clear();
    mode_ = other.mode_;
    keep_mode_ = other.keep_mode_;
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

// The unlink needs folder_fd_, so it comes before that is closed. An unnamed file has no path to
// remove and disappears when its descriptor is closed. A second call does nothing.
void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_path_.empty() && folder_fd_ >= 0) {
    ::unlinkat(folder_fd_, temporary_path_.substr(folder_.size() + 1).c_str(), 0);
  }
  temporary_path_.clear();
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
}

bool OutputFile::open(const std::string& path, std::span<const FileIdentity> inputs,
                      TemporaryKind kind, std::string& error) {
  discard();
  target_ = path;
  // A symbolic link is followed: the file it names is the one replaced.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target_ = resolved;
    std::free(resolved);  // realpath allocated it with malloc
  }
  const std::size_t slash = target_.rfind('/');
  // "/data/out.csv" splits into "/data" and "out.csv", "/out.csv" into "/" and "out.csv", and a
  // bare "out.csv" into "." and "out.csv".
  folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name_.empty()) {
    error = path + ": not a file name";
    return false;
  }
  struct stat info {};
  if (::stat(target_.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = path + ": is a folder; name a file to write";
      return false;
    }
    // Comparing device and inode also catches an input reached by a hard link or another spelling
    // of its path.
    for (const FileIdentity& input : inputs) {
      if (input == FileIdentity{info.st_dev, info.st_ino}) {
        error = path + ": is also an input; write the output to another file";
        return false;
      }
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits for fchmod()
    // in commit().
    mode_ = info.st_mode & 07777;
    keep_mode_ = true;
  }
  folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) {
    error = path + ": cannot open its folder: " + describe_errno(errno);
    return false;
  }
  remove_leftovers(folder_fd_, name_);

  // commit() can name an unnamed file only through /proc/self/fd, so that is checked before
  // choosing one.
  if (kind == TemporaryKind::unnamed && ::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
    // Filesystems without unnamed files (some network ones) take a named temporary instead.
  }
  unnamed_ = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name(name_);
    // O_EXCL refuses a name already in use, and EEXIST then leads to another suffix. Other errors
    // end the loop, as a new name would not help.
    fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_path_ = folder_ + "/" + name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = path + ": cannot create a file in its folder: " + describe_errno(errno);
  discard();
  return false;
}

void OutputFile::forget_replaced_pages() const {
  if (folder_fd_ < 0 || !keep_mode_) return;  // there is no earlier file
  // Only a plain file is opened: a device or a named pipe in its place may do something on open.
  struct stat info {};
  if (::fstatat(folder_fd_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return;
  }
  // The name may come to mean something else after the check above, so the flags keep the open
  // from following a link or blocking on a pipe, and the type is checked again on the descriptor.
  const int old_fd =
      ::openat(folder_fd_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (old_fd < 0) return;
  if (::fstat(old_fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ::posix_fadvise(old_fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(old_fd);
}

bool OutputFile::commit(std::string& error) {
  // The error number is passed by value, so what discard() does to errno cannot change the
  // message.
  const auto fail = [&](std::string_view what, int error_number) {
    error = target_ + ": " + std::string(what) + ": " + describe_errno(error_number);
    discard();
    return false;
  };
  if (fd_ < 0) return fail("nothing to commit", EBADF);
  if (keep_mode_ && ::fchmod(fd_, mode_) != 0) return fail("cannot keep its permissions", errno);
  if (!sync_fd(fd_)) return fail("cannot write it to disk", errno);
  if (!unnamed_) {
    // A library that wrote the temporary by name may have made a new file under that name.
    const int written = ::open(temporary_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (written < 0) return fail("cannot open the new file", errno);
    const bool synced = sync_fd(written);
    const int sync_error = errno;
    ::close(written);
    if (!synced) return fail("cannot write it to disk", sync_error);
  }
  std::string temporary_name_in_folder;
  if (unnamed_) {
    // The unnamed file gets a temporary name first: linkat cannot replace an existing file.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
      temporary_name_in_folder = temporary_name(name_);
      if (::linkat(AT_FDCWD, proc_path.c_str(), folder_fd_, temporary_name_in_folder.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        // Recorded as soon as the link exists, so that a failure from here to the rename lets
        // discard() remove it.
        temporary_path_ = folder_ + "/" + temporary_name_in_folder;
        break;
      }
      if (errno != EEXIST || attempt == 100) return fail("cannot name the new file", errno);
    }
  } else {
    temporary_name_in_folder = temporary_path_.substr(folder_.size() + 1);
  }
  if (::close(fd_) != 0 && errno != EINTR) {
    // close() gives up the descriptor even when it reports an error, so discard() must not close
    // that number again.
    fd_ = -1;
    return fail("cannot write it to disk", errno);
  }
  fd_ = -1;
  if (::renameat(folder_fd_, temporary_name_in_folder.c_str(), folder_fd_, name_.c_str()) != 0) {
    return fail("cannot put the new file in place", errno);
  }
  // The temporary name no longer exists after the rename, so discard() must have nothing to
  // unlink.
  temporary_path_.clear();
  // Syncing the file does not cover its folder entry; this puts the rename itself on disk.
  if (!sync_fd(folder_fd_)) return fail("cannot write its folder to disk", errno);
  ::close(folder_fd_);
  folder_fd_ = -1;
  return true;
}

}  // namespace vantorell_batch
