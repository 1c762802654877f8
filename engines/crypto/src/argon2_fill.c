// Argon2's block filling for the engine's wasm32 build, in place of
// libsodium's portable `argon2-fill-block-ref.c` (same `fill_segment_ref`
// entry, same blocks; the published vectors in the suite check it).
//
// libsodium's version makes each new block in eight passes over 1 KiB:
// copy the reference block, XOR the previous one in, copy that, XOR the old
// block in (from the second pass on), the column rounds, the row rounds,
// copy, XOR. Here the copies and XORs ride along with the rounds: the column
// rounds read the reference and previous blocks themselves and leave the
// XOR term in the destination block, and the row rounds XOR their result
// into it. The BLAKE2 rounds are the same code; what goes is about two
// thirds of the block's loads and stores.
//
// The permuted block (`r`, 1 KiB) lives on the stack, which the glue wipes
// after every call; the work area itself is libsodium's and wiped by it.
#include <stdint.h>

#include "argon2-core.h"
#include "argon2.h"

// The barrier keeps the product as it is written: without it clang folds the
// doubling into the multiply's operand, as (x & 0xffffffff) * ((y << 1) &
// 0x1fffffffe), one shift and one 64-bit mask constant more per multiply,
// which neither V8 nor JavaScriptCore undoes (measured 3–12 % of the whole
// derivation).
static inline uint64_t fBlaMka(uint64_t x, uint64_t y) {
  uint64_t xy = (uint64_t)(uint32_t)x * (uint32_t)y;
  __asm__("" : "+r"(xy));
  return x + y + 2 * xy;
}

static inline uint64_t rotr64(uint64_t x, unsigned b) { return (x >> b) | (x << (64 - b)); }

#define G(a, b, c, d)        \
  do {                       \
    a = fBlaMka(a, b);       \
    d = rotr64(d ^ a, 32);   \
    c = fBlaMka(c, d);       \
    b = rotr64(b ^ c, 24);   \
    a = fBlaMka(a, b);       \
    d = rotr64(d ^ a, 16);   \
    c = fBlaMka(c, d);       \
    b = rotr64(b ^ c, 63);   \
  } while (0)

#define ROUND(v)                   \
  do {                             \
    G(v[0], v[4], v[8], v[12]);    \
    G(v[1], v[5], v[9], v[13]);    \
    G(v[2], v[6], v[10], v[14]);   \
    G(v[3], v[7], v[11], v[15]);   \
    G(v[0], v[5], v[10], v[15]);   \
    G(v[1], v[6], v[11], v[12]);   \
    G(v[2], v[7], v[8], v[13]);    \
    G(v[3], v[4], v[9], v[14]);    \
  } while (0)

// next = P(ref ^ prev) ^ ref ^ prev, and with `with_xor` also ^ next's old
// contents (passes after the first). Each group of 16 words is read whole
// before any of it is written, so a destination that were one of the
// sources would still be read before it is overwritten.
//
// The eight rounds of each half stay a loop: unrolled in full (16 rounds
// straight), the function is too large for the runtimes' register
// allocation and the derivation took 1.7–2.7 times as long.
static inline __attribute__((always_inline)) void fill_block(const block* prev, const block* ref, block* next,
                                                              int with_xor) {
  uint64_t r[ARGON2_QWORDS_IN_BLOCK];
  // The reference block is mostly far from the blocks just written and out
  // of the caches. One word of each of its sixteen 64-byte lines is read
  // first, so all sixteen are fetched at once rather than a group at a time
  // as the rounds reach them (WebAssembly has no prefetch instruction).
  {
    uint64_t touch = 0;
    for (unsigned k = 0; k < ARGON2_QWORDS_IN_BLOCK; k += 8) touch += ref->v[k];
    __asm__ __volatile__("" : : "r"(touch));
  }
#pragma clang loop unroll(disable)
  for (unsigned i = 0; i < 8; i++) {
    uint64_t v[16];
    for (unsigned j = 0; j < 16; j++) v[j] = ref->v[16 * i + j] ^ prev->v[16 * i + j];
    for (unsigned j = 0; j < 16; j++) next->v[16 * i + j] = with_xor ? v[j] ^ next->v[16 * i + j] : v[j];
    ROUND(v);
    for (unsigned j = 0; j < 16; j++) r[16 * i + j] = v[j];
  }
#pragma clang loop unroll(disable)
  for (unsigned i = 0; i < 8; i++) {
    uint64_t v[16];
    for (unsigned j = 0; j < 8; j++) {
      v[2 * j] = r[2 * i + 16 * j];
      v[2 * j + 1] = r[2 * i + 16 * j + 1];
    }
    ROUND(v);
    for (unsigned j = 0; j < 8; j++) {
      next->v[2 * i + 16 * j] ^= v[2 * j];
      next->v[2 * i + 16 * j + 1] ^= v[2 * j + 1];
    }
  }
}

