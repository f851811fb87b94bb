// AVX2: 32 bytes a step, the entries of up to block_text characters in it.
//
// The SSSE3 step's design on both 128-bit lanes: each two bytes'
// characters loaded as two pairs at once, each 8 bytes' pairs put one
// after another by a shuffle. The entries of three to block_text
// characters (" the ", "ing ", five spaces, seven full stops: one byte in
// 45 of English text) are written inside the step, over the place of
// their first two characters, and so are the runs, so that the step stops
// only where the general path must run.
#include "expand/kernels/kernel.h"

#ifdef RUX_KERNELS_x86_64

#include <immintrin.h>

namespace expand_kernels {

namespace {

// The four characters of each two bytes, the first byte's pair and then
// the second's, indexed by the two bytes as a little-endian 16-bit word:
// the AVX2 kernel loads two bytes' characters at once (256 KiB, against
// two loads a byte from the table of pairs).
struct alignas(64) quad_table {
    std::uint32_t quad[65536];
};

constexpr quad_table make_quads()
{
    quad_table t{};
    for (std::uint32_t w = 0; w < 65536; ++w) t.quad[w] = pairs.pair[w & 0xFF] | pairs.pair[w >> 8] << 16;
    return t;
}
alignas(64) constexpr quad_table quads = make_quads();

#define RUX_AVX2 "avx2,bmi,popcnt"

// Writes the text of 8 bytes from `in` at `out`: their characters put one
// after another in `piece` (m: one bit a byte of two characters), where
// the entries of three to block_text characters (one bit a byte in
// `longs`, the runs among them) have their first two. The piece is
// stored; then each longer entry's block or run over its place, and the
// rest of the piece again after it.
// Returns where the piece's first byte has come to (it moves by what each
// longer entry adds); the text ends as many bytes on as the piece's.
__attribute__((target(RUX_AVX2))) inline unsigned char* put_longs(unsigned char* out, __m128i piece, unsigned m,
                                                                  unsigned longs, const unsigned char* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), piece);
    // Most groups have none: the loop laid out of the step's way.
    if (longs != 0) [[unlikely]] {
        do {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(longs));
            const unsigned before = at + static_cast<unsigned>(__builtin_popcount(m & ((1u << at) - 1)));
            // Its run's stores, and its block's over them where it is none:
            // no branch on which it is (both are common in indented text).
            const expansion_block block = block_table[in[at]];
            const __m256i run = _mm256_set1_epi8(static_cast<char>(run_char(block)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + before), run);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + before + 32), run);
            const std::uint64_t word = block & block_general ? static_cast<std::uint64_t>(_mm256_extract_epi64(run, 0)) : block;
            __builtin_memcpy(out + before, &word, sizeof word);
            out += block_length(block) - 2;
            const __m128i rest =
                _mm_shuffle_epi8(piece, _mm_loadu_si128(reinterpret_cast<const __m128i*>(slide + before + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + before + 2), rest);
            longs &= longs - 1;
        } while (longs != 0);
    }
    return out;
}

// The text of the group's bytes before byte `upto`, the longer entries
// among them only; returns its end.
__attribute__((target(RUX_AVX2))) inline unsigned char* put_group_upto(unsigned char* out, __m128i piece,
                                                                       unsigned m, unsigned longs,
                                                                       const unsigned char* in, unsigned upto)
{
    return put_longs(out, piece, m, longs, in) + upto +
           static_cast<unsigned>(__builtin_popcount(m & ((1u << upto) - 1)));
}

// A step's room when its bytes may all be runs.
constexpr std::size_t avx2_room_of_runs = vector_room(step_of_avx2, step_of_avx2);

// What each byte below 0x10 adds to its two characters: a longer entry
// its length less two, the others nothing (twice over, for both lanes).
struct alignas(32) extra_table {
    unsigned char added[32];
};

constexpr extra_table make_extras()
{
    extra_table t{};
    for (int b = 0; b < 32; ++b)
        t.added[b] = low_kind.plain[b] == kind_long ? static_cast<unsigned char>(length_of(b % 16) - 2) : 0;
    return t;
}
alignas(32) constexpr extra_table extras = make_extras();

