// sha256_one_block.hpp - SHA-256 of up to three independent one-block messages that share a
// salt, at once; shared by the anonymizer and its tests, not part of the library's surface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace data_etl_engine::cleaner::detail {

inline constexpr std::size_t SHA256_BLOCK_BYTES = 64;

// SHA-256 pads a message with 0x80 and its length in bits (8 bytes); up to 55 bytes of message
// fit one block with that padding.
inline constexpr std::size_t SHA256_ONE_BLOCK_MESSAGE_BYTES = SHA256_BLOCK_BYTES - 9;

// The 64 round constants; aligned so that the SHA extension's code loads four at a time.
alignas(16) inline constexpr std::uint32_t SHA256_ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Up to 119 bytes of message fit two blocks with the padding.
inline constexpr std::size_t SHA256_TWO_BLOCK_MESSAGE_BYTES = 2 * SHA256_BLOCK_BYTES - 9;

// The most messages whose rounds run together.
inline constexpr std::size_t SHA256_MOST_MESSAGES = 3;

// The eight state words; the digest is each word written most significant byte first.
using Sha256Words = std::array<std::uint32_t, 8>;

// Digests the message `salt` + values[k] into words[k] for every k. There are as many words as
// values, and every message has at most SHA256_ONE_BLOCK_MESSAGE_BYTES bytes.
using Sha256OneBlockFunction = void (*)(std::string_view salt,
                                        std::span<const std::string_view> values,
                                        std::span<Sha256Words> words);

// Writes the padded block of the message `salt` + `value`, of at most
// SHA256_ONE_BLOCK_MESSAGE_BYTES bytes.
void pad_one_block(std::string_view salt, std::string_view value, unsigned char* block);

// Pads each message into a block and compresses one after the other with the plain rounds.
void sha256_one_block_portable(std::string_view salt, std::span<const std::string_view> values,
                               std::span<Sha256Words> words);

// Puts the blocks together in registers and runs the rounds of up to SHA256_MOST_MESSAGES of them
// interleaved with the CPU's SHA extension instructions, which hides most of their latency. Only
// for a CPU where sha_extension_available() holds.
void sha256_one_block_extension(std::string_view salt, std::span<const std::string_view> values,
                                std::span<Sha256Words> words);

// Digests the message `salt` + values[k] into words[k] for every k, every message of at most
// SHA256_TWO_BLOCK_MESSAGE_BYTES bytes, with the SHA extension: up to SHA256_MOST_MESSAGES first
// blocks run together, then the second blocks of the messages that have one. Only for a CPU
// where sha_extension_available() holds; messages that fit one block digest faster through
// sha256_one_block.
void sha256_two_blocks_extension(std::string_view salt, std::span<const std::string_view> values,
                                 std::span<Sha256Words> words);

// Runs the rounds of one block of a longer message from `state` with the SHA extension and adds
// the result into `state`; the plain rounds in a build without the extension's code. Only for a
// CPU where sha_extension_available() holds.
void sha256_compress_extension(Sha256Words& state, const unsigned char* block);

// True when this CPU runs the SHA extension (with SSSE3 and SSE4.1) and this build has the code.
bool sha_extension_available();

// Digests with the function in use: the extension's when available, the plain rounds otherwise.
void sha256_one_block(std::string_view salt, std::span<const std::string_view> values,
                      std::span<Sha256Words> words);

// Puts `function` in use and returns the one it replaces; tests use it to run the other path.
Sha256OneBlockFunction replace_sha256_one_block(Sha256OneBlockFunction function);

}  // namespace data_etl_engine::cleaner::detail
