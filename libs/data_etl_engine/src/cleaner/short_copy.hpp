// short_copy.hpp - copying a short text with fixed-size moves.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace data_etl_engine::cleaner::detail {

// Copies `from` to `to` with fixed-size moves, which compile to a few loads and stores instead of
// a call; the moves of a size class overlap rather than go byte by byte. Meant for texts of a few
// dozen bytes (salts, values, prefixes); a longer one is copied 16 bytes a move.
inline void copy_short(std::string_view from, void* to) {
  const std::size_t size = from.size();
  const char* bytes = from.data();
  auto* out = static_cast<char*>(to);
  if (size >= 16) {
    std::size_t done = 0;
    for (; done + 16 <= size; done += 16) std::memcpy(out + done, bytes + done, 16);
    if (done < size) std::memcpy(out + size - 16, bytes + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(out, bytes, 8);
    std::memcpy(out + size - 8, bytes + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(out, bytes, 4);
    std::memcpy(out + size - 4, bytes + size - 4, 4);
  } else if (size > 0) {
    out[0] = bytes[0];
    out[size / 2] = bytes[size / 2];
    out[size - 1] = bytes[size - 1];
  }
}

}  // namespace data_etl_engine::cleaner::detail
