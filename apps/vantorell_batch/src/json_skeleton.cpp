// json_skeleton.cpp - the text scanned in pieces side by side, 64 bytes at a time as bit masks
// of its quotes, backslashes, braces and brackets; then one walk over the braces and brackets
// outside strings, in order, finds the objects to cut out.
#include "json_skeleton.hpp"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorell_batch {

namespace {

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

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the byte at json[at] is escaped: an odd run of backslashes stands right before it.
bool is_escaped(std::string_view json, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && json[at - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// Whether the '[' at json[at], outside any string, is the value of a key written as one of
// `keys`: before it, past white space, a colon and, past white space, the key's string.
bool is_value_of_key(std::string_view json, std::size_t at,
                     std::span<const std::string_view> keys) {
  while (at > 0 && is_json_space(json[at - 1])) --at;
  if (at == 0 || json[at - 1] != ':') return false;
  --at;
  while (at > 0 && is_json_space(json[at - 1])) --at;
  if (at == 0 || json[at - 1] != '"' || is_escaped(json, at - 1)) return false;
  // The quote closes a string, since the '[' lies outside one: the unescaped quote before the
  // key's bytes is the one that opens it.
  const std::size_t close = at - 1;
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) {
    return close > key.size() && json.substr(close - key.size(), key.size()) == key &&
           json[close - key.size() - 1] == '"' && !is_escaped(json, close - key.size() - 1);
  });
}

// A brace or bracket, as a mark: its place within its piece, shifted past the kind.
enum Mark : std::uint32_t { open_brace, close_brace, open_bracket, close_bracket };
constexpr std::uint32_t MARK_SHIFT = 2;

// What the scan of one piece finds: its braces and brackets outside strings, if the piece
// starts outside a string (0) or inside one (1), and whether it holds an odd number of quotes
// that end or begin strings. The marks are kept in the piece's part of room shared by all
// pieces, those of 0 from its front and those of 1 from its back, so that the scan allocates
// nothing; a piece that holds more than its part takes lists of its own.
class PieceMarks {
 public:
  void give_room(std::uint32_t* room, std::size_t size) {
    room_ = room;
    size_ = size;
  }
  void add(std::size_t inside, std::uint32_t mark) {
    if (!own_) {
      if (front_ + back_ < size_) {
        if (inside == 0) {
          room_[front_++] = mark;
        } else {
          room_[size_ - 1 - back_++] = mark;
        }
        return;
      }
      own_ = true;
      lists_[0].assign(room_, room_ + front_);
      for (std::size_t k = 0; k < back_; ++k) lists_[1].push_back(room_[size_ - 1 - k]);
    }
    lists_[inside].push_back(mark);
  }
  std::size_t count(std::size_t inside) const {
    if (own_) return lists_[inside].size();
    return inside == 0 ? front_ : back_;
  }
  // The k-th mark, in text order.
  std::uint32_t mark(std::size_t inside, std::size_t k) const {
    if (own_) return lists_[inside][k];
    return inside == 0 ? room_[k] : room_[size_ - 1 - k];
  }
  bool odd_quotes = false;

