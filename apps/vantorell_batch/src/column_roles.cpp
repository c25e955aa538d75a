// column_roles.cpp - matching header names to roles, and the --column option.
#include "column_roles.hpp"

#include <CLI/CLI.hpp>
#include <data_etl_engine/table/table_format.hpp>

namespace vantorell_batch {

namespace {

using data_etl_engine::table::quote_for_message;

// Tests single bytes of ASCII, so a non-breaking space in UTF-8 is not dropped and stays part of a
// header key.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The column named by a --column choice: the exact header name, the name with case and spacing
// ignored, or a column number.
std::optional<std::size_t> chosen_column(std::span<const std::string_view> header,
                                         std::string_view name) {
  // The exact pass covers the whole header before the looser one starts, so with "amount" and
  // "Amount" both present a choice of "Amount" gets the second.
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  const std::string key = header_key(name);
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header_key(header[i]) == key) return i;
  }
  // A number is tried last, so a column whose header is "2" wins over the column at position 2.
  std::size_t number = 0;
  for (const char c : name) {
    // Stopping once the number is past the header's size keeps it from overflowing on a long run
    // of digits. With 3 columns, "12345" gets to 12 and stops at the 3.
    if (c < '0' || c > '9' || number > header.size()) return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  // A leading zero is refused, so "0" and "02" name no column. Positions count from 1 and the
  // result from 0.
  if (!name.empty() && name.front() != '0' && number >= 1 && number <= header.size()) {
    return number - 1;
  }
  return std::nullopt;
}

// The pointer leads into `choices` and holds until that vector changes. At most one choice per
// role exists, as parse_column_choices refuses a second.
const ColumnChoice* choice_for(std::span<const ColumnChoice> choices, std::size_t role) {
  for (const ColumnChoice& choice : choices) {
    if (choice.role == role) return &choice;
  }
  return nullptr;
}

// The first known name of `role` in the header; `twice` tells a name that stands twice.
std::optional<std::size_t> known_column(std::span<const std::string> keys, const ColumnRole& role,
                                        std::optional<std::size_t>& twice) {
  // Names are the outer loop so that their order of preference decides, not the order of the
  // columns: the second name is looked for only when the first is nowhere in the header.
  for (const std::string_view name : role.names) {
    const std::string key = header_key(name);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != key) continue;
      if (found) {
        // `twice` gets the second place and the return value the first, so the caller can report
        // both. A repeat of a less preferred name goes unnoticed when an earlier name is found.
        twice = i;
        return found;
      }
      found = i;
    }
    if (found) return found;
  }
  return std::nullopt;
}

std::string list_header(std::span<const std::string_view> header) {
  std::string out;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The length is tested before a name is added, so the list may run somewhat past 400 bytes
    // before it is cut. The note then gives the full number of columns.
    if (out.size() > 400) {
      out += ", ... (" + std::to_string(header.size()) + " columns in all)";
      break;
    }
    if (i > 0) out += ", ";
    out += quote_for_message(header[i], 40);
  }
  return out;
}

}  // namespace

std::string header_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (const char c : name) {
    if (is_white_space(c)) continue;
    // Bytes outside A to Z pass unchanged, which keeps UTF-8 text whole but leaves its letters
    // case-sensitive.
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::string list_role_names(const ColumnRole& role) {
  std::string out;
  for (std::size_t i = 0; i < role.names.size(); ++i) {
    // Two names are joined by "or" alone; three give "a", "b" or "c".
    if (i > 0) out += i + 1 == role.names.size() ? " or " : ", ";
    out += '"';
    out += role.names[i];
    out += '"';
  }
  return out;
}

void add_column_option(CLI::App& command, std::vector<std::string>& values,
                       std::span<const ColumnRole> roles) {
  std::string listing;
  for (const ColumnRole& role : roles) {
    if (!listing.empty()) listing += ", ";
    listing += std::string(role.role);
  }
  // CLI11 keeps a reference to `values` and fills it while parsing, so the vector must outlive the
  // parse.
  command
      .add_option("--column", values,
                  "ROLE=NAME: the column (header name or number) that holds ROLE, where its "
                  "header name is not one the command knows; roles: " +
                      listing)
      ->type_name("ROLE=NAME");
}

bool parse_column_choices(std::span<const std::string> values, std::span<const ColumnRole> roles,
                          std::vector<ColumnChoice>& choices, std::string& error) {
  choices.clear();
  for (const std::string& value : values) {
    // The first "=" splits the value, so a header name may hold one itself: invoice=Ref=No gives
    // the role "invoice" and the column "Ref=No". An empty part on either side is an error.
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
      error = "--column " + value + ": write ROLE=NAME, such as --column invoice=\"Bill Ref\"";
      return false;
    }
    const std::string_view role_name = std::string_view(value).substr(0, equals);
    // The size of `roles` stands for "not found". Role names are compared byte for byte, so
    // "Invoice" does not match "invoice".
    std::size_t role = roles.size();
    for (std::size_t r = 0; r < roles.size(); ++r) {
      if (roles[r].role == role_name) role = r;
    }
    if (role == roles.size()) {
      std::string known;
      for (const ColumnRole& each : roles)
        known += (known.empty() ? "" : ", ") + std::string(each.role);
      error =
          "--column " + value + ": no role " + std::string(role_name) + "; the roles are " + known;
      return false;
    }
    if (choice_for(choices, role) != nullptr) {
      error = "--column names the " + std::string(roles[role].description) + " twice";
      return false;
    }
    // The column is kept as text, since no header is at hand here; chosen_column resolves it
    // later. After a failure `choices` still holds the values parsed before it.
    choices.push_back({role, value.substr(equals + 1)});
  }
  return true;
}

