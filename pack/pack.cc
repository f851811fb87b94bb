#include "pack/pack.h"

#include <cstdlib>
#include <cstring>

#include "expand/expand_table.h"

int pack_tab_width = 8;
bool pack_form_feeds = false;
bool (*pack_sink)(const unsigned char* data, std::size_t size) = nullptr;

unsigned char refused_byte = 0;
std::int64_t refused_line = 0;
std::int64_t refused_column = 0;
std::int64_t text_size = 0;
std::int64_t doc_size = 0;

namespace {

// -- what matches where: derived once from expand_table ----------------

// Characters that a line can hold: the printable ASCII 0x20-0x7E.
constexpr int char_base = 0x20;
constexpr int char_count = 0x7F - char_base;

// The code byte of the two-character entry for each pair of characters;
// 0 when there is none.
unsigned char pair_code[char_count][char_count];

// The entries longer than two characters, chained by their first two
// characters. A run of one repeated character matches wherever the run
// of that character ahead is long enough, which is known without
// comparing.
struct long_entry {
    std::string_view text;
    unsigned char code;
    bool run;
    unsigned char next; // 1 + index of the next entry with the same start, 0 for none
};
long_entry long_entries[expansion_count];
unsigned char long_head[char_count][char_count]; // 1 + index, 0 for none

// The length of each code byte's expansion.
unsigned char code_length[256];

// The entries made of line feeds alone, longest first, and for every run
// of up to lf_small line feeds the code byte that starts its shortest
// packing.
constexpr int lf_limit = 1024;
struct lf_entry {
    int length;
    unsigned char code;
};
lf_entry lf_entries[expansion_count];
int lf_count = 0;
int lf_small = 0;
unsigned char lf_first[lf_limit];

// Costs are looked up at most the longest entry ahead: a ring this large
// holds all that can be needed.
constexpr std::size_t ring = 64;

bool ready = false;

void build_lookup()
{
    int long_count = 0;
    for (int index = 1; index < expansion_count; ++index) {
        std::string_view text = expand_table[index];
        unsigned char code = code_byte(index);
        code_length[code] = static_cast<unsigned char>(text.size());
        if (text.size() >= ring) std::abort(); // the cost ring would be too small
        if (text.empty()) continue;
        if (text.find('\n') != std::string_view::npos) {
            // Entries with line feeds hold nothing else: the packing
            // of lines and of line-feed runs apart rests on it.
            if (text.find_first_not_of('\n') != std::string_view::npos) std::abort();
            lf_entry e = {static_cast<int>(text.size()), code};
            int at = lf_count++;
            while (at > 0 && lf_entries[at - 1].length < e.length) {
                lf_entries[at] = lf_entries[at - 1];
                --at;
            }
            lf_entries[at] = e;
            continue;
        }
        // One character is never shorter than the literal itself.
        if (text.size() < 2) continue;
        int a = static_cast<unsigned char>(text[0]) - char_base;
        int b = static_cast<unsigned char>(text[1]) - char_base;
        if (text.size() == 2) {
            if (pair_code[a][b] == 0) pair_code[a][b] = code;
            continue;
        }
        long_entry& e = long_entries[long_count];
        e.text = text;
        e.code = code;
        e.run = text.find_first_not_of(text[0]) == std::string_view::npos;
        e.next = long_head[a][b];
        long_head[a][b] = static_cast<unsigned char>(++long_count);
    }

    // An optimal packing of n line feeds holds fewer than L pieces of any
    // shorter entry c (L of them could be c pieces of the longest, L), so
    // beyond L times the sum of the shorter lengths it holds an L.
    // Below that bound every count is solved exactly here.
    if (lf_count == 0) return;
    int longest = lf_entries[0].length;
    int shorter = 0;
    for (int k = 1; k < lf_count; ++k) shorter += lf_entries[k].length;
    lf_small = longest * (shorter > 0 ? shorter : 1);
    if (lf_small >= lf_limit) std::abort();
    int best[lf_limit];
    best[0] = 0;
    for (int n = 1; n <= lf_small; ++n) {
        best[n] = lf_limit;
        for (int k = 0; k < lf_count; ++k) {
            int length = lf_entries[k].length;
            if (length <= n && best[n - length] + 1 < best[n]) {
                best[n] = best[n - length] + 1;
                lf_first[n] = lf_entries[k].code;
            }
        }
        if (best[n] == lf_limit) std::abort(); // no way to write n line feeds
    }
}

// -- the document being written ---------------------------------------

constexpr std::size_t out_size = 64 * 1024;
unsigned char out_buf[out_size];
std::size_t out_len = 0;
pack_status status = pack_status::ok;

void flush()
{
    if (out_len > 0 && status == pack_status::ok && !pack_sink(out_buf, out_len))
        status = pack_status::write_failed;
    doc_size += static_cast<std::int64_t>(out_len);
    out_len = 0;
}

inline void emit(unsigned char code)
{
    out_buf[out_len++] = code;
    if (out_len == out_size) flush();
}

// -- the text being read ----------------------------------------------

// The current line, up to its line feed, and for each of its positions
// the code byte that starts the shortest packing of the rest of the line
// (0: the literal character).
unsigned char* line = nullptr;
unsigned char* choice = nullptr;
std::size_t line_len = 0;
std::size_t line_cap = 0;

std::int64_t lf_pending = 0; // line feeds read and not yet packed
std::int64_t out_line = 1;   // the line of the text being read, from 1

std::int64_t in_line = 1;    // where the next input byte stands
std::int64_t in_column = 1;
bool cr_pending = false;     // a CR, which must be followed by a line feed
std::int64_t cr_line = 0;
std::int64_t cr_column = 0;

bool make_room(std::size_t more)
{
    if (line_cap - line_len >= more) return true;
    std::size_t cap = line_cap > 0 ? line_cap : 4096;
    while (cap - line_len < more) {
        if (cap > SIZE_MAX / 4) return false;
        cap *= 2;
    }
    auto* grown_line = static_cast<unsigned char*>(std::realloc(line, cap));
    if (grown_line == nullptr) return false;
    line = grown_line;
    auto* grown_choice = static_cast<unsigned char*>(std::realloc(choice, cap));
    if (grown_choice == nullptr) return false;
    choice = grown_choice;
    line_cap = cap;
    return true;
}

void pack_lfs(std::int64_t count)
{
    if (lf_count == 0) return;
    const lf_entry& longest = lf_entries[0];
    while (count > lf_small) {
        emit(longest.code);
        count -= longest.length;
    }
    while (count > 0) {
        unsigned char code = lf_first[count];
        emit(code);
        count -= code_length[code];
    }
}

// The shortest path from each position of the line to its end, found from
// the end backwards: one byte for the literal, one byte for every entry
// that matches there.
void pack_line()
{
    const unsigned char* s = line;
    const std::size_t n = line_len;
    std::int64_t cost[ring];
    cost[n % ring] = 0;
    std::size_t run = 0; // how often s[i] repeats from i on
    for (std::size_t i = n; i-- > 0;) {
        std::int64_t best = cost[(i + 1) % ring];
        unsigned char pick = 0;
        if (i + 1 < n) {
            run = s[i + 1] == s[i] ? run + 1 : 1;
            int a = s[i] - char_base;
            int b = s[i + 1] - char_base;
            if (unsigned char code = pair_code[a][b]; code != 0 && cost[(i + 2) % ring] < best) {
                best = cost[(i + 2) % ring];
                pick = code;
            }
            for (int k = long_head[a][b]; k != 0; k = long_entries[k - 1].next) {
                const long_entry& e = long_entries[k - 1];
                std::size_t length = e.text.size();
                bool match = e.run ? run >= length
                                   : n - i >= length && std::memcmp(s + i, e.text.data(), length) == 0;
                if (match && cost[(i + length) % ring] < best) {
                    best = cost[(i + length) % ring];
                    pick = e.code;
                }
            }
        } else {
            run = 1;
        }
        cost[i % ring] = best + 1;
        choice[i] = pick;
    }
    for (std::size_t i = 0; i < n;) {
        unsigned char code = choice[i];
        if (code == 0) {
            emit(s[i]);
            ++i;
        } else {
            emit(code);
            i += code_length[code];
        }
    }
    line_len = 0;
}

void line_feed()
{
    if (line_len > 0) {
        pack_lfs(lf_pending);
        lf_pending = 0;
        pack_line();
    }
    ++lf_pending;
    ++out_line;
    ++text_size;
}

// Line feeds up to the first line of the next page, unless the text
// already stands there.
void page_break()
{
    if (line_len == 0 && (out_line - 1) % page_lines == 0) return;
    std::int64_t target = ((out_line - 1) / page_lines + 1) * page_lines + 1;
    std::int64_t count = target - out_line;
    line_feed();
    lf_pending += count - 1;
    out_line += count - 1;
    text_size += count - 1;
}

pack_status refuse(unsigned char b, std::int64_t at_line, std::int64_t at_column)
{
    refused_byte = b;
    refused_line = at_line;
    refused_column = at_column;
    status = pack_status::refused;
    return status;
}

} // namespace

