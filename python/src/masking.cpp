// masking.cpp - pseudonym, mask_pan, mask_aadhaar and mask_phone over columns, under the salt
// the programs read (or one given by the caller), which never leaves this file.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_console/environment.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "bindings.hpp"
#include "columns.hpp"
#include "work_split.hpp"

namespace vantorell_python {

namespace {

namespace cleaner = data_etl_engine::cleaner;

// Below this many values a part costs more to start than it saves.
constexpr std::size_t LEAST_VALUES_PER_THREAD = 16384;

constexpr const char* DEFAULT_SALT_WARNING =
    "masking under the built-in default salt, which is public: anyone can reverse these "
    "pseudonyms by digesting candidate values. Set your own secret salt in VANTORELL_MASK_SALT "
    "or pass salt=";

// The salt of one call: the argument, else VANTORELL_MASK_SALT as the programs read it, else
// the built-in default (with a DefaultSaltWarning, as vantorell-batch warns). No message ever
// holds the salt or a part of it.
std::string masking_salt(py::handle salt) {
  std::string value;
  if (salt.is_none()) {
    value = vantorell_reconciler::masking_salt(vantorell_reconciler::process_environment());
  } else {
    if (!PyUnicode_Check(salt.ptr())) {
      raise_type_error("salt must be a str or None, not " + type_name(salt));
    }
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(salt.ptr(), &length);
    if (utf8 == nullptr) {
      PyErr_Clear();
      raise_value_error("salt is not valid text: it holds a lone surrogate");
    }
    if (length == 0) {
      raise_value_error("salt is empty: give your own secret, or None for VANTORELL_MASK_SALT");
    }
    value.assign(utf8, static_cast<std::size_t>(length));
  }
  if (value == vantorell_reconciler::DEFAULT_MASK_SALT) {
    const py::object category = py::module_::import("vantorell").attr("DefaultSaltWarning");
    if (PyErr_WarnEx(category.ptr(), DEFAULT_SALT_WARNING, 1) != 0) throw py::error_already_set();
  }
  return value;
}

// The digests of every value, computed with the GIL released, on several threads for a long
// column. A missing value's digest is computed and never used.
std::vector<cleaner::PseudonymDigest> digests_of(std::span<const std::string_view> values,
                                                 const std::string& salt,
                                                 std::optional<std::size_t> threads) {
  std::vector<cleaner::PseudonymDigest> digests(values.size());
  const py::gil_scoped_release release;
  split_work(values.size(), thread_count(threads, values.size(), LEAST_VALUES_PER_THREAD),
             [&](std::size_t begin, std::size_t end) {
               cleaner::pseudonym_digests(salt, values.subspan(begin, end - begin),
                                          std::span(digests).subspan(begin, end - begin));
             });
  return digests;
}

// Pseudonyms with one prefix: `prefix` then the engine's "_" and twelve digits of the digest,
// built straight into the str when the prefix is ASCII.
class PseudonymTexts {
 public:
  explicit PseudonymTexts(std::string_view prefix) : prefix_(prefix) {
    for (const char byte : prefix) ascii_ = ascii_ && static_cast<unsigned char>(byte) < 0x80;
  }

  py::object make(cleaner::PseudonymDigest digest) const {
    const std::string tail = cleaner::pseudonym_text({}, digest);  // "_" and the digits
    if (!ascii_) return text_object(std::string(prefix_) + tail);
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(prefix_.size() + tail.size()), 127);
    if (text == nullptr) throw py::error_already_set();
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    out = std::copy(prefix_.begin(), prefix_.end(), out);
    std::copy(tail.begin(), tail.end(), out);
    return py::reinterpret_steal<py::object>(text);
  }

 private:
  std::string_view prefix_;
  bool ascii_ = true;
};

// Missing values stay missing and empty ones empty, as vantorell-batch leaves empty cells.
py::array pseudonyms(const TextColumn& column, std::string_view prefix, const std::string& salt,
                     std::optional<std::size_t> threads) {
  const std::vector<cleaner::PseudonymDigest> digests = digests_of(column.texts(), salt, threads);
  const PseudonymTexts texts(prefix);
  const py::str empty("");
  ObjectArray out(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column.missing(i)) continue;
    out.set(i, column.texts()[i].empty() ? py::object(empty) : texts.make(digests[i]));
  }
  return out.release();
}

std::string prefix_argument(py::handle prefix) {
  if (!PyUnicode_Check(prefix.ptr())) {
    raise_type_error("prefix must be a str, not " + type_name(prefix));
  }
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(prefix.ptr(), &length);
  if (utf8 == nullptr) {
    PyErr_Clear();
    raise_value_error("prefix is not valid text: it holds a lone surrogate");
  }
  return std::string(utf8, static_cast<std::size_t>(length));
}

py::array pseudonym(py::handle values, py::handle prefix, py::handle salt, py::handle threads) {
  const std::string prefix_text = prefix_argument(prefix);
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextColumn column(values, "values", Missing::allowed);
  return pseudonyms(column, prefix_text, masking_salt(salt), thread_limit);
}