// The text of a step with longer entries and no stop (`longs`: one bit a
// longer entry; `two`: one bit a byte of two characters; m0-m3 its bytes'
// masks by group; `added`, what each group's longer entries add): each
// group's piece stored at its place, known first; then the longer entries
// in order, each over its first two characters with the rest of its
// piece after it, and after each the pieces of the groups after its own
// again, over what its stores reached past its group. One loop for the
// step rather than one for each group: the branch of a group with or
// without longer entries cannot be foretold in indented text. Returns the
// step's end.
__attribute__((target(RUX_AVX2))) inline unsigned char* put_step(unsigned char* out, const unsigned char* in,
                                                                 const __m128i (&piece)[4], const unsigned (&m)[4],
                                                                 __m256i added, std::uint32_t two,
                                                                 std::uint32_t longs)
{
    const __m256i sums = _mm256_sad_epu8(added, _mm256_setzero_si256());
    const __m128i sums_lo = _mm256_castsi256_si128(sums), sums_hi = _mm256_extracti128_si256(sums, 1);
    const unsigned char* base[7];
    base[0] = out;
    base[1] = base[0] + keeps.taken[m[0]] + _mm_cvtsi128_si64(sums_lo);
    base[2] = base[1] + keeps.taken[m[1]] + _mm_extract_epi64(sums_lo, 1);
    base[3] = base[2] + keeps.taken[m[2]] + _mm_cvtsi128_si64(sums_hi);
    base[4] = base[5] = base[6] = base[3] + keeps.taken[m[3]] + _mm_extract_epi64(sums_hi, 1);
    const __m128i pieces[7] = {piece[0], piece[1], piece[2], piece[3], piece[3], piece[3], piece[3]};
    for (int g = 0; g < 4; ++g) _mm_storeu_si128(reinterpret_cast<__m128i*>(const_cast<unsigned char*>(base[g])), pieces[g]);
    std::size_t more = 0; // what the longer entries before this one add
    do {
        const auto at = static_cast<unsigned>(__builtin_ctz(longs));
        const unsigned g = at >> 3;
        const std::uint32_t two_before = two & ((1u << at) - 1);
        const auto chars_before = static_cast<unsigned>(__builtin_popcount(two_before));
        const auto in_piece = (at & 7) + static_cast<unsigned>(__builtin_popcount(two_before >> (at & 24)));
        unsigned char* const place = out + at + chars_before + more;
        // Its run's stores, and its block's over them where it is none:
        // no branch on which it is (both are common in indented text).
        const expansion_block block = block_table[in[at]];
        const __m256i run = _mm256_set1_epi8(static_cast<char>(run_char(block)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(place), run);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(place + 32), run);
        const std::uint64_t word =
            block & block_general ? static_cast<std::uint64_t>(_mm256_extract_epi64(run, 0)) : block;
        __builtin_memcpy(place, &word, sizeof word);
        const std::size_t length = block_length(block);
        const __m128i rest =
            _mm_shuffle_epi8(pieces[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(slide + in_piece + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(place + length), rest);
        more += length - 2;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(const_cast<unsigned char*>(base[g + 1])), pieces[g + 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(const_cast<unsigned char*>(base[g + 2])), pieces[g + 2]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(const_cast<unsigned char*>(base[g + 3])), pieces[g + 3]);
        longs &= longs - 1;
    } while (longs != 0);
    return const_cast<unsigned char*>(base[4]);
}

} // namespace

__attribute__((target(RUX_AVX2))) stretch expand_avx2(const unsigned char* in, const unsigned char* in_end,
                                                     unsigned char* out, unsigned char* out_end,
                                                     expansion_block general, const rux::atomic<int>& key_waiting)
{
    const unsigned char* const kind_table = (general & block_lines) != 0 ? low_kind.lines : low_kind.plain;
    const __m256i fifteen = _mm256_set1_epi8(0x0F);
    const __m256i space_less_one = _mm256_set1_epi8(0x1F);
    const __m256i del = _mm256_set1_epi8(0x7F);
    const __m256i lf = _mm256_set1_epi8(0x0A);
    auto keep = [](unsigned m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m])); };
    for (;;) {
        if (key_seen(key_waiting)) break;
        // The last bytes: the byte loop's steps.
        if (in_end - in < 32) return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i small = _mm256_cmpeq_epi8(_mm256_max_epu8(x, fifteen), fifteen);
        const __m256i kind = _mm256_and_si256(
            _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kind_table)), x), small);
        const auto stop = static_cast<std::uint32_t>(_mm256_movemask_epi8(kind));
        auto longs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(kind, 1)));
        // The room, checked once: in the last of it, by the step's own
        // longer entries, counted as runs; where it is short, the byte
        // loop's steps.
        std::size_t room = avx2_room_of_runs;
        if (!step_fits(out, out_end, room)) [[unlikely]] {
            room = vector_room(step_of_avx2, static_cast<unsigned>(__builtin_popcount(longs)));
            if (!step_fits(out, out_end, room)) return expand_scalar(in, in_end, out, out_end, general, key_waiting);
        }

        // Each two bytes' four characters (zero for a second that is not
        // there), loaded at once from the table of pairs of pairs.
        auto quads4 = [](const unsigned char* p) {
            std::uint16_t w[4];
            __builtin_memcpy(w, p, sizeof w);
            return _mm_set_epi32(static_cast<int>(quads.quad[w[3]]), static_cast<int>(quads.quad[w[2]]),
                                 static_cast<int>(quads.quad[w[1]]), static_cast<int>(quads.quad[w[0]]));
        };
        const __m256i pairs_lo = _mm256_set_m128i(quads4(in + 16), quads4(in));
        const __m256i pairs_hi = _mm256_set_m128i(quads4(in + 24), quads4(in + 8));
        const __m256i one = _mm256_or_si256(
            _mm256_andnot_si256(_mm256_cmpeq_epi8(x, del), _mm256_cmpgt_epi8(x, space_less_one)),
            _mm256_cmpeq_epi8(x, lf));
        const auto two = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(one));

        // Pairs of bytes 0-7 | 16-23, and 8-15 | 24-31; each 8 bytes'
        // characters put one after another by a shuffle of keeps.
        const unsigned m0 = two & 0xFF, m1 = two >> 8 & 0xFF, m2 = two >> 16 & 0xFF, m3 = two >> 24;
        const __m256i r_lo = _mm256_shuffle_epi8(pairs_lo, _mm256_set_m128i(keep(m2), keep(m0)));
        const __m256i r_hi = _mm256_shuffle_epi8(pairs_hi, _mm256_set_m128i(keep(m3), keep(m1)));
        if (stop == 0) {
            const __m128i pieces[4] = {_mm256_castsi256_si128(r_lo), _mm256_castsi256_si128(r_hi),
                                       _mm256_extracti128_si256(r_lo, 1), _mm256_extracti128_si256(r_hi, 1)};
            const unsigned masks[4] = {m0, m1, m2, m3};
            unsigned char* o = out;
            if (longs == 0) {
                // The four pieces one after another.
                for (int g = 0; g < 4; ++g) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), pieces[g]);
                    o += keeps.taken[masks[g]];
                }
            } else {
                const __m256i added = _mm256_and_si256(
                    _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(extras.added)), x), small);
                o = put_step(out, in, pieces, masks, added, two, longs);
            }
            stayed_inside(out, o + run_store, room);
            out = o;
            in += 32;
            continue;
        }
        // The bytes before the first stop, their longer entries written
        // over their pairs, group by group.
        const auto limit = static_cast<unsigned>(__builtin_ctz(stop));
        longs &= (1u << limit) - 1;
        const __m128i pieces[4] = {_mm256_castsi256_si128(r_lo), _mm256_castsi256_si128(r_hi),
                                   _mm256_extracti128_si256(r_lo, 1), _mm256_extracti128_si256(r_hi, 1)};
        const unsigned masks[4] = {m0, m1, m2, m3};
        unsigned char* o = out;
        for (unsigned g = 0; g < 4 && 8 * g < limit; ++g)
            o = put_group_upto(o, pieces[g], masks[g], longs >> 8 * g & 0xFF, in + 8 * g,
                               limit - 8 * g < 8 ? limit - 8 * g : 8);
        stayed_inside(out, o + run_store, room);
        out = o;
        in += limit;
        break;
    }
    return {in, out};
}

bool runs_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

} // namespace expand_kernels

#endif
