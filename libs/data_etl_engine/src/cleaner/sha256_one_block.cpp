// sha256_one_block.cpp - one-block SHA-256 digests under one salt, up to three at once with the
// CPU's SHA extension when it has one, one after the other with the plain rounds otherwise.
#include "cleaner/sha256_one_block.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include <vantorell_text/wide_code.hpp>
#include <vantorell_text/x86_cpu.hpp>

#include "cleaner/sha256_message.hpp"
#include "cleaner/short_copy.hpp"

#define VANTORELL_SHA_EXTENSION VANTORELL_X86_CPU
#if VANTORELL_SHA_EXTENSION
#include <immintrin.h>
#endif

namespace data_etl_engine::cleaner::detail {

namespace {

// Writes the padded blocks of the message `salt` + `value` into the SIZE bytes at `blocks`: the
// message, the 0x80 byte after it, and its length in bits in the last eight bytes.
template <std::size_t SIZE>
void pad_blocks(std::string_view salt, std::string_view value, unsigned char* blocks) {
  const std::size_t length = salt.size() + value.size();
  std::memset(blocks, 0, SIZE);
  copy_short(salt, blocks);
  copy_short(value, blocks + salt.size());
  blocks[length] = 0x80;
  const std::uint64_t bits = std::uint64_t{length} * 8U;
  for (std::size_t k = 0; k < 8; ++k) {
    blocks[SIZE - 1 - k] = static_cast<unsigned char>(bits >> (8U * k));
  }
}

}  // namespace

void pad_one_block(std::string_view salt, std::string_view value, unsigned char* block) {
  pad_blocks<SHA256_BLOCK_BYTES>(salt, value, block);
}

void sha256_one_block_portable(std::string_view salt, std::span<const std::string_view> values,
                               std::span<Sha256Words> words) {
  unsigned char block[SHA256_BLOCK_BYTES];
  for (std::size_t k = 0; k < values.size(); ++k) {
    pad_one_block(salt, values[k], block);
    words[k] = SHA256_INITIAL_STATE;
    sha256_compress_portable(words[k], block);
  }
}

#if VANTORELL_SHA_EXTENSION

namespace {

// The initial state as the round instruction holds it: one register with A, B, E, F and one with
// C, D, G, H, the first named in the highest element.
alignas(16) constexpr std::uint32_t INITIAL_ABEF[4] = {0x9b05688c, 0x510e527f, 0xbb67ae85,
                                                       0x6a09e667};
alignas(16) constexpr std::uint32_t INITIAL_CDGH[4] = {0x5be0cd19, 0x1f83d9ab, 0xa54ff53a,
                                                       0x3c6ef372};

// Reverses the bytes of each 32-bit element: message words are big-endian.
alignas(16) constexpr unsigned char WORD_BYTE_SWAP[16] = {3,  2,  1, 0, 7,  6,  5,  4,
                                                          11, 10, 9, 8, 15, 14, 13, 12};

// Byte-shuffle controls for moving a chunk's bytes by a count known only at run time: the 16
// bytes from 16 - n move every byte up by n places, the 16 from 32 - n move the last n bytes down
// to the start; 0x80 makes a zero byte.
constexpr std::array<unsigned char, 48> BYTE_SLIDE = [] {
  std::array<unsigned char, 48> slide{};
  for (std::size_t k = 0; k < slide.size(); ++k) {
    slide[k] = k >= 16 && k < 32 ? static_cast<unsigned char>(k - 16) : 0x80;
  }
  return slide;
}();

// 0x80 at one place among zeros: the 16 bytes from 128 - length + 16 * j are chunk j of the
// padding's first byte for a message of `length` bytes (of one block or two).
constexpr std::array<unsigned char, 256> END_MARK = [] {
  std::array<unsigned char, 256> mark{};
  mark[128] = 0x80;
  return mark;
}();

constexpr std::size_t CHUNK_BYTES = 16;
constexpr std::size_t CHUNKS = SHA256_BLOCK_BYTES / CHUNK_BYTES;
constexpr std::size_t GROUPS = 16;  // four rounds each
// Each of the first twelve groups schedules the words of the group four after it.
constexpr std::size_t SCHEDULED_GROUPS = 12;

inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) __m128i load_aligned(
    const void* from) {
  return _mm_load_si128(static_cast<const __m128i*>(from));
}

inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) __m128i load_unaligned(
    const void* from) {
  return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

// The `size` (at most 16) bytes at `bytes`, then zeros; no byte past them is read.
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) __m128i load_short(
    const char* bytes, std::size_t size) {
  if (size == CHUNK_BYTES) return load_unaligned(bytes);
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (size >= 8) {
    std::uint64_t last = 0;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&last, bytes + size - 8, 8);
    high = size == 8 ? 0 : last >> (8U * (CHUNK_BYTES - size));
  } else if (size >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    low = first | (std::uint64_t{last} << (8U * (size - 4)));
  } else if (size > 0) {
    const auto byte_at = [bytes](std::size_t k) {
      return std::uint64_t{static_cast<unsigned char>(bytes[k])} << (8U * k);
    };
    low = byte_at(0) | byte_at(size / 2) | byte_at(size - 1);
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// A text of at most N chunks as its chunks, zero after its end.
template <std::size_t N>
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) void load_chunks(
    std::string_view text, __m128i (&chunks)[N]) {
#pragma GCC unroll 8
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t start = k * CHUNK_BYTES;
    chunks[k] = start < text.size()
                    ? load_short(text.data() + start, std::min(CHUNK_BYTES, text.size() - start))
                    : _mm_setzero_si128();
  }
}

