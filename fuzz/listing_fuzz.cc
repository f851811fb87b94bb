// Fuzzes the whole lister in the process: the option scan and the
// listing loop run on the in-memory platform, and the output is checked
// against a plain model of the program written here, line by line rather
// than character by character.
//
// The input: one control byte, then (when the control byte asks for it)
// the Escape offset, then the command-line words, each ended by a NUL
// byte, then the document, all that is left.
//   control bits 0-2  number of words (0-7)
//   control bit 3     the document cannot be opened
//   control bit 4     Escape is pressed before the document byte whose
//                     offset is the next input byte (0-255)
//   control bits 5-7  k: the document is read in blocks of 2^(k-1)
//                     bytes, as large as the reader asks for when k is 0
// Without Escape the listing runs with lanes (two or three threads taking
// blocks of the document in turn) as into a file, its own buffer as large as
// the blocks read (so that every read is full and the lanes start after
// the first), the lanes' blocks and buffers sized by the document's
// length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/memory_platform.h"
#include "tests/models.h"

namespace {

// At least as long as the output can be.
constexpr std::size_t max_output = 1 << 20;

std::size_t output_bound(const std::vector<std::string>& words, std::string_view doc)
{
    std::size_t margins = 0, widest = 0;
    for (const std::string& word : words) {
        if (word.empty() || (word[0] != 'L' && word[0] != 'l' && word[0] != 'M' && word[0] != 'm')) continue;
        int m = model_number(word.size() >= 2 ? std::string_view(word).substr(2) : "");
        std::size_t n = m > 0 ? static_cast<std::size_t>(m) : 0;
        margins += n;
        if (n > widest) widest = n;
    }
    std::size_t line_feeds = 0;
    for (char c : doc) {
        if (c == 0x07) line_feeds += 8;
        if (c == 0x08) line_feeds += 2;
        if (c == 0x0A) line_feeds += 1;
    }
    std::size_t names = 0;
    for (const std::string& word : words) names += word.size();
    return margins + line_feeds * (widest + 1) + doc.size() * 60 + names + 16;
}

// -- the checks -----------------------------------------------------------

[[noreturn]] void fail(const char* what, const std::string& got, const std::string& want)
{
    std::fprintf(stderr, "listing_fuzz: %s\n", what);
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::fprintf(stderr, "  output %zu bytes, expected %zu, first difference at %zu\n", got.size(),
                 want.size(), i);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    unsigned control = data[0];
    in.remove_prefix(1);

    long escape_at = -1;
    if (control & 0x10) {
        if (in.empty()) return 0;
        escape_at = static_cast<unsigned char>(in[0]);
        in.remove_prefix(1);
    }
    bool missing = (control & 0x08) != 0;

    std::vector<std::string> words;
    for (unsigned n = control & 0x07; n > 0 && !in.empty(); --n) {
        std::size_t end = in.find('\0');
        if (end == std::string_view::npos) end = in.size();
        words.emplace_back(in.substr(0, end));
        in.remove_prefix(end < in.size() ? end + 1 : end);
    }
    std::string_view doc = in;
    std::string_view listed = doc;
    if (escape_at >= 0 && static_cast<std::size_t>(escape_at) < doc.size())
        listed = doc.substr(0, static_cast<std::size_t>(escape_at));

    // A wide margin after thousands of line feeds is a gigabyte of spaces:
    // right, but slow to check. Such inputs are left out.
    if (output_bound(words, listed) > max_output) return -1;

    memory = {};
    memory.doc.assign(doc);
    memory.doc_missing = missing;
    memory.escape_at = escape_at;
    unsigned k = control >> 5;
    memory.read_size = k == 0 ? SIZE_MAX : std::size_t{1} << (k - 1);
    int status;
    if (escape_at < 0) {
        memory.lanes_on = true;
        memory.lane_count = 2 + static_cast<int>(doc.size() % 2);
        const std::size_t in_size = memory.read_size < 4096 ? memory.read_size : 4096;
        status = list_in_memory(words, 128 * 1024, in_size, 1 + doc.size() % 61, 1 + doc.size() % 97);
    } else {
        status = list_in_memory(words);
    }
    const std::string& out = memory.out;

    model_listing want = model_list(words, missing, listed);

    if (status != want.status) {
        std::fprintf(stderr, "listing_fuzz: status %d, expected %d\n", status, want.status);
        std::abort();
    }
    if (want.usage) {
        if (out.rfind(want.out, 0) != 0) fail("not the usage or the version", out, want.out);
        return 0;
    }
    if (want.listed) {
        // A document can never send a control character to the terminal.
        for (char c : out) {
            auto b = static_cast<unsigned char>(c);
            if (b != '\n' && (b < 0x20 || b > 0x7E)) fail("a byte that is neither printable nor LF", out, want.out);
        }
        if (words.empty() && out != expand_plain(listed)) fail("not the plain expansion", out, expand_plain(listed));
    }
    if (out != want.out) fail("output differs from the model", out, want.out);
    return 0;
}
