// environment.cpp - reading text variables and the masking salt from the environment.
#include <vantorell_console/environment.hpp>

#include <cstdlib>
#include <utility>

#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>
#include <vantorell_text/utf8.hpp>

namespace vantorell_reconciler {

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    // The program runs on one thread, so nothing changes the environment while it is read.
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> text_variable(const EnvironmentLookup& environment,
                                         std::string_view name) {
  std::optional<std::string> value = environment(name);
  if (value && !vantorell_text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string masking_salt(const EnvironmentLookup& environment) {
  std::optional<std::string> salt = text_variable(environment, MASK_SALT_VARIABLE);
  if (!salt.has_value() || salt->empty()) {
    return std::string(DEFAULT_MASK_SALT);
  }
  return std::move(*salt);
}

}  // namespace vantorell_reconciler