// Where a value starts in its block, after the salt: `whole` chunks and `part` bytes in, with
// the byte-shuffle controls that move a chunk up by `part` bytes and carry its last `part`
// bytes down into the next chunk.
struct ValuePlace {
  std::size_t whole;
  __m128i move_up;
  __m128i carry_down;
};

// The N chunks (one block or two) of salt + value, a message that fits them with its padding,
// their words in the order the round instructions take them: the salt's chunks, the value's
// moved into place, the end mark and the length in bits.
template <std::size_t N>
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) void assemble_blocks(
    const __m128i (&salt_chunks)[N], const ValuePlace& place, std::string_view value,
    std::size_t length, __m128i (&block)[N]) {
  __m128i chunks[N];
  load_chunks(value, chunks);
  // The value moved up by `part` bytes; what would move past the last chunk lies past the
  // message and is zero.
  __m128i moved[N];
  moved[0] = _mm_shuffle_epi8(chunks[0], place.move_up);
#pragma GCC unroll 8
  for (std::size_t k = 1; k < N; ++k) {
    moved[k] = _mm_or_si128(_mm_shuffle_epi8(chunks[k], place.move_up),
                            _mm_shuffle_epi8(chunks[k - 1], place.carry_down));
  }
  // Then `whole` chunks up, a chunk at a time.
  for (std::size_t step = 0; step < place.whole; ++step) {
#pragma GCC unroll 8
    for (std::size_t k = N - 1; k > 0; --k) moved[k] = moved[k - 1];
    moved[0] = _mm_setzero_si128();
  }
  const __m128i byte_swap = load_aligned(WORD_BYTE_SWAP);
#pragma GCC unroll 8
  for (std::size_t j = 0; j < N; ++j) {
    const __m128i end =
        load_unaligned(END_MARK.data() + 2 * SHA256_BLOCK_BYTES - length + CHUNK_BYTES * j);
    block[j] =
        _mm_shuffle_epi8(_mm_or_si128(_mm_or_si128(salt_chunks[j], moved[j]), end), byte_swap);
  }
  // The length in bits is the last word; the one before it stays zero.
  block[N - 1] = _mm_or_si128(block[N - 1], _mm_set_epi32(static_cast<int>(length * 8), 0, 0, 0));
}

inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) void write_words(
    __m128i abef, __m128i cdgh, Sha256Words& words) {
  alignas(16) std::uint32_t low[4];
  alignas(16) std::uint32_t high[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(low), abef);
  _mm_store_si128(reinterpret_cast<__m128i*>(high), cdgh);
  words = {low[3], low[2], high[3], high[2], low[1], low[0], high[1], high[0]};
}

// Where a value starts after `salt` in their block.
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) ValuePlace place_after(
    std::string_view salt) {
  const std::size_t part = salt.size() % CHUNK_BYTES;
  return {salt.size() / CHUNK_BYTES, load_unaligned(BYTE_SLIDE.data() + CHUNK_BYTES - part),
          load_unaligned(BYTE_SLIDE.data() + 2 * CHUNK_BYTES - part)};
}

// One message's state as the round instructions hold it, and the message words of its last four
// groups, oldest first.
struct Lane {
  __m128i abef;
  __m128i cdgh;
  __m128i w0, w1, w2, w3;
};

