// vantorell_bench.cpp - runs one engine over input files and prints its timings as JSON.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>

#include "bench_input.hpp"
#include "workloads.hpp"

namespace {

struct WorkloadSpec {
  std::string_view name;
  std::string_view files;  // the file arguments, for the usage text
  std::size_t file_count;
  void (*run)(const vantorell_bench::WorkloadArgs&);
};

constexpr WorkloadSpec WORKLOADS[] = {
    {"bank", "STATEMENT.txt", 1, &vantorell_bench::run_bank_workload},
    {"join", "LEFT.csv RIGHT.csv", 2, &vantorell_bench::run_join_workload},
    {"itc", "REGISTER.csv GSTR2B.csv", 2, &vantorell_bench::run_itc_workload},
    {"dedup", "NAMES.tsv", 1, &vantorell_bench::run_dedup_workload},
    {"mask", "RECORDS.tsv", 1, &vantorell_bench::run_mask_workload},
    {"pseudonym", "VALUES.tsv", 1, &vantorell_bench::run_pseudonym_workload},
};

constexpr int USAGE_STATUS = 2;
// Every run's time is kept, and the engine's result of each run lives until the next: a bound
// keeps a mistyped count from running until memory is gone.
constexpr int MOST_RUNS = 1000;

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: vantorell-bench WORKLOAD FILE... [--runs N]\n\n"
               "Loads the files, runs the engine once to warm up and then N times (5 unless\n"
               "given), and prints one JSON object with the timings of the engine call alone.\n"
               "Files are UTF-8 CSV (RFC 4180) or, when named *.tsv, tab-separated; the first\n"
               "line is a header and is skipped, as are blank lines. A bank statement is read\n"
               "whole, as one text. N is at most 1000.\n"
               "\nworkloads:\n");
  for (const WorkloadSpec& spec : WORKLOADS) {
    std::fprintf(to, "  %.*s %.*s\n", static_cast<int>(spec.name.size()), spec.name.data(),
                 static_cast<int>(spec.files.size()), spec.files.data());
  }
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "vantorell-bench: %s\n", what.c_str());
  print_usage(stderr);
  return USAGE_STATUS;
}

bool parse_runs(std::string_view text, int& runs) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), runs);
  return error == std::errc() && end == text.data() + text.size() && runs >= 1 && runs <= MOST_RUNS;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory freed by one run stays with the process for the next, as in a long-running program,
  // instead of going back to the system and being faulted in (and zeroed) again: without this,
  // every timed run of a million-row join pays some 200 ms of page faults that the warm-up
  // already paid. Only the allocator's thresholds change; the engines allocate as they would.
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, std::numeric_limits<int>::max());
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    return usage_error("no workload given");
  }
  if (args[0] == "--help" || args[0] == "-h") {
    print_usage(stdout);
    return 0;
  }
  const WorkloadSpec* spec = nullptr;
  for (const WorkloadSpec& candidate : WORKLOADS) {
    if (candidate.name == args[0]) {
      spec = &candidate;
    }
  }
  if (spec == nullptr) {
    return usage_error("unknown workload \"" + args[0] + "\"");
  }
  vantorell_bench::WorkloadArgs workload;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--runs" || arg.starts_with("--runs=")) {
      std::string value;
      if (arg == "--runs") {
        if (i + 1 == args.size()) {
          return usage_error("--runs needs a value");
        }
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      if (!parse_runs(value, workload.runs)) {
        return usage_error("--runs takes a whole number from 1 to " + std::to_string(MOST_RUNS) +
                           ", not \"" + value + "\"");
      }
    } else if (arg.starts_with("--")) {
      return usage_error("unknown option \"" + arg + "\"");
    } else {
      workload.files.push_back(arg);
    }
  }
  if (workload.files.size() != spec->file_count) {
    return usage_error(std::string(spec->name) + " takes " + std::string(spec->files));
  }
  try {
    spec->run(workload);
  } catch (const vantorell_bench::InputError& error) {
    std::fprintf(stderr, "vantorell-bench: %s\n", error.what());
    return USAGE_STATUS;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantorell-bench: %s\n", error.what());
    return 1;
  }
  // A report that did not reach its reader (a full disk, a closed descriptor) is a failure that
  // says so.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "vantorell-bench: cannot write the results: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
