// word_reads.hpp - a text read eight bytes at a time, for sums over its bytes that arithmetic on
// a whole word gives at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vantorell_text {

// The sum of `per_word` over `text` read as eight-byte words, where bytes are read lowest first
// and the text has eight bytes or more: its last eight are read whole and shifted past those
// already taken, so each byte is taken once and the zero bytes shifted in must add nothing.
// Nothing on other machines and for shorter texts, which the caller takes byte by byte.
template <typename Sum, typename PerWord>
std::optional<Sum> sum_over_words(std::string_view text, PerWord per_word) {
  if constexpr (std::endian::native != std::endian::little) {
    return std::nullopt;
  } else {
    const std::size_t size = text.size();
    if (size < 8) return std::nullopt;
    Sum sum = 0;
    std::uint64_t word = 0;
    std::size_t done = 0;
    for (; done + 8 <= size; done += 8) {
      std::memcpy(&word, text.data() + done, 8);
      sum += per_word(word);
    }
    if (done < size) {
      std::memcpy(&word, text.data() + size - 8, 8);
      sum += per_word(word >> (8U * (8 - (size - done))));
    }
    return sum;
  }
}

}  // namespace vantorell_text