void pack_start()
{
    if (!ready) {
        build_lookup();
        ready = true;
    }
    out_len = 0;
    status = pack_status::ok;
    line_len = 0;
    lf_pending = 0;
    out_line = 1;
    in_line = 1;
    in_column = 1;
    cr_pending = false;
    refused_byte = 0;
    refused_line = 0;
    refused_column = 0;
    text_size = 0;
    doc_size = 0;
}

pack_status pack_feed(const unsigned char* data, std::size_t size)
{
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    while (p < end && status == pack_status::ok) {
        if (cr_pending) {
            if (*p != '\n') return refuse(0x0D, cr_line, cr_column);
            cr_pending = false;
        }
        const unsigned char* q = p;
        while (q < end && classify(*q) == byte_class::literal) ++q;
        if (q != p) {
            auto count = static_cast<std::size_t>(q - p);
            if (!make_room(count)) return status = pack_status::no_memory;
            std::memcpy(line + line_len, p, count);
            line_len += count;
            in_column += static_cast<std::int64_t>(count);
            text_size += static_cast<std::int64_t>(count);
            p = q;
            continue;
        }
        unsigned char b = *p++;
        if (b == '\n') {
            line_feed();
            ++in_line;
            in_column = 1;
            continue;
        }
        if (b == '\r') {
            cr_pending = true;
            cr_line = in_line;
            cr_column = in_column;
        } else if (b == '\t' && pack_tab_width > 0) {
            auto spaces = static_cast<std::size_t>(pack_tab_width) -
                          line_len % static_cast<std::size_t>(pack_tab_width);
            if (!make_room(spaces)) return status = pack_status::no_memory;
            std::memset(line + line_len, ' ', spaces);
            line_len += spaces;
            text_size += static_cast<std::int64_t>(spaces);
        } else if (b == '\f' && pack_form_feeds) {
            page_break();
        } else {
            return refuse(b, in_line, in_column);
        }
        ++in_column;
    }
    return status;
}

pack_status pack_finish()
{
    if (status != pack_status::ok) return status;
    if (cr_pending) return refuse(0x0D, cr_line, cr_column);
    if (line_len > 0) {
        pack_lfs(lf_pending);
        lf_pending = 0;
        pack_line();
    }
    pack_lfs(lf_pending);
    lf_pending = 0;
    flush();
    return status;
}

namespace {

std::string* memory_doc = nullptr;

bool to_memory(const unsigned char* data, std::size_t size)
{
    memory_doc->append(reinterpret_cast<const char*>(data), size);
    return true;
}

} // namespace

packed pack_text(std::string_view text)
{
    packed result{pack_status::ok, {}};
    auto* kept_sink = pack_sink;
    memory_doc = &result.doc;
    pack_sink = to_memory;
    pack_start();
    result.status = pack_feed(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (result.status == pack_status::ok) result.status = pack_finish();
    pack_sink = kept_sink;
    memory_doc = nullptr;
    return result;
}
