// sha256_message.hpp - SHA-256 of a salt followed by a value of any length, block by block, with
// the CPU's SHA extension when it has one and plain code otherwise; shared by the anonymizer and
// its tests, not part of the library's surface.
#pragma once

#include <string_view>

#include "cleaner/sha256_one_block.hpp"

namespace data_etl_engine::cleaner::detail {

// Runs the 64 rounds over one 64-byte block and adds the result into `state`.
using Sha256CompressFunction = void (*)(Sha256Words& state, const unsigned char* block);

// The state before the first block.
inline constexpr Sha256Words SHA256_INITIAL_STATE = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The rounds in plain code, for any CPU.
void sha256_compress_portable(Sha256Words& state, const unsigned char* block);

// The digest of the message `salt` + `value` as its eight state words, every block compressed by
// `compress`.
Sha256Words sha256_message(std::string_view salt, std::string_view value,
                           Sha256CompressFunction compress);

// The same with the compression for this CPU: the extension's when sha_extension_available()
// holds, the plain one otherwise.
Sha256Words sha256_message(std::string_view salt, std::string_view value);

}  // namespace data_etl_engine::cleaner::detail
