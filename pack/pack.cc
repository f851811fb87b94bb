#include "pack/pack.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "expand/expand_table.h"

namespace {

// -- what matches where: derived from expand_table when compiled ---------

// Characters that a line can hold: the printable ASCII 0x20-0x7E.
constexpr int char_base = 0x20;
constexpr int char_count = 0x7F - char_base;

// Costs are looked up at most the longest entry ahead: a ring this large
// holds all that can be needed.
constexpr std::size_t ring = 64;
// Runs of up to this many line feeds are solved exactly by a table.
constexpr int lf_limit = 1024;

constexpr std::string_view view(expansion_text e)
{
    return {e.data(), e.size()};
}

// The entries longer than two characters, chained by their first two
// characters. A run of one repeated character matches wherever the run of
// that character ahead is long enough, which is known without comparing.
struct long_entry {
    std::string_view text;
    unsigned char code = 0;
    bool run = false;
    unsigned char next = 0; // 1 + index of the next entry with the same start, 0 for none
};

// The entries made of line feeds alone, longest first.
struct lf_entry {
    int length = 0;
    unsigned char code = 0;
};

// What makes a table one this packer cannot use; none for expand_table.
enum class table_fault { none, entry_too_long, line_feeds_mixed, no_line_feeds, too_many_line_feeds, no_way_to_write };

struct lookup {
    table_fault fault = table_fault::none;
    // The code byte of the two-character entry for each pair of
    // characters; 0 when there is none.
    unsigned char pair_code[char_count][char_count] = {};
    long_entry long_entries[expansion_count] = {};
    unsigned char long_head[char_count][char_count] = {}; // 1 + index, 0 for none
    // The length of each code byte's expansion.
    unsigned char code_length[256] = {};
    lf_entry lf_entries[expansion_count] = {};
    int lf_count = 0;
    // For every run of up to lf_small line feeds, the code byte that starts
    // its shortest packing.
    int lf_small = 0;
    unsigned char lf_first[lf_limit] = {};
};

constexpr lookup build_lookup()
{
    lookup l;
    int long_count = 0;
    for (int index = 1; index < expansion_count; ++index) {
        std::string_view text = view(expand_table[index]);
        unsigned char code = code_byte(index);
        l.code_length[code] = static_cast<unsigned char>(text.size());
        if (text.size() >= ring) {
            l.fault = table_fault::entry_too_long;
            return l;
        }
        if (text.empty()) continue;
        if (text.find('\n') != std::string_view::npos) {
            // Entries with line feeds hold nothing else: the packing of
            // lines and of line-feed runs apart rests on it.
            if (text.find_first_not_of('\n') != std::string_view::npos) {
                l.fault = table_fault::line_feeds_mixed;
                return l;
            }
            lf_entry e = {static_cast<int>(text.size()), code};
            int at = l.lf_count++;
            while (at > 0 && l.lf_entries[at - 1].length < e.length) {
                l.lf_entries[at] = l.lf_entries[at - 1];
                --at;
            }
            l.lf_entries[at] = e;
            continue;
        }
        // One character is never shorter than the literal itself.
        if (text.size() < 2) continue;
        int a = static_cast<unsigned char>(text[0]) - char_base;
        int b = static_cast<unsigned char>(text[1]) - char_base;
        if (text.size() == 2) {
            if (l.pair_code[a][b] == 0) l.pair_code[a][b] = code;
            continue;
        }
        long_entry& e = l.long_entries[long_count];
        e.text = text;
        e.code = code;
        e.run = text.find_first_not_of(text[0]) == std::string_view::npos;
        e.next = l.long_head[a][b];
        l.long_head[a][b] = static_cast<unsigned char>(++long_count);
    }

    // An optimal packing of n line feeds holds fewer than L pieces of any
    // shorter entry c (L of them could be c pieces of the longest, L), so
    // beyond L times the sum of the shorter lengths it holds an L. Below
    // that bound every count is solved exactly here.
    if (l.lf_count == 0) {
        l.fault = table_fault::no_line_feeds;
        return l;
    }
    int longest = l.lf_entries[0].length;
    int shorter = 0;
    for (int k = 1; k < l.lf_count; ++k) shorter += l.lf_entries[k].length;
    l.lf_small = longest * (shorter > 0 ? shorter : 1);
    if (l.lf_small >= lf_limit) {
        l.fault = table_fault::too_many_line_feeds;
        return l;
    }
    int best[lf_limit] = {};
    for (int n = 1; n <= l.lf_small; ++n) {
        best[n] = lf_limit;
        for (int k = 0; k < l.lf_count; ++k) {
            int length = l.lf_entries[k].length;
            if (length <= n && best[n - length] + 1 < best[n]) {
                best[n] = best[n - length] + 1;
                l.lf_first[n] = l.lf_entries[k].code;
            }
        }
        if (best[n] == lf_limit) {
            l.fault = table_fault::no_way_to_write; // n line feeds
            return l;
        }
    }
    return l;
}

constexpr lookup table = build_lookup();
static_assert(table.fault != table_fault::entry_too_long,
              "an entry of expand_table is as long as the ring of costs: make `ring` longer");
static_assert(table.fault != table_fault::line_feeds_mixed,
              "an entry of expand_table mixes line feeds with other characters: lines and runs of line feeds "
              "are packed apart");
static_assert(table.fault != table_fault::no_line_feeds, "expand_table has no entry of line feeds");
static_assert(table.fault != table_fault::too_many_line_feeds,
              "the runs of line feeds solved by table exceed `lf_limit`: make it larger");
static_assert(table.fault != table_fault::no_way_to_write,
              "a run of line feeds cannot be written with expand_table's entries of line feeds");

} // namespace

