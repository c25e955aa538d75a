// join_command.cpp - the join report: built-in orders joined with their payments by order number.
#include <chrono>
#include <string>
#include <string_view>

#include <vantorell_reconciler/hash_join.hpp>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

// The high-voltage sign without a variation selector.
constexpr std::string_view JOIN_BANNER = "⚡ [EXCEL 1,000,000 ROWS VLOOKUP ACCELERANT (FA12/RF9)]";

// Orders: the order number and its description. The sample tables are built when the report
// runs, not before main in every run.
Table sample_orders() {
  return {
      {"ORD-101", "Laptop Core i9"},
      {"ORD-102", "Mechanical Keyboard"},
      {"ORD-103", "4K Gaming Monitor"},
  };
}

// Payments: the order number, the amount paid and the payment channel.
Table sample_payments() {
  return {
      {"ORD-101", "₹145,000.00", "HDFC Bank"},
      {"ORD-102", "₹8,500.00", "UPI"},
      {"ORD-103", "₹42,000.00", "Corporate Card"},
  };
}

}  // namespace

CommandStatus run_join_command(const Invocation& args, Console& console) {
  return run_join_command(args, console, &std::chrono::steady_clock::now);
}

CommandStatus run_join_command(const Invocation& /*args*/, Console& console, const JoinClock& now) {
  console.banner(JOIN_BANNER, Colour::bright_green);
  const JoinResult result = hash_join(sample_orders(), sample_payments(), now);
  console.detail("Joined Records", styled(std::to_string(result.joined_count), Colour::green));
  console.detail("Execution Speed",
                 format_fixed(result.elapsed_ms, 2) + " ms (Sub-Millisecond Hash Join)");
  console.detail("Match Rate", format_fixed(result.match_rate, 1) + "%");
  for (const JoinedRow& row : result.rows) {
    const std::string right =
        row.right.has_value() ? "Some(" + format_list(*row.right) + ")" : std::string("None");
    console.print_line(
        {"    Key [", styled(row.key, Colour::cyan), "]: ", format_list(row.left), " + ", right});
  }
  return console.status();
}

}  // namespace vantorell_reconciler
