// console_test.cpp - colouring decision, escape sequences, and the writing of values.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_console/console.hpp>

namespace vantorell_reconciler {
namespace {

// Pins down when output is coloured, the exact bytes the console writes, and the text given for
// numbers, truth values and lists. fixed_environment wraps a map it owns in a lookup, so each
// colouring case supplies its own variables. The Console tests write to a string stream, pass a
// callback that answers whether to colour, and compare the whole output, escape bytes included.
// The formatters are checked against tables of inputs and expected texts.
EnvironmentLookup fixed_environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// The cases fix an order of precedence. CLICOLOR_FORCE set to anything but "0" wins even over
// NO_COLOR and a redirected stream. After it NO_COLOR turns colour off just by being set, even to
// an empty text or "0". CLICOLOR turns it off only with the value "0", and "1" does not force
// colour onto a redirected stream.
TEST(ColouringEnabledTest, VariablesAndTerminal) {
  struct Case {
    std::map<std::string, std::string> variables;
    bool terminal;
    bool expected;
  };
  const Case cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR_FORCE", ""}}, false, true},  // set to something other than "0"
      {{{"CLICOLOR_FORCE", "0"}}, true, true},  // "0" falls through to the terminal test
      {{{"CLICOLOR_FORCE", "0"}}, false, false},
      {{{"NO_COLOR", ""}}, true, false},
      {{{"NO_COLOR", "0"}}, true, false},
      {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "0"}}, true, false},
      {{{"CLICOLOR", "0"}}, true, false},
      {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}, false, true},
      {{{"CLICOLOR", "1"}}, true, true},
      {{{"CLICOLOR", "1"}}, false, false},
      {{{"CLICOLOR", ""}}, true, true},
      // A value that is not valid text counts as unset.
      {{{"CLICOLOR_FORCE", "\xff"}}, false, false},
      {{{"NO_COLOR", "\xc3"}}, true, true},
      {{{"CLICOLOR", "0\xff"}}, true, true},
  };
  for (const Case& c : cases) {
    std::string description;
    // The trace names the variables, as the table rows carry no label of their own.
    for (const auto& [name, value] : c.variables) description += name + "=" + value + " ";
    SCOPED_TRACE(description + (c.terminal ? "terminal" : "redirected"));
    EXPECT_EQ(c.expected, colouring_enabled(fixed_environment(c.variables), c.terminal));
  }
}

TEST(ConsoleTest, EscapeSequences) {
  std::ostringstream out;
  Console console(out, [] { return true; });
  // Colour and bold share one sequence, so bold bright yellow gives 1;93. Each styled piece ends
  // with its own reset, and a piece with neither colour nor bold gets no escape bytes.
  console.print_line({styled("bold", Colour::bright_yellow, true), " plain ",
                      styled("green", Colour::green), styled("b", std::nullopt, true),
                      styled("none", std::nullopt)});
  // Without pieces only the line end is written, hence the two line feeds at the end of the
  // expected text.
  console.print_line();
  EXPECT_EQ("\x1b[1;93mbold\x1b[0m plain \x1b[32mgreen\x1b[0m\x1b[1mb\x1b[0mnone\n\n", out.str());
}

TEST(ConsoleTest, ColouringOffWritesTextUnchanged) {
  std::ostringstream out;
  Console console(out, [] { return false; });
  // Colours are passed in these calls on purpose: with the callback answering false they must
  // leave no trace in the bytes.
  console.banner("⚖️ [TITLE]", Colour::bright_yellow);
  console.detail_rupees("Amount", 45000.0, Colour::green);
  console.detail("Flag", styled("YES", Colour::red));
  EXPECT_EQ("⚖️ [TITLE]\n  - Amount: ₹45000.00\n  - Flag: YES\n", out.str());
}

TEST(ConsoleTest, RupeeSignIsNeverColoured) {
  std::ostringstream out;
  Console console(out, [] { return true; });
  console.detail_rupees("Eligible", 36000.0, Colour::green);
  // The opening sequence comes after the sign, so only the digits lie between it and the reset.
  EXPECT_EQ("  - Eligible: ₹\x1b[32m36000.00\x1b[0m\n", out.str());
}

TEST(ConsoleTest, DecisionIsTakenOnceOnFirstStyledWrite) {
  std::ostringstream out;
  int asked = 0;
  // The callback captures by reference so that each question to it shows up in the counter.
  Console console(out, [&] {
    ++asked;
    return true;
  });
  console.print_line({"plain only"});
  // This check must stand before the first styled write, since the question is put then and the
  // count stays at 1 afterwards.
  EXPECT_EQ(0, asked);
  console.print_line({styled("a", Colour::red)});
  console.print_line({styled("b", Colour::red)});
  EXPECT_EQ(1, asked);
}

