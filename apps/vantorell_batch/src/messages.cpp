// messages.cpp - writing messages cut to a readable length.
#include "messages.hpp"

#include <string>

namespace vantorell_batch {

// Cuts long errors and warnings before writing them to the error stream and flushing each line;
// summaries go out uncut, and only they heed the quiet flag.
std::string cut_message(std::string_view text) {
  if (text.size() <= MESSAGE_LIMIT) return std::string(text);
  // text[cut] is the first byte left out, so a three-byte character at bytes 599 to 601 moves the
  // cut back to 599.
  std::size_t cut = MESSAGE_LIMIT;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  std::string out(text.substr(0, cut));
  // The note comes on top of the limit, so a cut message can exceed MESSAGE_LIMIT.
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes in all)";
  return out;
}

void Messages::error(std::string_view text) { err_ << cut_message(text) << '\n' << std::flush; }

void Messages::warning(std::string_view text) {
  err_ << "vantorell-batch: warning: " << cut_message(text) << '\n' << std::flush;
}

void Messages::summary(std::string_view text) {
  if (!quiet_) err_ << text << '\n' << std::flush;
}

std::string count_text(std::uint64_t count) { return std::to_string(count); }

}  // namespace vantorell_batch
