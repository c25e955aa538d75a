// messages.hpp - what the program says on standard error: errors, warnings and the summary.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace vantorell_batch {

// The longest message line written; longer ones are cut with a note of their length.
inline constexpr std::size_t MESSAGE_LIMIT = 600;

// `text` cut to MESSAGE_LIMIT bytes at a character boundary.
std::string cut_message(std::string_view text);

class Messages {
 public:
  Messages(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}

  // An error that says where: "FILE:LINE: what", or "vantorell-batch: what" when no file is at
  // fault. Written as given.
  void error(std::string_view text);
  // "vantorell-batch: warning: " and the text; written under -q too.
  void warning(std::string_view text);
  // The one-line summary of a run; left out under -q.
  void summary(std::string_view text);

 private:
  std::ostream& err_;
  bool quiet_;
};

// Decimal digits with no separators, as the other program writes counts.
std::string count_text(std::uint64_t count);

}  // namespace vantorell_batch
