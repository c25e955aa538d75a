// sha256_block_pair.hpp - SHA-256 compression of two independent single-block messages at once;
// shared by the anonymizer and its tests, not part of the library's surface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace data_etl_engine::cleaner::detail {

inline constexpr std::size_t SHA256_BLOCK_BYTES = 64;

// The eight state words; the digest is each word written most significant byte first.
using Sha256Words = std::array<std::uint32_t, 8>;

// Compresses `first` and `second` (SHA256_BLOCK_BYTES each, already padded) from the initial
// state, so that for a message of one block the words are its digest.
using Sha256BlockPairFunction = void (*)(const unsigned char* first, const unsigned char* second,
                                         Sha256Words& first_words, Sha256Words& second_words);

// One block after the other through OpenSSL's low-level compression.
void sha256_block_pair_openssl(const unsigned char* first, const unsigned char* second,
                               Sha256Words& first_words, Sha256Words& second_words);

// The rounds of both blocks interleaved with the CPU's SHA extension instructions, which hides
// most of their latency. Only for a CPU where sha_extension_available() holds.
void sha256_block_pair_extension(const unsigned char* first, const unsigned char* second,
                                 Sha256Words& first_words, Sha256Words& second_words);

// True when this CPU runs the SHA extension (with SSSE3 and SSE4.1) and this build has the code.
bool sha_extension_available();

// Compresses with the function in use: the extension's when available, OpenSSL's otherwise.
void sha256_block_pair(const unsigned char* first, const unsigned char* second,
                       Sha256Words& first_words, Sha256Words& second_words);

// Puts `function` in use and returns the one it replaces; tests use it to run the other path.
Sha256BlockPairFunction replace_sha256_block_pair(Sha256BlockPairFunction function);

}  // namespace data_etl_engine::cleaner::detail