// The four rounds of one group, whose round constants are `k`, unless `rounds` is false (the
// group's rounds were run before, from words that never change). Each of the first twelve groups
// also schedules the four message words of the group four after it from the four groups before.
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) void run_group(Lane& lane,
                                                                                 __m128i k,
                                                                                 bool schedule,
                                                                                 bool rounds) {
  if (rounds) {
    const __m128i wk = _mm_add_epi32(lane.w0, k);
    lane.cdgh = _mm_sha256rnds2_epu32(lane.cdgh, lane.abef, wk);
    lane.abef = _mm_sha256rnds2_epu32(lane.abef, lane.cdgh, _mm_shuffle_epi32(wk, 0x0E));
  }
  if (schedule) {
    __m128i next = _mm_sha256msg1_epu32(lane.w0, lane.w1);
    next = _mm_add_epi32(next, _mm_alignr_epi8(lane.w3, lane.w2, 4));
    next = _mm_sha256msg2_epu32(next, lane.w3);
    lane.w0 = lane.w1;
    lane.w1 = lane.w2;
    lane.w2 = lane.w3;
    lane.w3 = next;
  } else {
    lane.w0 = lane.w1;
    lane.w1 = lane.w2;
    lane.w2 = lane.w3;
  }
}

// The digest: the final state added to the initial one.
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) void finish_lane(
    const Lane& lane, Sha256Words& words) {
  write_words(_mm_add_epi32(lane.abef, load_aligned(INITIAL_ABEF)),
              _mm_add_epi32(lane.cdgh, load_aligned(INITIAL_CDGH)), words);
}

// A lane that runs from the state `abef`, `cdgh` over one block in memory.
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) Lane lane_from_block(
    __m128i abef, __m128i cdgh, const unsigned char* block) {
  const __m128i byte_swap = load_aligned(WORD_BYTE_SWAP);
  __m128i words[CHUNKS];
#pragma GCC unroll 4
  for (std::size_t k = 0; k < CHUNKS; ++k) {
    words[k] = _mm_shuffle_epi8(load_unaligned(block + CHUNK_BYTES * k), byte_swap);
  }
  return {abef, cdgh, words[0], words[1], words[2], words[3]};
}

// The rounds of every lane, group by group, the lanes' groups interleaved; the rounds of the
// first DONE groups are left out (the lanes start from the state after them), their words still
// scheduled.
template <std::size_t LANES, std::size_t DONE = 0>
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) void run_lanes(Lane* lanes) {
#pragma GCC unroll 16
  for (std::size_t g = 0; g < GROUPS; ++g) {
    const __m128i k = load_aligned(SHA256_ROUND_CONSTANTS + 4 * g);
#pragma GCC unroll 3
    for (std::size_t l = 0; l < LANES; ++l) {
      run_group(lanes[l], k, g < SCHEDULED_GROUPS, g >= DONE);
    }
  }
}

// The rounds of the first `count` lanes, from one up to MOST.
template <std::size_t MOST>
__attribute__((target("sha,sse4.1,ssse3"))) void run_some_lanes(Lane* lanes, std::size_t count) {
  if constexpr (MOST > 1) {
    if (count < MOST) {
      run_some_lanes<MOST - 1>(lanes, count);
      return;
    }
  }
  run_lanes<MOST>(lanes);
}

// One block of a longer message from memory, rounds from `state` and the sum written back.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_block_with_extension(
    Sha256Words& state, const unsigned char* block) {
  const __m128i abef = _mm_set_epi32(static_cast<int>(state[0]), static_cast<int>(state[1]),
                                     static_cast<int>(state[4]), static_cast<int>(state[5]));
  const __m128i cdgh = _mm_set_epi32(static_cast<int>(state[2]), static_cast<int>(state[3]),
                                     static_cast<int>(state[6]), static_cast<int>(state[7]));
  Lane lane = lane_from_block(abef, cdgh, block);
  run_lanes<1>(&lane);
  write_words(_mm_add_epi32(lane.abef, abef), _mm_add_epi32(lane.cdgh, cdgh), state);
}

// The most groups whose words can be all salt: the last chunk of a first block holds the
// length or the value's bytes.
constexpr std::size_t MOST_SALT_GROUPS = CHUNKS - 1;

// How many groups of a first block have words that are all salt: those whose sixteen bytes the
// salt covers.
std::size_t salt_groups(std::string_view salt) {
  return std::min(salt.size() / CHUNK_BYTES, MOST_SALT_GROUPS);
}

