// command_status.hpp - what a command handler returns: success, or an error with its causes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantorell_reconciler {

// Success, or an error message with an optional chain of underlying causes (outermost first).
// The entry function alone turns an error into "Error: ..." on standard error and status 1.
class CommandStatus {
 public:
  static CommandStatus ok() { return CommandStatus{}; }
  static CommandStatus error(std::string message, std::vector<std::string> causes = {}) {
    CommandStatus status;
    status.failed_ = true;
    status.message_ = std::move(message);
    status.causes_ = std::move(causes);
    return status;
  }

  bool is_ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

 private:
  bool failed_ = false;
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace vantorell_reconciler
