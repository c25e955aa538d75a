// sha256_message.cpp - SHA-256 over messages of any length: the message fed through a block
// buffer, the padding, and the rounds in plain code.
#include "cleaner/sha256_message.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace data_etl_engine::cleaner::detail {

namespace {

// The length in bits takes the block's last eight bytes.
constexpr std::size_t LENGTH_BYTES = 8;

std::uint32_t big_endian_word(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24U) | (std::uint32_t{bytes[1]} << 16U) |
         (std::uint32_t{bytes[2]} << 8U) | std::uint32_t{bytes[3]};
}

// Whole blocks go to the compression straight from the text; only a block that straddles the
// salt and the value, and the last one, are put together in the buffer.
class BlockFeeder {
 public:
  explicit BlockFeeder(Sha256CompressFunction compress) : compress_(compress) {}

  void feed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    total_bytes_ += left;
    if (buffered_ > 0) {
      const std::size_t taken = std::min(left, SHA256_BLOCK_BYTES - buffered_);
      std::memcpy(buffer_.data() + buffered_, bytes, taken);
      buffered_ += taken;
      bytes += taken;
      left -= taken;
      if (buffered_ < SHA256_BLOCK_BYTES) return;
      compress_(state_, buffer_.data());
      buffered_ = 0;
    }
    for (; left >= SHA256_BLOCK_BYTES; left -= SHA256_BLOCK_BYTES, bytes += SHA256_BLOCK_BYTES) {
      compress_(state_, bytes);
    }
    if (left > 0) std::memcpy(buffer_.data(), bytes, left);
    buffered_ = left;
  }

  // The padding: 0x80, zeros, and the length in bits, in a block of its own when the length no
  // longer fits after the mark.
  Sha256Words finish() {
    buffer_[buffered_++] = 0x80;
    if (buffered_ > SHA256_BLOCK_BYTES - LENGTH_BYTES) {
      std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), 0);
      compress_(state_, buffer_.data());
      buffered_ = 0;
    }
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_),
              buffer_.end() - LENGTH_BYTES, 0);
    const std::uint64_t bits = total_bytes_ * 8U;
    for (std::size_t k = 0; k < LENGTH_BYTES; ++k) {
      buffer_[SHA256_BLOCK_BYTES - 1 - k] = static_cast<unsigned char>(bits >> (8U * k));
    }
    compress_(state_, buffer_.data());
    return state_;
  }

 private:
  Sha256CompressFunction compress_;
  Sha256Words state_ = SHA256_INITIAL_STATE;
  std::array<unsigned char, SHA256_BLOCK_BYTES> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace

void sha256_compress_portable(Sha256Words& state, const unsigned char* block) {
  std::array<std::uint32_t, 64> schedule{};
  for (std::size_t t = 0; t < 16; ++t) schedule[t] = big_endian_word(block + 4 * t);
#pragma GCC unroll 48
  for (std::size_t t = 16; t < 64; ++t) {
    const std::uint32_t w15 = schedule[t - 15];
    const std::uint32_t w2 = schedule[t - 2];
    const std::uint32_t sigma0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3U);
    const std::uint32_t sigma1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10U);
    schedule[t] = schedule[t - 16] + sigma0 + schedule[t - 7] + sigma1;
  }
  auto [a, b, c, d, e, f, g, h] = state;
  // Unrolled, the eight variables' moves from round to round become renamings.
#pragma GCC unroll 64
  for (std::size_t t = 0; t < 64; ++t) {
    const std::uint32_t big_sigma1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t first = h + big_sigma1 + choice + SHA256_ROUND_CONSTANTS[t] + schedule[t];
    const std::uint32_t big_sigma0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t second = big_sigma0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + first;
    d = c;
    c = b;
    b = a;
    a = first + second;
  }
  const Sha256Words worked = {a, b, c, d, e, f, g, h};
  for (std::size_t k = 0; k < state.size(); ++k) state[k] += worked[k];
}

Sha256Words sha256_message(std::string_view salt, std::string_view value,
                           Sha256CompressFunction compress) {
  BlockFeeder feeder(compress);
  feeder.feed(salt);
  feeder.feed(value);
  return feeder.finish();
}

Sha256Words sha256_message(std::string_view salt, std::string_view value) {
  static const Sha256CompressFunction compress =
      sha_extension_available() ? sha256_compress_extension : sha256_compress_portable;
  return sha256_message(salt, value, compress);
}

}  // namespace data_etl_engine::cleaner::detail
