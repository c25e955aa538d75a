// entities.cpp - resolve_entities: golden records over an id column and a name column, each
// record's place answered as vantorell-batch dedup writes it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <vantorell_reconciler/entity_resolution.hpp>

#include "bindings.hpp"
#include "columns.hpp"

namespace vantorell_python {

namespace {

using vantorell_reconciler::EntityRecord;

// A number from 0.3 to 1.0, as vantorell-batch dedup --threshold takes it; the comparison then
// uses it rounded to single precision.
float threshold_argument(py::handle threshold) {
  PyObject* given = threshold.ptr();
  // bool is a subclass of int, so True would pass the numeric check and count as 1.0; it is
  // refused by name.
  if (PyBool_Check(given) || PyUnicode_Check(given) || PyBytes_Check(given) ||
      PyNumber_Check(given) == 0) {
    raise_type_error("threshold must be a number, not " + type_name(threshold));
  }
  // PyFloat_AsDouble reports failure by returning -1.0, which is also an ordinary value, so the
  // error indicator decides. A caller's own -1 has no error set and falls to the range check
  // below.
  const double value = PyFloat_AsDouble(given);
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    // The kind of error must be read before PyErr_Clear drops it. A complex number passes
    // PyNumber_Check but has no float value, giving the type message; an int too large for a
    // double, such as 10**400, overflows and gives the range message.
    const bool not_real = PyErr_ExceptionMatches(PyExc_TypeError) != 0;
    PyErr_Clear();
    if (not_real) raise_type_error("threshold must be a number, not " + type_name(threshold));
    raise_value_error("threshold must be from 0.3 to 1.0");
  }
  // Written as a negated "inside the range" so that NaN, for which both comparisons are false, is
  // refused too.
  if (!(value >= vantorell_reconciler::LEAST_CLUSTER_THRESHOLD &&
        value <= vantorell_reconciler::GREATEST_CLUSTER_THRESHOLD)) {
    raise_value_error("threshold must be from 0.3 to 1.0");
  }
  // The range is checked on the double, before narrowing. 0.6 becomes about 0.60000002 here.
  return static_cast<float>(value);
}

// The arguments are checked and copied under the GIL, the clustering runs without it, and the
// arrays are built once it is held again. Results are mapped from positions among the clustered
// records back to input rows.
py::dict resolve_entities(py::handle ids, py::handle names, py::handle threshold) {
  const float least = threshold_argument(threshold);
  const TextColumn id_column(ids, "ids", Missing::refused);
  const TextColumn name_column(names, "names", Missing::allowed);
  // The loop below indexes the names by the row numbers of the ids, so the lengths must be equal
  // before it starts.
  require_length(name_column.name(), name_column.size(), id_column.name(), id_column.size());

  vantorell_reconciler::EntityClustering clustering;
  std::vector<std::size_t> row_of;  // the row of each clustered record
  {
    // Nothing in this block may touch a Python object. The GIL is taken back at the closing brace,
    // before the arrays are made.
    const py::gil_scoped_release release;
    // A blank or missing name joins no cluster, as in vantorell-batch dedup.
    std::vector<EntityRecord> records;
    records.reserve(id_column.size());
    row_of.reserve(id_column.size());
    for (std::size_t r = 0; r < id_column.size(); ++r) {
      const std::string_view name = name_column.texts()[r];
      if (name_column.missing(r) || vantorell_reconciler::is_blank_name(name)) continue;
      // Both vectors grow together, so records[k] always came from row row_of[k]. Names "Asha",
      // None, "Asha" give two records and row_of = {0, 2}.
      records.push_back({id_column.texts()[r], name});
      row_of.push_back(r);
    }
    clustering = vantorell_reconciler::cluster_entities(records, least);
  }

  const std::size_t rows = id_column.size();
  ObjectArray golden_id(rows);
  ObjectArray canonical_id(rows);
  py::array_t<float> similarity(static_cast<py::ssize_t>(rows));
  float* similarity_out = similarity.mutable_data();
  // The new array's memory is not initialised, so every row starts as NaN; only merged records
  // overwrite it.
  for (std::size_t r = 0; r < rows; ++r)
    similarity_out[r] = std::numeric_limits<float>::quiet_NaN();
  // One str is made per golden record and shared by its members: passing it to set() copies the
  // reference, not the text.
  std::vector<py::object> golden_texts;
  std::vector<py::object> canonical_texts;
  golden_texts.reserve(clustering.golden.size());
  canonical_texts.reserve(clustering.golden.size());
  for (const vantorell_reconciler::GoldenRecord& golden : clustering.golden) {
    golden_texts.push_back(text_object(golden.golden_id));
    canonical_texts.push_back(text_object(golden.canonical_id));
  }
  for (std::size_t k = 0; k < clustering.members.size(); ++k) {
    const vantorell_reconciler::EntityMembership& member = clustering.members[k];
    // golden_number counts from 1, and 0 means no cluster. Such a row keeps its None and NaN, and
    // the "- 1" below never runs on 0.
    if (member.golden_number == 0) continue;
    const std::size_t r = row_of[k];
    golden_id.set(r, golden_texts[member.golden_number - 1]);
    canonical_id.set(r, canonical_texts[member.golden_number - 1]);
    // opener is a position among the clustered records, like k, and not a row. With row_of = {0,
    // 2} and both records in one cluster opened by the first, k = 0 equals its opener and row 0
    // stays NaN, while k = 1 writes its similarity to row 2.
    if (member.opener != k) similarity_out[r] = member.similarity;
  }
  py::dict out;
  out["golden_id"] = golden_id.release();
  out["canonical_id"] = canonical_id.release();
  out["similarity"] = similarity;
  return out;
}

}  // namespace

void add_entities(py::module_& module) {
  module.def("resolve_entities", &resolve_entities, py::arg("ids"), py::arg("names"),
             py::arg("threshold") = 0.6,
             R"doc(resolve_entities(ids, names, threshold=0.6) -> dict

Golden records by character-trigram similarity, with the engine of vantorell-reconciler dedup
and vantorell-batch dedup: each record not yet in a cluster opens one and takes every later free
record whose name reaches `threshold` (0.3 to 1.0, rounded to single precision) against the
opener's name. A blank or missing name joins no cluster, as in vantorell-batch dedup.

ids: str per record (copied, never compared); names: str per record, or None.

Returns a dict of three arrays, one element per record: "golden_id" (GOLDEN_CUST_0001, ...;
None for a record in no cluster), "canonical_id" (the id of the record that opened its cluster)
and "similarity" (float32, a merged record's to the opener; NaN for an opener and for a record
in no cluster).)doc");
}

}  // namespace vantorell_python
