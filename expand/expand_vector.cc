#include "expand/expand_vector.h"

#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(RUXDOC_FAST_PATH_SCALAR)
#define RUX_VECTOR_KERNELS 1
#endif

#ifdef RUX_VECTOR_KERNELS

#include <immintrin.h>

#include <cstdint>

namespace {

// -- what the kernels know of the document code ---------------------------
//
// A byte from 0x10 up is a literal (one character) or a letter pair (two);
// among the bytes below, only some are: the SSSE3 and AVX2 kernels look
// those up in a table of 16 (stop_low), and stop at the others, taking the
// shorter entries (up to block_text characters) one at a time as their
// blocks. The AVX-512 kernel looks them up in a table of its own
// (low_table) and takes every entry but the end marker (and those of line
// feeds when a margin follows them) inside its step.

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

// The first and second character of each byte's text, for the bytes the
// kernels take (for the others: anything), zero past the text's end. A
// longer entry has its first two here too: the AVX-512 kernel writes it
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

// Both characters as one 32-bit entry, for a gather.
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

// -- AVX2: 32 bytes a step, the pairs gathered -----------------------------

__attribute__((target("avx2,bmi,popcnt"))) stretch expand_avx2(const unsigned char* in, const unsigned char* in_end,
                                                               unsigned char* out, expansion_block general,
                                                               const rux::atomic<int>& key_waiting)
{
    const __m256i stops = _mm256_load_si256(
        reinterpret_cast<const __m256i*>((general & block_lines) != 0 ? stop_low.lines : stop_low.plain));
    const __m256i fifteen = _mm256_set1_epi8(0x0F);
    const __m256i space_less_one = _mm256_set1_epi8(0x1F);
    const __m256i del = _mm256_set1_epi8(0x7F);
    const __m256i lf = _mm256_set1_epi8(0x0A);
    const int* table = reinterpret_cast<const int*>(pairs.pair);
    auto keep = [](unsigned m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(keeps.keep[m])); };
    for (;;) {
        if (key_waiting.load(rux::memory_order_relaxed)) break;
        if (in_end - in < 32) {
            while (in != in_end && take_block(in, out, general)) {}
            break;
        }
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i small = _mm256_cmpeq_epi8(_mm256_max_epu8(x, fifteen), fifteen);
        const auto stop =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_shuffle_epi8(stops, x), small)));
        const __m256i one = _mm256_or_si256(
            _mm256_andnot_si256(_mm256_cmpeq_epi8(x, del), _mm256_cmpgt_epi8(x, space_less_one)),
            _mm256_cmpeq_epi8(x, lf));
        const auto two = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(one));

        const __m128i lo = _mm256_castsi256_si128(x);
        const __m128i hi = _mm256_extracti128_si256(x, 1);
        const __m256i g0 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(lo), 4);
        const __m256i g1 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)), 4);
        const __m256i g2 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(hi), 4);
        const __m256i g3 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)), 4);
        // Pairs of bytes 0-7 | 8-15, and 16-23 | 24-31.
        const __m256i p01 = _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xD8);
        const __m256i p23 = _mm256_permute4x64_epi64(_mm256_packus_epi32(g2, g3), 0xD8);
        const unsigned m0 = two & 0xFF, m1 = two >> 8 & 0xFF, m2 = two >> 16 & 0xFF, m3 = two >> 24;
        const __m256i r01 = _mm256_shuffle_epi8(p01, _mm256_set_m128i(keep(m1), keep(m0)));
        const __m256i r23 = _mm256_shuffle_epi8(p23, _mm256_set_m128i(keep(m3), keep(m2)));
        unsigned char* o = out;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(r01));
        o += 8 + __builtin_popcount(m0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(r01, 1));
        o += 8 + __builtin_popcount(m1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(r23));
        o += 8 + __builtin_popcount(m2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(r23, 1));
        o += 8 + __builtin_popcount(m3);
        if (stop == 0) {
            in += 32;
            out = o;
            continue;
        }
        const int n = __builtin_ctz(stop);
        out += n + __builtin_popcount(two & ((1u << n) - 1));
        in += n;
        if (!take_block(in, out, general)) break;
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

