// json_skeleton.hpp - a JSON text with the objects of some arrays cut out, each left as "{}", so
// that the rest can be read on its own and the objects apart from it, side by side.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run_each.hpp"

namespace vantorell_batch {

// An object cut out of the text: where its "{}" stands in the skeleton, where it lies in the text.
struct CutObject {
  std::size_t skeleton = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t removed_before = 0;  // bytes the cuts before it took out of the text
};

struct JsonSkeleton {
  std::string text;  // the skeleton, followed by the padding asked for (zero bytes)
  std::size_t size = 0;
  std::vector<CutObject> cuts;  // in text order

  std::string_view view() const { return {text.data(), size}; }
  // Where a place of the skeleton lies in the text: the start of a cut's "{}" is the start of
  // its object, the place just past it the place just past the object.
  std::size_t original(std::size_t place) const;
};

// The most arrays and objects one inside another that the cutting follows.
inline constexpr std::size_t MOST_SKELETON_DEPTH = 512;

// The text is scanned in pieces of this many bytes (a multiple of 64), side by side.
inline constexpr std::size_t SKELETON_SCAN_BYTES = std::size_t{1} << 20;

// Cuts out every object that is an element of an array that is the value of a key written as
// one of `keys` (its bytes between the quotes, without escapes). The text must be readable for
// 64 bytes past its end. False when it is not balanced as JSON is (a string never closed,
// brackets that do not pair, nesting deeper than MOST_SKELETON_DEPTH): such a text is left to a
// reading that says what is wrong with it. Nothing else is checked: the skeleton and the objects
// cut out are each to be read as JSON of their own. The pieces of `scan_bytes` are scanned by
// `run_each` when given, one after another when not; the skeleton is the same either way.
bool cut_json_objects(std::string_view json, std::span<const std::string_view> keys,
                      std::size_t padding, JsonSkeleton& skeleton, const RunEach& run_each = {},
                      std::size_t scan_bytes = SKELETON_SCAN_BYTES);

}  // namespace vantorell_batch
