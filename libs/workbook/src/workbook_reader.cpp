// workbook_reader.cpp - which reader a file needs, and the memory a read may hold.
#include <vantorell_workbook/workbook_reader.hpp>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include "memory_budget.hpp"

namespace vantorell_workbook {

// Tells a file's kind from its first bytes, opens the reader for that kind and works out how much
// memory a read may hold by default. The kind comes from the caller as an argument, so
// open_workbook does not look at the file's bytes itself. Both openers share one signature and
// report through `error`.
std::unique_ptr<WorkbookReader> open_xlsx_fd(int fd,
                                             const data_etl_engine::table::ReadOptions& read,
                                             const WorkbookOptions& options,
                                             data_etl_engine::table::TableError& error);
std::unique_ptr<WorkbookReader> open_xls_fd(int fd, const data_etl_engine::table::ReadOptions& read,
                                            const WorkbookOptions& options,
                                            data_etl_engine::table::TableError& error);

FileKind sniff_file_kind(std::string_view first_bytes) {
  // A zip archive's local header, and the compound file that holds Excel 97-2003 workbooks.
  if (first_bytes.starts_with(std::string_view("PK\x03\x04", 4))) return FileKind::xlsx;
  // Input shorter than a signature, empty input included, matches neither and counts as text.
  if (first_bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    return FileKind::xls;
  }
  return FileKind::text;
}

std::uint64_t default_memory_limit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; 4 GiB is assumed then.
  std::uint64_t usable = pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) *
                                                          static_cast<std::uint64_t>(page_size)
                                                    : std::uint64_t{4} << 30;
  // Only the soft limits count, and the lowest figure wins: 16 GiB of memory under a 6 GiB
  // address-space limit gives 6 GiB, so 3 GiB is returned.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      usable = std::min<std::uint64_t>(usable, limit.rlim_cur);
    }
  }
  return usable / 2;
}

std::unique_ptr<WorkbookReader> open_workbook(int fd, FileKind kind,
                                              const data_etl_engine::table::ReadOptions& read,
                                              const WorkbookOptions& options,
                                              data_etl_engine::table::TableError& error) {
  // Every kind but xls goes to the xlsx opener, FileKind::text included, so a caller has to sort
  // out text files first.
  if (kind == FileKind::xls) return open_xls_fd(fd, read, options, error);
  return open_xlsx_fd(fd, read, options, error);
}

}  // namespace vantorell_workbook