// What the AVX-512 kernel does with a byte below 0x10, one bit each, the
// table four times over for the register's lanes. (From 0x10 up every
// byte is one or two characters.)
constexpr unsigned char low_end = 1;   // the end marker: the general path
constexpr unsigned char low_lines = 2; // line feeds: the general path when a margin follows them
constexpr unsigned char low_long = 4;  // three characters or more: written as its row
constexpr unsigned char low_big = 8;   // more than block_text characters

constexpr std::size_t row_size = 64;

constexpr bool low_entries_fit_rows()
{
    for (int b = 1; b < 16; ++b)
        if (text_of(b).size() >= row_size) return false;
    return true;
}
static_assert(low_entries_fit_rows(), "a row holds each entry and its length");

struct alignas(64) low_table {
    unsigned char kind[64];
    // Each entry of three characters or more: its text, zeros, and its
    // length in the last byte, for one 64-byte store.
    unsigned char row[16][row_size];
};

constexpr low_table make_low_table()
{
    low_table t{};
    for (int b = 0; b < 16; ++b) {
        const std::size_t n = length_of(b);
        unsigned char k = 0;
        if (classify(static_cast<unsigned char>(b)) == byte_class::end_marker) k = low_end | low_lines;
        else {
            if (has_line_feed(text_of(b))) k |= low_lines;
            if (n > 2) k |= low_long;
            if (n > block_text) k |= low_big;
        }
        for (int lane = 0; lane < 64; lane += 16) t.kind[lane + b] = k;
        if (n > 2)
            for (std::size_t i = 0; i < n; ++i) t.row[b][i] = char_of(b, i);
        t.row[b][row_size - 1] = static_cast<unsigned char>(n);
    }
    return t;
}
alignas(64) constexpr low_table low = make_low_table();

// The most an entry longer than a block writes beyond the block_text
// characters the caller's room counts for each byte.
constexpr std::ptrdiff_t beyond_block = row_size - 1 - block_text;

// Stores the text of `byte`, an entry of three characters or more, at
// `out`, with anything after it up to row_size bytes on; returns its end.
__attribute__((target(RUX_AVX512))) inline unsigned char* put_long(unsigned char* out, unsigned char byte)
{
    const expansion_block block = block_table[byte];
    if ((block & block_general) == 0) { // the most of them: a block is a smaller store
        __builtin_memcpy(out, &block, sizeof block);
        return out + block_length(block);
    }
    const unsigned char* row = low.row[byte];
    _mm512_storeu_si512(out, _mm512_load_si512(row));
    return out + row[row_size - 1];
}

// Writes half a step, 32 bytes from `in`, at `out`: their characters as
// pairs in `chars`, one bit a character in `keep`, where the entries of
// three characters or more (one bit a byte in `longs`) have their first
// two. The pairs are written once, compressed; then for each longer entry
// its row after what comes before it (its first two characters again, and
// the rest), and the pairs after it again, compressed, after the row.
// Each store leaves the bytes after it to the next, the last one's to
// what follows the half. Returns the end of the half's text.
__attribute__((target(RUX_AVX512))) inline unsigned char* put_half(unsigned char* out, __m512i chars,
                                                                    std::uint64_t keep, std::uint32_t longs,
                                                                    const unsigned char* in)
{
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(_cvtu64_mask64(keep), chars));
    unsigned char* o = out;
    while (longs != 0) {
        const unsigned at = _tzcnt_u32(longs);
        const auto before = static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(keep, 2 * at)));
        o = put_long(o + before, in[at]) - before - 2;
        const std::uint64_t rest = keep & ~_bzhi_u64(~std::uint64_t{0}, 2 * at + 2);
        _mm512_storeu_si512(o + before + 2, _mm512_maskz_compress_epi8(_cvtu64_mask64(rest), chars));
        longs = _blsr_u32(longs);
    }
    return o + _mm_popcnt_u64(keep);
}