packer::packer(pack_settings settings, pack_sink sink, void* context)
    : settings_(settings), sink_(sink), context_(context)
{
}

packer::~packer()
{
    std::free(line_);
    std::free(choice_);
}

// -- the document being written ---------------------------------------

void packer::flush()
{
    if (out_len_ > 0 && status_ == pack_status::ok && !sink_(context_, out_buf_, out_len_))
        status_ = pack_status::write_failed;
    report_.doc_size += static_cast<std::int64_t>(out_len_);
    out_len_ = 0;
}

// -- the text being read ----------------------------------------------

bool packer::make_room(std::size_t more)
{
    if (line_cap_ - line_len_ >= more) return true;
    std::size_t cap = line_cap_ > 0 ? line_cap_ : line_start_size;
    while (cap - line_len_ < more) {
        if (cap > SIZE_MAX / 4) return false;
        cap *= 2;
    }
    auto* grown_line = static_cast<unsigned char*>(std::realloc(line_, cap));
    if (grown_line == nullptr) return false;
    line_ = grown_line;
    auto* grown_choice = static_cast<unsigned char*>(std::realloc(choice_, cap));
    if (grown_choice == nullptr) return false;
    choice_ = grown_choice;
    line_cap_ = cap;
    return true;
}

void packer::pack_lfs(std::int64_t count)
{
    const lf_entry& longest = table.lf_entries[0];
    while (count > table.lf_small) {
        emit(longest.code);
        count -= longest.length;
    }
    while (count > 0) {
        unsigned char code = table.lf_first[count];
        emit(code);
        count -= table.code_length[code];
    }
}

// The shortest path from each position of the line to its end, found from
// the end backwards: one byte for the literal, one byte for every entry
// that matches there.
void packer::pack_line()
{
    const unsigned char* s = line_;
    const std::size_t n = line_len_;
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
            if (unsigned char code = table.pair_code[a][b]; code != 0 && cost[(i + 2) % ring] < best) {
                best = cost[(i + 2) % ring];
                pick = code;
            }
            for (int k = table.long_head[a][b]; k != 0; k = table.long_entries[k - 1].next) {
                const long_entry& e = table.long_entries[k - 1];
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
        choice_[i] = pick;
    }
    for (std::size_t i = 0; i < n;) {
        unsigned char code = choice_[i];
        if (code == 0) {
            emit(s[i]);
            ++i;
        } else {
            emit(code);
            i += table.code_length[code];
        }
    }
    line_len_ = 0;
}

void packer::line_feed()
{
    if (line_len_ > 0) {
        pack_lfs(lf_pending_);
        lf_pending_ = 0;
        pack_line();
    }
    ++lf_pending_;
    ++out_line_;
    ++report_.text_size;
}

