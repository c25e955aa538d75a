// columns.cpp - reading Python columns into C++ and building NumPy arrays of results.
#include "columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <vantorell_text/utf8.hpp>

#include "work_split.hpp"

namespace vantorell_python {

namespace {

constexpr const char* TEXT_COLUMN_KINDS = "a list, tuple, NumPy array or pandas Series of str";

// Missing means None, pandas.NA or a float NaN. NA is a single object, so comparing pointers is
// enough, and NumPy's float64 NaN counts too because its type derives from float.
bool is_missing(PyObject* item, PyObject* pandas_na) {
  if (item == Py_None || (pandas_na != nullptr && item == pandas_na)) return true;
  return PyFloat_Check(item) && std::isnan(PyFloat_AS_DOUBLE(item));
}

// pandas.NA when pandas is loaded; nothing can hold it otherwise.
PyObject* loaded_pandas_na() {
  // Looks only at modules already imported, so calling this never loads pandas. The pointer
  // returned is borrowed.
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* pandas = PyDict_GetItemString(modules, "pandas");
  if (pandas == nullptr) return nullptr;
  PyObject* na = PyObject_GetAttrString(pandas, "NA");
  if (na == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  Py_DECREF(na);  // pandas keeps it alive as long as the module
  return na;
}

py::module_ numpy() { return py::module_::import("numpy"); }

// `values` as a NumPy array when NumPy reads it as a one-dimensional column.
py::array as_column_array(py::handle values, const std::string& name, const char* kinds) {
  py::object array;
  try {
    // asarray turns nearly anything into an array, so the number of dimensions does the judging: a
    // lone 7 becomes an array of 0 dimensions and is a type error, while a two-dimensional table
    // is a value error. Exceptions from NumPy itself are replaced by one that names the argument.
    array = numpy().attr("asarray")(values);
  } catch (const py::error_already_set&) {
    raise_type_error(name + " must be " + kinds + ", not " + type_name(values));
  }
  auto column = py::reinterpret_borrow<py::array>(array);
  if (column.ndim() != 1) {
    if (column.ndim() == 0)
      raise_type_error(name + " must be " + kinds + ", not " + type_name(values));
    raise_value_error(name + " must be one-dimensional, not of " + std::to_string(column.ndim()) +
                      " dimensions");
  }
  return column;
}

void require_one_dimension(const py::array& array, const std::string& name) {
  if (array.ndim() != 1) {
    raise_value_error(name + " must be one-dimensional, not of " + std::to_string(array.ndim()) +
                      " dimensions");
  }
}

// A str or bytes is itself a sequence, so passing one where a column belongs is an easy mistake;
// the callers check for it first to give a clear message.
bool is_single_text(py::handle values) {
  return PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()) ||
         PyByteArray_Check(values.ptr());
}

// A column given as a list, a tuple or an array of objects is handed to `read_items` (items,
// count, stride) and nullopt returned; any other array is returned for the caller to convert.
// `kinds` names what the column may be, for the error about anything else.
template <typename ReadItems>
std::optional<py::array> read_objects_or_get_array(py::handle values, const std::string& name,
                                                   const char* kinds, ReadItems&& read_items) {
  if (is_single_text(values)) {
    raise_type_error(name + " must be " + kinds + ", not a single " + type_name(values));
  }
  if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) {
    // The items are borrowed from the list or tuple, with no new references taken.
    read_items(PySequence_Fast_ITEMS(values.ptr()),
               static_cast<std::size_t>(PySequence_Fast_GET_SIZE(values.ptr())), 1);
    return std::nullopt;
  }
  const py::array array = py::isinstance<py::array>(values)
                              ? py::reinterpret_borrow<py::array>(values)
                              : as_column_array(values, name, kinds);
  require_one_dimension(array, name);
  if (array.dtype().kind() != 'O') return array;
  // A sliced view may have gaps between its elements. The contiguous form removes them, so a
  // stride of 1 holds, and this local keeps the array alive while the items are read.
  const auto contiguous =
      py::reinterpret_borrow<py::array>(numpy().attr("ascontiguousarray")(array));
  read_items(static_cast<PyObject* const*>(contiguous.data()),
             static_cast<std::size_t>(contiguous.shape(0)), 1);
  return std::nullopt;
}

}  // namespace

