// NEON: 16 bytes a step, looked up by tables.
//
// The AVX2 step's design, 16 bytes a step, with the pairs looked up in
// registers: TBL looks bytes up in 64 bytes of table (an index beyond
// gives zero) and TBX in 64 more (an index beyond leaves the byte as it
// was). The bytes are looked up from 0x7F on, as the byte less 0x7F: the
// code bytes 0x7F-0xFF and 0x00-0x1F, then the literals 0x20-0x3E, in 192
// entries, three lookups for each byte's first character and three for
// its second; the literals from 0x3F on are beyond, and keep themselves as
// their first character and zero as their second. The entries of three to
// block_text characters, and the runs, are written inside the step, over
// the place of their first two characters.
#include "expand/kernels/kernel.h"

#ifdef RUX_KERNELS_aarch64

#include <arm_neon.h>

namespace expand_kernels {

namespace {

struct alignas(16) neon_planes {
    unsigned char first[192], second[192]; // entry i: the byte 0x7F + i
};

constexpr neon_planes make_neon_planes()
{
    neon_planes t{};
    for (int i = 0; i < 192; ++i) {
        t.first[i] = planes.first[(0x7F + i) & 0xFF];
        t.second[i] = planes.second[(0x7F + i) & 0xFF];
    }
    return t;
}
alignas(16) constexpr neon_planes from_del = make_neon_planes();

constexpr bool literals_beyond_keep_themselves()
{
    for (int b = 0x7F + 192 - 256; b < 0x7F; ++b)
        if (classify(static_cast<unsigned char>(b)) != byte_class::literal) return false;
    return true;
}
static_assert(literals_beyond_keep_themselves());

inline uint8x16x4_t table64(const unsigned char* t)
{
    return {{vld1q_u8(t), vld1q_u8(t + 16), vld1q_u8(t + 32), vld1q_u8(t + 48)}};
}

alignas(16) constexpr unsigned char bit_of[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// One bit a byte of `v` that is not zero, byte 0 in bit 0.
inline unsigned bits_of(uint8x16_t v, uint8x16_t bits)
{
    const uint8x16_t b = vandq_u8(vtstq_u8(v, v), bits);
    return vaddv_u8(vget_low_u8(b)) | static_cast<unsigned>(vaddv_u8(vget_high_u8(b))) << 8;
}

// As put_longs of the AVX2 kernel: the 8 bytes' piece stored, then each
// longer entry's block over its place and the rest of the piece after it;
// returns where the piece's first byte has come to.
inline unsigned char* put_longs_neon(unsigned char* out, uint8x16_t piece, unsigned m, unsigned longs,
                                     const unsigned char* in)
{
    vst1q_u8(out, piece);
    while (longs != 0) {
        const auto at = static_cast<unsigned>(__builtin_ctz(longs));
        const unsigned before = at + static_cast<unsigned>(__builtin_popcount(m & ((1u << at) - 1)));
        out += put_long(out + before, block_table[in[at]]);
        vst1q_u8(out + before + 2, vqtbl1q_u8(piece, vld1q_u8(slide + before + 2)));
        longs &= longs - 1;
    }
    return out;
}

// A step's room: 16 bytes' text, and a run's store beyond it; and the
// same when they may all be runs.
constexpr std::size_t neon_room = vector_room(step_of_neon, 0);
constexpr std::size_t neon_room_of_runs = vector_room(step_of_neon, step_of_neon);

} // namespace

stretch expand_neon(const unsigned char* in, const unsigned char* in_end, unsigned char* out, unsigned char* out_end,
                    expansion_block general, const rux::atomic<int>& key_waiting)
{
    const uint8x16_t kind_table = vld1q_u8((general & block_lines) != 0 ? low_kind.lines : low_kind.plain);
    const uint8x16x4_t first0 = table64(from_del.first), first1 = table64(from_del.first + 64);
    const uint8x16x4_t first2 = table64(from_del.first + 128);
    const uint8x16x4_t second0 = table64(from_del.second), second1 = table64(from_del.second + 64);
    const uint8x16x4_t second2 = table64(from_del.second + 128);
    const uint8x16_t bits = vld1q_u8(bit_of);
    for (;;) {
        if (key_seen(key_waiting)) break;
        // The last bytes, or the last of the room: the byte loop's steps.
        if (in_end - in < 16 || !step_fits(out, out_end, neon_room))
            return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        const uint8x16_t x = vld1q_u8(in);
        // A lookup of 16 entries: zero from 0x10 up.
        const uint8x16_t kind = vqtbl1q_u8(kind_table, x);
        const uint8x16_t i0 = vsubq_u8(x, vdupq_n_u8(0x7F));
        const uint8x16_t i1 = vsubq_u8(i0, vdupq_n_u8(64));
        const uint8x16_t i2 = vsubq_u8(i0, vdupq_n_u8(128));
        const uint8x16_t first =
            vqtbx4q_u8(vqtbx4q_u8(vqtbx4q_u8(x, first0, i0), first1, i1), first2, i2);
        const uint8x16_t second =
            vqtbx4q_u8(vqtbx4q_u8(vqtbl4q_u8(second0, i0), second1, i1), second2, i2);
        const unsigned two = bits_of(second, bits);
        const unsigned m0 = two & 0xFF, m1 = two >> 8;
        const uint8x16_t piece0 = vqtbl1q_u8(vzip1q_u8(first, second), vld1q_u8(keeps.keep[m0]));
        const uint8x16_t piece1 = vqtbl1q_u8(vzip2q_u8(first, second), vld1q_u8(keeps.keep[m1]));
        unsigned char* o = out;
        if (vmaxvq_u8(kind) == 0) {
            vst1q_u8(o, piece0);
            o += keeps.taken[m0];
            vst1q_u8(o, piece1);
            o += keeps.taken[m1];
            stayed_inside(out, o + 16, neon_room);
            out = o;
            in += 16;
            continue;
        }
        const unsigned stop = bits_of(vandq_u8(kind, vdupq_n_u8(kind_stop)), bits);
        const unsigned limit = stop != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 16;
        const unsigned longs = bits_of(vandq_u8(kind, vdupq_n_u8(kind_long)), bits) & ((1u << limit) - 1);
        // The room, checked once: by the step's own longer entries, counted
        // as runs, in the last of it.
        std::size_t room = neon_room_of_runs;
        if (!step_fits(out, out_end, room)) [[unlikely]] {
            room = vector_room(step_of_neon, static_cast<unsigned>(__builtin_popcount(longs)));
            if (!step_fits(out, out_end, room)) return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        }
        if (limit >= 8) {
            o = put_longs_neon(o, piece0, m0, longs & 0xFF, in) + keeps.taken[m0];
            if (limit > 8) {
                const unsigned upto = limit - 8;
                o = put_longs_neon(o, piece1, m1, longs >> 8, in + 8) + upto +
                    static_cast<unsigned>(__builtin_popcount(m1 & ((1u << upto) - 1)));
            }
        } else if (limit > 0) {
            o = put_longs_neon(o, piece0, m0, longs, in) + limit +
                static_cast<unsigned>(__builtin_popcount(m0 & ((1u << limit) - 1)));
        }
        stayed_inside(out, o + run_store, room);
        out = o;
        in += limit;
        if (limit < 16) break;
    }
    return {in, out};
}

bool runs_neon()
{
    return true; // Advanced SIMD is part of every AArch64 processor
}

} // namespace expand_kernels

#endif
