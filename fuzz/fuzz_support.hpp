// fuzz_support.hpp - what the fuzz targets share: a property check that stops the run, and a
// reader that turns the fuzzer's bytes into small structured inputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// A property that must hold for every input: when it does not, the run stops with a report,
// which libFuzzer records as a crash and the replay as a failed test.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vantorell_fuzz {

// The input cut into fields at every `separator` byte; an input without one is one field.
inline std::vector<std::string> split_fields(std::string_view input, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = input.find(separator, start);
    if (end == std::string_view::npos) {
      fields.emplace_back(input.substr(start));
      return fields;
    }
    fields.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
}

// Takes values from the front of the input; once it is used up every value reads as zero or empty,
// so any input decodes to something.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return text_.empty(); }

  std::uint8_t byte() {
    if (text_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(text_.front());
    text_.remove_prefix(1);
    return value;
  }

  bool flag() { return (byte() & 1U) != 0; }

  // A number in [0, bound).
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : byte() % bound; }

  // A length byte, then up to that many bytes (at most `max_length`).
  std::string text(std::size_t max_length = 32) {
    const std::size_t length = std::min<std::size_t>(below(max_length + 1), text_.size());
    std::string value(text_.substr(0, length));
    text_.remove_prefix(length);
    return value;
  }

  // One of `choices`, or (for the byte value past the choices) free text.
  std::string text_from(const std::vector<std::string>& choices) {
    const std::size_t pick = below(choices.size() + 1);
    return pick < choices.size() ? choices[pick] : text();
  }

  // An amount: mostly one that sits on a rule's boundary, otherwise any eight bytes.
  double amount() {
    static constexpr double INTERESTING[] = {0.0,
                                             -0.0,
                                             0.99,
                                             1.0,
                                             -1.0,
                                             0.5,
                                             18000.0,
                                             9000.0,
                                             1e308,
                                             -1e308,
                                             1e-310,
                                             std::numeric_limits<double>::infinity(),
                                             -std::numeric_limits<double>::infinity(),
                                             std::numeric_limits<double>::quiet_NaN(),
                                             123.456,
                                             0.01};
    const std::uint8_t pick = byte();
    if (pick < std::size(INTERESTING) * 15) return INTERESTING[pick % std::size(INTERESTING)];
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8U) | byte();
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // Whatever is left.
  std::string rest() {
    std::string value(text_);
    text_ = {};
    return value;
  }

 private:
  std::string_view text_;
};

}  // namespace vantorell_fuzz
