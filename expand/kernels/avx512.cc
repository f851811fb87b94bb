// AVX-512 (VBMI, VBMI2): 64 bytes a step, looked up and compressed in
// registers. The step's stops (the entries of three to block_text
// characters, the runs, a byte for the general path) are taken one after
// another from the same registers.
#include "expand/kernels/kernel.h"

#ifdef RUX_KERNELS_x86_64

#include <immintrin.h>

namespace expand_kernels {

namespace {

// Each kind four times over, for a 64-byte register's four lanes:
// 0xFF where the step stops (any entry of more than two characters).
struct alignas(64) low_stops {
    unsigned char plain[64];
    unsigned char lines[64]; // the same when line feeds need the general path
};

constexpr low_stops make_low_stops()
{
    low_stops s{};
    for (int b = 0; b < 64; ++b) {
        s.plain[b] = low_kind.plain[b] != 0 ? 0xFF : 0x00;
        s.lines[b] = low_kind.lines[b] != 0 ? 0xFF : 0x00;
    }
    return s;
}
alignas(64) constexpr low_stops stop_low = make_low_stops();

// Byte j of the interleaved characters: first[j / 2] or second[j / 2] of
// the step's bytes from 0 (a) or from 32 (b).
struct alignas(64) weave_table {
    unsigned char a[64], b[64];
};

constexpr weave_table make_weave()
{
    weave_table w{};
    for (int j = 0; j < 64; ++j) {
        w.a[j] = static_cast<unsigned char>(j / 2 + (j % 2 ? 64 : 0));
        w.b[j] = static_cast<unsigned char>(32 + j / 2 + (j % 2 ? 64 : 0));
    }
    return w;
}
alignas(64) constexpr weave_table weave = make_weave();

#define RUX_AVX512 "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

// Stores the characters of `keep` (one bit a character of `chars`) one
// after another at `out`; 64 bytes are written.
__attribute__((target(RUX_AVX512))) inline unsigned char* put_pairs(unsigned char* out, __m512i chars,
                                                                     std::uint64_t keep)
{
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(_cvtu64_mask64(keep), chars));
    return out + _mm_popcnt_u64(keep);
}

// Bits from..to-1 (0 <= from, to <= 64).
__attribute__((target(RUX_AVX512))) inline std::uint64_t pair_span(unsigned from, unsigned to)
{
    return _bzhi_u64(~std::uint64_t{0}, to) & ~_bzhi_u64(~std::uint64_t{0}, from);
}

constexpr unsigned less_64(unsigned bit)
{
    return bit > 64 ? bit - 64 : 0;
}

// A step's room: 64 bytes' text, and a 64-byte store beyond it.
constexpr std::size_t avx512_room = step_room(step_of_avx512, 64);

} // namespace

__attribute__((target(RUX_AVX512))) stretch expand_avx512(const unsigned char* in, const unsigned char* in_end,
                                                          unsigned char* out, unsigned char* out_end,
                                                          expansion_block general,
                                                          const rux::atomic<int>& key_waiting)
{
    const __m512i stops = _mm512_load_si512((general & block_lines) != 0 ? stop_low.lines : stop_low.plain);
    const __m512i sixteen = _mm512_set1_epi8(0x10);
    // (A lambda would not inherit the target: no helper here.)
    const __m512i first0 = _mm512_load_si512(planes.first), first1 = _mm512_load_si512(planes.first + 64);
    const __m512i first2 = _mm512_load_si512(planes.first + 128), first3 = _mm512_load_si512(planes.first + 192);
    const __m512i second0 = _mm512_load_si512(planes.second), second1 = _mm512_load_si512(planes.second + 64);
    const __m512i second2 = _mm512_load_si512(planes.second + 128);
    const __m512i second3 = _mm512_load_si512(planes.second + 192);
    const __m512i weave_a = _mm512_load_si512(weave.a), weave_b = _mm512_load_si512(weave.b);
    constexpr std::uint64_t odd = 0xAAAAAAAAAAAAAAAA, even = 0x5555555555555555;
    for (;;) {
        if (key_seen(key_waiting)) break;
        const std::size_t left = static_cast<std::size_t>(in_end - in);
        if (left == 0) break;
        // The last of the room: the byte loop's steps.
        if (!step_fits(out, out_end, avx512_room))
            return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        // The last step loads only what is left (a masked load reads no
        // byte beyond), and stops at the end.
        // (A masked load costs far more than a plain one: the tail only.)
        const __mmask64 valid = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i x = left >= 64 ? _mm512_loadu_si512(in) : _mm512_maskz_loadu_epi8(valid, in);
        const __mmask64 small = _mm512_cmplt_epu8_mask(x, sixteen);
        const __m512i s = _mm512_shuffle_epi8(stops, x);
        std::uint64_t stop = _cvtmask64_u64(_mm512_mask_test_epi8_mask(small, s, s)) | ~_cvtmask64_u64(valid);
        const __mmask64 high = _mm512_movepi8_mask(x);
        const __m512i c0 = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(first0, x, first1),
                                                  _mm512_permutex2var_epi8(first2, x, first3));
        const __m512i c1 = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(second0, x, second1),
                                                  _mm512_permutex2var_epi8(second2, x, second3));
        const std::uint64_t two = _cvtmask64_u64(_mm512_test_epi8_mask(c1, c1));
        const std::uint64_t keep_a = _pdep_u64(two, odd) | even;
        const std::uint64_t keep_b = _pdep_u64(two >> 32, odd) | even;
        const __m512i pairs_a = _mm512_permutex2var_epi8(c0, weave_a, c1);
        const __m512i pairs_b = _mm512_permutex2var_epi8(c0, weave_b, c1);
        unsigned char* const step_out = out;
        if (stop == 0) {
            out = put_pairs(out, pairs_a, keep_a);
            out = put_pairs(out, pairs_b, keep_b);
            stayed_inside(step_out, out + 64, avx512_room);
            in += 64;
            continue;
        }
        // The step's stops, one after another: the bytes before each are
        // written from the same registers, then the stop's block (an entry
        // of up to block_text characters) or its run, until one needs the
        // general path or is the end. Taking the entries here rather than
        // loading the bytes after them again saves half the time.
        unsigned from = 0;
        const unsigned char* bound = out + avx512_room; // checked builds: what the room was checked for
        for (;;) {
            const auto at = static_cast<unsigned>(_tzcnt_u64(stop));
            out = put_pairs(out, pairs_a, keep_a & pair_span(2 * from, 2 * at));
            out = put_pairs(out, pairs_b, keep_b & pair_span(less_64(2 * from), less_64(2 * at)));
            in += at - from;
            if (in == in_end) return {in, out};
            if (!take_block(in, out, general)) {
                const expansion_block block = block_table[*in];
                if (!is_run(block, general)) return {in, out};
                // A run: room for it and for the rest of the step, checked
                // once; where there is not, the byte loop goes on from it.
                const std::size_t room = block_length(block) + step_room(63 - at, 64);
                if (!step_fits(out, out_end, room))
                    return expand_scalar(in, in_end, out, out_end, general, key_waiting);
                bound = out + room;
                put_run(out, block);
                ++in;
            }
            from = at + 1;
            stop &= stop - 1;
            if (stop == 0) break;
        }
        out = put_pairs(out, pairs_a, keep_a & pair_span(2 * from, 64));
        out = put_pairs(out, pairs_b, keep_b & pair_span(less_64(2 * from), 64));
        stayed_inside(step_out, out + 64, static_cast<std::size_t>(bound - step_out));
        in += 64 - from;
    }
    return {in, out};
}

bool runs_avx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

} // namespace expand_kernels

#endif
