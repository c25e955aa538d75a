// join_command_test.cpp - the join report in process, with the join's clock fixed.
//
// The report prints a measured time, so its golden files (tests/golden/join[.color].txt) hold the
// placeholder "{elapsed_ms}" where the two-decimal time goes. Here the clock is injected, so the
// placeholder is replaced by the digits the fixed time must print and the whole report is
// compared byte for byte. The whole-program test (golden_output_test.cpp) runs on the real clock:
// it checks the shape and floor of the printed time, puts the placeholder back in its place and
// compares every other byte with the same files.
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/hash_join.hpp>

#include "commands.hpp"
#include "support/run_program.hpp"

namespace vantorell_reconciler {
namespace {

constexpr std::string_view ELAPSED_PLACEHOLDER = "{elapsed_ms}";

// A clock that moves on by `step` between its two readings.
JoinClock clock_stepping_by(std::chrono::steady_clock::duration step) {
  return [step, reading = std::chrono::steady_clock::time_point{}]() mutable {
    const std::chrono::steady_clock::time_point now = reading;
    reading += step;
    return now;
  };
}

TEST(JoinCommandTest, ReportMatchesGoldenWithAFixedClock) {
  using std::chrono::nanoseconds;
  struct Case {
    std::string_view name;
    nanoseconds step;
    std::string_view printed;
  };
  const Case cases[] = {
      {"no measurable time shows the floor", nanoseconds(0), "0.01"},
      {"just under half a hundredth rounds to the floor", nanoseconds(14'999), "0.01"},
      {"a sub-millisecond join", nanoseconds(437'500), "0.44"},
      {"a slow join", nanoseconds(1'234'567'891), "1234.57"},
  };
  for (const bool colour : {false, true}) {
    const std::string golden_name = colour ? "join.color.txt" : "join.txt";
    const std::optional<std::string> golden = vantorell_test::read_golden(golden_name);
    ASSERT_TRUE(golden.has_value()) << "missing golden file " << golden_name;
    const std::size_t at = golden->find(ELAPSED_PLACEHOLDER);
    ASSERT_NE(std::string::npos, at) << golden_name << " lacks the time placeholder";

    for (const Case& c : cases) {
      SCOPED_TRACE(golden_name + ": " + std::string(c.name));
      std::string expected = *golden;
      expected.replace(at, ELAPSED_PLACEHOLDER.size(), c.printed);

      std::ostringstream out;
      Console console(out, [colour] { return colour; });
      const CommandStatus status =
          run_join_command(Invocation{}, console, clock_stepping_by(c.step));
      EXPECT_TRUE(status.is_ok()) << status.message();
      EXPECT_EQ(expected, out.str());
    }
  }
}

}  // namespace
}  // namespace vantorell_reconciler
