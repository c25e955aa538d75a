// output_file.hpp - an output file that appears whole or not at all, replacing the earlier one
// only once everything is on disk.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <span>
#include <string>

namespace vantorell_batch {

// Which file a path names, to tell an output that is one of the inputs.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The part of a temporary's name that marks it as ours: "<target>.vantorell-partial-<pid>-..."
inline constexpr std::string_view PARTIAL_MARK = ".vantorell-partial-";

// How the new content is held until it is complete.
enum class TemporaryKind {
  unnamed,  // an unnamed file in the target's folder (O_TMPFILE) where the filesystem has one
  named,    // a named file beside the target, for a library that opens its output by name
};

// Writing a new version of `path`. The content goes to a temporary in the target's folder;
// commit() syncs it, gives it a temporary name, renames it over the target and syncs the folder,
// so a reader sees the old file or the new one and never a part. Destroyed without commit(), it
// leaves the target as it was and removes its temporary. Only a kill inside commit() can leave a
// named temporary behind; the next output to the same target removes any whose process is gone.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Prepares the output; false with `error` set when `path` is a folder, is one of `inputs`, or
  // its folder cannot be written.
  bool open(const std::string& path, std::span<const FileIdentity> inputs, TemporaryKind kind,
            std::string& error);

  // Where to write: the temporary's descriptor (for TemporaryKind::named, the file is also open).
  int fd() const { return fd_; }
  // The temporary's name for TemporaryKind::named (empty otherwise).
  const std::string& temporary_path() const { return temporary_path_; }

  // Makes the written content the target's; false with `error` set (the target then unchanged).
  bool commit(std::string& error);

  // Asks the system to drop the cached pages of the file that commit() is to replace, if there
  // is one, so that replacing it frees less then: only advice, which leaves its content as it
  // is. Called from any thread between open() and commit(), never beside commit().
  void forget_replaced_pages() const;

 private:
  void discard();

  std::string target_;
  std::string folder_;
  std::string name_;  // the target's file name within its folder
  int folder_fd_ = -1;
  int fd_ = -1;
  bool unnamed_ = false;
  std::string temporary_path_;
  mode_t mode_ = 0;
  bool keep_mode_ = false;  // the target exists: its permissions carry over
};

// The identity of an open file.
bool identify(int fd, FileIdentity& identity);

}  // namespace vantorell_batch