void raise_type_error(const std::string& message) { throw py::type_error(message); }

void raise_value_error(const std::string& message) { throw py::value_error(message); }

std::string type_name(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

TextColumn::TextColumn(py::handle values, std::string name, Missing missing,
                       std::optional<std::size_t> threads)
    : name_(std::move(name)), policy_(missing), threads_(threads), pandas_na_(loaded_pandas_na()) {
  // Lists and tuples are read directly, without building an array first. Whatever is neither one
  // of these nor an array goes through asarray, which is the way a pandas Series takes. Any fault
  // throws, so a constructed column has been read completely.
  if (is_single_text(values)) {
    raise_type_error(name_ + " must be " + TEXT_COLUMN_KINDS + ", not a single " +
                     type_name(values));
  }
  if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) {
    PyObject* const* items = PySequence_Fast_ITEMS(values.ptr());
    read_objects(items, static_cast<std::size_t>(PySequence_Fast_GET_SIZE(values.ptr())), 1);
    return;
  }
  if (py::isinstance<py::array>(values)) {
    read_array(py::reinterpret_borrow<py::array>(values));
    return;
  }
  read_array(as_column_array(values, name_, TEXT_COLUMN_KINDS));
}

void TextColumn::read_array(const py::array& array) {
  require_one_dimension(array, name_);
  if (array.shape(0) == 0) return;  // an empty column of any dtype, as pandas makes them
  const char kind = array.dtype().kind();
  if (kind == 'O') {
    // Strides are in bytes and may be negative. With 8-byte pointers, every third element of an
    // array has stride 24 and gives 3, and a reversed view has stride -8 and gives -1, starting
    // from its last stored element. A stride of 12 cannot be counted in whole pointers and is
    // refused.
    const std::ptrdiff_t stride = array.strides()[0];
    if (stride % static_cast<std::ptrdiff_t>(sizeof(PyObject*)) != 0) {
      raise_value_error(name_ + " is an object array whose elements are not aligned");
    }
    read_objects(static_cast<PyObject* const*>(array.data()),
                 static_cast<std::size_t>(array.shape(0)),
                 stride / static_cast<std::ptrdiff_t>(sizeof(PyObject*)));
    return;
  }
  if (kind == 'U') {
    read_fixed_width(array);
    return;
  }
  if (kind == 'S') {
    raise_type_error(name_ + " holds bytes (NumPy dtype " + std::string(py::str(array.dtype())) +
                     "); decode it to str first");
  }
  raise_type_error(name_ + " must hold str, not " + std::string(py::str(array.dtype())));
}