// The state after the first DONE groups of a first block whose chunks start with `salt_chunks`
// (salt only). Those groups give the same state for every value, so their rounds run once per
// salt: the state is kept per thread for the salt chunks last seen, which a run under one salt
// finds every time.
template <std::size_t DONE>
__attribute__((target("sha,sse4.1,ssse3"))) void salt_state(const __m128i (&salt_chunks)[CHUNKS],
                                                            __m128i& abef, __m128i& cdgh) {
  if constexpr (DONE == 0) {
    abef = load_aligned(INITIAL_ABEF);
    cdgh = load_aligned(INITIAL_CDGH);
  } else {
    struct Kept {
      bool ready = false;
      __m128i chunks[DONE];
      __m128i abef;
      __m128i cdgh;
    };
    thread_local Kept kept;
    __m128i same = _mm_set1_epi32(-1);
#pragma GCC unroll 3
    for (std::size_t j = 0; j < DONE; ++j) {
      same = _mm_and_si128(same, _mm_cmpeq_epi32(kept.chunks[j], salt_chunks[j]));
    }
    if (!kept.ready || _mm_movemask_epi8(same) != 0xFFFF) {
      const __m128i byte_swap = load_aligned(WORD_BYTE_SWAP);
      Lane lane = {load_aligned(INITIAL_ABEF), load_aligned(INITIAL_CDGH), _mm_setzero_si128(),
                   _mm_setzero_si128(),        _mm_setzero_si128(),        _mm_setzero_si128()};
      for (std::size_t g = 0; g < DONE; ++g) {
        lane.w0 = _mm_shuffle_epi8(salt_chunks[g], byte_swap);
        run_group(lane, load_aligned(SHA256_ROUND_CONSTANTS + 4 * g), false, true);
        kept.chunks[g] = salt_chunks[g];
      }
      kept.abef = lane.abef;
      kept.cdgh = lane.cdgh;
      kept.ready = true;
    }
    abef = kept.abef;
    cdgh = kept.cdgh;
  }
}

// A lane at the start: the state `abef`, `cdgh` (after the salt's own groups), and the words of
// the block of salt + value.
inline __attribute__((target("sha,sse4.1,ssse3"), always_inline)) Lane start_lane(
    const __m128i (&salt_chunks)[CHUNKS], const ValuePlace& place, std::string_view salt,
    std::string_view value, __m128i abef, __m128i cdgh) {
  __m128i block[CHUNKS];
  assemble_blocks(salt_chunks, place, value, salt.size() + value.size(), block);
  return {abef, cdgh, block[0], block[1], block[2], block[3]};
}

// The blocks are put together in registers from loads of the texts themselves: a block written
// to memory piece by piece and read back whole would wait for every piece to be stored. The lanes
// share nothing but the salt, so one lane's rounds run while the others wait for their results.
template <std::size_t LANES, std::size_t DONE>
__attribute__((target("sha,sse4.1,ssse3"))) void digest_lanes(std::string_view salt,
                                                              const std::string_view* values,
                                                              Sha256Words* words) {
  __m128i salt_chunks[CHUNKS];
  load_chunks(salt, salt_chunks);
  const ValuePlace place = place_after(salt);
  __m128i abef;
  __m128i cdgh;
  salt_state<DONE>(salt_chunks, abef, cdgh);
  Lane lanes[LANES];
#pragma GCC unroll 3
  for (std::size_t l = 0; l < LANES; ++l) {
    lanes[l] = start_lane(salt_chunks, place, salt, values[l], abef, cdgh);
  }
  run_lanes<LANES, DONE>(lanes);
#pragma GCC unroll 3
  for (std::size_t l = 0; l < LANES; ++l) finish_lane(lanes[l], words[l]);
}

