// module.cpp - the Python module `vantorell`: the engines of vantorell-reconciler over columns.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(vantorell, module) {
  namespace py = pybind11;
  // Every function writes its own signature first in its documentation: the arguments are
  // checked here, not converted by pybind11, so that a fault names the argument.
  py::options options;
  options.disable_function_signatures();

  module.doc() =
      "The engines of vantorell-reconciler over columns: lists, NumPy arrays or pandas Series "
      "in, NumPy arrays and plain structures out, with the answers of vantorell-reconciler and "
      "vantorell-batch. The GIL is released while an engine runs.\n\n"
      "Masking: pseudonym, mask_pan, mask_aadhaar, mask_phone. GST: reconcile_itc. Joins: "
      "hash_join. Golden records: resolve_entities. Bank statements: parse_statement, "
      "transmute, parse_amount, categorise_narration.";
  module.attr("__version__") = VANTORELL_VERSION;
  PyObject* default_salt_warning = PyErr_NewExceptionWithDoc(
      "vantorell.DefaultSaltWarning",
      "Masking ran under the built-in default salt, which is public, so its pseudonyms can be "
      "reversed. Set VANTORELL_MASK_SALT or pass salt=.",
      PyExc_UserWarning, nullptr);
  if (default_salt_warning == nullptr) throw py::error_already_set();
  module.attr("DefaultSaltWarning") = py::reinterpret_steal<py::object>(default_salt_warning);

  vantorell_python::add_masking(module);
  vantorell_python::add_reconciliation(module);
  vantorell_python::add_join(module);
  vantorell_python::add_entities(module);
  vantorell_python::add_statement(module);
}