TEST(ConsoleTest, StatusReportsAFailedStream) {
  std::ostringstream out;
  Console console(out, [] { return false; });
  console.print_line({"text"});
  EXPECT_TRUE(console.status().is_ok());
  // The bad state is set by hand to make the next write fail. The check before it shows that an
  // ordinary write leaves the status ok.
  out.setstate(std::ios_base::badbit);
  console.print_line({"lost"});
  EXPECT_FALSE(console.status().is_ok());
}

// Rounding looks at the stored double, not at the decimal literal. 0.125 is exactly 1/8, halfway
// between 0.12 and 0.13, so the even last digit wins. 2.675 is stored slightly below the half and
// goes down to 2.67 without being a tie.
TEST(FormatFixedTest, RoundsTheExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    std::string_view expected;
  };
  const Case cases[] = {
      {0.125, 2, "0.12"},  // exact tie: to even
      {0.375, 2, "0.38"},  // exact tie: to even
      {2.675, 2, "2.67"},  // the double lies below the tie
      {1.005, 2, "1.00"},  // the double lies below the tie
      {40.0, 1, "40.0"},
      {65.2, 0, "65"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {65.21739363670349, 0, "65"},
      {66.66666865348816, 0, "67"},
      {100.0, 0, "100"},
      {60.00000238418579, 0, "60"},
      {-12.5, 2, "-12.50"},
      {-0.125, 2, "-0.12"},
      {120000.0, 2, "120000.00"},
      {1e21, 2, "1000000000000000000000.00"},  // no exponent, no separators
  };
  for (const Case& c : cases) {
    // The stream shows six significant digits by default, so 65.21739363670349 appears in the
    // trace as 65.2174.
    SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals);
    EXPECT_EQ(c.expected, format_fixed(c.value, c.decimals));
  }
}

TEST(FormatValuesTest, RupeesAndTruthValues) {
  EXPECT_EQ("₹45000.00", format_rupees(45000.0));
  EXPECT_EQ("₹0.00", format_rupees(0.0));
  EXPECT_EQ("true", format_bool(true));
  EXPECT_EQ("false", format_bool(false));
}

TEST(FormatListTest, Escapes) {
  struct Case {
    std::vector<std::string> items;
    std::string_view expected;
  };
  // Some literals are split in two because a hex escape takes in every hex digit after it: \x07
  // followed directly by "del" would swallow the d and the e. The NUL case gives its length, 3 + 1
  // + 3 = 7, as a plain literal would end at the NUL.
  const Case cases[] = {
      {{}, "[]"},
      {{""}, R"([""])"},
      {{"07AAACG5678K1Z2", "29BBBCB9999P1Z8"}, R"(["07AAACG5678K1Z2", "29BBBCB9999P1Z8"])"},
      {{"say \"hi\""}, R"(["say \"hi\""])"},
      {{"a\\b"}, R"(["a\\b"])"},
      {{std::string("nul\0end", 7)}, R"(["nul\0end"])"},
      {{"tab\tcr\rlf\n"}, R"(["tab\tcr\rlf\n"])"},
      {{"bell\x07"
        "del\x7f"},
       R"(["bell\u{7}del\u{7f}"])"},
      {{"⚖️"}, R"(["⚖\u{fe0f}"])"},    // a variation selector is a combining mark
      {{"e\xcc\x81"}, R"(["e\u{301}"])"},  // combining acute accent
      {{"no\xc2\xa0"
        "break"},
       R"(["no\u{a0}break"])"},  // a space separator other than U+0020
      {{"zero\xe2\x80\x8bwidth"}, R"(["zero\u{200b}width"])"},  // a format character
      {{"line\xe2\x80\xa8sep"}, R"(["line\u{2028}sep"])"},
      {{"\xef\xb7\x90"}, R"(["\u{fdd0}"])"},  // a noncharacter is unassigned
      {{"₹145,000.00", "Ünïcödé", "日本"}, R"(["₹145,000.00", "Ünïcödé", "日本"])"},
      {{"plain space"}, R"(["plain space"])"},
      {{"bad\xff"}, "[\"bad\xef\xbf\xbd\"]"},  // an ill-formed byte becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, format_list(c.items));
  }
}

}  // namespace
}  // namespace vantorell_reconciler
