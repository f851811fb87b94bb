#include "expand/expand_vector.h"
#include "text/text.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUX_X86_KERNELS 1
#endif
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define RUX_NEON_KERNEL 1
#endif

#if defined(RUX_X86_KERNELS) || defined(RUX_NEON_KERNEL)

#include <cstdint>

namespace {

// -- what the kernels know of the document code ---------------------------
//
// A byte from 0x10 up is a literal (one character) or a letter pair (two);
// among the bytes below, only some are. The kernels look those up in a
// table of 16 and stop at the others: the SSSE3 and AVX-512 kernels
// (stop_low) at every entry of more than two characters, taking those of
// up to block_text characters one at a time as their blocks; the AVX2 and
// NEON kernels (low_kind) only at the end marker and the entries longer
// than a block, writing the others inside their step.

// A code byte's entry; nothing for the end marker and the literals.
constexpr expansion_text text_of(int b)
{
    auto byte = static_cast<unsigned char>(b);
    return classify(byte) == byte_class::code ? expansion_of(byte) : expand_table[0];
}

constexpr bool has_line_feed(expansion_text text)
{
    for (char c : text)
        if (c == '\n') return true;
    return false;
}

// The length of a byte's text: 1 for a literal.
constexpr std::size_t length_of(int b)
{
    auto byte = static_cast<unsigned char>(b);
    return classify(byte) == byte_class::literal ? 1 : text_of(b).size();
}

// Character `i` of a byte's text, zero past its end.
constexpr unsigned char char_of(int b, std::size_t i)
{
    auto byte = static_cast<unsigned char>(b);
    if (classify(byte) == byte_class::literal) return i == 0 ? byte : 0;
    expansion_text text = text_of(b);
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

constexpr bool high_bytes_are_short()
{
    for (int b = 0x10; b < 256; ++b)
        if (length_of(b) < 1 || length_of(b) > 2 || has_line_feed(text_of(b))) return false;
    return true;
}
static_assert(high_bytes_are_short(), "the kernels take every byte from 0x10 up as one or two characters");

// The kernels tell a one-character byte from a two-character one by
// comparisons: the literals, and the single line feed.
constexpr bool one_character(int b)
{
    return (b >= 0x20 && b <= 0x7E) || b == 0x0A;
}

constexpr bool lengths_by_comparison()
{
    for (int b = 0; b < 256; ++b) {
        std::size_t n = length_of(b);
        if ((n == 1 || n == 2) && (n == 1) != one_character(b)) return false;
    }
    return true;
}
static_assert(lengths_by_comparison());


// For the kernels that take the entries of three to block_text characters
// inside their step (AVX2, NEON): what each byte below 0x10 is, the table
// twice over, for both 128-bit lanes.
constexpr unsigned char kind_stop = 0x80; // the general path: the kernel ends before it
constexpr unsigned char kind_long = 0x40; // its block written over its first two characters

struct alignas(32) low_kinds {
    unsigned char plain[32];
    unsigned char lines[32]; // line feeds need the general path
};

constexpr low_kinds make_low_kinds()
{
    low_kinds k{};
    for (int b = 0; b < 16; ++b) {
        const std::size_t n = length_of(b);
        const unsigned char kind = n < 1 || n > block_text ? kind_stop : n > 2 ? kind_long : 0;
        for (int lane = 0; lane < 32; lane += 16) {
            k.plain[lane + b] = kind;
            k.lines[lane + b] = has_line_feed(text_of(b)) ? kind_stop : kind;
        }
    }
    return k;
}
alignas(32) constexpr low_kinds low_kind = make_low_kinds();

// The first two characters of an entry of three to block_text characters
// are its block's first two: writing the block over them writes the rest.
constexpr bool long_entries_start_as_pairs()
{
    for (int b = 0; b < 16; ++b) {
        const std::size_t n = length_of(b);
        if (n > 2 && n <= block_text && (has_line_feed(text_of(b)) || char_of(b, 1) == 0)) return false;
    }
    return true;
}
static_assert(long_entries_start_as_pairs());

// A shuffle that moves a register's bytes from `s` on to its start:
// bytes s to s + 15 of slide.
alignas(16) constexpr unsigned char slide[32] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                                 11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The first and second character of each byte's text, for the bytes the
// kernels take (for the others: anything), zero past the text's end. A
// longer entry has its first two here too: the AVX2 and NEON kernels write it
// as a pair, and then its whole text over that.
struct alignas(64) char_planes {
    unsigned char first[256];
    unsigned char second[256];
};

constexpr char_planes make_planes()
{
    char_planes p{};
    for (int b = 0; b < 256; ++b) {
        p.first[b] = char_of(b, 0);
        p.second[b] = char_of(b, 1);
    }
    return p;
}
alignas(64) constexpr char_planes planes = make_planes();


// Eight bytes' characters lie as eight pairs in 16 bytes; bit i of m set
// when byte i has two characters. keep[m] is the shuffle that puts the
// characters written one after another, and taken[m] their number.
struct alignas(64) keep_table {
    unsigned char keep[256][16];
    unsigned char taken[256];
};

constexpr keep_table make_keep()
{
    keep_table t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int i = 0; i < 8; ++i) {
            t.keep[m][n++] = static_cast<unsigned char>(2 * i);
            if (m >> i & 1) t.keep[m][n++] = static_cast<unsigned char>(2 * i + 1);
        }
        t.taken[m] = static_cast<unsigned char>(n);
        while (n < 16) t.keep[m][n++] = 0x80;
    }
    return t;
}
alignas(64) constexpr keep_table keeps = make_keep();

