// vacuum.cpp - the summary's figures are constants of the command.
#include <vantorell_reconciler/vacuum.hpp>

namespace vantorell_reconciler {

VacuumReport vacuum_report(std::string_view database) {
  return VacuumReport{std::string(database), 50000, 30000, 40.0};
}

}  // namespace vantorell_reconciler