// Messages of one or two blocks, their blocks put together in registers as above (the salt's
// chunks loaded once for both blocks). All first blocks run together; then the second blocks,
// together, from the states the first ones left.
template <std::size_t LANES, std::size_t DONE>
__attribute__((target("sha,sse4.1,ssse3"))) void digest_two_block_lanes(
    std::string_view salt, const std::string_view* values, Sha256Words* words) {
  __m128i salt_chunks[2 * CHUNKS];
  load_chunks(salt, salt_chunks);
  __m128i first_salt_chunks[CHUNKS];
#pragma GCC unroll 4
  for (std::size_t k = 0; k < CHUNKS; ++k) first_salt_chunks[k] = salt_chunks[k];
  const ValuePlace place = place_after(salt);
  __m128i abef;
  __m128i cdgh;
  salt_state<DONE>(first_salt_chunks, abef, cdgh);
  __m128i second_blocks[LANES][CHUNKS];
  bool two_blocks[LANES];
  Lane lanes[LANES];
  for (std::size_t l = 0; l < LANES; ++l) {
    two_blocks[l] = salt.size() + values[l].size() > SHA256_ONE_BLOCK_MESSAGE_BYTES;
    if (two_blocks[l]) {
      __m128i blocks[2 * CHUNKS];
      assemble_blocks(salt_chunks, place, values[l], salt.size() + values[l].size(), blocks);
      lanes[l] = {abef, cdgh, blocks[0], blocks[1], blocks[2], blocks[3]};
#pragma GCC unroll 4
      for (std::size_t k = 0; k < CHUNKS; ++k) second_blocks[l][k] = blocks[CHUNKS + k];
    } else {
      lanes[l] = start_lane(first_salt_chunks, place, salt, values[l], abef, cdgh);
    }
  }
  run_lanes<LANES, DONE>(lanes);

  Lane seconds[LANES];
  __m128i chained_abef[LANES];
  __m128i chained_cdgh[LANES];
  std::size_t places[LANES];
  std::size_t count = 0;
  for (std::size_t l = 0; l < LANES; ++l) {
    if (!two_blocks[l]) {
      finish_lane(lanes[l], words[l]);
      continue;
    }
    chained_abef[count] = _mm_add_epi32(lanes[l].abef, load_aligned(INITIAL_ABEF));
    chained_cdgh[count] = _mm_add_epi32(lanes[l].cdgh, load_aligned(INITIAL_CDGH));
    seconds[count] = {chained_abef[count], chained_cdgh[count], second_blocks[l][0],
                      second_blocks[l][1], second_blocks[l][2], second_blocks[l][3]};
    places[count++] = l;
  }
  if (count == 0) return;
  run_some_lanes<LANES>(seconds, count);
  for (std::size_t n = 0; n < count; ++n) {
    write_words(_mm_add_epi32(seconds[n].abef, chained_abef[n]),
                _mm_add_epi32(seconds[n].cdgh, chained_cdgh[n]), words[places[n]]);
  }
}

// With AVX-512 (byte and word forms, byte permutes) and BMI2, a block is put together without a
// branch on the lengths: each text is read by one masked load, which reads no byte past its end
// and gives zeros there, and one byte permute takes every byte of the block from the salt's or
// the value's place, each word's bytes already in the order the round instructions take them.
// The end mark and the length are then set by masked moves. Values of mixed lengths, which send
// the plain loads' branches the wrong way time and again, cost the same as values of one length.
#define VANTORELL_WIDE_TARGET "sha,sse4.1,ssse3," VANTORELL_WIDE_CODE_TARGET

// The place in a block of the message byte each byte of a register takes: words are big-endian.
alignas(64) constexpr std::array<unsigned char, SHA256_BLOCK_BYTES> SWAPPED_PLACES = [] {
  std::array<unsigned char, SHA256_BLOCK_BYTES> places{};
  for (std::size_t k = 0; k < places.size(); ++k) places[k] = static_cast<unsigned char>(k ^ 3U);
  return places;
}();

// The most salt bytes the wide assembly takes: a first block's worth, so that a second block
// holds value bytes alone.
constexpr std::size_t WIDE_MOST_SALT_BYTES = SHA256_BLOCK_BYTES;

// A salt of at most WIDE_MOST_SALT_BYTES as the wide assembly takes it: its bytes, and the byte
// permutes of a first block (from the salt below its size, from the value's first 64 bytes after
// it) and of a second block (from the value's 128 first bytes).
struct WideSalt {
  __m512i bytes;
  __m512i first_permute;
  __m512i second_permute;
  std::size_t size;
};

// The first `size` bytes at `bytes`, zeros after them, for `size` up to 255 (all 64 from 64 on).
inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) __m512i load_masked(
    const char* bytes, std::size_t size) {
  return _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size)), bytes);
}

inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) WideSalt wide_salt(
    std::string_view salt) {
  const __m512i place = _mm512_load_si512(SWAPPED_PLACES.data());
  const __m512i size = _mm512_set1_epi8(static_cast<char>(salt.size()));
  // 64 selects the second source; a place past the salt takes the value byte that far past it.
  const __m512i after_salt =
      _mm512_add_epi8(_mm512_sub_epi8(place, size), _mm512_set1_epi8(SHA256_BLOCK_BYTES));
  const __mmask64 in_salt = _mm512_cmplt_epu8_mask(place, size);
  return {load_masked(salt.data(), salt.size()), _mm512_mask_blend_epi8(in_salt, after_salt, place),
          after_salt, salt.size()};
}

// The end mark at `place` of a block when it lies there (place below 64), and the length in bits
// as its last word when `last`.
inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) __m512i finish_block(
    __m512i block, std::size_t place, bool last, std::size_t length) {
  const __mmask64 mark = __mmask64{place < SHA256_BLOCK_BYTES}
                         << ((place % SHA256_BLOCK_BYTES) ^ 3U);
  block = _mm512_mask_mov_epi8(block, mark, _mm512_set1_epi8(static_cast<char>(0x80)));
  const __mmask16 length_word = static_cast<__mmask16>(static_cast<unsigned>(last) << 15U);
  return _mm512_mask_set1_epi32(block, length_word, static_cast<int>(length * 8));
}

// Chunk K of a block's register. GCC 12's plain extraction and cast start from an unset value and
// warn of it; with every element kept, the zeroing form is the same instruction.
template <int K>
inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) __m128i chunk_of(
    __m512i block) {
  return _mm512_maskz_extracti32x4_epi32(0xF, block, K);
}

inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) Lane lane_of(__m512i block,
                                                                                  __m128i abef,
                                                                                  __m128i cdgh) {
  return {
      abef, cdgh, chunk_of<0>(block), chunk_of<1>(block), chunk_of<2>(block), chunk_of<3>(block)};
}

// The block of salt + value, a message that fits one block, from the state `abef`, `cdgh`.
inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) Lane wide_lane(
    const WideSalt& salt, std::string_view value, __m128i abef, __m128i cdgh) {
  const std::size_t length = salt.size + value.size();
  const __m512i block = _mm512_permutex2var_epi8(salt.bytes, salt.first_permute,
                                                 load_masked(value.data(), value.size()));
  return lane_of(finish_block(block, length, true, length), abef, cdgh);
}

// The salt's chunks as the narrow code holds them, for the state after its own groups.
inline __attribute__((target(VANTORELL_WIDE_TARGET), always_inline)) void salt_chunks_of(
    const WideSalt& salt, __m128i (&chunks)[CHUNKS]) {
  chunks[0] = chunk_of<0>(salt.bytes);
  chunks[1] = chunk_of<1>(salt.bytes);
  chunks[2] = chunk_of<2>(salt.bytes);
  chunks[3] = chunk_of<3>(salt.bytes);
}

template <std::size_t LANES, std::size_t DONE>
__attribute__((target(VANTORELL_WIDE_TARGET))) void digest_lanes_wide(
    std::string_view salt, const std::string_view* values, Sha256Words* words) {
  const WideSalt wide = wide_salt(salt);
  __m128i salt_chunks[CHUNKS];
  salt_chunks_of(wide, salt_chunks);
  __m128i abef;
  __m128i cdgh;
  salt_state<DONE>(salt_chunks, abef, cdgh);
  Lane lanes[LANES];
#pragma GCC unroll 3
  for (std::size_t l = 0; l < LANES; ++l) lanes[l] = wide_lane(wide, values[l], abef, cdgh);
  run_lanes<LANES, DONE>(lanes);
#pragma GCC unroll 3
  for (std::size_t l = 0; l < LANES; ++l) finish_lane(lanes[l], words[l]);
}

