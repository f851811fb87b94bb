// The built ruxcat on real files and pipes: each document's text exactly
// as ruxdoc lists it into a file, one after another; messages on
// standard error alone, and the next document listed after one that
// fails.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"

#ifdef _WIN32
#include <windows.h>
#else
constexpr unsigned long ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3;
#endif

namespace {

constexpr bool crlf = RUX_CRLF;

// Standard output's text on this system: CR LF where the stream is in
// text mode.
std::string text(const std::string& lf_text)
{
    if (!crlf) return lf_text;
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string not_found = system_reason(crlf ? ERROR_FILE_NOT_FOUND : ENOENT);
const std::string empty_not_found = system_reason(crlf ? ERROR_PATH_NOT_FOUND : ENOENT); // Windows: no path

// Three small documents: code bytes, an end marker with bytes after it,
// and a text without a last line feed.
struct documents {
    temp_dir dir;
    documents()
    {
        dir.write("A.D0C", "\xF9\xFA\x09" "end\x0A"); // "thhe the end\n"
        dir.write("B.D0C", std::string("b\x0A" "c\0junk", 9)); // "b\nc"
        dir.write("C.D0C", "\x80\x01|");               // "PC" + 40 spaces + "|"
    }
};
const std::string a_text = "thhe the end\n";
const std::string b_text = "b\nc";
const std::string c_text = "PC" + std::string(40, ' ') + "|";

struct cat_case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_doc; // standard input's document ("" none: /dev/null)
    std::string out;       // LF line ends
    std::string err;
    int status;
};

const cat_case cases[] = {
    {"OneDocument", {"A.D0C"}, "", a_text, "", 0},
    {"InTurn", {"A.D0C", "B.D0C", "C.D0C"}, "", a_text + b_text + c_text, "", 0},
    {"TheSameTwice", {"B.D0C", "B.D0C"}, "", b_text + b_text, "", 0},
    {"StandardInputWithoutFile", {}, "in\x0A", "in\n", "", 0},
    {"DashIsStandardInput", {"A.D0C", "-", "C.D0C"}, "in\x0A", a_text + "in\n" + c_text, "", 0},
    {"AMissingOneIsSaidAndTheNextListed", {"A.D0C", "missing.d0c", "C.D0C"}, "", a_text + c_text,
     "ruxcat: missing.d0c: " + not_found + "\n", 1},
    {"AnEmptyName", {"", "C.D0C"}, "", c_text, "ruxcat: : " + empty_not_found + "\n", 1},
    {"AfterDashDashAllAreFiles", {"--", "--help"}, "", "", "ruxcat: --help: " + not_found + "\n", 1},
    {"OptionsBeforeTheFirstFileOnly", {"A.D0C", "--", "-x"}, "", a_text, "ruxcat: -x: " + not_found + "\n", 1},
    {"AnUnknownOptionListsNothing", {"A.D0C", "-x"}, "", "",
     "ruxcat: -x: not an option ruxcat knows (ruxcat --help lists them)\n", 1},
};

void PrintTo(const cat_case& c, std::ostream* os)
{
    *os << c.name;
}

class CatCases : public ::testing::TestWithParam<cat_case> {};

TEST_P(CatCases, Output)
{
    const cat_case& c = GetParam();
    documents docs;
    run_options options{.cwd = docs.dir.path()};
    if (!c.stdin_doc.empty()) options.stdin_path = docs.dir.write("stdin", c.stdin_doc);
    run_result r = run(RUXCAT_BIN, c.args, options);
    EXPECT_EQ(r.out, text(c.out));
    EXPECT_EQ(r.err, text(c.err));
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Ruxcat, CatCases, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Each document's text is what ruxdoc F= lists into a file: a document
// of many blocks, which both list in lanes, into a file and into a pipe.
TEST(Ruxcat, ListsAsRuxdocIntoAFile)
{
    temp_dir dir;
    std::string doc;
    for (int i = 0; doc.size() < 3 * 1024 * 1024; ++i)
        doc += std::to_string(i) + "\xF9\xFA\x09\x80" + (i % 7 == 0 ? "\x01" : "") + (i % 11 == 0 ? "\x07" : "\x0A");
    dir.write("BIG.D0C", doc);
    const std::string ruxdoc_out = dir.path() + "/ruxdoc.txt";
    const std::string ruxcat_out = dir.path() + "/ruxcat.txt";
    ASSERT_EQ(run(RUXDOC_BIN, {"F=BIG.D0C"}, {.cwd = dir.path(), .stdout_path = ruxdoc_out}).status, 0);
    run_result into_file = run(RUXCAT_BIN, {"BIG.D0C"}, {.cwd = dir.path(), .stdout_path = ruxcat_out});
    EXPECT_EQ(into_file.status, 0);
    EXPECT_EQ(into_file.err, "");
    const std::string listed = read_file(ruxdoc_out);
    ASSERT_GT(listed.size(), doc.size());
    EXPECT_TRUE(read_file(ruxcat_out) == listed);
    run_result into_pipe = run(RUXCAT_BIN, {"BIG.D0C", "BIG.D0C"}, {.cwd = dir.path()});
    EXPECT_EQ(into_pipe.status, 0);
    EXPECT_TRUE(into_pipe.out == listed + listed);
}

// The first of --help and --version wins; each is taken by any start of
// it of three characters or more, as getopt_long takes it.
TEST(Ruxcat, HelpAndVersion)
{
    temp_dir dir;
    run_result help = run(RUXCAT_BIN, {"--help"}, {.cwd = dir.path()});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(text("Usage: ruxcat [OPTION]... [FILE]...\n"), 0), 0u) << help.out;
    run_result version = run(RUXCAT_BIN, {"--version"}, {.cwd = dir.path()});
    EXPECT_EQ(version.out, text("ruxcat (ruxdoc) " RUXDOC_VERSION "\n"
                                "Copyright (c) the ruxdoc authors\n"
                                "License: MIT <https://opensource.org/licenses/MIT>\n"));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(run(RUXCAT_BIN, {"--he", "--version"}, {.cwd = dir.path()}).out, help.out);
    EXPECT_EQ(run(RUXCAT_BIN, {"missing", "--vers", "--help"}, {.cwd = dir.path()}).out, version.out);
    run_result refused = run(RUXCAT_BIN, {"--", "--h"}, {.cwd = dir.path()});
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
}

} // namespace
