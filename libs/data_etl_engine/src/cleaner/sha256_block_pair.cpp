// sha256_block_pair.cpp - two single-block SHA-256 compressions, with the CPU's SHA extension
// when it has one and OpenSSL's otherwise.
#include "cleaner/sha256_block_pair.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <openssl/sha.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VANTORELL_SHA_EXTENSION 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define VANTORELL_SHA_EXTENSION 0
#endif

namespace data_etl_engine::cleaner::detail {

void sha256_block_pair_openssl(const unsigned char* first, const unsigned char* second,
                               Sha256Words& first_words, Sha256Words& second_words) {
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Transform(&context, first);
  for (std::size_t k = 0; k < first_words.size(); ++k) first_words[k] = context.h[k];
  SHA256_Init(&context);
  SHA256_Transform(&context, second);
  for (std::size_t k = 0; k < second_words.size(); ++k) second_words[k] = context.h[k];
}

#if VANTORELL_SHA_EXTENSION

namespace {

// The round constants, four to a 128-bit lane, the first round's in the lowest element.
alignas(16) constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The initial state as the round instruction holds it: one register with A, B, E, F and one with
// C, D, G, H, the first named in the highest element.
alignas(16) constexpr std::uint32_t INITIAL_ABEF[4] = {0x9b05688c, 0x510e527f, 0xbb67ae85,
                                                       0x6a09e667};
alignas(16) constexpr std::uint32_t INITIAL_CDGH[4] = {0x5be0cd19, 0x1f83d9ab, 0xa54ff53a,
                                                       0x3c6ef372};

// Reverses the bytes of each 32-bit element: message words are big-endian.
alignas(16) constexpr unsigned char WORD_BYTE_SWAP[16] = {3,  2,  1, 0, 7,  6,  5,  4,
                                                          11, 10, 9, 8, 15, 14, 13, 12};

constexpr int LANES = 2;
constexpr int GROUPS = 16;            // four rounds each
constexpr int SCHEDULED_GROUPS = 12;  // groups whose words come from the schedule, not the block

__attribute__((target("sha,sse4.1,ssse3"))) __m128i load_aligned(const void* from) {
  return _mm_load_si128(static_cast<const __m128i*>(from));
}

__attribute__((target("sha,sse4.1,ssse3"))) void write_words(__m128i abef, __m128i cdgh,
                                                             Sha256Words& words) {
  alignas(16) std::uint32_t low[4];
  alignas(16) std::uint32_t high[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(low), abef);
  _mm_store_si128(reinterpret_cast<__m128i*>(high), cdgh);
  words = {low[3], low[2], high[3], high[2], low[1], low[0], high[1], high[0]};
}

}  // namespace

// Each group of four rounds takes four message words; words 16 to 63 are scheduled four at a
// time from the four groups before. The two lanes share nothing, so one lane's rounds run while
// the other's wait for their results.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_block_pair_extension(
    const unsigned char* first, const unsigned char* second, Sha256Words& first_words,
    Sha256Words& second_words) {
  const unsigned char* const blocks[LANES] = {first, second};
  const __m128i byte_swap = load_aligned(WORD_BYTE_SWAP);
  __m128i abef[LANES];
  __m128i cdgh[LANES];
  // The message words of the last four groups, oldest first.
  __m128i w0[LANES], w1[LANES], w2[LANES], w3[LANES];
  for (int l = 0; l < LANES; ++l) {
    abef[l] = load_aligned(INITIAL_ABEF);
    cdgh[l] = load_aligned(INITIAL_CDGH);
    const auto* words = reinterpret_cast<const __m128i*>(blocks[l]);
    w0[l] = _mm_shuffle_epi8(_mm_loadu_si128(words + 0), byte_swap);
    w1[l] = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byte_swap);
    w2[l] = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byte_swap);
    w3[l] = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byte_swap);
  }
#pragma GCC unroll 16
  for (int g = 0; g < GROUPS; ++g) {
    const __m128i k = load_aligned(ROUND_CONSTANTS + 4 * g);
    for (int l = 0; l < LANES; ++l) {
      const __m128i wk = _mm_add_epi32(w0[l], k);
      cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], wk);
      abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], _mm_shuffle_epi32(wk, 0x0E));
      if (g < SCHEDULED_GROUPS) {
        __m128i next = _mm_sha256msg1_epu32(w0[l], w1[l]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(w3[l], w2[l], 4));
        next = _mm_sha256msg2_epu32(next, w3[l]);
        w0[l] = w1[l];
        w1[l] = w2[l];
        w2[l] = w3[l];
        w3[l] = next;
      } else {
        w0[l] = w1[l];
        w1[l] = w2[l];
        w2[l] = w3[l];
      }
    }
  }
  Sha256Words* const out[LANES] = {&first_words, &second_words};
  for (int l = 0; l < LANES; ++l) {
    abef[l] = _mm_add_epi32(abef[l], load_aligned(INITIAL_ABEF));
    cdgh[l] = _mm_add_epi32(cdgh[l], load_aligned(INITIAL_CDGH));
    write_words(abef[l], cdgh[l], *out[l]);
  }
}

bool sha_extension_available() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1U << 9)) != 0;
  const bool sse41 = (ecx & (1U << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1U << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#else

void sha256_block_pair_extension(const unsigned char* first, const unsigned char* second,
                                 Sha256Words& first_words, Sha256Words& second_words) {
  sha256_block_pair_openssl(first, second, first_words, second_words);
}

bool sha_extension_available() { return false; }

#endif

namespace {

void choose_and_compress(const unsigned char* first, const unsigned char* second,
                         Sha256Words& first_words, Sha256Words& second_words);

// Starts as the chooser, which puts the right function in place on first use; the CPU is asked
// once, and never before the program runs.
std::atomic<Sha256BlockPairFunction> function_in_use{choose_and_compress};

void choose_and_compress(const unsigned char* first, const unsigned char* second,
                         Sha256Words& first_words, Sha256Words& second_words) {
  Sha256BlockPairFunction chosen =
      sha_extension_available() ? sha256_block_pair_extension : sha256_block_pair_openssl;
  Sha256BlockPairFunction expected = choose_and_compress;
  // A function put in place meanwhile (by a test) stays.
  if (!function_in_use.compare_exchange_strong(expected, chosen, std::memory_order_relaxed)) {
    chosen = expected;
  }
  chosen(first, second, first_words, second_words);
}

}  // namespace

void sha256_block_pair(const unsigned char* first, const unsigned char* second,
                       Sha256Words& first_words, Sha256Words& second_words) {
  function_in_use.load(std::memory_order_relaxed)(first, second, first_words, second_words);
}

Sha256BlockPairFunction replace_sha256_block_pair(Sha256BlockPairFunction function) {
  Sha256BlockPairFunction previous = function_in_use.exchange(function, std::memory_order_relaxed);
  return previous == choose_and_compress
             ? (sha_extension_available() ? sha256_block_pair_extension : sha256_block_pair_openssl)
             : previous;
}

}  // namespace data_etl_engine::cleaner::detail