// A byte the vector step stopped at: its block stored when it has no bit
// of `general` (an entry of three to block_text characters), and true;
// false when it needs the general path.
inline bool take_block(const unsigned char*& in, unsigned char*& out, expansion_block general)
{
    const expansion_block block = block_table[*in];
    if (block & general) return false;
    __builtin_memcpy(out, &block, sizeof block);
    out += block_length(block);
    ++in;
    return true;
}

} // namespace

#endif

#ifdef RUX_X86_KERNELS

#include <immintrin.h>

namespace {

// Each table four times over, for a 64-byte register's four lanes.
struct alignas(64) low_stops {
    unsigned char plain[64]; // 0xFF: the kernels stop at this byte
    unsigned char lines[64]; // the same when line feeds need the general path
};

constexpr low_stops make_low_stops()
{
    low_stops s{};
    for (int b = 0; b < 16; ++b) {
        std::size_t n = length_of(b);
        bool stop = n < 1 || n > 2;
        for (int lane = 0; lane < 64; lane += 16) {
            s.plain[lane + b] = stop ? 0xFF : 0x00;
            s.lines[lane + b] = stop || has_line_feed(text_of(b)) ? 0xFF : 0x00;
        }
    }
    return s;
}
alignas(64) constexpr low_stops stop_low = make_low_stops();

// Both characters as one 32-bit entry, for the SSSE3 and AVX2 kernels' loads.
struct alignas(64) pair_table {
    std::uint32_t pair[256];
};

constexpr pair_table make_pairs()
{
    pair_table t{};
    for (int b = 0; b < 256; ++b) t.pair[b] = planes.first[b] | std::uint32_t{planes.second[b]} << 8;
    return t;
}
alignas(64) constexpr pair_table pairs = make_pairs();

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

// -- SSSE3: 16 bytes a step ------------------------------------------------

__attribute__((target("ssse3"))) stretch expand_ssse3(const unsigned char* in, const unsigned char* in_end,
                                                      unsigned char* out, expansion_block general,
                                                      const rux::atomic<int>& key_waiting)
{
    const __m128i stops = _mm_load_si128(
        reinterpret_cast<const __m128i*>((general & block_lines) != 0 ? stop_low.lines : stop_low.plain));
    const __m128i fifteen = _mm_set1_epi8(0x0F);
    const __m128i space_less_one = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i lf = _mm_set1_epi8(0x0A);
    auto pairs4 = [](const unsigned char* p) {
        return std::uint64_t{pairs.pair[p[0]]} | std::uint64_t{pairs.pair[p[1]]} << 16 |
               std::uint64_t{pairs.pair[p[2]]} << 32 | std::uint64_t{pairs.pair[p[3]]} << 48;
    };
    for (;;) {
        if (key_waiting.load(rux::memory_order_relaxed)) break;
        if (in_end - in < 16) {
            while (in != in_end && take_block(in, out, general)) {}
            break;
        }
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i small = _mm_cmpeq_epi8(_mm_max_epu8(x, fifteen), fifteen);
        const auto stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_shuffle_epi8(stops, x), small)));
        const __m128i one = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, del), _mm_cmpgt_epi8(x, space_less_one)),
                                         _mm_cmpeq_epi8(x, lf));
        const auto two = ~static_cast<unsigned>(_mm_movemask_epi8(one)) & 0xFFFF;
        const __m128i p0 = _mm_set_epi64x(static_cast<long long>(pairs4(in + 4)), static_cast<long long>(pairs4(in)));
        const __m128i p1 =
            _mm_set_epi64x(static_cast<long long>(pairs4(in + 12)), static_cast<long long>(pairs4(in + 8)));
        const unsigned m0 = two & 0xFF, m1 = two >> 8;
        unsigned char* o = out;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_shuffle_epi8(p0, _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m0]))));
        o += keeps.taken[m0];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_shuffle_epi8(p1, _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m1]))));
        o += keeps.taken[m1];
        if (stop == 0) {
            in += 16;
            out = o;
            continue;
        }
        // Only the bytes before the first stop are taken.
        const int n = __builtin_ctz(stop);
        const unsigned before = two & ((1u << n) - 1);
        out += n + keeps.taken[before & 0xFF] - 8 + keeps.taken[before >> 8] - 8;
        in += n;
        if (!take_block(in, out, general)) break;
    }
    return {in, out};
}