// As digest_two_block_lanes, the blocks put together the wide way; the salt has at most
// WIDE_MOST_SALT_BYTES, so a second block is value bytes, the end mark and the length alone.
template <std::size_t LANES, std::size_t DONE>
__attribute__((target(VANTORELL_WIDE_TARGET))) void digest_two_block_lanes_wide(
    std::string_view salt, const std::string_view* values, Sha256Words* words) {
  const WideSalt wide = wide_salt(salt);
  __m128i salt_chunks[CHUNKS];
  salt_chunks_of(wide, salt_chunks);
  __m128i abef;
  __m128i cdgh;
  salt_state<DONE>(salt_chunks, abef, cdgh);
  __m512i second_blocks[LANES];
  bool two_blocks[LANES];
  Lane lanes[LANES];
  for (std::size_t l = 0; l < LANES; ++l) {
    const std::string_view value = values[l];
    const std::size_t length = salt.size() + value.size();
    two_blocks[l] = length > SHA256_ONE_BLOCK_MESSAGE_BYTES;
    if (two_blocks[l]) {
      // The bytes past the first 64 are read from where they start, or not at all.
      const std::size_t rest =
          value.size() > SHA256_BLOCK_BYTES ? value.size() - SHA256_BLOCK_BYTES : 0;
      const __m512i first = load_masked(value.data(), value.size());
      const __m512i second = load_masked(value.data() + (value.size() - rest), rest);
      const __m512i block = _mm512_permutex2var_epi8(wide.bytes, wide.first_permute, first);
      lanes[l] = lane_of(finish_block(block, length, false, length), abef, cdgh);
      // A message of less than 64 bytes has its end mark in the first block: the place wraps
      // past every place of the second, which then takes none.
      second_blocks[l] = finish_block(_mm512_permutex2var_epi8(first, wide.second_permute, second),
                                      length - SHA256_BLOCK_BYTES, true, length);
    } else {
      lanes[l] = wide_lane(wide, value, abef, cdgh);
    }
  }
  run_lanes<LANES, DONE>(lanes);

  Lane seconds[LANES];
  __m128i chained_abef[LANES];
  __m128i chained_cdgh[LANES];
  std::size_t places[LANES];
  std::size_t count = 0;
  for (std::size_t l = 0; l < LANES; ++l) {
    if (!two_blocks[l]) {
      finish_lane(lanes[l], words[l]);
      continue;
    }
    chained_abef[count] = _mm_add_epi32(lanes[l].abef, load_aligned(INITIAL_ABEF));
    chained_cdgh[count] = _mm_add_epi32(lanes[l].cdgh, load_aligned(INITIAL_CDGH));
    seconds[count] = lane_of(second_blocks[l], chained_abef[count], chained_cdgh[count]);
    places[count++] = l;
  }
  if (count == 0) return;
  run_some_lanes<LANES>(seconds, count);
  for (std::size_t n = 0; n < count; ++n) {
    write_words(_mm_add_epi32(seconds[n].abef, chained_abef[n]),
                _mm_add_epi32(seconds[n].cdgh, chained_cdgh[n]), words[places[n]]);
  }
}

}  // namespace

void sha256_compress_extension(Sha256Words& state, const unsigned char* block) {
  compress_block_with_extension(state, block);
}

namespace {

// The digest function for LANES messages under a salt of DONE salt-only groups.
using LanesFunction = void (*)(std::string_view salt, const std::string_view* values,
                               Sha256Words* words);

// Every LANES from one to SHA256_MOST_MESSAGES (the row) and DONE to MOST_SALT_GROUPS (the
// column) of `Digest`.
template <template <std::size_t, std::size_t> class Digest>
constexpr auto lanes_table() {
  static_assert(SHA256_MOST_MESSAGES == 3 && MOST_SALT_GROUPS == 3);
  using Row = std::array<LanesFunction, MOST_SALT_GROUPS + 1>;
  return std::array<Row, SHA256_MOST_MESSAGES>{
      Row{Digest<1, 0>::run, Digest<1, 1>::run, Digest<1, 2>::run, Digest<1, 3>::run},
      Row{Digest<2, 0>::run, Digest<2, 1>::run, Digest<2, 2>::run, Digest<2, 3>::run},
      Row{Digest<3, 0>::run, Digest<3, 1>::run, Digest<3, 2>::run, Digest<3, 3>::run}};
}

template <std::size_t LANES, std::size_t DONE>
struct OneBlockLanes {
  static void run(std::string_view salt, const std::string_view* values, Sha256Words* words) {
    digest_lanes<LANES, DONE>(salt, values, words);
  }
};

template <std::size_t LANES, std::size_t DONE>
struct TwoBlockLanes {
  static void run(std::string_view salt, const std::string_view* values, Sha256Words* words) {
    digest_two_block_lanes<LANES, DONE>(salt, values, words);
  }
};

template <std::size_t LANES, std::size_t DONE>
struct OneBlockLanesWide {
  static void run(std::string_view salt, const std::string_view* values, Sha256Words* words) {
    digest_lanes_wide<LANES, DONE>(salt, values, words);
  }
};

template <std::size_t LANES, std::size_t DONE>
struct TwoBlockLanesWide {
  static void run(std::string_view salt, const std::string_view* values, Sha256Words* words) {
    digest_two_block_lanes_wide<LANES, DONE>(salt, values, words);
  }
};

constexpr auto ONE_BLOCK_LANES = lanes_table<OneBlockLanes>();
constexpr auto TWO_BLOCK_LANES = lanes_table<TwoBlockLanes>();
constexpr auto ONE_BLOCK_LANES_WIDE = lanes_table<OneBlockLanesWide>();
constexpr auto TWO_BLOCK_LANES_WIDE = lanes_table<TwoBlockLanesWide>();

// The values in groups of up to SHA256_MOST_MESSAGES, each digested by the table's function for
// its size and the salt's salt-only groups.
void digest_in_groups(
    const std::array<std::array<LanesFunction, MOST_SALT_GROUPS + 1>, SHA256_MOST_MESSAGES>& table,
    std::string_view salt, std::span<const std::string_view> values, std::span<Sha256Words> words) {
  const std::size_t done = salt_groups(salt);
  for (std::size_t start = 0; start < values.size(); start += SHA256_MOST_MESSAGES) {
    const std::size_t count = std::min(SHA256_MOST_MESSAGES, values.size() - start);
    table[count - 1][done](salt, values.data() + start, words.data() + start);
  }
}

}  // namespace

