// zip_archive.cpp - libzip underneath: the archive from a descriptor or from memory, and the
// count of inflated bytes that catches a zip bomb while it inflates.
#include "zip_archive.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>
#include <zip.h>

namespace vantorell_workbook {

namespace {

std::string describe_zip_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The message belongs to the error object, so it is copied before zip_error_fini() releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string open_failure(int code) {
  if (code == ZIP_ER_NOZIP) return "not a zip archive, as an .xlsx workbook is";
  return "a damaged zip archive (" + describe_zip_error(code) + ")";
}

}  // namespace

ZipArchive::~ZipArchive() {
  // Discarding closes the archive without writing anything back, unlike zip_close().
  if (archive_ != nullptr) zip_discard(archive_);
}

bool ZipArchive::finish_open(struct zip* archive, std::string& error) {
  if (archive == nullptr) return false;
  archive_ = archive;
  (void)error;
  return true;
}

bool ZipArchive::open_fd(int fd, std::string& error) {
  // libzip closes the descriptor it is given, so it gets a copy of its own.
  const int copy = ::dup(fd);
  if (copy < 0) {
    error = "cannot read: " + std::generic_category().message(errno);
    return false;
  }
  int code = 0;
  struct zip* archive = zip_fdopen(copy, ZIP_RDONLY, &code);
  // libzip takes over the descriptor only when it succeeds; after a failure the copy is still ours
  // to close.
  if (archive == nullptr) {
    ::close(copy);
    error = open_failure(code);
    return false;
  }
  return finish_open(archive, error);
}

bool ZipArchive::open_memory(std::string_view bytes, std::string& error) {
  zip_error_t failure;
  zip_error_init(&failure);
  // The 0 tells libzip not to free the bytes. It reads them in place, which is why they must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &failure);
  if (source == nullptr) {
    error = open_failure(zip_error_code_zip(&failure));
    zip_error_fini(&failure);
    return false;
  }
  struct zip* archive = zip_open_from_source(source, ZIP_RDONLY, &failure);
  if (archive == nullptr) {
    error = open_failure(zip_error_code_zip(&failure));
    zip_error_fini(&failure);
    // The archive owns the source only once it has opened, so a failed open leaves it to be freed
    // here.
    zip_source_free(source);
    return false;
  }
  zip_error_fini(&failure);
  return finish_open(archive, error);
}

bool ZipArchive::has_part(const std::string& name) const {
  return zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

bool ZipArchive::open_part(const std::string& name, ZipPart& part, std::string& error) const {
  // Closing and resetting first lets one ZipPart be used for several parts in turn. When opening
  // fails, `file_` stays null and read() returns 0.
  part.close();
  part.name_ = name;
  part.inflated_ = 0;
  part.error_.clear();
  const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) {
    error = "the workbook has no part " + name;
    return false;
  }
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &info) != 0) {
    error = "the part " + name + " cannot be read: " + zip_strerror(archive_);
    return false;
  }
  // Checked before opening, so that the user is told about the password and not given libzip's
  // general message.
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) {
    error = "the part " + name + " is encrypted; save the workbook without a password";
    return false;
  }
  // An unknown packed size counts as 0, which makes read() refuse the part as soon as it passes
  // INFLATION_GRACE.
  part.compressed_ = (info.valid & ZIP_STAT_COMP_SIZE) != 0 ? info.comp_size : 0;
  part.file_ = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (part.file_ == nullptr) {
    error = "the part " + name + " cannot be read: " + zip_strerror(archive_);
    return false;
  }
  return true;
}

ZipPart::~ZipPart() { close(); }

void ZipPart::close() {
  if (file_ != nullptr) zip_fclose(file_);
  // Set to null so that the destructor does not close again what open_part() or an earlier call
  // has closed.
  file_ = nullptr;
}

std::int64_t ZipPart::read(char* out, std::size_t size) {
  if (file_ == nullptr) return 0;
  const zip_int64_t got = zip_fread(file_, out, size);
  if (got < 0) {
    error_ = "the part " + name_ + " is damaged: " + zip_file_strerror(file_);
    return -1;
  }
  inflated_ += static_cast<std::uint64_t>(got);
  // Checked after each piece, so a part overshoots by at most one read. With 100,000 packed bytes,
  // reading stops at 20,000,200 inflated ones, where the quotient first reaches 100,001. Dividing
  // avoids the overflow that multiplying a huge declared size by 200 could cause.
  if (inflated_ > INFLATION_GRACE && inflated_ / LARGEST_INFLATION > compressed_) {
    error_ = "the part " + name_ + " inflates more than " + std::to_string(LARGEST_INFLATION) +
             " times its packed size, as a zip bomb does; it is not read on";
    return -1;
  }
  return got;
}

bool read_whole_part(const ZipArchive& archive, const std::string& name, std::uint64_t limit,
                     std::string& text, std::string& error) {
  // Closed by its destructor on each way out. On failure after opening, `text` may hold the
  // beginning of the part, so callers should use it only when true is returned.
  ZipPart part;
  if (!archive.open_part(name, part, error)) return false;
  text.clear();
  char buffer[65536];
  for (;;) {
    const std::int64_t got = part.read(buffer, sizeof buffer);
    if (got < 0) {
      error = part.error();
      return false;
    }
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    // Exactly `limit` bytes still pass. The test follows the append, so `text` can exceed the
    // limit by up to one 64 KiB buffer before the call fails.
    if (text.size() > limit) {
      error = "the part " + name + " is larger than " + std::to_string(limit >> 20) +
              " MB, more than a workbook's part of its kind holds";
      return false;
    }
  }
}

}  // namespace vantorell_workbook