// -- AVX2: 32 bytes a step, the entries of up to block_text characters in it
//
// The SSSE3 step's design on both 128-bit lanes: each two bytes'
// characters loaded as two pairs at once, each 8 bytes' pairs put one
// after another by a shuffle. The entries of three to block_text
// characters (" the ", "ing ", five spaces, seven full stops: one byte in
// 45 of English text) are written inside the step, over the place of
// their first two characters, so that the step stops only where the
// general path must run.

#define RUX_AVX2 "avx2,bmi,popcnt"

// Writes the text of 8 bytes from `in` at `out`: their characters put one
// after another in `piece` (m: one bit a byte of two characters), where
// the entries of three to block_text characters (one bit a byte in
// `longs`) have their first two. The piece is stored; then each longer
// entry's block over its place, and the rest of the piece again after it.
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
            const expansion_block block = block_table[in[at]];
            __builtin_memcpy(out + before, &block, sizeof block);
            out += block_length(block) - 2;
            const __m128i rest =
                _mm_shuffle_epi8(piece, _mm_loadu_si128(reinterpret_cast<const __m128i*>(slide + before + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + before + 2), rest);
            longs &= longs - 1;
        } while (longs != 0);
    }
    return out;
}

// The group's whole text; returns its end.
__attribute__((target(RUX_AVX2))) inline unsigned char* put_group(unsigned char* out, __m128i piece, unsigned m,
                                                                  unsigned longs, const unsigned char* in)
{
    return put_longs(out, piece, m, longs, in) + keeps.taken[m];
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

__attribute__((target(RUX_AVX2))) stretch expand_avx2(const unsigned char* in, const unsigned char* in_end,
                                                     unsigned char* out, expansion_block general,
                                                     const rux::atomic<int>& key_waiting)
{
    const unsigned char* const kind_table = (general & block_lines) != 0 ? low_kind.lines : low_kind.plain;
    const __m256i fifteen = _mm256_set1_epi8(0x0F);
    const __m256i space_less_one = _mm256_set1_epi8(0x1F);
    const __m256i del = _mm256_set1_epi8(0x7F);
    const __m256i lf = _mm256_set1_epi8(0x0A);
    auto keep = [](unsigned m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m])); };
    for (;;) {
        if (key_waiting.load(rux::memory_order_relaxed)) break;
        if (in_end - in < 32) {
            while (in != in_end && take_block(in, out, general)) {}
            break;
        }
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i small = _mm256_cmpeq_epi8(_mm256_max_epu8(x, fifteen), fifteen);
        const __m256i kind = _mm256_and_si256(
            _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kind_table)), x), small);
        const auto stop = static_cast<std::uint32_t>(_mm256_movemask_epi8(kind));
        auto longs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(kind, 1)));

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
            // Each group's piece, and over it each of its longer entries
            // with the rest of the piece after it.
            const unsigned char* const at = in;
            unsigned char* o = out;
            o = put_group(o, _mm256_castsi256_si128(r_lo), m0, longs & 0xFF, at);
            o = put_group(o, _mm256_castsi256_si128(r_hi), m1, longs >> 8 & 0xFF, at + 8);
            o = put_group(o, _mm256_extracti128_si256(r_lo, 1), m2, longs >> 16 & 0xFF, at + 16);
            out = put_group(o, _mm256_extracti128_si256(r_hi, 1), m3, longs >> 24, at + 24);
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
        for (unsigned g = 0; g < 4 && 8 * g < limit; ++g)
            out = put_group_upto(out, pieces[g], masks[g], longs >> 8 * g & 0xFF, in + 8 * g,
                                 limit - 8 * g < 8 ? limit - 8 * g : 8);
        in += limit;
        break;
    }
    return {in, out};
}

