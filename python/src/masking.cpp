// masking.cpp - pseudonym, mask_pan, mask_aadhaar and mask_phone over columns, under the salt
// the programs read (or one given by the caller), which never leaves this file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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
    // The UTF-8 buffer belongs to the str object, so it is copied into `value` below. The length
    // comes along with it, so a NUL character inside the salt does not cut it short.
    const char* utf8 = PyUnicode_AsUTF8AndSize(salt.ptr(), &length);
    if (utf8 == nullptr) {
      PyErr_Clear();
      raise_value_error("salt is not valid text: it holds a lone surrogate");
    }
    // An empty str is an error and not another way to write None, so it never falls back to the
    // environment.
    if (length == 0) {
      raise_value_error("salt is empty: give your own secret, or None for VANTORELL_MASK_SALT");
    }
    value.assign(utf8, static_cast<std::size_t>(length));
  }
  // The value is compared wherever it came from, so passing the default text as salt= warns as
  // well.
  if (value == vantorell_reconciler::DEFAULT_MASK_SALT) {
    const py::object category = py::module_::import("vantorell").attr("DefaultSaltWarning");
    // A non-zero result means the caller's warning filters turned the warning into an exception.
    // It is already set in Python and has to be thrown on, which ends the call before anything is
    // masked.
    if (PyErr_WarnEx(category.ptr(), DEFAULT_SALT_WARNING, 1) != 0) throw py::error_already_set();
  }
  return value;
}

// The length of what a pseudonym adds to its prefix: "_" and twelve digits.
std::size_t tail_size() {
  // Measured once on a pseudonym with an empty prefix, so the width follows the engine's format
  // instead of being repeated here as a number.
  static const std::size_t size = cleaner::pseudonym_text({}, 0).size();
  return size;
}

// What each value's pseudonym adds to its prefix, tail_size() bytes a value, one after the other:
// the digests and their digits computed with the GIL released, on several threads for a long
// column. A missing value's tail is computed and never used.
std::unique_ptr<char[]> pseudonym_tails(std::span<const std::string_view> values,
                                        const std::string& salt,
                                        std::optional<std::size_t> threads) {
  // Value i owns the bytes from i * width up to (i + 1) * width. With a width of 13, three values
  // take 39 bytes and the last one starts at 26. Callers find a tail by the same sum.
  const std::size_t width = tail_size();
  // The memory is left uninitialised, because the loop below writes the full width for each value
  // it is given.
  auto tails = std::make_unique_for_overwrite<char[]>(values.size() * width);
  // Releasing requires that the GIL is held on entry, so a caller must not call this from inside a
  // released block of its own. It is held again when the function returns.
  const py::gil_scoped_release release;
  split_work(values.size(), thread_count(threads, values.size(), LEAST_VALUES_PER_THREAD),
             [&](std::size_t /*part*/, std::size_t begin, std::size_t end) {
               // A stretch at a time, so that its digests are still in the cache when written.
               constexpr std::size_t STRETCH = 256;
               // Declared inside the lambda, so each part has digests of its own. The parts share
               // only the output buffer, where they write separate ranges and need no lock.
               std::array<cleaner::PseudonymDigest, STRETCH> digests{};
               for (std::size_t start = begin; start < end; start += STRETCH) {
                 // The last stretch may be short: a part of 600 values runs as 256, 256 and 88.
                 const std::size_t count = std::min(STRETCH, end - start);
                 cleaner::pseudonym_digests(salt, values.subspan(start, count),
                                            std::span(digests).first(count));
                 for (std::size_t k = 0; k < count; ++k) {
                   const std::string tail = cleaner::pseudonym_text({}, digests[k]);
                   // Copies exactly `width` bytes without a terminator, so every tail must have
                   // the length that tail_size() measured.
                   std::memcpy(tails.get() + (start + k) * width, tail.data(), width);
                 }
               }
             });
  return tails;
}

// Unlike the salt, an empty prefix is accepted; the pseudonym then begins with the underscore of
// its tail.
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

// A str of `prefix` (ASCII) and `tail`, built where it lies.
py::object ascii_pair(std::string_view prefix, std::string_view tail) {
  // A greatest character of 127 makes a compact ASCII str with one byte per character, so the
  // bytes can be written in directly. A byte of 0x80 or more would break that promise, so callers
  // must check the prefix with is_ascii first; the tail is an underscore and hexadecimal digits.
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(prefix.size() + tail.size()), 127);
  if (text == nullptr) throw py::error_already_set();
  Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
  out = std::copy(prefix.begin(), prefix.end(), out);
  std::copy(tail.begin(), tail.end(), out);
  // PyUnicode_New returned a new reference, which the object takes over; borrowing it instead
  // would leak the str.
  return py::reinterpret_steal<py::object>(text);
}

