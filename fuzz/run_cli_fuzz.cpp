// run_cli_fuzz.cpp - the entry function on any argument vector, in process, with any colour and
// salt setting and an output that may fail part-way: it ends with 0, 1 or 2 and keeps its promises
// about the two streams for each.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <vantorell_text/utf8.hpp>

#include "cli.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace vantorell_reconciler;

// Keeps what is written to it until `limit` bytes, then refuses every further byte, as a full
// device or a closed pipe would.
class LimitedSink : public std::streambuf {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}

  const std::string& text() const { return text_; }
  bool refused() const { return refused_; }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto wanted = static_cast<std::size_t>(n);
    const std::size_t room = limit_ > text_.size() ? limit_ - text_.size() : 0;
    if (wanted > room) {
      text_.append(s, room);
      refused_ = true;
      return static_cast<std::streamsize>(room);
    }
    text_.append(s, wanted);
    return n;
  }

 private:
  std::size_t limit_;
  std::string text_;
  bool refused_ = false;
};

struct ColourSetting {
  std::map<std::string, std::string> variables;
  bool on_when_redirected;
  bool on_at_a_terminal;
};

// The colouring rules' corners: each setting with the decision it must give.
const ColourSetting COLOUR_SETTINGS[] = {
    {{}, false, true},
    {{{"NO_COLOR", ""}}, false, false},
    {{{"CLICOLOR", "0"}}, false, false},
    {{{"CLICOLOR_FORCE", "1"}}, true, true},
    {{{"CLICOLOR_FORCE", "0"}}, false, true},
    {{{"CLICOLOR_FORCE", "\xff"}}, false, true},  // not text: as if unset
    {{{"NO_COLOR", "\xfe\xff"}}, false, true},    // not text: as if unset
    {{{"CLICOLOR_FORCE", "yes"}, {"NO_COLOR", "1"}}, true, true},
};

const std::optional<std::string> SALTS[] = {std::nullopt, "", "\xc3", "operator salt"};

}  // namespace

// The first byte picks the terminal test, the colour and salt settings and how output fails; the
// second how many bytes it takes before failing; the rest are the arguments, separated by NUL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantorell_fuzz::ByteReader input(data, size);
  const std::uint8_t settings = input.byte();
  const bool terminal = (settings & 1U) != 0;
  const ColourSetting& colour = COLOUR_SETTINGS[(settings >> 1U) & 7U];
  const std::optional<std::string>& salt = SALTS[(settings >> 4U) & 3U];
  const unsigned failure = (settings >> 6U) & 3U;  // 0 and 1: none; 2: a full device; 3: a pipe
  const std::size_t limit = failure >= 2 ? std::size_t{input.byte()} * 8 : SIZE_MAX;

  std::vector<std::string> args = {std::string(PROGRAM_NAME)};
  const std::string rest = input.rest();
  if (!rest.empty()) {
    for (std::string& field : vantorell_fuzz::split_fields(rest, '\0')) {
      if (args.size() > 12) break;
      args.push_back(std::move(field));
    }
  }

  LimitedSink out_sink(limit);
  std::ostream out(&out_sink);
  std::ostringstream err;
  StreamOutput out_text(out);
  StreamOutput err_text(err);
  const std::error_code write_error =
      std::make_error_code(failure == 3 ? std::errc::broken_pipe : std::errc::no_space_on_device);
  ProcessIo io{
      out_text, err_text,
      [&](std::string_view name) -> std::optional<std::string> {
        if (name == "VANTORELL_MASK_SALT") return salt;
        const auto it = colour.variables.find(std::string(name));
        if (it == colour.variables.end()) return std::nullopt;
        return it->second;
      },
      [terminal] { return terminal; },
      [&]() -> std::error_code { return out_sink.refused() ? write_error : std::error_code{}; }};
  const int status = run_cli(args, io);

  const std::string& written = out_sink.text();
  const std::string errors = err.str();
  FUZZ_CHECK(status == 0 || status == 1 || status == 2);
  switch (status) {
    case 0:  // a whole report, help or version, and nothing on standard error
      FUZZ_CHECK(!out_sink.refused());
      FUZZ_CHECK(errors.empty());
      break;
    case 1:  // only a failed write makes a handler fail
      FUZZ_CHECK(out_sink.refused());
      if (failure == 3) {
        FUZZ_CHECK(errors.empty());
      } else {
        FUZZ_CHECK(errors.rfind("Error: ", 0) == 0);
        FUZZ_CHECK(errors.back() == '\n');
      }
      break;
    case 2:  // a command-line error: nothing on standard output, a message on standard error
      FUZZ_CHECK(written.empty() && !out_sink.refused());
      FUZZ_CHECK(!errors.empty() && errors.back() == '\n');
      break;
    default:
      break;
  }
  FUZZ_CHECK(vantorell_text::is_valid_utf8(errors));
  if (!out_sink.refused()) FUZZ_CHECK(vantorell_text::is_valid_utf8(written));

  // With colouring off no escape sequence is written, unless an argument brought one.
  const bool colouring = terminal ? colour.on_at_a_terminal : colour.on_when_redirected;
  bool escape_in_args = false;
  for (const std::string& arg : args) escape_in_args |= arg.find('\x1b') != std::string::npos;
  if (!colouring && !escape_in_args) FUZZ_CHECK(written.find('\x1b') == std::string::npos);
  return 0;
}
