// The built ruxdoc on real files: whole outputs, byte for byte, and the
// exit status.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"

#ifdef _WIN32
#include <windows.h>
#else
// Windows' error codes, for the Windows column of a table.
constexpr unsigned long ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3, ERROR_ACCESS_DENIED = 5;
#endif

namespace {

// Standard output's line ends on this system: LF, or CR LF where the
// stream is in text mode.
constexpr bool crlf = RUX_CRLF;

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

std::string lines(int count, const std::string& line)
{
    std::string doc;
    for (int i = 0; i < count; ++i) doc += line + "\x0A";
    return doc;
}

struct listing_case {
    const char* name;
    std::vector<std::string> args;
    std::string doc;      // written as RUX.D0C in the working folder
    std::string out;      // expected standard output, LF line ends
    std::string err{};    // expected standard error, the notes on the words
};

// 65 lines of x, line 66 of y, then line 67 of z.
const std::string paged = lines(65, "x") + "y\x0A" "z";
const std::string paged_text = lines(65, "x") + "y\nz";

const listing_case cases[] = {
    {"Literals", {}, "Plain text, no codes.", "Plain text, no codes."},
    {"AwkwardEntries", {}, "\x0D\x1A\x7F\x80\x1F\xFF|", "ifexplPCic  |"},
    {"Runs", {}, "\x01|\x02|\x03|\x04|\x05|\x06|",
     std::string(40, ' ') + "|" + std::string(10, ' ') + "|     |" + std::string(60, '_') + "|" +
         std::string(12, '-') + "|.......|"},
    {"ShortStrings", {}, "a\x09" "b\x0B\x0C" "c", "a the bing + c"},
    {"PairsAroundASpace", {}, "\xFB\xFA \xF9", " the th"},
    {"LineFeeds", {}, "a\x0A" "b\x08" "c\x07" "d", "a\nb\n\nc\n\n\n\n\n\n\n\nd"},
    {"EmptyDocument", {}, "", ""},
    {"EmptyDocumentWithMargin", {"M=4"}, "", "    "},
    {"EndMarkerFirst", {}, std::string("\0abc", 4), ""},
    {"EndMarkerStops", {}, std::string("ab\0cd\0", 6), "ab"},
    {"NoEndMarker", {}, "abc\xFF", "abc  "},
    {"MarginEquals", {"M=8"}, "a\x0A" "b", "        a\n        b"},
    {"MarginColon", {"m:8"}, "a\x0A" "b", "        a\n        b"},
    {"MarginAnySeparator", {"Mx8"}, "a\x0A" "b", "        a\n        b",
     "ruxdoc: Mx8: read as M=8 (F=Mx8 names the document Mx8)\n"},
    {"MarginLetterL", {"l=2"}, "a\x08" "b", "  a\n  \n  b"},
    {"MarginNegative", {"M=-3"}, "a\x0A" "b", "a\nb"},
    {"MarginTrailingLineFeed", {"M=1"}, "a\x0A", " a\n "},
    {"TwoMarginWords", {"M=2", "M=1"}, "a\x0A" "b", "   a\n b"},
    {"MarginValues", {"M=+4"}, "a", "    a"},
    {"MarginDigitsThenText", {"M=12abc"}, "a", "            a"},
    {"MarginNotANumber", {"M=abc"}, "a\x0A" "b", "a\nb"},
    {"MarginEmpty", {"M="}, "a\x0A" "b", "a\nb"},
    {"MarginLoneLetter", {"M"}, "a\x0A" "b", "a\nb"},
    {"PageOne", {"P=1"}, paged, paged_text},
    {"PageZero", {"P=0"}, "a\x0A" "b", "a\nb"},
    {"PageNegative", {"P=-5"}, "a\x0A" "b", "a\nb"},
    {"PageTwo", {"P=2"}, paged, "\ny\nz"},
    {"PageTwoLowerCase", {"p=2"}, paged, "\ny\nz"},
    {"PageTwoWithMargin", {"M=2", "P=2"}, paged, "  \n  y\n  z"},
    {"PageTwoMarginAfter", {"P=2", "M=2"}, paged, "  \n  y\n  z"},
    {"PageBeyondTheDocument", {"P=3"}, paged, "", "ruxdoc: P=3: past the document's end, whose last page is 2\n"},
    {"PageBeyondAnEmptyDocument", {"p:2"}, "", "", "ruxdoc: p:2: past the document's end, whose last page is 1\n"},
    {"PageBeyondWithMargin", {"M=2", "P=2"}, "a\x0A" "b", "  ", "ruxdoc: P=2: past the document's end, whose last page is 1\n"},
    {"LastPageOfTheDocument", {"P=2"}, lines(65, "x"), "\n"},
    {"EightLineFeedsAcrossThePage", {"P=2", "M=1"}, lines(59, "x") + "\x07" "end",
     " \n \n \n end"},
    {"ByteOfCrAndEofAreCodes", {}, "1\x0D" "2\x1A" "3", "1if2ex3"},
};

void PrintTo(const listing_case& c, std::ostream* os)
{
    *os << c.name;
}

class ListingCases : public ::testing::TestWithParam<listing_case> {};

TEST_P(ListingCases, Output)
{
    const listing_case& c = GetParam();
    temp_dir dir;
    dir.write("RUX.D0C", c.doc);
    run_result r = run(RUXDOC_BIN, c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.out, text(c.out));
    EXPECT_EQ(r.err, text(c.err));
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ruxdoc, ListingCases, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Ruxdoc, NamedDocument)
{
    temp_dir dir;
    dir.write("RUX.D0C", "default");
    dir.write("NOTES.D0C", "notes");
    dir.write("B", "bee");
    for (const char* word : {"F=NOTES.D0C", "I=NOTES.D0C", "f:NOTES.D0C"}) {
        run_result r = run(RUXDOC_BIN, {word}, {.cwd = dir.path()});
        EXPECT_EQ(r.out, "notes") << word;
        EXPECT_EQ(r.status, 0) << word;
    }
    run_result r = run(RUXDOC_BIN, {"F=A", "F=B"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "bee");
    r = run(RUXDOC_BIN, {"F=" + dir.path() + "/NOTES.D0C"});
    EXPECT_EQ(r.out, "notes");
}

// The old message on standard output, and the reason on standard error
// in the system's own words (the error each system gives: an errno, a
// Windows error code).
TEST(Ruxdoc, CannotFindTheDocument)
{
    temp_dir dir;
    dir.write("RUX.D0C", "here");
    const std::string long_name(5000, 'n');
    struct {
        std::vector<std::string> args;
        std::string out;
        std::string name;
        unsigned long posix;
        unsigned long win32;
    } const failures[] = {
        {{"F=nope.d0c"}, "\r\nCan't find nope.d0c", "nope.d0c", ENOENT, ERROR_FILE_NOT_FOUND},
        {{"F="}, "\r\nCan't find ", "", ENOENT, ERROR_PATH_NOT_FOUND},
        {{"F"}, "\r\nCan't find ", "", ENOENT, ERROR_PATH_NOT_FOUND},
        {{"M=3", "F=nope"}, "   \r\nCan't find nope", "nope", ENOENT, ERROR_FILE_NOT_FOUND},
        {{"F=" + dir.path()}, "\r\nCan't find " + dir.path(), dir.path(), EISDIR, ERROR_ACCESS_DENIED},
        {{"F=RUX.D0C/x"}, "\r\nCan't find RUX.D0C/x", "RUX.D0C/x", ENOTDIR, ERROR_PATH_NOT_FOUND},
        // (Under wine a name this long is only a file not found.)
        {{"F=" + long_name}, "\r\nCan't find " + long_name, long_name, ENAMETOOLONG, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.args.back().substr(0, 20));
        run_result r = run(RUXDOC_BIN, f.args, {.cwd = dir.path()});
        EXPECT_EQ(r.out, text(f.out));
        // The reason, and what to do about it.
        std::string reason = f.name.empty() ? "the document's name is empty (F=NAME names a document"
                                            : system_reason(crlf ? f.win32 : f.posix) +
                                                  " (F=NAME names another document";
        std::string what = f.name.empty() ? f.args.back() : f.name;
        EXPECT_EQ(r.err, text("ruxdoc: " + what + ": " + reason + "; ruxdoc --help says more)\n"));
        EXPECT_EQ(r.status, 3);
    }
    temp_dir empty;
    run_result r = run(RUXDOC_BIN, {}, {.cwd = empty.path()});
    EXPECT_EQ(r.out, text("\r\nCan't find RUX.D0C"));
    EXPECT_EQ(r.status, 3);
}

// Words that ask for the usage or the version, exactly these words; a
// word that only begins like one of them is ignored like any other.
TEST(Ruxdoc, HelpAndVersion)
{
    temp_dir dir; // no document: none is opened
    run_result help = run(RUXDOC_BIN, {"--help"}, {.cwd = dir.path()});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(text("Usage: ruxdoc [F=NAME] [M=N]... [P=N]\n"), 0), 0u) << help.out;
    // L and M are one word, and margins add up.
    EXPECT_NE(help.out.find("M=N, L=N         the same word"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("margins add"), std::string::npos) << help.out;
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"/?"}, {"M=4", "-h", "F=x"}}) {
        run_result r = run(RUXDOC_BIN, args, {.cwd = dir.path()});
        EXPECT_EQ(r.out, help.out) << args[0];
        EXPECT_EQ(r.status, 0);
    }
    run_result version = run(RUXDOC_BIN, {"--version"}, {.cwd = dir.path()});
    EXPECT_EQ(version.out, text("ruxdoc " RUXDOC_VERSION "\nCopyright (c) the ruxdoc authors\n"
                                "License: MIT <https://opensource.org/licenses/MIT>\n"));
    EXPECT_EQ(version.status, 0);
    // Of the two, the first word wins, as GNU programs take them.
    EXPECT_EQ(run(RUXDOC_BIN, {"--version", "--help"}, {.cwd = dir.path()}).out, version.out);
    EXPECT_EQ(run(RUXDOC_BIN, {"M=1", "/?", "--version", "-h"}, {.cwd = dir.path()}).out, help.out);
    for (const char* word : {"--helpme", "-hx", "/?/", "--versions"}) {
        run_result r = run(RUXDOC_BIN, {word}, {.cwd = dir.path()});
        EXPECT_EQ(r.out, text("\r\nCan't find RUX.D0C")) << word;
        EXPECT_EQ(r.status, 3) << word;
    }
}

