// format_list_fuzz.cpp - list notation for any list of texts: always valid UTF-8 in brackets, and
// reversible, so reading the escapes back gives every well-formed element exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantorell_console/console.hpp>
#include <vantorell_text/utf8.hpp>

#include "fuzz_support.hpp"

namespace {

using vantorell_reconciler::format_list;

// Reads list notation back into its elements; nullopt when the text is not in that notation
// (an unknown escape, hexadecimal with a leading zero or in upper case, a missing quote).
std::optional<std::vector<std::string>> read_list(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> items;
  std::size_t pos = 1;
  const std::size_t end = text.size() - 1;
  while (pos < end) {
    if (!items.empty()) {
      if (text.substr(pos, 2) != ", ") return std::nullopt;
      pos += 2;
    }
    if (pos >= end || text[pos] != '"') return std::nullopt;
    ++pos;
    std::string item;
    while (true) {
      if (pos >= end) return std::nullopt;
      const char c = text[pos++];
      if (c == '"') break;
      if (c != '\\') {
        item += c;
        continue;
      }
      if (pos >= end) return std::nullopt;
      const char escape = text[pos++];
      switch (escape) {
        case '"':
        case '\\':
          item += escape;
          break;
        case '0':
          item += '\0';
          break;
        case 't':
          item += '\t';
          break;
        case 'r':
          item += '\r';
          break;
        case 'n':
          item += '\n';
          break;
        case 'u': {
          if (pos >= end || text[pos] != '{') return std::nullopt;
          const std::size_t close = text.find('}', pos);
          if (close == std::string_view::npos || close >= end) return std::nullopt;
          const std::string_view digits = text.substr(pos + 1, close - pos - 1);
          if (digits.empty() || digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) {
            return std::nullopt;
          }
          char32_t code = 0;
          for (const char d : digits) {
            if (d >= '0' && d <= '9') {
              code = code * 16 + static_cast<char32_t>(d - '0');
            } else if (d >= 'a' && d <= 'f') {
              code = code * 16 + static_cast<char32_t>(d - 'a' + 10);
            } else {
              return std::nullopt;
            }
          }
          // A character that has a short escape, or a printable ASCII one, is never written so.
          if (code == 0 || code == '\t' || code == '\r' || code == '\n' ||
              (code >= 0x20 && code < 0x7F) || code > 0x10FFFF) {
            return std::nullopt;
          }
          vantorell_text::append_utf8(item, code);
          pos = close + 1;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

// Elements are separated by the byte 0xFF, which never occurs in well-formed text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> items;
  if (!input.empty()) items = vantorell_fuzz::split_fields(input, '\xff');

  const std::string written = format_list(items);
  FUZZ_CHECK(vantorell_text::is_valid_utf8(written));
  FUZZ_CHECK(written.front() == '[');
  FUZZ_CHECK(written.back() == ']');
  if (items.empty()) FUZZ_CHECK(written == "[]");

  const std::optional<std::vector<std::string>> read = read_list(written);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->size() == items.size());
  bool all_plain = true;
  std::string expected = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (vantorell_text::is_valid_utf8(items[i])) FUZZ_CHECK((*read)[i] == items[i]);
    all_plain = all_plain && plain_ascii(items[i]);
    expected += (i == 0 ? "\"" : ", \"") + items[i] + "\"";
  }
  // Elements without special characters are written exactly as they are.
  if (all_plain) FUZZ_CHECK(written == expected + "]");
  return 0;
}
