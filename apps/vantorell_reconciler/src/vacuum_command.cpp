// vacuum_command.cpp - the vacuum report for the named database file, which is only echoed.
#include <string>
#include <string_view>

#include <vantorell_reconciler/vacuum.hpp>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

// Prints a summary for the database named in args.value. run_vacuum_command gets a report from
// vacuum_report, which copies the name and fills in constant figures, then writes its fields out.
constexpr std::string_view VACUUM_BANNER = "🧹 [SQLITE ULTRA-OPTIMIZER & DEFRAGMENTER (FA11)]";

}  // namespace

CommandStatus run_vacuum_command(const Invocation& args, Console& console) {
  console.banner(VACUUM_BANNER, Colour::bright_white);
  const VacuumReport report = vacuum_report(args.value);
  console.detail("Database", styled(report.database, Colour::cyan));
  console.print_line({"  - Original Size: ", std::to_string(report.original_kb), " KB"});
  console.print_line(
      {"  - Optimized Size: ", styled(std::to_string(report.optimized_kb), Colour::green), " KB"});
  // The percentage is a constant of its own, not worked out from the sizes: 50000 KB down to 30000
  // KB is 20000 less, or 40.0%, so the three must be changed together.
  console.print_line({"  - Space Reclaimed: ",
                      styled(format_fixed(report.reclaimed_percent, 1), Colour::green), "%"});
  return console.status();
}

}  // namespace vantorell_reconciler