// Line feeds up to the first line of the next page, unless the text
// already stands there.
void packer::page_break()
{
    if (line_len_ == 0 && (out_line_ - 1) % page_lines == 0) return;
    std::int64_t target = ((out_line_ - 1) / page_lines + 1) * page_lines + 1;
    std::int64_t count = target - out_line_;
    line_feed();
    lf_pending_ += count - 1;
    out_line_ += count - 1;
    report_.text_size += count - 1;
}

void packer::refuse(unsigned char b, std::int64_t at_line, std::int64_t at_column)
{
    if (report_.refused_count < static_cast<std::int64_t>(pack_report::refusal_limit))
        report_.refused[report_.refused_count] = {b, at_line, at_column};
    ++report_.refused_count;
    status_ = pack_status::refused;
}

// The rest of a refused text: no more packing, only the places of the
// bytes it cannot hold, by the same rules as feed().
void packer::check(const unsigned char* p, const unsigned char* end)
{
    for (; p < end; ++p) {
        unsigned char b = *p;
        if (cr_pending_) {
            cr_pending_ = false;
            if (b != '\n') refuse(0x0D, cr_line_, cr_column_);
        }
        if (b == '\n') {
            ++in_line_;
            in_column_ = 1;
            continue;
        }
        if (b == '\r') {
            cr_pending_ = true;
            cr_line_ = in_line_;
            cr_column_ = in_column_;
        } else if (classify(b) != byte_class::literal && !(b == '\t' && settings_.tab_width > 0) &&
                   !(b == '\f' && settings_.form_feeds)) {
            refuse(b, in_line_, in_column_);
        }
        ++in_column_;
    }
}

pack_status packer::feed(const unsigned char* data, std::size_t size)
{
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    if (status_ == pack_status::refused) check(p, end);
    while (p < end && status_ == pack_status::ok) {
        if (cr_pending_) {
            if (*p != '\n') {
                cr_pending_ = false;
                refuse(0x0D, cr_line_, cr_column_);
                check(p, end);
                break;
            }
            cr_pending_ = false;
        }
        const unsigned char* q = p;
        while (q < end && classify(*q) == byte_class::literal) ++q;
        if (q != p) {
            auto count = static_cast<std::size_t>(q - p);
            if (!make_room(count)) return status_ = pack_status::no_memory;
            std::memcpy(line_ + line_len_, p, count);
            line_len_ += count;
            in_column_ += static_cast<std::int64_t>(count);
            report_.text_size += static_cast<std::int64_t>(count);
            p = q;
            continue;
        }
        unsigned char b = *p++;
        if (b == '\n') {
            line_feed();
            ++in_line_;
            in_column_ = 1;
            continue;
        }
        if (b == '\r') {
            cr_pending_ = true;
            cr_line_ = in_line_;
            cr_column_ = in_column_;
        } else if (b == '\t' && settings_.tab_width > 0) {
            auto width = static_cast<std::size_t>(settings_.tab_width);
            std::size_t spaces = width - line_len_ % width;
            if (!make_room(spaces)) return status_ = pack_status::no_memory;
            std::memset(line_ + line_len_, ' ', spaces);
            line_len_ += spaces;
            report_.text_size += static_cast<std::int64_t>(spaces);
        } else if (b == '\f' && settings_.form_feeds) {
            page_break();
        } else {
            refuse(b, in_line_, in_column_);
            ++in_column_;
            check(p, end);
            break;
        }
        ++in_column_;
    }
    return status_;
}

pack_status packer::finish()
{
    if (cr_pending_ && (status_ == pack_status::ok || status_ == pack_status::refused)) {
        cr_pending_ = false;
        refuse(0x0D, cr_line_, cr_column_); // the text ends after it
    }
    if (status_ != pack_status::ok) return status_;
    if (line_len_ > 0) {
        pack_lfs(lf_pending_);
        lf_pending_ = 0;
        pack_line();
    }
    pack_lfs(lf_pending_);
    lf_pending_ = 0;
    flush();
    return status_;
}

namespace {

bool to_string(void* context, const unsigned char* data, std::size_t size)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

} // namespace

packed pack_text(std::string_view text, pack_settings settings)
{
    packed result{pack_status::ok, {}, {}};
    auto p = std::make_unique<packer>(settings, to_string, &result.doc);
    result.status = p->feed(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (result.status == pack_status::ok) result.status = p->finish();
    result.report = p->report();
    return result;
}