__attribute__((target(RUX_AVX512))) stretch expand_avx512(const unsigned char* in, const unsigned char* in_end,
                                                          unsigned char* out, expansion_block general,
                                                          const rux::atomic<int>& key_waiting)
{
    // The room the caller gives holds block_text characters for each byte
    // to in_end and the last store's bytes after them. Each step keeps it
    // so: it takes its entries longer than a block only while what they
    // write beyond that fits in what the bytes before have left over.
    const unsigned char* const room_end = out + vector_room(static_cast<std::size_t>(in_end - in));
    const __m512i kinds = _mm512_load_si512(low.kind);
    const __m512i stop_kind = _mm512_set1_epi8(static_cast<char>((general & block_lines) != 0 ? low_lines : low_end));
    const __m512i long_kind = _mm512_set1_epi8(low_long);
    const __m512i big_kind = _mm512_set1_epi8(low_big);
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
        const __m512i kind = _mm512_maskz_shuffle_epi8(_mm512_cmplt_epu8_mask(x, sixteen), kinds, x);
        const std::uint64_t big = _cvtmask64_u64(_mm512_test_epi8_mask(kind, big_kind));
        const std::ptrdiff_t spare =
            (room_end - out) - static_cast<std::ptrdiff_t>(vector_room(left)); // never below zero
        const std::uint64_t room = spare >= _mm_popcnt_u64(big) * beyond_block ? 0 : ~std::uint64_t{0};
        std::uint64_t stop =
            _cvtmask64_u64(_mm512_test_epi8_mask(kind, stop_kind)) | (big & room) | ~_cvtmask64_u64(valid);
        const std::uint64_t longs = _cvtmask64_u64(_mm512_test_epi8_mask(kind, long_kind)) & ~stop;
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
            out = put_half(out, pairs_a, keep_a, static_cast<std::uint32_t>(longs), in);
            out = put_half(out, pairs_b, keep_b, static_cast<std::uint32_t>(longs >> 32), in + 32);
            in += 64;
            continue;
        }
        // A step with a byte for the general path, or the last: the
        // stops and the longer entries, one after another; the bytes
        // before each are written from the same registers, then the
        // entry's row, until a byte needs the general path or is the end.
        std::uint64_t next = stop | longs;
        unsigned from = 0;
        for (;;) {
            const auto at = static_cast<unsigned>(_tzcnt_u64(next));
            out = put_pairs(out, pairs_a, keep_a & pair_span(2 * from, 2 * at));
            out = put_pairs(out, pairs_b, keep_b & pair_span(less_64(2 * from), less_64(2 * at)));
            in += at - from;
            if ((stop >> at & 1) != 0) return {in, out};
            out = put_long(out, *in++);
            from = at + 1;
            next &= next - 1;
            if (next == 0) break;
        }
        out = put_pairs(out, pairs_a, keep_a & pair_span(2 * from, 64));
        out = put_pairs(out, pairs_b, keep_b & pair_span(less_64(2 * from), 64));
        in += 64 - from;
    }
    return {in, out};
}

bool supports(vector_isa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case vector_isa::ssse3:
        return __builtin_cpu_supports("ssse3");
    case vector_isa::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    case vector_isa::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }
    return false;
}

} // namespace

expand_kernel vector_kernel(vector_isa isa)
{
    if (!supports(isa)) return nullptr;
    switch (isa) {
    case vector_isa::ssse3:
        return expand_ssse3;
    case vector_isa::avx2:
        return expand_avx2;
    case vector_isa::avx512:
        return expand_avx512;
    }
    return nullptr;
}

#else // no kernels on this system

expand_kernel vector_kernel(vector_isa)
{
    return nullptr;
}

#endif

expand_kernel choose_vector_kernel()
{
#if defined(RUXDOC_FAST_PATH_SCALAR)
    return nullptr;
#elif defined(RUXDOC_FAST_PATH_SSSE3) || defined(RUXDOC_FAST_PATH_AVX2) || defined(RUXDOC_FAST_PATH_AVX512)
#if defined(RUXDOC_FAST_PATH_SSSE3)
    expand_kernel kernel = vector_kernel(vector_isa::ssse3);
#elif defined(RUXDOC_FAST_PATH_AVX2)
    expand_kernel kernel = vector_kernel(vector_isa::avx2);
#else
    expand_kernel kernel = vector_kernel(vector_isa::avx512);
#endif
    if (kernel == nullptr) __builtin_trap();
    return kernel;
#else
    // Not the AVX2 kernel unless forced: its gathers made it slower than
    // the byte loop where measured (Zen 4: 1.0 against 0.8 ns a byte).
    for (vector_isa isa : {vector_isa::avx512, vector_isa::ssse3})
        if (expand_kernel kernel = vector_kernel(isa)) return kernel;
    return nullptr;
#endif
}
