/*
 * Works out by plain, slow means what the programs should give, so that tests can compare.
 * expand_plain() turns a document into text through expand_table, and model_list() cuts that text
 * into lines after reading its words twice, first for usage or version, then for options.
 * fewest_bytes() goes the other way and finds how short a document for a given text can be. No
 * state is kept between calls.
 */
#include "tests/models.h"

#include <cstdint>

#include "expand/expand_table.h"

namespace {

std::string_view entry(int index)
{
    return {expand_table[index].data(), expand_table[index].size()};
}

std::string spaces(int n)
{
    // The margin can be negative, down to -32768, and cast to size_t it would ask for a huge
    // string.
    return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string();
}

} // namespace

std::string expand_plain(std::string_view doc)
{
    std::string text;
    for (char c : doc) {
        // Unsigned, or bytes from 0x80 up would be negative where char is signed.
        auto b = static_cast<unsigned char>(c);
        if (b == 0x00) break;
        // The codes on both sides of the literals share one run of entries: 0x01 to 0x1F use 1 to
        // 31, and 0x7F goes on at 127 - 95 = 32, up to 160 for 0xFF.
        if (b >= 0x20 && b <= 0x7E) text += static_cast<char>(b);
        else text += entry(b < 0x7F ? b : b - 0x5F);
    }
    return text;
}

std::size_t fewest_bytes(std::string_view text)
{
    constexpr std::size_t none = SIZE_MAX;
    // best[i] is the fewest bytes for the first i characters, or `none` if they cannot be made.
    std::vector<std::size_t> best(text.size() + 1, none);
    best[0] = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i - 1]);
        // The test against `none` matters: SIZE_MAX + 1 would wrap to 0 and look like the best
        // path.
        if (c >= 0x20 && c <= 0x7E && best[i - 1] != none) best[i] = best[i - 1] + 1;
        // Starts at 1, since byte 0 ends a document and so entry 0 cannot be asked for.
        for (int index = 1; index < expansion_count; ++index) {
            std::string_view e = entry(index);
            // Size first, or i - e.size() would wrap.
            if (e.size() > i || best[i - e.size()] == none) continue;
            if (text.substr(i - e.size(), e.size()) == e && best[i - e.size()] + 1 < best[i])
                best[i] = best[i - e.size()] + 1;
        }
    }
    return best[text.size()];
}

// Reads blanks, one sign, then digits up to the first other character; no digits give 0. "70000"
// wraps to 4464, and "65535" comes out as -1.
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

model_listing model_list(const std::vector<std::string>& words, bool missing, std::string_view doc)
{
    model_listing run;
    // Of the usage and the version, the first word that asks wins.
    bool usage = false, version = false;
    for (const std::string& word : words) {
        if (usage || version) break;
        usage = word == "--help" || word == "-h" || word == "/?";
        version = word == "--version";
    }
    // Returns before the options are read, so a margin word ahead of --help leaves no spaces in
    // `out`.
    if (usage || version) {
        run.usage = true;
        run.out = usage ? "Usage: ruxdoc " : "ruxdoc ";
        return run;
    }
    int margin = 0;
    long long first_line = 1;
    std::string name = "RUX.D0C";
    for (const std::string& word : words) {
        if (word.empty()) continue;
        char letter = word[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
        // The second character is skipped whatever it is: "M:10" gives "10", and a bare "M" gives
        // the number 0.
        std::string value = word.size() >= 2 ? word.substr(2) : std::string();
        if (letter == 'F' || letter == 'I') {
            name = value;
        } else if (letter == 'L' || letter == 'M') {
            margin = model_number(value);
            run.out += spaces(margin);
        } else if (letter == 'P') {
            // "P:3" gives 132; "P:1" gives 0, which lists everything since lines count from 1.
            first_line = 66LL * (model_number(value) - 1);
        }
    }

    if (missing) {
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
            if (line > 1) {
                // Two appends: g++ 12 at -O3 warns of an overlap (-Wrestrict)
                // that is not there in "\n" + spaces(margin).
                run.out += '\n';
                run.out += spaces(margin);
            }
            run.out.append(text, start, end == std::string::npos ? std::string::npos : end - start);
        }
        if (end == std::string::npos) break;
        start = end + 1;
        ++line;
    }
    run.listed = true;
    return run;
}