py::array mask_pan(py::handle values, py::handle salt, py::handle threads) {
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextColumn column(values, "values", Missing::allowed);
  return pseudonyms(column, vantorell_reconciler::PAN_PSEUDONYM_PREFIX, masking_salt(salt),
                    thread_limit);
}

// Twelve digits show their last four; any other number takes the "AADHAAR" pseudonym of its text
// exactly as given.
py::array mask_aadhaar(py::handle values, py::handle salt, py::handle threads) {
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextColumn column(values, "values", Missing::allowed);
  const std::string salt_text = masking_salt(salt);
  const std::size_t count = column.size();
  std::vector<std::uint32_t> shown(count, 0);
  std::vector<std::uint8_t> is_shown(count, 0);
  std::vector<std::string_view> digested;
  std::vector<std::size_t> digested_at;
  {
    const py::gil_scoped_release release;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view value = column.texts()[i];
      if (column.missing(i) || value.empty()) continue;
      if (cleaner::aadhaar_shown_digits(value, shown[i])) {
        is_shown[i] = 1;
      } else {
        digested.push_back(value);
        digested_at.push_back(i);
      }
    }
  }
  const std::vector<cleaner::PseudonymDigest> digests =
      digests_of(digested, salt_text, thread_limit);
  const PseudonymTexts texts(cleaner::AADHAAR_PSEUDONYM_PREFIX);
  const py::str empty("");
  ObjectArray out(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (column.missing(i)) continue;
    if (is_shown[i] != 0) {
      out.set(i, text_object(cleaner::aadhaar_display_mask(shown[i])));
    } else if (column.texts()[i].empty()) {
      out.set(i, empty);
    }
  }
  for (std::size_t k = 0; k < digested_at.size(); ++k) {
    out.set(digested_at[k], texts.make(digests[k]));
  }
  return out.release();
}

py::array mask_phone(py::handle values) {
  const TextColumn column(values, "values", Missing::allowed);
  std::vector<std::string> masks(column.size());
  {
    const py::gil_scoped_release release;
    for (std::size_t i = 0; i < column.size(); ++i) {
      const std::string_view value = column.texts()[i];
      if (!column.missing(i) && !value.empty()) masks[i] = vantorell_reconciler::mask_phone(value);
    }
  }
  const py::str empty("");
  ObjectArray out(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    if (column.missing(i)) continue;
    out.set(i, masks[i].empty() ? py::object(empty) : text_object(masks[i]));
  }
  return out.release();
}

}  // namespace

void add_masking(py::module_& module) {
  module.def("pseudonym", &pseudonym, py::arg("values"), py::arg("prefix"), py::kw_only(),
             py::arg("salt") = py::none(), py::arg("threads") = py::none(),
             R"doc(pseudonym(values, prefix, *, salt=None, threads=None) -> numpy.ndarray

The referential pseudonym of every value: `prefix`, "_" and the first twelve lower-case
hexadecimal digits of the SHA-256 digest of the salt followed by the value, so that equal values
under one salt and prefix always give equal pseudonyms and masked keys still join.

values: a list, tuple, NumPy array or pandas Series of str; None, NaN and pandas.NA stay None,
and an empty str stays empty, as vantorell-batch leaves empty cells.
salt: the secret salt; None takes VANTORELL_MASK_SALT, as the programs do, or else the built-in
default with a DefaultSaltWarning. The salt is never shown, stored or logged.
threads: how many threads digest a long column; None for every core the process may use.

Returns a NumPy array of str objects (None where a value was missing).)doc");
  module.def("mask_pan", &mask_pan, py::arg("values"), py::kw_only(), py::arg("salt") = py::none(),
             py::arg("threads") = py::none(),
             R"doc(mask_pan(values, *, salt=None, threads=None) -> numpy.ndarray

Every PAN replaced by its pseudonym with the prefix "PAN_MASK", as the record masker and
vantorell-batch mask do; nothing is validated or normalised. Arguments as for pseudonym().)doc");
  module.def("mask_aadhaar", &mask_aadhaar, py::arg("values"), py::kw_only(),
             py::arg("salt") = py::none(), py::arg("threads") = py::none(),
             R"doc(mask_aadhaar(values, *, salt=None, threads=None) -> numpy.ndarray

"XXXX-XXXX-" and the last four digits of every number that holds exactly twelve ASCII digits
(other characters dropped before counting); any other number becomes the pseudonym of its text,
exactly as given, with the prefix "AADHAAR". Arguments as for pseudonym().)doc");
  module.def("mask_phone", &mask_phone, py::arg("values"),
             R"doc(mask_phone(values) -> numpy.ndarray

"+91-XXXXX-" and the last four characters of every number longer than four characters;
"+91-XXXXX-" alone for a shorter one. None, NaN and pandas.NA stay None; an empty str stays
empty.)doc");
}

}  // namespace vantorell_python