// Words that may not say what their user meant are read by the old rule,
// standard output and the status exactly as ever, and each has a note on
// standard error that says how it was read and what to type instead: a
// word with no option letter; one like another program's option; an
// option word whose separator is a letter, a digit or a dot, which reads
// like a file's name (faq.d0c is F=q.d0c) or a number run into its letter
// (M12 is M=2).
TEST(Ruxdoc, WordsThatMayNotSayWhatWasMeantAreNoted)
{
    temp_dir dir;
    dir.write("RUX.D0C", "a\x0A" "b");
    dir.write("faq.d0c", "the faq");
    dir.write("ported.d0c", "ported");
    const std::string page3 = lines(132, "x") + "p3";
    dir.write("long.d0c", page3);
    struct {
        std::vector<std::string> args;
        std::string out; // LF line ends
        int status;
        std::string err; // LF line ends
    } const words[] = {
        // No option letter: a document's name, perhaps.
        {{"notes.d0c", "X=1", "", "5x"}, "a\nb", 0,
         "ruxdoc: notes.d0c: ignored, not a word ruxdoc knows (F=notes.d0c names a document)\n"
         "ruxdoc: X=1: ignored, not a word ruxdoc knows (F=X=1 names a document)\n"
         "ruxdoc: 5x: ignored, not a word ruxdoc knows (F=5x names a document)\n"},
        {{"/tmp/x.d0c", "/x.d0c", "/x"}, "a\nb", 0,
         "ruxdoc: /tmp/x.d0c: ignored, not a word ruxdoc knows (F=/tmp/x.d0c names a document)\n"
         "ruxdoc: /x.d0c: ignored, not a word ruxdoc knows (F=/x.d0c names a document)\n"
         "ruxdoc: /x: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"},
        // Other programs' options.
        {{"-v", "-V", "--HELP", "-?", "--verbose", "/M5", "--"}, "a\nb", 0,
         "ruxdoc: -v: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"
         "ruxdoc: -V: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"
         "ruxdoc: --HELP: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"
         "ruxdoc: -?: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"
         "ruxdoc: --verbose: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"
         "ruxdoc: /M5: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"
         "ruxdoc: --: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"},
        {{"-"}, "a\nb", 0, "ruxdoc: -: ignored (F=- lists standard input)\n"},
        // Names read as options.
        {{"faq.d0c"}, "\r\nCan't find q.d0c", 3,
         "ruxdoc: faq.d0c: read as F=q.d0c (F=faq.d0c names the document faq.d0c)\n"
         "ruxdoc: q.d0c: " + system_reason(crlf ? ERROR_FILE_NOT_FOUND : ENOENT) +
             " (F=NAME names another document; ruxdoc --help says more)\n"},
        {{"imported.d0c"}, "ported", 0,
         "ruxdoc: imported.d0c: read as I=ported.d0c (F=imported.d0c names the document imported.d0c)\n"},
        {{"manual.d0c", "letters.d0c"}, "a\nb", 0,
         "ruxdoc: manual.d0c: read as M=nual.d0c (F=manual.d0c names the document manual.d0c)\n"
         "ruxdoc: letters.d0c: read as L=tters.d0c (F=letters.d0c names the document letters.d0c)\n"},
        {{"page.d0c"}, "a\nb", 0,
         "ruxdoc: page.d0c: read as P=ge.d0c (F=page.d0c names the document page.d0c)\n"},
        {{"F=faq.d0c", "m.3"}, "   the faq", 0,
         "ruxdoc: m.3: read as M=3 (F=m.3 names the document m.3)\n"},
        // Numbers run into their letters.
        {{"M12"}, "  a\n  b", 0,
         "ruxdoc: M12: read as M=2 (F=M12 names the document M12)\n"},
        {{"F=long.d0c", "p3"}, page3, 0,
         "ruxdoc: p3: read as P= (F=p3 names the document p3)\n"},
        {{"F=long.d0c", "P23"}, "\nx\np3", 0,
         "ruxdoc: P23: read as P=3 (F=P23 names the document P23)\n"},
        // Control characters in a word are shown escaped.
        {{"-\x1b[2J"}, "a\nb", 0, "ruxdoc: -\\033[2J: ignored, not an option ruxdoc knows (ruxdoc --help lists them)\n"},
        // Options written as meant have no note.
        {{"M=1", "m:1", "L 0", "P=1", "F=RUX.D0C", "i_RUX.D0C", "M", "P"}, "  a\nb", 0, ""},
    };
    for (const auto& c : words) {
        SCOPED_TRACE(c.args[0]);
        run_result r = run(RUXDOC_BIN, c.args, {.cwd = dir.path()});
        EXPECT_EQ(r.out, text(c.out));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, text(c.err));
    }
}