// Copies the text into the current block and returns a view of the copy. Blocks are never resized,
// so earlier views stay valid as more are added. A text that does not fit starts a new block and
// the rest of the old one goes unused; a text larger than 1 MiB gets a block of its own size.
std::string_view TextCopies::keep(const char* text, std::size_t size) {
  constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
  if (size > room_) {
    const std::size_t block = std::max(BLOCK_BYTES, size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    free_ = blocks_.back().get();
    room_ = block;
  }
  // Before the first block `free_` may be null, and memcpy must not be given a null pointer even
  // for 0 bytes.
  if (size != 0) std::memcpy(free_, text, size);
  const std::string_view kept(free_, size);
  free_ += size;
  room_ -= size;
  return kept;
}

// Only the owning pointers move, not the bytes, so views into the other's blocks stay valid. This
// object goes on filling its own current block, which need no longer be the last in `blocks_`; the
// other forgets its position so that it cannot write into a block it has given away.
void TextCopies::take(TextCopies&& other) {
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.free_ = nullptr;
  other.room_ = 0;
}

namespace {

// Below this many elements a part costs more to start than it saves.
constexpr std::size_t LEAST_ELEMENTS_PER_THREAD = 32768;

}  // namespace

// Most elements are exact str objects in their compact ASCII form, whose bytes lie in the
// object; those are copied on several threads at once, while this thread holds the GIL (so that
// nothing can change or free an object meanwhile) and only reads. Every other element (another
// form of text, a missing value, a fault) is left for this thread, in element order, so the
// first fault found is the first in the column.
void TextColumn::read_objects(PyObject* const* items, std::size_t count,
                              std::ptrdiff_t stride_items) {
  // Sized before the threads start: each then writes just the slots of its own range, and the
  // vector does not reallocate under them.
  texts_.resize(count);
  const auto item = [&](std::size_t i) {
    return items[static_cast<std::ptrdiff_t>(i) * stride_items];
  };
  const std::size_t threads = thread_count(threads_, count, LEAST_ELEMENTS_PER_THREAD);
  // One store and one list per part, so the threads share no allocator state and need no lock.
  std::vector<TextCopies> part_copies(threads);
  std::vector<std::vector<std::size_t>> left_over(threads);
  split_work(count, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    // Python's objects lie anywhere in memory: each is asked for ahead of its turn, so that the
    // cache misses of several overlap instead of coming one after the other.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = begin; i < end; ++i) {
      // The bound matters because item() really reads the pointer array. The second prefetch, 64
      // bytes on, covers text that runs past the first cache line, since a compact str keeps its
      // characters right behind its header.
      if (i + AHEAD < end) {
        const auto* ahead = reinterpret_cast<const char*>(item(i + AHEAD));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      PyObject* text = item(i);
      // The type must match exactly; a subclass of str goes to read_object(), which accepts it
      // through PyUnicode_Check.
      if (Py_IS_TYPE(text, &PyUnicode_Type) && PyUnicode_IS_COMPACT_ASCII(text)) {
        texts_[i] =
            part_copies[part].keep(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text)),
                                   static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
      } else {
        left_over[part].push_back(i);
      }
    }
  });
  // The views in `texts_` point into these blocks, so they must pass to `copies_` before
  // `part_copies` is destroyed at the end of the function.
  for (TextCopies& copies : part_copies) copies_.take(std::move(copies));
  for (const std::vector<std::size_t>& indexes : left_over) {
    for (const std::size_t i : indexes) read_object(item(i), i);
  }
}

// Handles what the threads left over. It needs the GIL and a single thread, because encoding to
// UTF-8 can store the result inside the str object and a fault raises a Python error.
void TextColumn::read_object(PyObject* item, std::size_t index) {
  if (PyUnicode_Check(item)) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
    if (utf8 == nullptr) {
      PyErr_Clear();
      raise_value_error(name_ + "[" + std::to_string(index) +
                        "] is not valid text: it holds a lone surrogate");
    }
    // The UTF-8 buffer belongs to the str object, so the column keeps a copy that does not depend
    // on the object's life.
    texts_[index] = copies_.keep(utf8, static_cast<std::size_t>(length));
    return;
  }
  if (is_missing(item, pandas_na_)) {
    if (policy_ == Missing::refused) {
      raise_type_error(name_ + "[" + std::to_string(index) + "] is missing (" + type_name(item) +
                       "); every element must be a str");
    }
    // The flags are allocated at the first missing element, so an empty `missing_` means that none
    // was found. The element's text stays an empty view, and only the flag tells it from an empty
    // str.
    if (missing_.empty()) missing_.resize(texts_.size(), 0);
    missing_[index] = 1;
    return;
  }
  raise_type_error(name_ + "[" + std::to_string(index) + "] is " + type_name(item) +
                   "; expected str" + (policy_ == Missing::allowed ? " or None" : ""));
}

// NumPy's fixed-width str holds UCS-4 code points, padded with zeros at the end.
void TextColumn::read_fixed_width(const py::array& given) {
  // Arrays in foreign byte order or with gaps are converted once here, so that the loop can read
  // native code points from dense memory.
  const py::object native_order = given.dtype().attr("newbyteorder")("=");
  const auto array = py::reinterpret_borrow<py::array>(
      numpy().attr("ascontiguousarray")(given, py::arg("dtype") = native_order));
  const std::size_t count = static_cast<std::size_t>(array.shape(0));
  // The item size is in bytes, four to a code point: dtype U5 has 20 bytes and a width of 5.
  const std::size_t width = static_cast<std::size_t>(array.itemsize()) / sizeof(char32_t);
  const auto* data = static_cast<const char*>(array.data());
  texts_.resize(count);
  std::string utf8;
  for (std::size_t i = 0; i < count; ++i) {
    const char* element = data + i * width * sizeof(char32_t);
    const auto code_point = [element](std::size_t k) {
      char32_t c = 0;
      std::memcpy(&c, element + k * sizeof(char32_t), sizeof c);
      return c;
    };
    // Only zeros at the end are padding. "ab" in a U5 array has length 2, while a zero between two
    // characters is kept as part of the text.
    std::size_t length = width;
    while (length > 0 && code_point(length - 1) == 0) --length;
    utf8.clear();
    for (std::size_t k = 0; k < length; ++k) {
      const char32_t c = code_point(k);
      // Checked before encoding, because surrogates and values past U+10FFFF have no valid UTF-8
      // form.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        raise_value_error(name_ + "[" + std::to_string(i) +
                          "] is not valid text: it holds a surrogate or a value past U+10FFFF");
      }
      vantorell_text::append_utf8(utf8, c);
    }
    // `utf8` is reused for the next element, so its bytes must be copied out first.
    texts_[i] = copies_.keep(utf8.data(), utf8.size());
  }
}

