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
