// json_skeleton.cpp - one pass over the text: the skeleton byte by byte, the objects cut out 64
// bytes at a time, as bit masks of their quotes, backslashes, braces and brackets.
#include "json_skeleton.hpp"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorell_batch {

namespace {

constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

// The bytes of one 64-byte block that matter inside an object: bit i stands for byte i.
struct BlockMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t open = 0;   // '{'
  std::uint64_t close = 0;  // '}'
  std::uint64_t open_bracket = 0;
  std::uint64_t close_bracket = 0;
};

#if defined(__SSE2__)
std::uint64_t byte_mask(const __m128i (&lanes)[4], char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto bits =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes[k], wanted)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * k);
  }
  return mask;
}

BlockMasks block_masks(const char* block) {
  __m128i lanes[4];
  for (std::size_t k = 0; k < 4; ++k) {
    lanes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
  }
  return {byte_mask(lanes, '"'), byte_mask(lanes, '\\'), byte_mask(lanes, '{'),
          byte_mask(lanes, '}'), byte_mask(lanes, '['),  byte_mask(lanes, ']')};
}
#else
BlockMasks block_masks(const char* block) {
  BlockMasks masks;
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
      case '"':
        masks.quote |= bit;
        break;
      case '\\':
        masks.backslash |= bit;
        break;
      case '{':
        masks.open |= bit;
        break;
      case '}':
        masks.close |= bit;
        break;
      case '[':
        masks.open_bracket |= bit;
        break;
      case ']':
        masks.close_bracket |= bit;
        break;
      default:
        break;
    }
  }
  return masks;
}
#endif

// Bit i set when an odd number of the bits 0 to i of `bits` are: inside a string, given its
// quotes, the opening quote counting as inside and the closing one as not.
std::uint64_t prefix_parity(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// Just past the '}' that closes the object opening at json[at], or NOT_FOUND when the text ends
// first, a bracket or brace inside closes what it does not pair with, or the nesting is deeper
// than MOST_SKELETON_DEPTH (the whole reading then says what is wrong). Quotes end strings unless
// a backslash escapes them; braces and brackets count outside strings only.
std::size_t object_end(std::string_view json, std::size_t at) {
  std::bitset<MOST_SKELETON_DEPTH> is_object;  // what each open level is
  std::size_t depth = 0;
  bool in_string = false;
  bool escape_carried = false;  // the block before ended on a backslash that escapes
  for (std::size_t start = at; start < json.size(); start += 64) {
    BlockMasks masks = block_masks(json.data() + start);
    // Escapes are rare: each backslash not itself escaped escapes the byte after it.
    std::uint64_t escaped = escape_carried ? 1 : 0;
    escape_carried = false;
    for (std::uint64_t rest = masks.backslash & ~escaped; rest != 0; rest &= rest - 1) {
      const int i = std::countr_zero(rest);
      if ((escaped >> i & 1) != 0) continue;
      if (i == 63) {
        escape_carried = true;
      } else {
        escaped |= std::uint64_t{1} << (i + 1);
        rest &= ~(std::uint64_t{1} << (i + 1));
      }
    }
    const std::uint64_t quotes = masks.quote & ~escaped;
    std::uint64_t inside = prefix_parity(quotes);
    if (in_string) inside = ~inside;
    in_string = (inside >> 63) != 0;
    // Only the bytes from `at` on, and none past the text's end.
    std::uint64_t valid = ~std::uint64_t{0};
    if (json.size() - start < 64) valid = (std::uint64_t{1} << (json.size() - start)) - 1;
    const std::uint64_t outside = ~inside & valid;
    const std::uint64_t opens = (masks.open | masks.open_bracket) & outside;
    const std::uint64_t closes = (masks.close | masks.close_bracket) & outside;
    for (std::uint64_t marks = opens | closes; marks != 0; marks &= marks - 1) {
      const int i = std::countr_zero(marks);
      const bool brace = ((masks.open | masks.close) >> i & 1) != 0;
      if ((opens >> i & 1) != 0) {
        if (depth == MOST_SKELETON_DEPTH) return NOT_FOUND;
        is_object[depth++] = brace;
        continue;
      }
      if (depth == 0 || is_object[depth - 1] != brace) return NOT_FOUND;
      if (--depth == 0) return start + static_cast<std::size_t>(i) + 1;
    }
  }
  return NOT_FOUND;
}

// Just past the quote that closes the string opening at json[at], or NOT_FOUND.
std::size_t string_end(std::string_view json, std::size_t at) {
  std::size_t from = at + 1;
  for (;;) {
    const void* found = std::memchr(json.data() + from, '"', json.size() - from);
    if (found == nullptr) return NOT_FOUND;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - json.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > at + 1 && json[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

}  // namespace

std::size_t JsonSkeleton::original(std::size_t place) const {
  // The cuts whose "{}" ends at or before the place have each taken their object's length less
  // two bytes out of the text before it.
  const auto after =
      std::upper_bound(cuts.begin(), cuts.end(), place,
                       [](std::size_t at, const CutObject& cut) { return at < cut.skeleton + 2; });
  if (after == cuts.begin()) return place;
  const CutObject& last = *(after - 1);
  return place + last.removed_before + (last.length - 2);
}

bool cut_json_objects(std::string_view json, std::span<const std::string_view> keys,
                      std::size_t padding, JsonSkeleton& skeleton) {
  enum class Kind : std::uint8_t { object, array, cut_array };
  std::vector<Kind> open;
  skeleton.text.clear();
  skeleton.cuts.clear();
  bool key_next = false;    // a string now would be an object's key
  bool chosen_key = false;  // the key just read is one of `keys`, its value not yet begun
  std::size_t copied = 0;   // the text before this is in the skeleton
  std::size_t at = 0;
  while (at < json.size()) {
    const char c = json[at];
    switch (c) {
      case '"': {
        const std::size_t end = string_end(json, at);
        if (end == NOT_FOUND) return false;
        if (key_next) {
          const std::string_view key = json.substr(at + 1, end - at - 2);
          chosen_key = std::find(keys.begin(), keys.end(), key) != keys.end();
          key_next = false;
        } else {
          chosen_key = false;
        }
        at = end;
        continue;
      }
      case '{': {
        if (!open.empty() && open.back() == Kind::cut_array) {
          const std::size_t end = object_end(json, at);
          if (end == NOT_FOUND) return false;
          skeleton.text.append(json.substr(copied, at - copied));
          skeleton.cuts.push_back({skeleton.text.size(), at, end - at, at - skeleton.text.size()});
          skeleton.text += "{}";
          copied = end;
          at = end;
          continue;
        }
        if (open.size() == MOST_SKELETON_DEPTH) return false;
        open.push_back(Kind::object);
        key_next = true;
        chosen_key = false;
        break;
      }
      case '[':
        if (open.size() == MOST_SKELETON_DEPTH) return false;
        open.push_back(chosen_key ? Kind::cut_array : Kind::array);
        chosen_key = false;
        break;
      case '}':
        if (open.empty() || open.back() != Kind::object) return false;
        open.pop_back();
        key_next = false;
        chosen_key = false;
        break;
      case ']':
        if (open.empty() || open.back() == Kind::object) return false;
        open.pop_back();
        chosen_key = false;
        break;
      case ',':
        key_next = !open.empty() && open.back() == Kind::object;
        chosen_key = false;
        break;
      default:
        break;
    }
    ++at;
  }
  if (!open.empty()) return false;
  skeleton.text.append(json.substr(copied));
  skeleton.size = skeleton.text.size();
  skeleton.text.append(padding, '\0');
  return true;
}

}  // namespace vantorell_batch
