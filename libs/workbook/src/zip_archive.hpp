// zip_archive.hpp - the parts of a workbook's zip archive, read by name and inflated piece by
// piece under a limit on how far a part may inflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct zip;
struct zip_file;

namespace vantorell_workbook {

// Real workbooks inflate about ten to thirty times; a part that inflates more than this many
// times its compressed size, once past the grace below, is taken for a zip bomb.
inline constexpr std::uint64_t LARGEST_INFLATION = 200;
inline constexpr std::uint64_t INFLATION_GRACE = std::uint64_t{16} << 20;

class ZipPart;

// An open archive. Parts are looked up by name ignoring case, as package part names compare;
// nothing is ever written or extracted to disk.
class ZipArchive {
 public:
  ZipArchive() = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // Opens the archive in `fd` (which stays the caller's) or in `bytes` (which must outlive the
  // archive); false with `error` set when it is no zip archive or a damaged one.
  bool open_fd(int fd, std::string& error);
  bool open_memory(std::string_view bytes, std::string& error);

  bool has_part(const std::string& name) const;
  // Opens the part `name` for reading; false with `error` set.
  bool open_part(const std::string& name, ZipPart& part, std::string& error) const;

 private:
  bool finish_open(struct zip* archive, std::string& error);

  struct zip* archive_ = nullptr;
};

// One part being inflated.
class ZipPart {
 public:
  ZipPart() = default;
  ZipPart(const ZipPart&) = delete;
  ZipPart& operator=(const ZipPart&) = delete;
  ~ZipPart();

  // Reads up to `size` inflated bytes into `out`: their count, 0 at the end of the part, or -1
  // with `error()` set (damaged data, or the part inflates past the limit).
  std::int64_t read(char* out, std::size_t size);
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  std::uint64_t inflated() const { return inflated_; }

 private:
  friend class ZipArchive;
  void close();

  struct zip_file* file_ = nullptr;
  std::string name_;
  std::uint64_t compressed_ = 0;
  std::uint64_t inflated_ = 0;
  std::string error_;
};

// Reads the whole part `name`, which may inflate to at most `limit` bytes, into `text`; false
// with `error` set.
bool read_whole_part(const ZipArchive& archive, const std::string& name, std::uint64_t limit,
                     std::string& text, std::string& error);

}  // namespace vantorell_workbook
