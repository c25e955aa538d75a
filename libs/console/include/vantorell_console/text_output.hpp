// text_output.hpp - where report text goes: bytes in order, and whether they all arrived.
#pragma once

#include <ostream>
#include <string_view>

namespace vantorell_reconciler {

// A destination of text. The program's own (FdOutput) writes to a file descriptor through a
// buffer of its own, with no C++ stream: building one sets up the whole classic locale, the
// largest single cost of a short run's start.
class TextOutput {
 public:
  TextOutput() = default;
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  virtual ~TextOutput() = default;

  virtual void write(std::string_view text) = 0;

  // Passes on what is buffered; false once any write has failed.
  virtual bool flush() = 0;
};

// A TextOutput over a C++ stream (string streams in tests, a stream the caller already has).
class StreamOutput final : public TextOutput {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}

  void write(std::string_view text) override { out_ << text; }
  bool flush() override {
    out_.flush();
    return !out_.fail();
  }

 private:
  std::ostream& out_;
};

}  // namespace vantorell_reconciler
