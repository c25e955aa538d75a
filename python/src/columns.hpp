// columns.hpp - the columns a Python caller hands in (texts, numbers, flags) read into C++, and
// NumPy arrays built from the engines' results; argument faults raised as TypeError and
// ValueError that name the argument.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell_python {

namespace py = pybind11;

[[noreturn]] void raise_type_error(const std::string& message);
[[noreturn]] void raise_value_error(const std::string& message);

// The Python type name of an object, for messages: "int", "numpy.int64".
std::string type_name(py::handle object);

// Whether a column may hold missing values (None, a float NaN, pandas.NA).
enum class Missing { refused, allowed };

// Copies of texts, one after the other in blocks that never move, so every copy lives as long
// as the copies.
class TextCopies {
 public:
  std::string_view keep(const char* text, std::size_t size);
  void take(TextCopies&& other);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t room_ = 0;
};

// A column of texts: a list, tuple or one-dimensional NumPy array (of str objects or of NumPy's
// fixed-width str), or anything NumPy reads as one, such as a pandas Series. The texts are copied
// as UTF-8, so they stay valid while the GIL is released, whatever another thread does to the
// column meanwhile.
class TextColumn {
 public:
  // `name` is how messages name the argument ("values", "register['invoice_number']"). A long
  // column is read on up to `threads` threads (None: the cores the process may use).
  TextColumn(py::handle values, std::string name, Missing missing,
             std::optional<std::size_t> threads = std::nullopt);
  TextColumn(const TextColumn&) = delete;
  TextColumn& operator=(const TextColumn&) = delete;

  const std::string& name() const { return name_; }
  std::size_t size() const { return texts_.size(); }
  // One per element; a missing value is an empty text.
  std::span<const std::string_view> texts() const { return texts_; }
  bool missing(std::size_t i) const { return !missing_.empty() && missing_[i] != 0; }

 private:
  void read_objects(PyObject* const* items, std::size_t count, std::ptrdiff_t stride_items);
  void read_object(PyObject* item, std::size_t index);
  void read_fixed_width(const py::array& array);
  void read_array(const py::array& array);

  std::string name_;
  Missing policy_;
  std::optional<std::size_t> threads_;
  PyObject* pandas_na_ = nullptr;  // pandas.NA when pandas is loaded
  std::vector<std::string_view> texts_;
  std::vector<std::uint8_t> missing_;  // empty when nothing is missing
  TextCopies copies_;
};

// A column of numbers (int or float elements, NumPy's numeric arrays, a pandas Series) as
// doubles; NaN stays NaN.
std::vector<double> number_column(py::handle values, const std::string& name);

// A column of truth values: bool elements or NumPy's bool arrays.
std::vector<bool> flag_column(py::handle values, const std::string& name);

// ValueError unless `size` equals `expected`, the size of the column named `expected_name`.
void require_length(const std::string& name, std::size_t size, const std::string& expected_name,
                    std::size_t expected);

// A column of a mapping of columns (a dict, a pandas DataFrame): `table`[`column`]; ValueError
// when it has no such column. TypeError when `table` is no mapping.
py::object table_column(py::handle table, const std::string& table_name, const char* column);
bool has_column(py::handle table, const std::string& table_name, const char* column);

// A new str from UTF-8 that the engines made (well-formed by construction).
py::object text_object(std::string_view utf8);

// A one-dimensional NumPy array of Python objects, every element None until set.
class ObjectArray {
 public:
  explicit ObjectArray(std::size_t size);
  void set(std::size_t i, py::object object) {
    PyObject* previous = slots_[i];
    slots_[i] = object.release().ptr();
    Py_XDECREF(previous);
  }
  py::array release() { return std::move(array_); }

 private:
  py::array array_;
  PyObject** slots_;
};

// How a column of result texts comes back: a NumPy array of str objects (None for a missing
// value), or of NumPy's fixed-width str, as wide as the longest result (an empty str for a
// missing value), which is filled without making a Python object.
enum class TextDtype { object, fixed };

// Argument "dtype": object (or "object") for str objects, str (or "str", "U") for NumPy's
// fixed-width str.
TextDtype dtype_argument(py::handle dtype);

// The result text of element `i`: its UTF-8 (kept in `scratch` when it is made there), or nullopt
// for a missing value. Called from several threads at once, each with its own scratch.
using ResultText =
    std::function<std::optional<std::string_view>(std::size_t i, std::string& scratch)>;

// The `count` results of `text` as a NumPy array of `dtype`; a fixed-width one is sized and
// filled on up to `threads` threads with the GIL released.
py::array text_results(std::size_t count, const ResultText& text, TextDtype dtype,
                       std::optional<std::size_t> threads);

// Objects for the few distinct texts a column of results holds (verdicts, ledger heads), each
// made once and shared.
class SharedTexts {
 public:
  py::object get(std::string_view text);

 private:
  std::vector<std::pair<std::string, py::object>> made_;
};

// Optional argument "threads": None for every core the process may use, else a count of at
// least 1.
std::optional<std::size_t> thread_argument(py::handle threads);

}  // namespace vantorell_python