// A large document: many output blocks, more lines than a 16-bit count
// holds, and paging far beyond it.
TEST(Ruxdoc, LargeDocumentIsListedWhole)
{
    temp_dir dir;
    std::string doc, expected;
    for (int i = 0; i < 70000; ++i) {
        std::string n = std::to_string(i);
        doc += n + "\xF9\xFA\x0A";
        expected += n + "thhe\n";
    }
    dir.write("RUX.D0C", doc);
    run_result r = run(RUXDOC_BIN, {}, {.cwd = dir.path()});
    EXPECT_EQ(r.out.size(), text(expected).size());
    EXPECT_TRUE(r.out == text(expected));
    EXPECT_EQ(r.status, 0);

    // P=1000 starts with the line feed that ends line 65,933.
    r = run(RUXDOC_BIN, {"P=1000"}, {.cwd = dir.path()});
    std::string tail = "\n65933thhe\n";
    EXPECT_EQ(r.out.substr(0, text(tail).size()), text(tail));
    EXPECT_EQ(r.status, 0);
}

// Standard output to a file (buffered) gives the same bytes as to a pipe.
TEST(Ruxdoc, OutputToAFile)
{
    temp_dir dir;
    dir.write("RUX.D0C", lines(30000, "\x85\xCE\x09\xF9\xF7g"));
    std::string file = dir.path() + "/out.txt";
    run_result r = run(RUXDOC_BIN, {"M=2"}, {.cwd = dir.path(), .stdout_path = file});
    EXPECT_EQ(r.status, 0);
    std::string expected = "  ";
    for (int i = 0; i < 30000; ++i) expected += "This the thing\n  ";
    EXPECT_TRUE(read_file(file) == text(expected));
}

// Standard input that is not a terminal is never read as keystrokes.
TEST(Ruxdoc, RedirectedInputIsNotTheKeyboard)
{
    temp_dir dir;
    dir.write("RUX.D0C", "listed to the end");
    std::string keys = dir.write("keys", "\x1b\x1b\x1b");
    run_result r = run(RUXDOC_BIN, {}, {.cwd = dir.path(), .stdin_path = keys});
    EXPECT_EQ(r.out, "listed to the end");
    EXPECT_EQ(r.status, 0);
}

} // namespace
