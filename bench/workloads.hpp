// workloads.hpp - one function per benchmark workload: load the files, time the engine, report.
#pragma once

#include <string>
#include <vector>

namespace vantorell_bench {

struct WorkloadArgs {
  std::vector<std::string> files;  // exactly as many as the workload takes
  int runs = 5;
};

// Each prints its JSON report; a fault in an input file is thrown as InputError.
void run_itc_workload(const WorkloadArgs& args);
void run_bank_workload(const WorkloadArgs& args);  // the whole file as one text, no header
void run_join_workload(const WorkloadArgs& args);
void run_dedup_workload(const WorkloadArgs& args);
void run_mask_workload(const WorkloadArgs& args);
void run_pseudonym_workload(const WorkloadArgs& args);  // one column, the prefix "clients"

}  // namespace vantorell_bench
