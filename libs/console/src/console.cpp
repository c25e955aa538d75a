// console.cpp - writing styled lines and values.
#include <vantorell_console/console.hpp>

#include <charconv>
#include <system_error>

#include <unicode/uchar.h>
#include <vantorell_text/utf8.hpp>

namespace vantorell_reconciler {

namespace {

// The switch names every enumerator and has no default, so a compiler can warn when a new colour
// lacks a code. The final "0", the code that resets styling, is reached only by a value outside
// the enumeration.
std::string_view colour_code(Colour colour) {
  switch (colour) {
    case Colour::red:
      return "31";
    case Colour::green:
      return "32";
    case Colour::yellow:
      return "33";
    case Colour::cyan:
      return "36";
    case Colour::white:
      return "37";
    case Colour::bright_green:
      return "92";
    case Colour::bright_yellow:
      return "93";
    case Colour::bright_blue:
      return "94";
    case Colour::bright_magenta:
      return "95";
    case Colour::bright_cyan:
      return "96";
    case Colour::bright_white:
      return "97";
  }
  return "0";
}

// Characters that list notation writes as \u{...}: the non-printable ones (control, format,
// surrogate, private-use and unassigned code points, line and paragraph separators, and every
// space separator but the plain space) and the combining marks (Grapheme_Extend).
bool needs_unicode_escape(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      // A combining mark such as U+0301 would otherwise attach itself to the character or quote
      // before it.
      return u_hasBinaryProperty(code, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// One list element between its quotes. An ill-formed byte, which no text of the program's own
// holds, is written as the replacement character so the line stays valid UTF-8.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(text, pos);
    const char32_t c = decoded.code_point;
    if (!decoded.valid) {
      vantorell_text::append_utf8(out, U'\uFFFD');
    } else if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == 0) {
      out += "\\0";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (needs_unicode_escape(c)) {
      char digits[8];
      const auto result =
          std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(digits, result.ptr);
      out += '}';
    } else {
      out.append(text.substr(pos, decoded.length));
    }
    // Ill-formed input also advances by its decoded length, so the loop depends on that length
    // never being zero.
    pos += decoded.length;
  }
  out += '"';
}

}  // namespace

StyledText styled(std::string text, std::optional<Colour> foreground, bool bold) {
  return StyledText{std::move(text), foreground, bold};
}

bool colouring_enabled(const EnvironmentLookup& environment, bool output_is_terminal) {
  const std::optional<std::string> force = text_variable(environment, "CLICOLOR_FORCE");
  // An empty value differs from "0" and therefore forces colouring on as well.
  if (force && *force != "0") return true;
  if (text_variable(environment, "NO_COLOR")) return false;
  const std::optional<std::string> clicolor = text_variable(environment, "CLICOLOR");
  return (!clicolor || *clicolor != "0") && output_is_terminal;
}

Console::Console(TextOutput& out, std::function<bool()> decide_colouring)
    : out_(out), decide_colouring_(std::move(decide_colouring)) {}

// stream_ is declared before out_, so it is already constructed when emplace fills it here. With
// the members in the other order, its own initialisation would come after the emplace and out_
// would refer to an object that is gone.
Console::Console(std::ostream& out, std::function<bool()> decide_colouring)
    : out_(stream_.emplace(out)), decide_colouring_(std::move(decide_colouring)) {}

bool Console::colouring() {
  if (!colouring_) colouring_ = decide_colouring_();
  return *colouring_;
}

void Console::write(const Fragment& fragment) {
  if (const auto* plain = std::get_if<std::string_view>(&fragment.value())) {
    out_.write(*plain);
    return;
  }
  const StyledText& text = std::get<StyledText>(fragment.value());
  // Text without any style is tested first, so it never triggers the colouring decision.
  if ((!text.foreground && !text.bold) || !colouring()) {
    out_.write(text.text);
    return;
  }
  // Bold text in bright_green starts with ESC[1;92m, the same text without bold with ESC[92m. The
  // closing ESC[0m resets all styling, so no style carries over into the next fragment.
  std::string sequence = "\x1b[";
  if (text.bold) sequence += '1';
  if (text.foreground) {
    if (text.bold) sequence += ';';
    sequence += colour_code(*text.foreground);
  }
  sequence += 'm';
  sequence += text.text;
  sequence += "\x1b[0m";
  out_.write(sequence);
}

void Console::print_line(std::initializer_list<Fragment> fragments) {
  for (const Fragment& fragment : fragments) write(fragment);
  out_.write("\n");
}

void Console::banner(std::string_view text, Colour colour) {
  print_line({styled(std::string(text), colour, true)});
}

void Console::detail(std::string_view label, const Fragment& value) {
  out_.write("  - ");
  out_.write(label);
  out_.write(": ");
  write(value);
  out_.write("\n");
}

void Console::detail_rupees(std::string_view label, double amount, std::optional<Colour> colour) {
  // The rupee sign stays plain; only the number takes the colour.
  out_.write("  - ");
  out_.write(label);
  out_.write(": ₹");
  write(styled(format_fixed(amount, 2), colour));
  out_.write("\n");
}

// Earlier write failures surface only through this flush, so call it after the last line of the
// report.
CommandStatus Console::status() {
  if (!out_.flush()) return CommandStatus::error("cannot write the report to standard output");
  return CommandStatus::ok();
}

std::string format_fixed(double value, int decimals) {
  // Wide enough for the largest double in fixed notation with its decimals.
  char buffer[400];
  // The result does not depend on the locale. With two decimals 0.125, an exact tie, gives 0.12,
  // and 2.675 gives 2.67 because the stored double lies slightly below it.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // The largest double has 309 digits before the point; with a sign and the point, 400 characters
  // leave room for 89 decimals. A longer result yields "0" instead of a cut-off number.
  if (result.ec != std::errc{}) return "0";
  return std::string(buffer, result.ptr);
}

// The sign follows the rupee symbol: -1234.5 becomes ₹-1234.50.
std::string format_rupees(double amount) { return "₹" + format_fixed(amount, 2); }

std::string_view format_bool(bool value) { return value ? "true" : "false"; }

// An empty span gives [].
std::string format_list(std::span<const std::string> items) {
  std::string out = "[";
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, item);
  }
  out += ']';
  return out;
}

}  // namespace vantorell_reconciler