// The cast matters where char is signed: the byte 0xC3 would read as -61 there and pass as less
// than 0x80. An empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Missing values stay missing and empty ones empty, as vantorell-batch leaves empty cells.
py::array pseudonyms(const TextColumn& column, std::string_view prefix, const std::string& salt,
                     std::optional<std::size_t> threads, TextDtype dtype) {
  // Tails are made for missing and empty values too, so that a value's index in the column is also
  // its index in the buffer.
  const std::unique_ptr<char[]> tails = pseudonym_tails(column.texts(), salt, threads);
  const std::size_t width = tail_size();
  const auto tail = [&](std::size_t i) { return std::string_view(tails.get() + i * width, width); };
  // ascii_pair can only build ASCII str objects, so a prefix with other characters, or a
  // fixed-width dtype, goes through text_results instead.
  if (dtype == TextDtype::object && is_ascii(prefix)) {
    // The common case, a str straight from its two parts.
    const py::str empty("");
    ObjectArray out(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) {
      // The array's elements start as None, so skipping a missing value is enough to return None
      // for it.
      if (column.missing(i)) continue;
      // All empty values share the one empty str made above; each use only adds a reference.
      out.set(i, column.texts()[i].empty() ? py::object(empty) : ascii_pair(prefix, tail(i)));
    }
    return out.release();
  }
  // The callback may run on several threads, so it only reads the column, prefix and tails, and
  // writes to nothing but its own scratch.
  return text_results(
      column.size(),
      [&](std::size_t i, std::string& scratch) -> std::optional<std::string_view> {
        if (column.missing(i)) return std::nullopt;
        // An empty view is a result, an empty str, while nullopt above marks a missing value.
        // Swapping the two tests would turn missing values into empty strs, since a missing
        // value's text is empty as well.
        if (column.texts()[i].empty()) return std::string_view();
        scratch.assign(prefix).append(tail(i));
        return scratch;
      },
      dtype, threads);
}

py::array pseudonym(py::handle values, py::handle prefix, py::handle salt, py::handle threads,
                    py::handle dtype) {
  // The small arguments are checked before the column is copied, so a wrong dtype or thread count
  // is raised early. The salt is resolved last, so a column that cannot be read raises its own
  // error before any default-salt warning.
  const std::string prefix_text = prefix_argument(prefix);
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextDtype out = dtype_argument(dtype);
  const TextColumn column(values, "values", Missing::allowed, thread_limit);
  return pseudonyms(column, prefix_text, masking_salt(salt), thread_limit, out);
}

py::array mask_pan(py::handle values, py::handle salt, py::handle threads, py::handle dtype) {
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextDtype out = dtype_argument(dtype);
  const TextColumn column(values, "values", Missing::allowed, thread_limit);
  // Shares the whole path of pseudonym(), only with a fixed prefix, so pseudonym() with that
  // prefix and the same salt gives equal results.
  return pseudonyms(column, vantorell_reconciler::PAN_PSEUDONYM_PREFIX, masking_salt(salt),
                    thread_limit, out);
}

// Twelve digits show their last four; any other number takes the "AADHAAR" pseudonym of its text
// exactly as given.
py::array mask_aadhaar(py::handle values, py::handle salt, py::handle threads, py::handle dtype) {
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextDtype out = dtype_argument(dtype);
  const TextColumn column(values, "values", Missing::allowed, thread_limit);
  // Resolved before the values are looked at, so the default-salt warning can appear even when
  // every number turns out to show its digits. It needs the GIL and so stands before the released
  // block.
  const std::string salt_text = masking_salt(salt);
  constexpr std::uint32_t SHOWN = UINT32_MAX;  // in tail_of: the number shows its digits
  const std::size_t count = column.size();
  std::vector<std::uint32_t> shown(count, 0);
  // Maps a row to its place in `digested`, which holds only the numbers that need a pseudonym. For
  // "123412341234", "12", "99" it becomes {SHOWN, 0, 1}, with digested {"12", "99"}.
  std::vector<std::uint32_t> tail_of(count, SHOWN);
  std::vector<std::string_view> digested;
  {
    const py::gil_scoped_release release;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view value = column.texts()[i];
      // Missing and empty rows keep SHOWN although they have no digits to show, so the callback
      // below must test for them before it looks at tail_of.
      if (column.missing(i) || value.empty()) continue;
      if (!cleaner::aadhaar_shown_digits(value, shown[i])) {
        // The size is read before the push, so it is the index the value is about to take.
        tail_of[i] = static_cast<std::uint32_t>(digested.size());
        digested.push_back(value);
      }
    }
  }
  // Called after the block above has ended, because pseudonym_tails releases the GIL itself and
  // must find it held.
  const std::unique_ptr<char[]> tails = pseudonym_tails(digested, salt_text, thread_limit);
  const std::size_t width = tail_size();
  return text_results(
      count,
      [&](std::size_t i, std::string& scratch) -> std::optional<std::string_view> {
        if (column.missing(i)) return std::nullopt;
        if (column.texts()[i].empty()) return std::string_view();
        if (tail_of[i] == SHOWN) {
          scratch = cleaner::aadhaar_display_mask(shown[i]);
        } else {
          // The tail is found by its place in `digested`, not by the row: in the example above,
          // row 2 has tail_of 1 and reads from byte 13 of the buffer when the width is 13.
          scratch.assign(cleaner::AADHAAR_PSEUDONYM_PREFIX)
              .append(tails.get() + std::size_t{tail_of[i]} * width, width);
        }
        return scratch;
      },
      out, thread_limit);
}

