// bindings.hpp - each group of the module's functions adds itself to the module.
#pragma once

#include <pybind11/pybind11.h>

namespace vantorell_python {

namespace py = pybind11;

void add_masking(py::module_& module);         // pseudonym, mask_pan, mask_aadhaar, mask_phone
void add_reconciliation(py::module_& module);  // reconcile_itc
void add_join(py::module_& module);            // hash_join
void add_entities(py::module_& module);        // resolve_entities
void add_statement(py::module_& module);       // parse_statement, transmute, parse_amount, ...

}  // namespace vantorell_python
