// environment.hpp - the settings a run reads from its environment: text variables and the salt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell_reconciler {

// Looks up one environment variable; nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The lookup a real run uses: the process environment.
EnvironmentLookup process_environment();

// The value of a variable, or nullopt when it is unset or its value is not valid UTF-8
// (such a value counts as unset everywhere in this program).
std::optional<std::string> text_variable(const EnvironmentLookup& environment,
                                         std::string_view name);

// The masking salt: the value of MASK_SALT_VARIABLE, or DEFAULT_MASK_SALT when the variable is
// unset, empty or not valid UTF-8.
std::string masking_salt(const EnvironmentLookup& environment);

}  // namespace vantorell_reconciler