// Returns the column as doubles. Lists, tuples and object arrays are checked element by element,
// so a fault is reported with its index; numeric arrays are judged by dtype and converted in one
// go. Integers beyond 2^53 may be rounded, and NaN passes through.
std::vector<double> number_column(py::handle values, const std::string& name) {
  constexpr const char* kinds = "a list, tuple, NumPy array or pandas Series of numbers";
  std::vector<double> numbers;
  const auto read_items = [&](PyObject* const* items, std::size_t count, std::ptrdiff_t stride) {
    numbers.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      PyObject* item = items[static_cast<std::ptrdiff_t>(i) * stride];
      // PyNumber_Check lets in other numeric types, such as NumPy scalars and Decimal. Python's
      // bool is a subclass of int, so it has to be excluded by name.
      const bool number = (PyFloat_Check(item) || PyLong_Check(item) || PyNumber_Check(item)) &&
                          !PyUnicode_Check(item) && !PyBool_Check(item);
      // PyFloat_AsDouble returns -1.0 on failure, which is also a proper value. A genuine -1 is
      // told apart by there being no Python error pending.
      const double value = number ? PyFloat_AsDouble(item) : -1.0;
      if (!number || (value == -1.0 && PyErr_Occurred() != nullptr)) {
        PyErr_Clear();
        raise_type_error(name + "[" + std::to_string(i) + "] is " + type_name(item) +
                         "; expected a number");
      }
      numbers[i] = value;
    }
  };
  const std::optional<py::array> array = read_objects_or_get_array(values, name, kinds, read_items);
  if (!array) return numbers;
  const char kind = array->dtype().kind();
  // Signed, unsigned and floating dtypes pass. An array of bool has kind 'b' and is refused, in
  // line with the test on single items.
  if (kind != 'i' && kind != 'u' && kind != 'f') {
    raise_type_error(name + " must hold numbers, not " + std::string(py::str(array->dtype())));
  }
  const auto doubles =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(*array);
  if (!doubles) throw py::error_already_set();
  numbers.assign(doubles.data(), doubles.data() + doubles.size());
  return numbers;
}

// Accepts real booleans and does not interpret other values: 0 and 1, None or "yes" raise a type
// error, since quietly taking their truth value could hide a wrong column.
std::vector<bool> flag_column(py::handle values, const std::string& name) {
  constexpr const char* kinds = "a list, tuple, NumPy array or pandas Series of bool";
  const py::object numpy_bool = numpy().attr("bool_");
  std::vector<bool> flags;
  const auto read_items = [&](PyObject* const* items, std::size_t count, std::ptrdiff_t stride) {
    flags.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      PyObject* item = items[static_cast<std::ptrdiff_t>(i) * stride];
      // NumPy's scalar bool does not derive from Python's, so it needs a test of its own, against
      // the type fetched above.
      if (PyBool_Check(item)) {
        flags[i] = item == Py_True;
      } else if (Py_TYPE(item) == reinterpret_cast<PyTypeObject*>(numpy_bool.ptr())) {
        flags[i] = PyObject_IsTrue(item) == 1;
      } else {
        raise_type_error(name + "[" + std::to_string(i) + "] is " + type_name(item) +
                         "; expected True or False");
      }
    }
  };
  const std::optional<py::array> array = read_objects_or_get_array(values, name, kinds, read_items);
  if (!array) return flags;
  const char kind = array->dtype().kind();
  if (kind != 'b') {
    raise_type_error(name + " must hold bool, not " + std::string(py::str(array->dtype())));
  }
  const auto bools = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(*array);
  if (!bools) throw py::error_already_set();
  flags.assign(bools.data(), bools.data() + bools.size());
  return flags;
}

