// SSSE3: 16 bytes a step, as the AVX2 kernel takes 32: each byte's
// characters loaded as a pair, each 8 bytes' pairs put one after another
// by a shuffle, the longer entries (of three to block_text characters,
// and the runs) written inside the step over the place of their first two
// characters.
#include "expand/kernels/kernel.h"

#ifdef RUX_KERNELS_x86_64

#include <immintrin.h>

namespace expand_kernels {

namespace {

#define RUX_SSSE3 "ssse3"

// The bytes of two characters among the 8 bits of m: SSSE3 has no
// population count, the table of keeps has it.
inline unsigned twos(unsigned m)
{
    return keeps.taken[m] - 8u;
}

// As put_longs of the AVX2 kernel: the 8 bytes' piece stored, then each
// longer entry's block over its place and the rest of the piece after it;
// returns where the piece's first byte has come to.
__attribute__((target(RUX_SSSE3))) inline unsigned char* put_longs(unsigned char* out, __m128i piece, unsigned m,
                                                                   unsigned longs, const unsigned char* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), piece);
    if (longs != 0) [[unlikely]] {
        do {
            const auto at = static_cast<unsigned>(__builtin_ctz(longs));
            const unsigned before = at + twos(m & ((1u << at) - 1));
            out += put_long(out + before, block_table[in[at]]);
            const __m128i rest =
                _mm_shuffle_epi8(piece, _mm_loadu_si128(reinterpret_cast<const __m128i*>(slide + before + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + before + 2), rest);
            longs &= longs - 1;
        } while (longs != 0);
    }
    return out;
}

// A step's room when its bytes may all be runs.
constexpr std::size_t ssse3_room_of_runs = vector_room(step_of_ssse3, step_of_ssse3);

} // namespace

__attribute__((target(RUX_SSSE3))) stretch expand_ssse3(const unsigned char* in, const unsigned char* in_end,
                                                        unsigned char* out, unsigned char* out_end,
                                                        expansion_block general,
                                                        const rux::atomic<int>& key_waiting)
{
    const __m128i kinds = _mm_load_si128(
        reinterpret_cast<const __m128i*>((general & block_lines) != 0 ? low_kind.lines : low_kind.plain));
    const __m128i fifteen = _mm_set1_epi8(0x0F);
    const __m128i space_less_one = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i lf = _mm_set1_epi8(0x0A);
    auto pairs4 = [](const unsigned char* p) {
        return std::uint64_t{pairs.pair[p[0]]} | std::uint64_t{pairs.pair[p[1]]} << 16 |
               std::uint64_t{pairs.pair[p[2]]} << 32 | std::uint64_t{pairs.pair[p[3]]} << 48;
    };
    for (;;) {
        if (key_seen(key_waiting)) break;
        // The last bytes: the byte loop's steps.
        if (in_end - in < 16) return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i small = _mm_cmpeq_epi8(_mm_max_epu8(x, fifteen), fifteen);
        const __m128i kind = _mm_and_si128(_mm_shuffle_epi8(kinds, x), small);
        const auto stop = static_cast<unsigned>(_mm_movemask_epi8(kind));
        auto longs = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(kind, 1)));
        // The room, checked once: in the last of it, by the step's own
        // longer entries, counted as runs; where it is short, the byte
        // loop's steps.
        std::size_t room = ssse3_room_of_runs;
        if (!step_fits(out, out_end, room)) [[unlikely]] {
            room = vector_room(step_of_ssse3, twos(longs & 0xFF) + twos(longs >> 8));
            if (!step_fits(out, out_end, room)) return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        }
        const __m128i one = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, del), _mm_cmpgt_epi8(x, space_less_one)),
                                         _mm_cmpeq_epi8(x, lf));
        const auto two = ~static_cast<unsigned>(_mm_movemask_epi8(one)) & 0xFFFF;
        const __m128i p0 = _mm_set_epi64x(static_cast<long long>(pairs4(in + 4)), static_cast<long long>(pairs4(in)));
        const __m128i p1 =
            _mm_set_epi64x(static_cast<long long>(pairs4(in + 12)), static_cast<long long>(pairs4(in + 8)));
        const unsigned m0 = two & 0xFF, m1 = two >> 8;
        const __m128i piece0 = _mm_shuffle_epi8(p0, _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m0])));
        const __m128i piece1 = _mm_shuffle_epi8(p1, _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m1])));
        unsigned char* o = out;
        if (stop == 0) {
            o = put_longs(o, piece0, m0, longs & 0xFF, in) + keeps.taken[m0];
            o = put_longs(o, piece1, m1, longs >> 8, in + 8) + keeps.taken[m1];
            stayed_inside(out, o + run_store, room);
            out = o;
            in += 16;
            continue;
        }
        // The bytes before the first stop, their longer entries written
        // over their pairs.
        const auto limit = static_cast<unsigned>(__builtin_ctz(stop));
        longs &= (1u << limit) - 1;
        if (limit >= 8) {
            o = put_longs(o, piece0, m0, longs & 0xFF, in) + keeps.taken[m0];
            const unsigned upto = limit - 8;
            if (upto > 0) o = put_longs(o, piece1, m1, longs >> 8, in + 8) + upto + twos(m1 & ((1u << upto) - 1));
        } else if (limit > 0) {
            o = put_longs(o, piece0, m0, longs, in) + limit + twos(m0 & ((1u << limit) - 1));
        }
        stayed_inside(out, o + run_store, room);
        out = o;
        in += limit;
        break;
    }
    return {in, out};
}

bool runs_ssse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

} // namespace expand_kernels

#endif
