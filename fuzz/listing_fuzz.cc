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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/listing.h"
#include "expand/expand_table.h"
#include "platform/platform_memory.h"

namespace {

// -- the model ------------------------------------------------------------

// A number as the options read it, with the low 16 bits kept at every
// step.
int model_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = (v * 10 + static_cast<std::uint32_t>(text[i] - '0')) % 65536;
    if (negative) v = (65536 - v) % 65536;
    return v >= 32768 ? static_cast<int>(v) - 65536 : static_cast<int>(v);
}

struct model_run {
    std::string out;       // what must come out
    int status = 0;        // the status that must be returned
    bool listed = false;   // the document was listed
};

std::string spaces(int n)
{
    return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string();
}

// The document expanded: literals as themselves, code bytes by the table,
// up to the end marker or the end.
std::string expand_plain(std::string_view doc)
{
    std::string text;
    for (char c : doc) {
        auto b = static_cast<unsigned char>(c);
        if (b == 0x00) break;
        if (b >= 0x20 && b <= 0x7E)
            text += static_cast<char>(b);
        else
            text += expand_table[b < 0x7F ? b : b - 0x5F];
    }
    return text;
}

model_run model(const std::vector<std::string>& words, bool missing, std::string_view doc)
{
    model_run run;
    int margin = 0;
    long long first_line = 1;
    std::string name = "RUX.D0C";
    for (const std::string& word : words) {
        if (word.empty()) continue;
        char letter = word[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        std::string value = word.size() >= 2 ? word.substr(2) : std::string();
        if (letter == 'F' || letter == 'I') {
            name = value;
        } else if (letter == 'L' || letter == 'M') {
            margin = model_number(value);
            run.out += spaces(margin);
        } else if (letter == 'P') {
            first_line = 66LL * (model_number(value) - 1);
        }
    }

    if (missing || name.size() >= doc_name_size) {
        run.out += "\r\nCan't find " + name;
        run.status = 3;
        return run;
    }

    // Line i (from 1) is written, with the line feed and margin in front
    // of it when i > 1, exactly when i >= first_line.
    std::string text = expand_plain(doc);
    long long line = 1;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (line >= first_line) {
            if (line > 1) run.out += "\n" + spaces(margin);
            run.out.append(text, start, end == std::string::npos ? std::string::npos : end - start);
        }
        if (end == std::string::npos) break;
        start = end + 1;
        ++line;
    }
    run.listed = true;
    return run;
}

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
    return margins + line_feeds * (widest + 1) + doc.size() * 60 + doc_name_size + 16;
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

    std::vector<char*> argv;
    std::string program = "ruxdoc";
    argv.push_back(program.data());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    memory_reset();
    memory_doc.assign(doc);
    memory_doc_missing = missing;
    memory_escape_at = escape_at;
    unsigned k = control >> 5;
    memory_read_size = k == 0 ? SIZE_MAX : std::size_t{1} << (k - 1);
    int status = run_listing(static_cast<int>(argv.size() - 1), argv.data());
    const std::string& out = memory_out;

    model_run want = model(words, missing, listed);

    if (status != want.status) {
        std::fprintf(stderr, "listing_fuzz: status %d, expected %d\n", status, want.status);
        std::abort();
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