static void fill_block_fresh(const block* prev, const block* ref, block* next) { fill_block(prev, ref, next, 0); }
static void fill_block_over(const block* prev, const block* ref, block* next) { fill_block(prev, ref, next, 1); }

// The reference positions of data-independent segments (Argon2id's first
// half of its first pass): two blocks made from the position, 128 values each.
static void generate_addresses(const argon2_instance_t* instance, const argon2_position_t* position,
                               uint64_t* pseudo_rands) {
  block zero, input, address, tmp;
  init_block_value(&zero, 0);
  init_block_value(&input, 0);
  input.v[0] = position->pass;
  input.v[1] = position->lane;
  input.v[2] = position->slice;
  input.v[3] = instance->memory_blocks;
  input.v[4] = instance->passes;
  input.v[5] = instance->type;
  for (uint32_t i = 0; i < instance->segment_length; ++i) {
    if (i % ARGON2_ADDRESSES_IN_BLOCK == 0) {
      input.v[6]++;
      init_block_value(&tmp, 0);
      init_block_value(&address, 0);
      fill_block_over(&zero, &input, &tmp);
      fill_block_over(&zero, &tmp, &address);
    }
    pseudo_rands[i] = address.v[i % ARGON2_ADDRESSES_IN_BLOCK];
  }
}

void fill_segment_ref(const argon2_instance_t* instance, argon2_position_t position) {
  if (instance == NULL) return;
  int data_independent = !(instance->type == Argon2_id &&
                           (position.pass != 0 || position.slice >= ARGON2_SYNC_POINTS / 2));
  uint64_t* pseudo_rands = instance->pseudo_rands;
  if (data_independent) generate_addresses(instance, &position, pseudo_rands);

  // The first two blocks of each lane were made from the initial hash.
  uint32_t start = (position.pass == 0 && position.slice == 0) ? 2 : 0;
  block* memory = instance->region->memory;
  uint32_t curr = position.lane * instance->lane_length + position.slice * instance->segment_length + start;
  uint32_t prev = (curr % instance->lane_length == 0) ? curr + instance->lane_length - 1 : curr - 1;

  for (uint32_t i = start; i < instance->segment_length; ++i, ++curr, ++prev) {
    if (curr % instance->lane_length == 1) prev = curr - 1;
    uint64_t pseudo_rand = data_independent ? pseudo_rands[i] : memory[prev].v[0];
    uint64_t ref_lane = (position.pass == 0 && position.slice == 0) ? position.lane
                                                                    : (pseudo_rand >> 32) % instance->lanes;
    position.index = i;
    uint32_t ref_index =
        index_alpha(instance, &position, (uint32_t)(pseudo_rand & 0xFFFFFFFF), ref_lane == position.lane);
    const block* ref = memory + instance->lane_length * ref_lane + ref_index;
    if (position.pass != 0) {
      fill_block_over(memory + prev, ref, memory + curr);
    } else {
      fill_block_fresh(memory + prev, ref, memory + curr);
    }
  }
}