// Looks at the key roles alone, each of which must be a valid index into `roles`.
bool holds_roles(std::span<const std::string_view> cells, std::span<const ColumnRole> roles,
                 std::span<const ColumnChoice> choices, std::span<const std::size_t> key_roles) {
  std::vector<std::string> keys;
  keys.reserve(cells.size());
  for (const std::string_view cell : cells) keys.push_back(header_key(cell));
  for (const std::size_t role : key_roles) {
    if (const ColumnChoice* choice = choice_for(choices, role)) {
      if (!chosen_column(cells, choice->column)) return false;
      continue;
    }
    // A name that stands twice still counts as present here; find_role_columns is where the repeat
    // becomes an error.
    std::optional<std::size_t> twice;
    if (!known_column(keys, roles[role], twice)) return false;
  }
  return true;
}

bool find_role_columns(std::span<const std::string_view> header, std::span<const ColumnRole> roles,
                       std::span<const ColumnChoice> choices, RoleColumns& columns,
                       std::string& error) {
  // One entry per role, in the order of `roles`, so an index means the same in both.
  columns.assign(roles.size(), std::nullopt);
  std::vector<std::string> keys;
  keys.reserve(header.size());
  for (const std::string_view cell : header) keys.push_back(header_key(cell));
  for (std::size_t r = 0; r < roles.size(); ++r) {
    const ColumnRole& role = roles[r];
    // A choice replaces the search by known names entirely. It also gets past a repeated header
    // name, because a column number points at one of the two.
    if (const ColumnChoice* choice = choice_for(choices, r)) {
      columns[r] = chosen_column(header, choice->column);
      if (!columns[r]) {
        error = "--column " + std::string(role.role) + "=" + choice->column + ": no column " +
                quote_for_message(choice->column, 40) + "; the header has " + list_header(header);
        return false;
      }
    } else {
      std::optional<std::size_t> twice;
      columns[r] = known_column(keys, role, twice);
      // This applies to optional roles as well. Indexes 2 and 6 are reported as columns 3 and 7,
      // numbers that can be passed back through --column.
      if (twice) {
        error = "the header holds " + quote_for_message(header[*twice], 40) + " twice (columns " +
                std::to_string(*columns[r] + 1) + " and " + std::to_string(*twice + 1) +
                "); name the " + std::string(role.description) + " with --column " +
                std::string(role.role) + "=NUMBER";
        return false;
      }
      if (!columns[r] && role.required) {
        error = "no column for the " + std::string(role.description) + ": the header names none " +
                "of " + list_role_names(role) + "; the header has " + list_header(header) +
                "; name it with --column " + std::string(role.role) + "=NAME";
        return false;
      }
    }
    // The test that columns[r] holds a value is needed because two empty optionals compare equal,
    // and two absent optional roles would otherwise clash.
    for (std::size_t earlier = 0; earlier < r; ++earlier) {
      if (columns[r] && columns[earlier] == columns[r]) {
        error = "the column " + quote_for_message(header[*columns[r]], 40) +
                " would hold both the " + std::string(roles[earlier].description) + " and the " +
                std::string(role.description) + "; name one of them with --column";
        return false;
      }
    }
  }
  return true;
}

std::string describe_role_columns(std::span<const std::string_view> header,
                                  std::span<const ColumnRole> roles, const RoleColumns& columns) {
  std::string out;
  for (std::size_t r = 0; r < roles.size(); ++r) {
    // Optional roles without a column are left out. `columns` must come from this same header and
    // these roles, as it indexes the header directly.
    if (!columns[r]) continue;
    if (!out.empty()) out += ", ";
    out += std::string(roles[r].description) + " " + quote_for_message(header[*columns[r]], 40);
  }
  return out;
}

}  // namespace vantorell_batch