 private:
  std::uint32_t* room_ = nullptr;
  std::size_t size_ = 0;
  std::size_t front_ = 0;
  std::size_t back_ = 0;
  bool own_ = false;
  std::vector<std::uint32_t> lists_[2];
};

// The room a piece's marks take in the shared room: a mark for every four bytes, more than
// JSON of any usual shape holds.
std::size_t marks_room(std::size_t piece_bytes) { return piece_bytes / 4 + 16; }

void scan_piece(std::string_view json, std::size_t begin, std::size_t end, PieceMarks& piece) {
  // Whether the piece's first byte is escaped: the backslashes before it say, read back.
  bool escape_carried = begin > 0 && is_escaped(json, begin);
  bool in_string = false;  // as if the piece started outside a string
  for (std::size_t start = begin; start < end; start += 64) {
    const BlockMasks masks = block_masks(json.data() + start);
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
    // None past the text's end.
    std::uint64_t valid = ~std::uint64_t{0};
    if (end - start < 64) valid = (std::uint64_t{1} << (end - start)) - 1;
    std::uint64_t inside = prefix_parity(masks.quote & ~escaped & valid);
    if (in_string) inside = ~inside;
    in_string = (inside >> 63) != 0;
    const std::uint64_t braces = masks.open | masks.close;
    const std::uint64_t closes = masks.close | masks.close_bracket;
    for (std::uint64_t marks = (braces | masks.open_bracket | masks.close_bracket) & valid;
         marks != 0; marks &= marks - 1) {
      const int i = std::countr_zero(marks);
      const std::uint32_t kind =
          ((braces >> i & 1) != 0 ? 0U : 2U) + static_cast<std::uint32_t>(closes >> i & 1);
      const auto place = static_cast<std::uint32_t>(start - begin + static_cast<std::size_t>(i));
      piece.add(inside >> i & 1, place << MARK_SHIFT | kind);
    }
  }
  piece.odd_quotes = in_string;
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
                      std::size_t padding, JsonSkeleton& skeleton, const RunEach& run_each,
                      std::size_t scan_bytes) {
  skeleton.text.clear();
  skeleton.cuts.clear();
  // A mark holds a place within its piece in 30 bits.
  scan_bytes = std::clamp<std::size_t>(scan_bytes / 64 * 64, 64, std::size_t{1} << 29);
  const std::size_t count = (json.size() + scan_bytes - 1) / scan_bytes;
  std::vector<PieceMarks> pieces(count);
  const std::size_t part = marks_room(scan_bytes);
  const auto room = std::make_unique_for_overwrite<std::uint32_t[]>(count * part);
  for (std::size_t p = 0; p < count; ++p) pieces[p].give_room(room.get() + p * part, part);
  const auto scan = [&](std::size_t p) {
    scan_piece(json, p * scan_bytes, std::min(json.size(), (p + 1) * scan_bytes), pieces[p]);
  };
  run_each_in_turn(run_each, count, scan);

  // The marks in text order, each piece's as the quotes before it say it starts.
  enum class Kind : std::uint8_t { object, array, cut_array };
  std::vector<Kind> open;
  std::bitset<MOST_SKELETON_DEPTH> is_object;  // what each open level of a cut object is
  std::size_t depth = 0;                       // inside the object being cut out, when not 0
  std::size_t cut_begin = 0;
  std::size_t copied = 0;  // the text before this is in the skeleton
  bool in_string = false;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t base = p * scan_bytes;
    const std::size_t inside = in_string ? 1 : 0;
    const std::size_t marks = pieces[p].count(inside);
    for (std::size_t k = 0; k < marks; ++k) {
      const std::uint32_t mark = pieces[p].mark(inside, k);
      const std::size_t at = base + (mark >> MARK_SHIFT);
      const std::uint32_t kind = mark & ((1U << MARK_SHIFT) - 1);
      const bool brace = kind < open_bracket;
      const bool opens = kind == open_brace || kind == open_bracket;
      if (depth > 0) {
        if (opens) {
          if (depth == MOST_SKELETON_DEPTH) return false;
          is_object[depth++] = brace;
          continue;
        }
        if (is_object[depth - 1] != brace) return false;
        if (--depth == 0) {
          skeleton.text.append(json.substr(copied, cut_begin - copied));
          skeleton.cuts.push_back({skeleton.text.size(), cut_begin, at + 1 - cut_begin,
                                   cut_begin - skeleton.text.size()});
          skeleton.text += "{}";
          copied = at + 1;
        }
        continue;
      }
      if (opens) {
        if (brace && !open.empty() && open.back() == Kind::cut_array) {
          cut_begin = at;
          is_object[depth++] = true;
          continue;
        }
        if (open.size() == MOST_SKELETON_DEPTH) return false;
        open.push_back(brace ? Kind::object
                             : (is_value_of_key(json, at, keys) ? Kind::cut_array : Kind::array));
        continue;
      }
      if (open.empty() || (open.back() == Kind::object) != brace) return false;
      open.pop_back();
    }
    in_string = in_string != pieces[p].odd_quotes;
  }
  if (in_string || depth > 0 || !open.empty()) return false;
  skeleton.text.append(json.substr(copied));
  skeleton.size = skeleton.text.size();
  skeleton.text.append(padding, '\0');
  return true;
}

}  // namespace vantorell_batch
