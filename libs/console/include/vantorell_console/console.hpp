// console.hpp - styled report lines, the colouring decision, and how values are written.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <vantorell_console/command_status.hpp>
#include <vantorell_console/environment.hpp>
#include <vantorell_console/text_output.hpp>

namespace vantorell_reconciler {

// The foreground colours in use; each writes its select-graphic-rendition code.
enum class Colour {
  red,             // 31
  green,           // 32
  yellow,          // 33
  cyan,            // 36
  white,           // 37
  bright_green,    // 92
  bright_yellow,   // 93
  bright_blue,     // 94
  bright_magenta,  // 95
  bright_cyan,     // 96
  bright_white,    // 97
};

struct StyledText {
  std::string text;
  std::optional<Colour> foreground;
  bool bold = false;
};

StyledText styled(std::string text, std::optional<Colour> foreground, bool bold = false);

// Whether colouring is on: CLICOLOR_FORCE other than "0" forces it on; otherwise NO_COLOR set to
// anything turns it off; otherwise it is on when CLICOLOR is unset or not "0" and the output is a
// terminal.
bool colouring_enabled(const EnvironmentLookup& environment, bool output_is_terminal);

// One piece of a line: plain text, or styled text. Implicit on purpose, so that a line is
// written as a list of its pieces: {"  - Count: ", styled(...)}.
class Fragment {
 public:
  Fragment(std::string_view text) : value_(text) {}
  Fragment(const char* text) : value_(std::string_view(text)) {}
  Fragment(const std::string& text) : value_(std::string_view(text)) {}
  Fragment(StyledText text) : value_(std::move(text)) {}

  const std::variant<std::string_view, StyledText>& value() const { return value_; }

 private:
  std::variant<std::string_view, StyledText> value_;
};

// Writes report lines to one output. The colouring decision is asked for once, on the first
// styled fragment written, and kept for the rest of the run.
class Console {
 public:
  Console(TextOutput& out, std::function<bool()> decide_colouring);
  // The same over a C++ stream.
  Console(std::ostream& out, std::function<bool()> decide_colouring);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The fragments in order, then a line feed; no fragments make a blank line.
  void print_line(std::initializer_list<Fragment> fragments = {});

  // A command's first line: the whole text bold in the command's bright colour.
  void banner(std::string_view text, Colour colour);

  // "  - label: value"; the label is always plain.
  void detail(std::string_view label, const Fragment& value);

  // A detail whose value is a rupee amount with two decimals; only the number takes `colour`.
  void detail_rupees(std::string_view label, double amount, std::optional<Colour> colour);

  // Success while every write so far reached the output; otherwise an error naming the failure.
  CommandStatus status();

 private:
  void write(const Fragment& fragment);
  bool colouring();

  std::optional<StreamOutput> stream_;  // when made over a C++ stream
  TextOutput& out_;
  std::function<bool()> decide_colouring_;
  std::optional<bool> colouring_;
};

// A double with exactly `decimals` decimals, rounded from its exact value, ties to even; "-" for
// negative values, no thousands separators.
std::string format_fixed(double value, int decimals);

// "₹" and the amount with two decimals.
std::string format_rupees(double amount);

std::string_view format_bool(bool value);

// List notation: ["a", "b"], with quotes, backslashes, control characters, other non-printable
// characters and combining marks escaped inside the quotes.
std::string format_list(std::span<const std::string> items);

}  // namespace vantorell_reconciler