// -- AVX-512 (VBMI, VBMI2): 64 bytes a step, looked up and compressed in
// registers ------------------------------------------------------------------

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

__attribute__((target(RUX_AVX512))) stretch expand_avx512(const unsigned char* in, const unsigned char* in_end,
                                                          unsigned char* out, expansion_block general,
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
        if (key_waiting.load(rux::memory_order_relaxed)) break;
        const std::size_t left = static_cast<std::size_t>(in_end - in);
        if (left == 0) break;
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
        if (stop == 0) {
            out = put_pairs(out, pairs_a, keep_a);
            out = put_pairs(out, pairs_b, keep_b);
            in += 64;
            continue;
        }
        // The step's stops, one after another: the bytes before each are
        // written from the same registers, then the stop's block (an entry
        // of up to block_text characters), until one needs the general
        // path or is the end. Taking the entries here rather than loading
        // the bytes after them again saves half the time.
        unsigned from = 0;
        for (;;) {
            const auto at = static_cast<unsigned>(_tzcnt_u64(stop));
            out = put_pairs(out, pairs_a, keep_a & pair_span(2 * from, 2 * at));
            out = put_pairs(out, pairs_b, keep_b & pair_span(less_64(2 * from), less_64(2 * at)));
            in += at - from;
            if (in == in_end || !take_block(in, out, general)) return {in, out};
            from = at + 1;
            stop &= stop - 1;
            if (stop == 0) break;
        }
        out = put_pairs(out, pairs_a, keep_a & pair_span(2 * from, 64));
        out = put_pairs(out, pairs_b, keep_b & pair_span(less_64(2 * from), 64));
        in += 64 - from;
    }
    return {in, out};
}


bool runs_ssse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool runs_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

bool runs_avx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

} // namespace

#endif

#ifdef RUX_NEON_KERNEL

#include <arm_neon.h>

namespace {

// -- NEON: 16 bytes a step, looked up by tables --------------------------------
//
// The AVX2 step's design, 16 bytes a step, with the pairs looked up in
// registers: TBL looks bytes up in 64 bytes of table (an index beyond
// gives zero) and TBX in 64 more (an index beyond leaves the byte as it
// was). The bytes are looked up from 0x7F on, as the byte less 0x7F: the
// code bytes 0x7F-0xFF and 0x00-0x1F, then the literals 0x20-0x3E, in 192
// entries, three lookups for each byte's first character and three for
// its second; the literals from 0x3F on are beyond, and keep themselves as
// their first character and zero as their second. The entries of three to
// block_text characters are written inside the step, over the place of
// their first two characters.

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
        const expansion_block block = block_table[in[at]];
        __builtin_memcpy(out + before, &block, sizeof block);
        out += block_length(block) - 2;
        vst1q_u8(out + before + 2, vqtbl1q_u8(piece, vld1q_u8(slide + before + 2)));
        longs &= longs - 1;
    }
    return out;
}