// `size` belongs to `name` and `expected` to `expected_name`. With 3 and 4 the message reads "a
// has 3 values and b 4; they must be of one length".
void require_length(const std::string& name, std::size_t size, const std::string& expected_name,
                    std::size_t expected) {
  if (size != expected) {
    raise_value_error(name + " has " + std::to_string(size) + " values and " + expected_name + " " +
                      std::to_string(expected) + "; they must be of one length");
  }
}

namespace {

void require_table(py::handle table, const std::string& table_name) {
  // Having `keys` is what lets a DataFrame through, without pandas being imported here.
  if (!PyDict_Check(table.ptr()) && !py::hasattr(table, "keys")) {
    raise_type_error(table_name +
                     " must be a mapping of column names to columns (a dict or a pandas "
                     "DataFrame), not " +
                     type_name(table));
  }
}

}  // namespace

bool has_column(py::handle table, const std::string& table_name, const char* column) {
  require_table(table, table_name);
  // The name is sought among the keys, not the values. Contains returns 1, 0 or -1, and on -1 a
  // Python error is pending, which is passed on.
  const int found = PySequence_Contains(table.attr("keys")().ptr(), py::str(column).ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

py::object table_column(py::handle table, const std::string& table_name, const char* column) {
  // Asking first gives an error that names the table and the column, in place of a bare KeyError.
  if (!has_column(table, table_name, column)) {
    raise_value_error(table_name + " has no column '" + column + "'");
  }
  return table[py::str(column)];
}

// Makes a str from UTF-8 and must be called with the GIL held. ASCII, where one byte is one
// character, is copied straight into a new compact str; other text goes through Python's strict
// decoder, which raises on malformed bytes.
py::object text_object(std::string_view utf8) {
  bool ascii = true;
  for (const char byte : utf8) {
    if (static_cast<unsigned char>(byte) >= 0x80) {
      ascii = false;
      break;
    }
  }
  PyObject* text = nullptr;
  if (ascii) {
    text = PyUnicode_New(static_cast<Py_ssize_t>(utf8.size()), 127);
    // Python shares a single empty str, so there is nothing to fill in for an empty text.
    if (text != nullptr && !utf8.empty()) {
      std::memcpy(PyUnicode_1BYTE_DATA(text), utf8.data(), utf8.size());
    }
  } else {
    text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
  }
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

// Starts with None in each slot, so an index that is never set reads as None. `slots_` points into
// the memory of `array_`, which therefore has to be initialised first.
ObjectArray::ObjectArray(std::size_t size)
    : array_(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(size)}),
      slots_(static_cast<PyObject**>(array_.mutable_data())) {
  for (std::size_t i = 0; i < size; ++i) {
    // Each slot owns a reference to what it holds, hence one increment per slot. The old content
    // may be null, which Py_XDECREF allows, and is released only after the slot has its new value.
    Py_INCREF(Py_None);
    PyObject* previous = slots_[i];
    slots_[i] = Py_None;
    Py_XDECREF(previous);
  }
}

// Takes the types object and str themselves, or the names "object", "str" and "U". Anything else,
// a numpy.dtype instance included, raises a value error.
TextDtype dtype_argument(py::handle dtype) {
  PyObject* given = dtype.ptr();
  if (given == reinterpret_cast<PyObject*>(&PyBaseObject_Type)) return TextDtype::object;
  if (given == reinterpret_cast<PyObject*>(&PyUnicode_Type)) return TextDtype::fixed;
  if (PyUnicode_Check(given)) {
    const std::string name = py::str(dtype);
    if (name == "object") return TextDtype::object;
    if (name == "str" || name == "U") return TextDtype::fixed;
  }
  raise_value_error("dtype must be object or str");
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// The UTF-8 text (well-formed) as `width` UCS-4 code points, zeros after its end.
void write_fixed_width(std::string_view text, std::size_t width, char32_t* out) {
  std::size_t written = 0;
  if (is_ascii(text)) {
    // No bound is tested here, so `width` must be at least the length of the text. text_results()
    // ensures that by measuring the results first.
    for (const char byte : text) out[written++] = static_cast<char32_t>(byte);
  } else {
    for (std::size_t at = 0; at < text.size() && written < width;) {
      const vantorell_text::DecodedCodePoint decoded = vantorell_text::decode_code_point(text, at);
      out[written++] = decoded.code_point;
      at += decoded.length;
    }
  }
  std::fill(out + written, out + width, U'\0');
}

}  // namespace

// For objects, the results are made one by one under the GIL, and an absent one stays None. For
// fixed width there are two passes, one to find the widest result and one to write, so `text` is
// called twice per index, from several threads and without the GIL. It must give the same answer
// both times and must not touch Python objects.
py::array text_results(std::size_t count, const ResultText& text, TextDtype dtype,
                       std::optional<std::size_t> threads) {
  if (dtype == TextDtype::object) {
    ObjectArray out(count);
    std::string scratch;
    for (std::size_t i = 0; i < count; ++i) {
      // A result may point into `scratch`, so it is used up before the next call overwrites it.
      if (const std::optional<std::string_view> result = text(i, scratch)) {
        out.set(i, text_object(*result));
      }
    }
    return out.release();
  }
  const std::size_t parts = thread_count(threads, count, LEAST_ELEMENTS_PER_THREAD);
  std::vector<std::size_t> widest(parts, 0);
  {
    const py::gil_scoped_release release;
    split_work(count, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
      std::string scratch;
      for (std::size_t i = begin; i < end; ++i) {
        if (const std::optional<std::string_view> result = text(i, scratch)) {
          // Width counts code points, not bytes: "né" is 3 bytes but 2 wide, so together with
          // "abc" the array becomes U3.
          const std::size_t length =
              is_ascii(*result) ? result->size() : vantorell_text::code_point_count(*result);
          widest[part] = std::max(widest[part], length);
        }
      }
    });
  }
  // NumPy has no str of width 0; an array of empty texts is one code point wide.
  const std::size_t width =
      std::max<std::size_t>(1, *std::max_element(widest.begin(), widest.end()));
  // Creating the array needs the GIL, so the release above ends before this line and a new one
  // begins after it.
  py::array out(py::dtype("U" + std::to_string(width)),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
  auto* data = static_cast<char32_t*>(out.mutable_data());
  {
    const py::gil_scoped_release release;
    split_work(count, parts, [&](std::size_t /*part*/, std::size_t begin, std::size_t end) {
      std::string scratch;
      for (std::size_t i = begin; i < end; ++i) {
        const std::optional<std::string_view> result = text(i, scratch);
        // Element i starts at i * width, so the threads write to separate stretches. A str array
        // cannot hold None, and an absent result becomes an empty text.
        write_fixed_width(result.value_or(std::string_view()), width, data + i * width);
      }
    });
  }
  return out;
}

// Returns the same Python object for equal texts, creating it on first use. The search is linear,
// which suits a small number of distinct texts. The key is an owned copy, so the caller's view may
// go away afterwards.
py::object SharedTexts::get(std::string_view text) {
  for (const auto& [made_text, object] : made_) {
    if (made_text == text) return object;
  }
  made_.emplace_back(std::string(text), text_object(text));
  return made_.back().second;
}

std::optional<std::size_t> thread_argument(py::handle threads) {
  if (threads.is_none()) return std::nullopt;
  // bool is a subclass of int in Python, so without the second test True would pass as 1 thread.
  if (!PyLong_Check(threads.ptr()) || PyBool_Check(threads.ptr())) {
    raise_type_error("threads must be an int or None, not " + type_name(threads));
  }
  const long long count = PyLong_AsLongLong(threads.ptr());
  // -1 is both the failure value and a possible argument. Without a pending error it is a real -1
  // and falls to the check below, which refuses it.
  if (count == -1 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    raise_value_error("threads is too large");
  }
  if (count < 1) raise_value_error("threads must be at least 1, not " + std::to_string(count));
  return static_cast<std::size_t>(count);
}

}  // namespace vantorell_python