void sha256_one_block_extension(std::string_view salt, std::span<const std::string_view> values,
                                std::span<Sha256Words> words) {
  digest_in_groups(vantorell_text::wide_code_in_use() ? ONE_BLOCK_LANES_WIDE : ONE_BLOCK_LANES,
                   salt, values, words);
}

void sha256_two_blocks_extension(std::string_view salt, std::span<const std::string_view> values,
                                 std::span<Sha256Words> words) {
  const bool wide = vantorell_text::wide_code_in_use() && salt.size() <= WIDE_MOST_SALT_BYTES;
  digest_in_groups(wide ? TWO_BLOCK_LANES_WIDE : TWO_BLOCK_LANES, salt, values, words);
}

bool sha_extension_available() {
#if VANTORELL_GLIBC_CPU_FEATURES
  // The C library asked the CPU once as the process started; a cpuid instruction costs tens of
  // microseconds on a virtual machine, which would be a noticeable part of a short run.
  return CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(SSE4_1) && CPU_FEATURE_ACTIVE(SHA);
#else
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1U << 9)) != 0;
  const bool sse41 = (ecx & (1U << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1U << 29)) != 0;
  return ssse3 && sse41 && sha;
#endif
}

#else

void sha256_one_block_extension(std::string_view salt, std::span<const std::string_view> values,
                                std::span<Sha256Words> words) {
  sha256_one_block_portable(salt, values, words);
}

void sha256_compress_extension(Sha256Words& state, const unsigned char* block) {
  sha256_compress_portable(state, block);
}

void sha256_two_blocks_extension(std::string_view salt, std::span<const std::string_view> values,
                                 std::span<Sha256Words> words) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    words[k] = sha256_message(salt, values[k], sha256_compress_portable);
  }
}

bool sha_extension_available() { return false; }

#endif

namespace {

Sha256OneBlockFunction chosen_function() {
  return sha_extension_available() ? sha256_one_block_extension : sha256_one_block_portable;
}

void choose_and_digest(std::string_view salt, std::span<const std::string_view> values,
                       std::span<Sha256Words> words);

// Starts as the chooser, which puts the right function in place on first use; the CPU is asked
// once, and never before the program runs.
std::atomic<Sha256OneBlockFunction> function_in_use{choose_and_digest};

void choose_and_digest(std::string_view salt, std::span<const std::string_view> values,
                       std::span<Sha256Words> words) {
  Sha256OneBlockFunction chosen = chosen_function();
  Sha256OneBlockFunction expected = choose_and_digest;
  // A function put in place meanwhile (by a test) stays.
  if (!function_in_use.compare_exchange_strong(expected, chosen, std::memory_order_relaxed)) {
    chosen = expected;
  }
  chosen(salt, values, words);
}

}  // namespace

void sha256_one_block(std::string_view salt, std::span<const std::string_view> values,
                      std::span<Sha256Words> words) {
  function_in_use.load(std::memory_order_relaxed)(salt, values, words);
}

Sha256OneBlockFunction replace_sha256_one_block(Sha256OneBlockFunction function) {
  const Sha256OneBlockFunction previous =
      function_in_use.exchange(function, std::memory_order_relaxed);
  return previous == choose_and_digest ? chosen_function() : previous;
}

}  // namespace data_etl_engine::cleaner::detail
