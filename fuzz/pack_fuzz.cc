// Fuzzes the packer: any bytes are either refused, at the first byte a
// document cannot hold and with that byte's line and column, or packed
// into a document that the lister (run in the process, on the in-memory
// platform) lists back to the text as this file reads it, in no more
// bytes than that text and in exactly as few as a plain shortest-path
// search over the whole text finds.
//
// The input: one control byte, then the text, all that is left.
//   control bit 0     form feeds are allowed
//   control bits 1-4  the tab width (0 refuses tabs)
//   control bits 5-7  k: the text is fed in blocks of 2^(k-1) bytes,
//                     all at once when k is 0
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack.h"
#include "tests/memory_platform.h"
#include "tests/models.h"

namespace {

// -- the text as the packer must read it -----------------------------------

struct reading {
    bool refused = false;
    unsigned char byte = 0; // the refused byte, at line and column from 1
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string text;       // the text, when not refused
};

reading read_text(std::string_view in, int tab_width, bool form_feeds)
{
    reading r;
    std::int64_t line = 1, column = 1; // of the input
    std::int64_t text_line = 1;        // of the text
    std::size_t line_start = 0;        // where the text's line begins
    for (std::size_t i = 0; i < in.size(); ++i, ++column) {
        auto b = static_cast<unsigned char>(in[i]);
        bool crlf = b == '\r' && i + 1 < in.size() && in[i + 1] == '\n';
        if (b >= 0x20 && b <= 0x7E) {
            r.text += static_cast<char>(b);
        } else if (b == '\n') {
            r.text += '\n';
            ++line;
            column = 0;
            ++text_line;
            line_start = r.text.size();
        } else if (crlf) {
            // the line feed that follows makes the line end
        } else if (b == '\t' && tab_width > 0) {
            std::size_t at = r.text.size() - line_start;
            r.text.append(static_cast<std::size_t>(tab_width) - at % static_cast<std::size_t>(tab_width), ' ');
        } else if (b == '\f' && form_feeds) {
            // Pages begin at lines 1, 67, 133, ...
            bool at_page_start = r.text.size() == line_start && (text_line - 1) % 66 == 0;
            while (!at_page_start) {
                r.text += '\n';
                ++text_line;
                line_start = r.text.size();
                at_page_start = (text_line - 1) % 66 == 0;
            }
        } else {
            r.refused = true;
            r.byte = b;
            r.line = line;
            r.column = column;
            return r;
        }
    }
    return r;
}

// The lister's output for `doc`, with no options.
const std::string& list(const std::string& doc)
{
    memory = {};
    memory.doc = doc;
    memory.read_size = SIZE_MAX;
    if (list_in_memory({}) != 0) {
        std::fprintf(stderr, "pack_fuzz: the lister did not end with status 0\n");
        std::abort();
    }
    return memory.out;
}

bool to_string(void* context, const unsigned char* data, std::size_t size)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "pack_fuzz: %s\n", what);
    std::abort();
}

// The optimum is checked on texts up to this length (the search is slow).
constexpr std::size_t search_limit = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    unsigned control = data[0];
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    bool form_feeds = (control & 0x01) != 0;
    int tab_width = static_cast<int>((control >> 1) & 0x0F);
    unsigned k = control >> 5;
    std::size_t block = k == 0 ? in.size() : std::size_t{1} << (k - 1);

    std::string packed_doc;
    auto p = std::make_unique<packer>(pack_settings{tab_width, form_feeds}, to_string, &packed_doc);
    pack_status status = pack_status::ok;
    for (std::size_t at = 0; at < in.size() && status == pack_status::ok; at += block) {
        std::size_t n = in.size() - at < block ? in.size() - at : block;
        status = p->feed(reinterpret_cast<const unsigned char*>(in.data() + at), n);
    }
    if (status == pack_status::ok) status = p->finish();
    const pack_report& report = p->report();

    reading want = read_text(in, tab_width, form_feeds);
    if (want.refused) {
        if (status != pack_status::refused) fail("a byte that must be refused was packed");
        if (report.refused[0].byte != want.byte || report.refused[0].line != want.line ||
            report.refused[0].column != want.column) {
            std::fprintf(stderr, "pack_fuzz: refused 0x%02X at %lld:%lld, expected 0x%02X at %lld:%lld\n",
                         report.refused[0].byte, static_cast<long long>(report.refused[0].line),
                         static_cast<long long>(report.refused[0].column), want.byte,
                         static_cast<long long>(want.line), static_cast<long long>(want.column));
            std::abort();
        }
        return 0;
    }
    if (status != pack_status::ok) fail("a text that can be stored was not packed");
    if (packed_doc.find('\0') != std::string::npos) fail("the document holds an end marker");
    if (static_cast<std::size_t>(report.doc_size) != packed_doc.size()) fail("doc_size is not the document's size");
    if (static_cast<std::size_t>(report.text_size) != want.text.size()) fail("text_size is not the text's size");
    if (packed_doc.size() > want.text.size()) fail("the document is longer than the text");
    if (list(packed_doc) != want.text) fail("the document does not list back to the text");
    if (want.text.size() <= search_limit && packed_doc.size() != fewest_bytes(want.text))
        fail("the document is not the shortest");
    return 0;
}
