// xbrl_command.cpp - xbrl: an XBRL filing read and its balance sheet checked, period by period,
// reported in the form of the other program's xbrl.
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <vantorell_reconciler/xbrl_validator.hpp>

#include "commands.hpp"
#include "input_file.hpp"
#include "report_output.hpp"
#include "xbrl_balance_sheet.hpp"
#include "xbrl_instance.hpp"

namespace vantorell_batch {

namespace {

using vantorell_reconciler::Colour;
using vantorell_reconciler::Console;
using vantorell_reconciler::styled;

constexpr std::string_view XBRL_BANNER =
    "🏛️ [GOVERNMENT MCA21 / SEBI XBRL VALIDATOR (FA16/RF12)]";
// Asked for in one read. The reader accepts pieces of any size, so an element may straddle two
// reads.
constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;

struct XbrlArguments {
  std::string filing;
};

// Amounts are shown exactly, with at least two decimals.
std::string money(const DecimalAmount& amount, const std::string& currency) {
  const std::string number = format_exact_amount(amount);
  return currency == "INR" ? "₹" + number : number + " " + currency;
}

// Prints a line for an absent figure too, so each period shows both totals or says which one is
// not reported.
void print_figure(Console& console, std::string_view label,
                  const std::optional<ReportedFigure>& figure) {
  if (!figure) {
    console.print_line({"    - ", label, ": ", styled("not reported", Colour::red)});
    return;
  }
  console.print_line(
      {"    - ", label, ": ", money(figure->amount, figure->currency),
       " (decimals " + figure->decimals + ", line " + std::to_string(figure->at.line) + ")"});
}

void print_report(Console& console, const std::string& filing, const BalanceSheetCheck& check) {
  console.banner(XBRL_BANNER, Colour::bright_blue);
  console.detail("Filing", styled(filing, Colour::cyan));
  if (!check.taxonomy.empty()) console.detail("Taxonomy", styled(check.taxonomy, Colour::cyan));
  for (const BalanceSheetPeriod& period : check.periods) {
    // The last branch yields a temporary, so the whole expression does; binding it to a const
    // reference keeps that string alive for the rest of the loop body. It is empty when neither
    // total was reported.
    const std::string& currency = period.assets ? period.assets->currency
                                  : period.equity_and_liabilities
                                      ? period.equity_and_liabilities->currency
                                      : std::string();
    console.print_line({"  - Balance Sheet at ", styled(period.instant, Colour::cyan),
                        currency.empty() ? ":" : " (" + currency + "):"});
    print_figure(console, "Total Assets", period.assets);
    print_figure(console, "Total Equity and Liabilities", period.equity_and_liabilities);
    // Set together with `allowed`, and only when both totals share a currency, so the assets'
    // currency fits both amounts printed here.
    if (period.difference) {
      console.print_line({"    - Difference: ", money(*period.difference, currency),
                          " (rounding allows " + money(*period.allowed, currency) + ")"});
    }
    console.print_line({"    - Balanced: ", period.balanced ? styled("YES", Colour::green)
                                                            : styled("NO", Colour::red)});
  }
  if (check.dimensional_figures > 0) {
    console.detail("Not Checked", std::to_string(check.dimensional_figures) +
                                      " figures in contexts with a segment or scenario");
  }
  for (const std::string& problem : check.problems) {
    console.detail("Problem", styled(problem, Colour::red));
  }
  console.detail("Filing Type",
                 styled(std::string(vantorell_reconciler::XBRL_FILING_TYPE), Colour::cyan));
  // This verdict and the next can differ: a filing whose periods all balance still shows FAILED
  // here if any other problem was recorded.
  console.detail("Pre-Filing Validation",
                 check.is_valid ? styled("100% VALID (Ready to Upload)", Colour::green)
                                : styled("FAILED", Colour::red));
  console.detail("Balance Sheet Reconciled", check.balance_reconciled ? styled("YES", Colour::green)
                                                                      : styled("NO", Colour::red));
}

// Reads the filing piece by piece, checks it once it has been read to the end, and prints the
// report before deciding the exit code. Input that cannot be read as an instance ends the command
// with a message and no report.
ExitCode run_xbrl(RunContext& context, const XbrlArguments& args) {
  const auto fail = [&](const std::string& text) {
    context.messages.error(text);
    return ExitCode::failed;
  };
  // On Linux a folder can be opened for reading and fails only at the first read, so it is named
  // as one here. A failed stat is passed over, leaving input.open to report the reason.
  struct stat info {};
  if (args.filing != STANDARD_INPUT_ARGUMENT && ::stat(args.filing.c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return fail(args.filing + ": is a folder, not a filing");
  }
  InputFile input;
  std::string error;
  if (!input.open(args.filing, error)) return fail(error);

  XbrlReader reader;
  std::array<char, READ_SIZE> buffer{};
  for (;;) {
    const ssize_t got = ::read(input.fd(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the call before any byte was read, so the read is simply repeated.
      if (errno == EINTR) continue;
      return fail(input.name() + ": cannot read: " + std::generic_category().message(errno));
    }
    // The end of input and a reader that has given up both leave the loop the same way; finish()
    // then returns false for the latter, so parse errors are reported in one place.
    if (got == 0 || !reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      break;
    }
  }
  // Needed even after every byte was accepted, because only here does a document that stops before
  // its elements are closed come to light. The instance is used only once this succeeds.
  if (!reader.finish()) {
    const XbrlReadError& fault = reader.error();
    const std::string place = fault.at.line == 0 ? ""
                                                 : ":" + std::to_string(fault.at.line) + ":" +
                                                       std::to_string(fault.at.column);
    return fail(input.name() + place + ": " + fault.message);
  }

  const BalanceSheetCheck check = check_balance_sheet(reader.instance());
  ReportOutput report(context);
  print_report(report.console(), input.name(), check);
  const ExitCode written = report.finish(ExitCode::success);
  // A failure to deliver the report takes precedence, since the message below refers the user to
  // the problems listed in it.
  if (written != ExitCode::success) return written;
  if (!check.is_valid) {
    return fail(input.name() + ": not ready to upload: " + std::to_string(check.problems.size()) +
                (check.problems.size() == 1 ? " problem" : " problems") + ", listed in the report");
  }
  return ExitCode::success;
}

}  // namespace

// CLI11 stores FILING through a reference when the command line is parsed, after this function has
// returned. The arguments therefore live in a shared_ptr held by the returned callable, which has
// to exist until parsing is done.
CommandRun add_xbrl_command(CLI::App& program) {
  auto args = std::make_shared<XbrlArguments>();
  CLI::App* command = program.add_subcommand(
      "xbrl", "Check an XBRL filing's balance sheet before upload to MCA21 (AOC-4 XBRL) or SEBI");
  command->add_option("FILING", args->filing, "The XBRL instance document (- for standard input)")
      ->required();
  command->footer(
      "Total assets (Assets) and total equity and liabilities (EquityAndLiabilities), as the MCA "
      "taxonomies for Indian GAAP and Ind AS name them, in any namespace prefix, are compared for "
      "each balance-sheet date of the company's own figures (contexts without a segment or "
      "scenario), within the rounding their decimals allow. The report lists every problem; the "
      "exit status is 1 when there is one. A document type declaration is refused unread, and "
      "nothing is fetched from the network.\n\n"
      "Example:\n"
      "  vantorell-batch xbrl aoc4-standalone.xml\n");
  return [args](RunContext& context) { return run_xbrl(context, *args); };
}

}  // namespace vantorell_batch