py::array mask_phone(py::handle values, py::handle threads, py::handle dtype) {
  const std::optional<std::size_t> thread_limit = thread_argument(threads);
  const TextDtype out = dtype_argument(dtype);
  const TextColumn column(values, "values", Missing::allowed, thread_limit);
  // One string per value, created up front so that the threads below never resize the vector; each
  // writes only to the elements of its own range.
  std::vector<std::string> masks(column.size());
  {
    const py::gil_scoped_release release;
    split_work(column.size(), thread_count(thread_limit, column.size(), LEAST_VALUES_PER_THREAD),
               [&](std::size_t /*part*/, std::size_t begin, std::size_t end) {
                 for (std::size_t i = begin; i < end; ++i) {
                   const std::string_view value = column.texts()[i];
                   // A missing or empty value leaves its mask empty. For an empty value that is
                   // already the result; a missing one is told apart in the callback.
                   if (!column.missing(i) && !value.empty()) {
                     masks[i] = vantorell_reconciler::mask_phone(value);
                   }
                 }
               });
  }
  return text_results(
      column.size(),
      [&](std::size_t i, std::string& /*scratch*/) -> std::optional<std::string_view> {
        if (column.missing(i)) return std::nullopt;
        // The view points into `masks`, which outlives the call to text_results, so scratch is not
        // needed.
        return masks[i];
      },
      out, thread_limit);
}

}  // namespace

void add_masking(py::module_& module) {
  // The built-in type `object`, so that leaving dtype out reaches dtype_argument just as writing
  // dtype=object does. It is a static type of the interpreter, so a handle that owns no reference
  // is enough here.
  const py::handle object_type(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  // Everything after kw_only must be named by the caller, so a third positional argument is a
  // TypeError and is never taken for the salt.
  module.def(
      "pseudonym", &pseudonym, py::arg("values"), py::arg("prefix"), py::kw_only(),
      py::arg("salt") = py::none(), py::arg("threads") = py::none(), py::arg("dtype") = object_type,
      R"doc(pseudonym(values, prefix, *, salt=None, threads=None, dtype=object) -> numpy.ndarray

The referential pseudonym of every value: `prefix`, "_" and the first twelve lower-case
hexadecimal digits of the SHA-256 digest of the salt followed by the value, so that equal values
under one salt and prefix always give equal pseudonyms and masked keys still join.

values: a list, tuple, NumPy array or pandas Series of str; None, NaN and pandas.NA stay None,
and an empty str stays empty, as vantorell-batch leaves empty cells.
salt: the secret salt; None takes VANTORELL_MASK_SALT, as the programs do, or else the built-in
default with a DefaultSaltWarning. The salt is never shown, stored or logged.
threads: how many threads read and digest a long column; None for every core the process may
use.
dtype: object for a NumPy array of str objects (None where a value was missing), as pandas
holds text; str for NumPy's fixed-width str, made without a Python object per value (an empty
str where a value was missing).)doc");
  module.def("mask_pan", &mask_pan, py::arg("values"), py::kw_only(), py::arg("salt") = py::none(),
             py::arg("threads") = py::none(), py::arg("dtype") = object_type,
             R"doc(mask_pan(values, *, salt=None, threads=None, dtype=object) -> numpy.ndarray

Every PAN replaced by its pseudonym with the prefix "PAN_MASK", as the record masker and
vantorell-batch mask do; nothing is validated or normalised. Arguments as for pseudonym().)doc");
  module.def("mask_aadhaar", &mask_aadhaar, py::arg("values"), py::kw_only(),
             py::arg("salt") = py::none(), py::arg("threads") = py::none(),
             py::arg("dtype") = object_type,
             R"doc(mask_aadhaar(values, *, salt=None, threads=None, dtype=object) -> numpy.ndarray

"XXXX-XXXX-" and the last four digits of every number that holds exactly twelve ASCII digits
(other characters dropped before counting); any other number becomes the pseudonym of its text,
exactly as given, with the prefix "AADHAAR". Arguments as for pseudonym().)doc");
  // There is no salt argument, because a phone mask is made from the value's own characters and
  // involves no digest.
  module.def("mask_phone", &mask_phone, py::arg("values"), py::kw_only(),
             py::arg("threads") = py::none(), py::arg("dtype") = object_type,
             R"doc(mask_phone(values, *, threads=None, dtype=object) -> numpy.ndarray

"+91-XXXXX-" and the last four characters of every number longer than four characters;
"+91-XXXXX-" alone for a shorter one. None, NaN and pandas.NA stay None; an empty str stays
empty. threads and dtype as for pseudonym().)doc");
}

}  // namespace vantorell_python
