// join.cpp - hash_join: the keyed join over two key columns, answered as the positions of the
// matched rows, so a frame is joined without its cells passing through C++.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vantorell_reconciler/key_join.hpp>

#include "bindings.hpp"
#include "columns.hpp"

namespace vantorell_python {

namespace {

using vantorell_reconciler::RepeatedKeyRule;

// The keys of a column that has them, and the row of each.
struct PresentKeys {
  // Keeps two parallel vectors: keys[j] came from row rows[j]. A column "a", None, "b" gives keys
  // {"a", "b"} and rows {0, 2}. The keys are views into the column's copies, so the column must
  // outlive this object.
  explicit PresentKeys(const TextColumn& column) {
    keys.reserve(column.size());
    rows.reserve(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) {
      // A missing value also reads as an empty text, so the flag has to tell them apart: a given
      // empty str stays in as a key.
      if (column.missing(i)) continue;
      keys.push_back(column.texts()[i]);
      rows.push_back(static_cast<std::int64_t>(i));
    }
  }
  std::vector<std::string_view> keys;
  std::vector<std::int64_t> rows;
};

RepeatedKeyRule rule_argument(py::handle rule) {
  if (!PyUnicode_Check(rule.ptr())) {
    raise_type_error("rule must be a str, \"last\" or \"first\", not " + type_name(rule));
  }
  const std::string text = py::str(rule);
  // The match is exact, so "Last" or " last" ends in the ValueError below.
  if (text == "last") return RepeatedKeyRule::last;
  if (text == "first") return RepeatedKeyRule::first;
  raise_value_error("rule must be \"last\" or \"first\"");
}

// The rule is checked first, so a wrong one is raised before either column is copied. The join
// itself works on positions among the present keys, which are turned back into rows before
// returning.
py::tuple hash_join(py::handle left_keys, py::handle right_keys, py::handle rule) {
  const RepeatedKeyRule repeated = rule_argument(rule);
  const TextColumn left(left_keys, "left_keys", Missing::allowed);
  const TextColumn right(right_keys, "right_keys", Missing::allowed);
  vantorell_reconciler::KeyJoin join;
  std::vector<std::int64_t> left_rows;
  std::vector<std::int64_t> right_rows;
  {
    // Only C++ data is used in this block. The results are declared outside it because they are
    // needed after the GIL is held again.
    const py::gil_scoped_release release;
    // A missing key is a row without one: it joins nothing, as a row without cells.
    const PresentKeys left_present(left);
    const PresentKeys right_present(right);
    join = vantorell_reconciler::hash_join_keys(left_present.keys, right_present.keys, repeated);
    left_rows.reserve(join.matches.size());
    right_rows.reserve(join.matches.size());
    // match.left and match.right index the present keys. With left "a", None, "b" and right "b",
    // "a", "b" under rule "last", the second match has left 1, which is row 2, and the outcome is
    // left rows {0, 2} and right rows {1, 2}; rule "first" gives right rows {1, 0}.
    for (const vantorell_reconciler::KeyMatch& match : join.matches) {
      left_rows.push_back(left_present.rows[match.left]);
      right_rows.push_back(right_present.rows[match.right]);
    }
  }
  // Given no owner for the memory, the array copies the data, so the vectors may be freed on
  // return. Making arrays needs the GIL, hence its place after the block.
  py::array_t<std::int64_t> left_out(static_cast<py::ssize_t>(left_rows.size()), left_rows.data());
  py::array_t<std::int64_t> right_out(static_cast<py::ssize_t>(right_rows.size()),
                                      right_rows.data());
  return py::make_tuple(left_out, right_out);
}

}  // namespace

void add_join(py::module_& module) {
  module.def("hash_join", &hash_join, py::arg("left_keys"), py::arg("right_keys"),
             py::arg("rule") = "last",
             R"doc(hash_join(left_keys, right_keys, rule="last") -> (numpy.ndarray, numpy.ndarray)

The inner join of two key columns (str, compared byte for byte), with the engine of
vantorell-reconciler join and vantorell-batch join: every left row whose key has a partner, in
left order, with the right row it joins. A key that repeats on the right joins its last row
(rule="last", as the reconciler's join) or its first (rule="first", as a spreadsheet VLOOKUP).
A missing key (None, NaN, pandas.NA) joins nothing.

Returns (left_rows, right_rows): two int64 arrays of positions, so that
left.iloc[left_rows] and right.iloc[right_rows] line up row for row.)doc");
}

}  // namespace vantorell_python
