// column_roles.hpp - finding the columns of a table exported by accounting or banking software
// by the names such exports give them, the header itself found among the first lines, and
// --column ROLE=NAME for a column named otherwise. For any table read as rows of cells.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace vantorell_batch {

// What a column holds, and the header names that exports give it, in order of preference: where
// a header holds several of them, the first in this list is taken.
struct ColumnRole {
  std::string_view role;         // as --column names it: "invoice", "igst", ...
  std::string_view description;  // in messages: "invoice number"
  std::span<const std::string_view> names;
  bool required = true;
};

// A header name as it is compared with the known ones: ASCII letters in lower case, white space
// left out, so "Withdrawal Amount (INR )" and "withdrawal amount (inr)" are the same name.
std::string header_key(std::string_view name);

// --column ROLE=NAME, repeatable, as parsed and checked against the roles a command has.
struct ColumnChoice {
  std::size_t role = 0;  // index into the command's roles
  std::string column;    // a header name, or a 1-based column number
};

// Adds --column to `command`, listing the roles in its help.
void add_column_option(CLI::App& command, std::vector<std::string>& values,
                       std::span<const ColumnRole> roles);

// Parses the --column values; false with `error` set for an unknown role, a value without "=",
// or a role named twice.
bool parse_column_choices(std::span<const std::string> values, std::span<const ColumnRole> roles,
                          std::vector<ColumnChoice>& choices, std::string& error);

// The column of each role (by index into `roles`); nullopt for an optional role the header lacks.
using RoleColumns = std::vector<std::optional<std::size_t>>;

// Whether `cells` can be the header: it holds a column for each of `key_roles` (indexes into
// `roles`), by a --column choice or by a known name.
bool holds_roles(std::span<const std::string_view> cells, std::span<const ColumnRole> roles,
                 std::span<const ColumnChoice> choices, std::span<const std::size_t> key_roles);

// The column of every role in `header`: a choice first (the header name byte for byte, then
// with case and spacing ignored, then a column number), else the first known name present.
// False with `error` set ("no column for the IGST ...", listing the names looked for and the
// header) when a required role has no column, a choice names no column, a known name stands
// twice, or two roles would take one column.
bool find_role_columns(std::span<const std::string_view> header, std::span<const ColumnRole> roles,
                       std::span<const ColumnChoice> choices, RoleColumns& columns,
                       std::string& error);

// Which column was taken for which role, for the summary: invoice number "Invoice No", ...
std::string describe_role_columns(std::span<const std::string_view> header,
                                  std::span<const ColumnRole> roles, const RoleColumns& columns);

// The roles' names in quotes, joined by ", " and a final " or ", for messages.
std::string list_role_names(const ColumnRole& role);

}  // namespace vantorell_batch