stretch expand_neon(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                    expansion_block general, const rux::atomic<int>& key_waiting)
{
    const uint8x16_t kind_table = vld1q_u8((general & block_lines) != 0 ? low_kind.lines : low_kind.plain);
    const uint8x16x4_t first0 = table64(from_del.first), first1 = table64(from_del.first + 64);
    const uint8x16x4_t first2 = table64(from_del.first + 128);
    const uint8x16x4_t second0 = table64(from_del.second), second1 = table64(from_del.second + 64);
    const uint8x16x4_t second2 = table64(from_del.second + 128);
    const uint8x16_t bits = vld1q_u8(bit_of);
    for (;;) {
        if (key_waiting.load(rux::memory_order_relaxed)) break;
        if (in_end - in < 16) {
            while (in != in_end && take_block(in, out, general)) {}
            break;
        }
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
        if (vmaxvq_u8(kind) == 0) {
            vst1q_u8(out, piece0);
            out += keeps.taken[m0];
            vst1q_u8(out, piece1);
            out += keeps.taken[m1];
            in += 16;
            continue;
        }
        const unsigned stop = bits_of(vandq_u8(kind, vdupq_n_u8(kind_stop)), bits);
        const unsigned limit = stop != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 16;
        const unsigned longs = bits_of(vandq_u8(kind, vdupq_n_u8(kind_long)), bits) & ((1u << limit) - 1);
        if (limit == 0) break;
        if (limit >= 8) {
            out = put_longs_neon(out, piece0, m0, longs & 0xFF, in) + keeps.taken[m0];
            if (limit > 8) {
                const unsigned upto = limit - 8;
                out = put_longs_neon(out, piece1, m1, longs >> 8, in + 8) + upto +
                      static_cast<unsigned>(__builtin_popcount(m1 & ((1u << upto) - 1)));
            }
        } else {
            out = put_longs_neon(out, piece0, m0, longs, in) + limit +
                  static_cast<unsigned>(__builtin_popcount(m0 & ((1u << limit) - 1)));
        }
        in += limit;
        if (limit < 16) break;
    }
    return {in, out};
}

bool runs_neon()
{
    return true; // Advanced SIMD is part of every AArch64 processor
}

} // namespace

#endif

// -- the table ----------------------------------------------------------------

namespace {

#ifdef RUX_X86_KERNELS
#define RUX_KERNEL_x86_64(name) expand_##name, runs_##name
#else
#define RUX_KERNEL_x86_64(name) nullptr, nullptr
#endif
#ifdef RUX_NEON_KERNEL
#define RUX_KERNEL_aarch64(name) expand_##name, runs_##name
#else
#define RUX_KERNEL_aarch64(name) nullptr, nullptr
#endif
#define RUX_KERNEL(name, architecture, needs) {#name, #architecture, needs, RUX_KERNEL_##architecture(name)},


constexpr vector_kernel_info table[] = {
#include "expand/kernels.def"
};

#undef RUX_KERNEL

#ifdef RUXDOC_FAST_PATH
// The target whose kernels this build has.
#if defined(RUX_X86_KERNELS)
constexpr const char* this_target = "x86_64";
#elif defined(RUX_NEON_KERNEL)
constexpr const char* this_target = "aarch64";
#else
constexpr const char* this_target = "";
#endif

// The forced kernel's place in the table; -1 for the byte loop.
constexpr int forced_kernel()
{
    if (same_text(RUXDOC_FAST_PATH, "scalar")) return -1;
    for (int i = 0; i < static_cast<int>(sizeof table / sizeof table[0]); ++i)
        if (same_text(RUXDOC_FAST_PATH, table[i].name)) return i;
    return -2;
}
constexpr int forced = forced_kernel();
static_assert(forced >= -1, "RUXDOC_FAST_PATH names no kernel of expand/kernels.def");
static_assert(forced < 0 || same_text(table[forced].architecture, this_target),
              "RUXDOC_FAST_PATH names a kernel of another target");
#endif

} // namespace

vector_kernel_list vector_kernels()
{
    return {table, table + sizeof table / sizeof table[0]};
}

expand_kernel choose_vector_kernel()
{
#ifdef RUXDOC_FAST_PATH
    if constexpr (forced < 0) return nullptr;
    else {
        expand_kernel kernel = table[forced].runnable();
        if (kernel == nullptr) __builtin_trap();
        return kernel;
    }
#else
    for (const vector_kernel_info& k : vector_kernels())
        if (expand_kernel kernel = k.runnable()) return kernel;
    return nullptr;
#endif
}
