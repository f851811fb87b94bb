// The built ruxpack on real files, with the built ruxdoc to list what it
// wrote: whole outputs, byte for byte, and the exit statuses.
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "tests/ruxpack_run.h"

#ifdef _WIN32
#include <windows.h>
#else
// Windows' error codes, for the Windows column of a table.
constexpr unsigned long ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3, ERROR_ACCESS_DENIED = 5;
#endif

namespace {

// -- round trips ---------------------------------------------------------

std::vector<std::string> awkward_texts()
{
    // Blanks next to line feeds, next to words and at the text's end, and long runs of one
    // character, are where a packer is likeliest to lose or add a byte. The empty text must
    // survive too, and so must a text without a final line feed, which may not gain one.
    std::vector<std::string> texts = {
        "",
        "no final line end",
        "two\nlines\n",
        " the \nthe the\n the",
        "ing \nsing\nthing ",
        "+ \n+\na+ b+ ",
        std::string(45, ' ') + "x" + std::string(39, ' ') + "\n" + std::string(121, '_'),
        std::string(13, '-') + "\n" + std::string(15, '.') + "\n",
    };
    // Runs of 1 to 20 line feeds between two letters: n = 3 gives "a\n\n\nb". The letters on both
    // sides make a run that comes back too short or too long show in the comparison.
    for (std::size_t n = 1; n <= 20; ++n) texts.push_back(std::string("a").append(n, '\n').append("b"));
    return texts;
}

std::vector<std::string> random_texts()
{
    // The fixed seed makes a failure repeat from run to run. The standard fixes the numbers of
    // mt19937 but not how the distributions use them, so another standard library may build other
    // texts from the same seed.
    std::mt19937 rng(1221);
    // The range holds 96 values, equally likely, so about one character in 96 ends up a line feed:
    // some 31 in a text of 3000. The other 95 values are the printable ASCII characters, which
    // need no option to be packed.
    std::uniform_int_distribution<int> ch(0x1F, 0x7E); // 0x1F stands for a line feed
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) {
        // The length is drawn before the characters, from the same generator, so a further draw or
        // a changed order gives different texts from here on. A length of 0 is allowed and gives
        // an empty text.
        std::string text(length(rng), ' ');
        for (char& c : text) c = static_cast<char>(ch(rng));
        for (char& c : text)
            if (c == 0x1F) c = '\n';
        texts.push_back(text);
    }
    return texts;
}

// The document the packer gives when called directly with its default options, for comparison with
// what the program wrote. It fits texts that the program also packs with default options; the
// cases that pass -t or -f are checked by their listing instead.
std::string packed_in_process(const std::string& text)
{
    return pack_text(text).doc;
}

// Three checks on one document: it equals the one packed in this process, it lists back to the
// text, and nothing else is left in the folder. A fresh folder for each text keeps one text's
// document from standing in for that of the next.
TEST(RuxpackRoundTrip, FileToFileListsBackTheText)
{
    std::vector<std::string> texts = awkward_texts();
    for (const std::string& t : random_texts()) texts.push_back(t);
    for (const std::string& text : texts) {
        // PrintToString escapes line feeds, and 60 characters are enough to tell the texts apart
        // in a message without printing up to 3000.
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 60)));
        temp_dir dir;
        std::string in = dir.write("text.txt", text);
        run_result r = run(ruxpack, {"-o", "RUX.D0C", "text.txt"}, in_folder(dir.path()));
        // ASSERT ends the whole test at the first failed run, since without a document the checks
        // below would only add noise.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        std::string doc = read_file(dir.path() + "/RUX.D0C");
        EXPECT_EQ(doc, packed_in_process(text)); // the shortest document
        EXPECT_EQ(listed(dir, "RUX.D0C"), text);
        // A temporary file left behind would show here as a third name. Vectors compare in order,
        // so the names have to stand in the order in which folder_entries gives them.
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"RUX.D0C", "text.txt"}));
    }
}

// Three ways to ask for the same thing: no argument, "-" as the input, and "-" as the output with
// no input named. The text goes in and the document comes out through redirected files, so a byte
// changed on either stream shows in the comparison.
TEST(RuxpackRoundTrip, StandardInputToStandardOutput)
{
    const std::string text = "From standard input\n\nto standard output.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-"}, std::vector<std::string>{"-o", "-"}}) {
        temp_dir dir;
        std::string in = dir.write("text.txt", text);
        run_result r = run(ruxpack, args, in_folder(dir.path(), in, dir.path() + "/doc"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir.path() + "/doc"), packed_in_process(text));
        EXPECT_EQ(listed(dir, "doc"), text);
    }
}

// One reading of a text: the options go between "-o doc" and the input's name, and the listing is
// what ruxdoc has to print for the packed input.
struct reading_case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::string listing;
};

TEST(RuxpackRoundTrip, OptionsShapeTheText)
{
    const std::string page_feed(66, '\n');
    // A tab fills up to the next multiple of the width: after "ab", width 5 gives 3 spaces. A form
    // feed at the very start adds nothing, because the text already stands at the top of a page.
    // The tab rows also cover the ways to give a value: as the next word, joined to the letter,
    // after "=", and at the end of a cluster.
    const reading_case cases[] = {
        {"crlf", {}, "dos\r\ntext\r\n", "dos\ntext\n"},
        {"tabs_default", {}, "a\tb", "a       b"},
        {"tab_width_short", {"-t", "4"}, "a\tb", "a   b"},
        {"tab_width_joined", {"-t3"}, "a\tb", "a  b"},
        {"tab_width_long", {"--tab-width=2"}, "\tb", "  b"},
        {"tab_width_next_word", {"--tab-width", "5"}, "ab\tc", "ab   c"},
        {"form_feed_short", {"-f"}, "one\ftwo", "one" + page_feed + "two"},
        {"form_feed_long", {"--form-feed"}, "\fone", "one"},
        {"cluster", {"-ft4"}, "\ta\fb", "    a" + page_feed + "b"},
        {"after_double_dash", {"-f", "--"}, "x\fy", "x" + page_feed + "y"},
    };
    for (const reading_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("in", c.input);
        std::vector<std::string> args = c.options;
        // The output goes in front of the case's options because one case ends them with "--".
        // Placed after that, "-o" and "doc" would be read as inputs.
        args.insert(args.begin(), {"-o", "doc"});
        args.push_back("in");
        run_result r = run(ruxpack, args, in_folder(dir.path()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listed(dir, "doc"), c.listing);
    }
}

// A document keeps no tab nor CR LF of its text: the text is not
// replaced by its document unless --force says so.
TEST(RuxpackRoundTrip, InputIsTheOutputOnlyWithForce)
{
    const std::string text = "packed\tin place\r\n";
    // The output's name comes first, then the input's. Comparing the names as strings would catch
    // the first pair only: "./same" is another spelling, and "link" is a second name for the same
    // file.
    const std::vector<std::string> names[] = {{"same", "same"}, {"./same", "same"}, {"same", "link"}};
    for (const auto& n : names) {
        SCOPED_TRACE(n[0] + " " + n[1]);
        temp_dir dir;
        dir.write("same", text);
        if (n[1] == "link") {
            std::error_code e;
            std::filesystem::create_hard_link(dir.path() + "/same", dir.path() + "/link", e);
            if (e) continue; // a file system without hard links
        }
        run_result r = run(ruxpack, {"-o", n[0], n[1]}, in_folder(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lf(r.err), "ruxpack: " + n[0] +
                                 ": is also the input, which its document would replace: a document keeps no tab nor "
                                 "CR LF of the text (--force replaces it all the same)\n");
        // The refusal has to come before the output is opened for writing, or the text would
        // already be cut short. The run with --force below also relies on the text still being
        // whole.
        EXPECT_EQ(read_file(dir.path() + "/same"), text);
        if (n[1] == "link") continue; // written in place, where the system refuses the same file anyway
        r = run(ruxpack, {"--force", "-o", n[0], n[1]}, in_folder(dir.path()));
        ASSERT_EQ(r.status, 0) << r.err;
        // The tab after the six letters of "packed" reaches column 8 with two spaces, and CR LF
        // lists as a line feed.
        EXPECT_EQ(listed(dir, n[0]), "packed  in place\n");
    }
}

// -v: the input's size as read, the text's as it lists back (a tab as
// its spaces, CR LF as LF, a form feed as the line feeds to the next
// page), the document's, and the document against the input.
TEST(RuxpackRoundTrip, VerboseTellsTheSizes)
{
    // The last field is the text's size in bytes once tabs, line ends and form feeds are
    // converted. It is checked twice: against the number in the message and against the length of
    // the real listing.
    struct {
        std::vector<std::string> options;
        std::string input;
        std::size_t text;
    } const cases[] = {
        {{}, "the thing\n", 10},
        {{}, "a\tb\r\nc\n", 12},               // a, 7 spaces, b, LF, c, LF
        {{"-t", "4"}, "\tx\r\n", 6},           // 4 spaces, x, LF
        {{"-f"}, "top\fnext\n", 3 + 66 + 5},    // 66 LFs to line 67, then "next\n"
        {{}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        temp_dir dir;
        dir.write("in", c.input);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-v", "-o", "doc", "in"});
        run_result r = run(ruxpack, args, in_folder(dir.path()));
        ASSERT_EQ(r.status, 0) << r.err;
        // The document's size is read from the file rather than put in the table, so a packer that
        // finds a shorter document does not break this test.
        std::size_t size = read_file(dir.path() + "/doc").size();
        std::string expected = "ruxpack: in: input " + std::to_string(c.input.size()) + " bytes, text " +
                               std::to_string(c.text) + " bytes after tabs and line ends, document " +
                               std::to_string(size) + " bytes";
        // An empty input has no ratio, which would divide by zero: the message ends after the
        // document's size.
        if (!c.input.empty()) {
            char ratio[32];
            // A document of 7 bytes from an input of 10 would read ", 0.700 of the input". Without
            // the casts the division would be done in integers and give 0.
            std::snprintf(ratio, sizeof ratio, ", %.3f of the input", static_cast<double>(size) / static_cast<double>(c.input.size()));
            expected += ratio;
        }
        EXPECT_EQ(lf(r.err), expected + "\n");
        EXPECT_EQ(listed(dir, "doc").size(), c.text);
    }
}

// The lines are the whole of standard error in order: first the refused bytes, starting
// ":line:column:", then any advice, starting ": ".
struct refusal_case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::vector<std::string> lines; // each after "ruxpack: in"
};

// Every byte refused, where it stands and what it is, in words; then what
// to do about it.
TEST(RuxpackRefuses, EveryByteWithItsPlaceAndTheOldFileIntact)
{
    const std::string cannot = " cannot be stored in a document";
    // One of three pieces of advice on encodings, of which a case gets at most one. This one goes
    // with refused bytes that all form whole UTF-8 characters; a mixture such as 0x82 with 0xC3
    // 0xA9 gets the general one below.
    const std::string utf8 = ": convert the text to ASCII first, for example with iconv -f UTF-8 -t ASCII//TRANSLIT";
    const std::string cp437 = ": the text reads as code page 437 (MS-DOS); convert it to ASCII first, for example with "
                              "iconv -f CP437 -t ASCII//TRANSLIT";
    const std::string other = ": convert the text to ASCII first, for example with iconv -f ENCODING -t "
                              "ASCII//TRANSLIT, ENCODING being the text's (iconv -l lists them)";
    const std::string form_feed = ": -f makes a form feed start the next 66-line page";
    const std::string tab = ": -t N turns a tab into spaces to the next multiple of N columns";
    // A lone carriage return is explained in its own line, so the cases that hold nothing else
    // refused expect no advice after it.
    const std::string cr = " (a carriage return without a line feed after it)" + cannot;
    // Columns count bytes, not characters: the three bytes of U+2014 and an "a" put the next
    // character at column 5. Bytes that form no whole UTF-8 character are refused one by one, as
    // in "ab\xE2\x80", where the third byte is lacking. After 65535 letters, the two bytes of
    // U+00F6 fall on either side of offset 65536, so a reader taking blocks of that size has to
    // join them.
    const refusal_case cases[] = {
        {"utf8", {}, "Fine\ncaf\xC3\xA9\n", {":2:4: bytes 0xC3 0xA9 (U+00E9 in UTF-8)" + cannot, utf8}},
        {"utf8_four_bytes", {}, "\xF0\x9F\x98\x80", {":1:1: bytes 0xF0 0x9F 0x98 0x80 (U+1F600 in UTF-8)" + cannot, utf8}},
        {"utf8_cut_at_a_block", {}, std::string(65535, 'x') + "\xC3\xB6",
         {":1:65536: bytes 0xC3 0xB6 (U+00F6 in UTF-8)" + cannot, utf8}},
        {"utf8_two_and_three", {}, "\xE2\x80\x94" "a" "\xC3\xA0\n",
         {":1:1: bytes 0xE2 0x80 0x94 (U+2014 in UTF-8)" + cannot, ":1:5: bytes 0xC3 0xA0 (U+00E0 in UTF-8)" + cannot,
          utf8}},
        {"utf8_cut_short", {}, "ab\xE2\x80",
         {":1:3: byte 0xE2 (not ASCII)" + cannot, ":1:4: byte 0x80 (not ASCII)" + cannot, other}},
        {"utf8_overlong", {}, "\xC0\xAF", {":1:1: byte 0xC0 (not ASCII)" + cannot, ":1:2: byte 0xAF (not ASCII)" + cannot, other}},
        {"latin1", {}, "caf\xE9!", {":1:4: byte 0xE9 (not ASCII)" + cannot, other}},
        {"cp437", {}, "caf\x82 na\x8Bve\n\x9C\xA5", // e acute, i diaeresis, pound sign, capital N tilde
         {":1:4: byte 0x82 (not ASCII)" + cannot, ":1:8: byte 0x8B (not ASCII)" + cannot,
          ":2:1: byte 0x9C (not ASCII)" + cannot, ":2:2: byte 0xA5 (not ASCII)" + cannot, cp437}},
        {"cp437_and_more", {}, "\x82\xA6", {":1:1: byte 0x82 (not ASCII)" + cannot, ":1:2: byte 0xA6 (not ASCII)" + cannot, other}},
        {"cp437_and_utf8", {}, "\x82 \xC3\xA9",
         {":1:1: byte 0x82 (not ASCII)" + cannot, ":1:3: bytes 0xC3 0xA9 (U+00E9 in UTF-8)" + cannot, other}},
        {"lone_cr", {}, "one\r\ntwo\rthree", {":2:4: byte 0x0D" + cr}},
        {"cr_at_the_end", {}, "end\r", {":1:4: byte 0x0D" + cr}},
        {"cr_cr_lf", {}, "a\r\r\n", {":1:2: byte 0x0D" + cr}},
        {"nul", {}, std::string("ab\0", 3), {":1:3: byte 0x00 (NUL, a control character)" + cannot}},
        {"escape", {}, "\n\n\n\x1B[1m", {":4:1: byte 0x1B (ESC, a control character)" + cannot}},
        {"delete", {}, "\x7F", {":1:1: byte 0x7F (DEL, a control character)" + cannot}},
        {"backspace", {}, "plain\nB\bBo\bold\n",
         {":2:2: byte 0x08 (a backspace)" + cannot, ":2:5: byte 0x08 (a backspace)" + cannot,
          ": make overstruck text (as man and nroff write it) plain first, for example with col -b"}},
        {"tab_with_width_0", {"-t", "0"}, "a\n\tb", {":2:1: byte 0x09 (a tab)" + cannot + " with -t 0", tab}},
        {"form_feed_without_f", {}, "page one\f", {":1:9: byte 0x0C (a form feed)" + cannot, form_feed}},
        {"late_in_a_long_text", {}, std::string(200000, 'x') + "\n\x80", {":2:1: byte 0x80 (not ASCII)" + cannot, cp437}},
        {"every_kind_at_once", {"-t0"}, "\t\f\x01\xC3\xA9\r",
         {":1:1: byte 0x09 (a tab)" + cannot + " with -t 0", ":1:2: byte 0x0C (a form feed)" + cannot,
          ":1:3: byte 0x01 (SOH, a control character)" + cannot, ":1:4: bytes 0xC3 0xA9 (U+00E9 in UTF-8)" + cannot,
          ":1:6: byte 0x0D" + cr, form_feed, tab, utf8}},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("in", c.input);
        // A document is already there, so the checks below can tell a refusal that leaves it alone
        // from one that empties or removes it first.
        dir.write("doc", "previous document");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", "doc", "in"});
        run_result r = run(ruxpack, args, in_folder(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string expected;
        // The whole of standard error is compared, so a line too many, one missing or two swapped
        // fails the case.
        for (const std::string& line : c.lines) expected += "ruxpack: in" + line + "\n";
        EXPECT_EQ(lf(r.err), expected);
        EXPECT_EQ(read_file(dir.path() + "/doc"), "previous document");
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc", "in"}));
    }
}

// Twenty refusals are named, the rest counted: a UTF-8 character is one
// refusal of all its bytes.
TEST(RuxpackRefuses, TwentyAreNamedAndTheRestCounted)
{
    const std::string cannot = " cannot be stored in a document\n";
    // 20 is the most that are named one by one, so it expects no count; 21 is the first to need
    // one.
    for (int count : {20, 21, 5000}) {
        SCOPED_TRACE(count);
        std::string text;
        for (int i = 0; i < count; ++i) text += "na\xC3\xAFve\n";
        temp_dir dir;
        dir.write("in", text);
        run_result r = run(ruxpack, {"-o", "doc", "in"}, in_folder(dir.path()));
        EXPECT_EQ(r.status, 1);
        std::string expected;
        for (int line = 1; line <= 20; ++line)
            expected += "ruxpack: in:" + std::to_string(line) + ":3: bytes 0xC3 0xAF (U+00EF in UTF-8)" + cannot;
        // The rest is counted in bytes, not characters, and each refused character here has two:
        // 21 lines leave "2 more bytes", 5000 leave 9960.
        if (count > 20) expected += "ruxpack: in: " + std::to_string(2 * (count - 20)) + " more bytes" + cannot;
        expected += "ruxpack: in: convert the text to ASCII first, for example with iconv -f UTF-8 -t ASCII//TRANSLIT\n";
        EXPECT_EQ(lf(r.err), expected);
    }
}

TEST(RuxpackRefuses, StandardInputIsNamedSo)
{
    temp_dir dir;
    // The input is a single character of three bytes, so the message must call it one refusal at
    // column 1.
    std::string in = dir.write("in", "\xE2\x80\x94");
    run_result r = run(ruxpack, {"-o", "doc"}, in_folder(dir.path(), in));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lf(r.err), "ruxpack: standard input:1:1: bytes 0xE2 0x80 0x94 (U+2014 in UTF-8) cannot be stored in a "
                         "document\nruxpack: standard input: convert the text to ASCII first, for example with iconv "
                         "-f UTF-8 -t ASCII//TRANSLIT\n");
    // Only the redirected input is there: a refused text leaves no document, not even an empty
    // one.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"in"}));
}

// -- the system's failures ----------------------------------------------

// Each failure in the system's own words: the error each system gives
// (0: the case is not one there), as the system's text.
struct io_case {
    const char* name;
    std::vector<std::string> args;
    // The file that standard output is sent to, for the case where the document goes there and
    // cannot be written; empty in the others.
    std::string stdout_path;
    std::string what; // the name the message gives
    unsigned long posix;
    unsigned long win32;
};

TEST(RuxpackFails, InputAndOutputErrorsSayWhyWithStatus1)
{
    // The message names the path as it was given, so a missing folder is reported under
    // "nowhere/doc". /dev/full is a device on which writing fails for lack of space; Windows has
    // none, hence the 0.
    const io_case cases[] = {
        {"missing_input", {"-o", "doc", "missing.txt"}, "", "missing.txt", ENOENT, ERROR_FILE_NOT_FOUND},
        {"folder_as_input", {"-o", "doc", "."}, "", ".", EISDIR, ERROR_ACCESS_DENIED},
        {"no_such_folder", {"-o", "nowhere/doc", "in"}, "", "nowhere/doc", ENOENT, ERROR_PATH_NOT_FOUND},
        {"folder_as_output", {"-o", "sub", "in"}, "", "sub", EISDIR, ERROR_ACCESS_DENIED},
        {"full_device", {"-o", "/dev/full", "in"}, "", "/dev/full", ENOSPC, 0},
        {"full_stdout", {"in"}, "/dev/full", "standard output", ENOSPC, 0},
    };
    for (const io_case& c : cases) {
        // RUX_CRLF serves here as the mark of a Windows build and picks the column.
        unsigned long error = RUX_CRLF ? c.win32 : c.posix;
        if (error == 0) continue;
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("in", "some text to write\n");
        // Needed by the case that names a folder as its output, but made for all of them, which is
        // why the expected entries always include "sub".
        std::filesystem::create_directory(dir.path() + "/sub");
        run_result r = run(ruxpack, c.args, in_folder(dir.path(), "", c.stdout_path));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lf(r.err), "ruxpack: " + c.what + ": " + system_reason(error) + "\n");
        // No "doc" may appear when the input cannot be read, and no partial file when the output
        // cannot be written.
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"in", "sub"}));
    }
}

// -- the command line ---------------------------------------------------------

TEST(RuxpackUsage, MistakesAreStatus2WithOneLine)
{
    const std::string see = " (ruxpack --help lists the options)\n";
    // The last string of a row is the message, the ones before it are the arguments. An option is
    // named in full even when it was shortened, so "--tab=" is reported as --tab-width, and a bad
    // letter in a cluster is named alone: "-vx" gives "-x". An ambiguous start is repeated as
    // typed, without its value. In "-t", "-1" the second word is the value, not an option.
    const std::vector<std::string> mistakes[] = {
        {"-x", "ruxpack: -x: unknown option"},
        {"-vx", "ruxpack: -x: unknown option"},
        {"--verbose", "-x", "ruxpack: -x: unknown option"},
        {"--frobnicate", "ruxpack: --frobnicate: unknown option"},
        {"--frob=1", "ruxpack: --frob: unknown option"},
        {"--fo", "ruxpack: --fo: is ambiguous: --force, --form-feed"},
        {"--f=1", "ruxpack: --f: is ambiguous: --force, --form-feed"},
        {"--ver", "ruxpack: --ver: is ambiguous: --verbose, --version"},
        {"-o", "ruxpack: -o: needs a value"},
        {"-fo", "ruxpack: -o: needs a value"},
        {"--output", "ruxpack: --output: needs a value"},
        {"--out", "ruxpack: --output: needs a value"},
        {"--output=", "ruxpack: --output: needs a file name"},
        {"-o", "", "ruxpack: -o: needs a file name"},
        {"-t", "eight", "ruxpack: -t: the tab width is a number from 0 to 1000"},
        {"-t", "-1", "ruxpack: -t: the tab width is a number from 0 to 1000"},
        {"--tab-width=1001", "ruxpack: --tab-width: the tab width is a number from 0 to 1000"},
        {"--tab=", "ruxpack: --tab-width: the tab width is a number from 0 to 1000"},
        {"--verbose=yes", "ruxpack: --verbose: takes no value"},
        {"--verb=yes", "ruxpack: --verbose: takes no value"},
        {"--force=1", "ruxpack: --force: takes no value"},
        {"a", "b", "ruxpack: b: only one input can be packed"},
        {"a", "-v", "b", "ruxpack: b: only one input can be packed"},
    };
    for (const auto& words : mistakes) {
        std::vector<std::string> args(words.begin(), words.end() - 1);
        SCOPED_TRACE(testing::PrintToString(args));
        temp_dir dir;
        // Some rows name no output, so a document would go to standard output. Sending that to a
        // file shows that nothing was written there before the mistake was found.
        run_result r = run(ruxpack, args, in_folder(dir.path(), "", dir.path() + "/out"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(dir.path() + "/out"), "");
        EXPECT_EQ(lf(r.err), words.back() + see);
    }
}

// A long option may be shortened to any start that no other has; options
// and the input come in any order.
TEST(RuxpackUsage, LongOptionsShortenedAndInAnyOrder)
{
    const std::string page_feed(66, '\n');
    // All four ask for the same run: output "doc", tab width 4, form feeds allowed. "--form" is
    // the shortest start that --force does not share. In "-fodoc" the letter o takes the rest of
    // the word as its value, while in "-ft" the t comes last and takes the next word.
    const std::vector<std::string> ways[] = {
        {"--out=doc", "--tab=4", "--form", "in"},
        {"--outp", "doc", "--tab-w", "4", "--form-f", "in"},
        {"in", "-o", "doc", "-ft", "4"},
        {"-fodoc", "-t4", "--", "in"},
    };
    for (const auto& args : ways) {
        SCOPED_TRACE(testing::PrintToString(args));
        temp_dir dir;
        dir.write("in", "\tx\fy");
        run_result r = run(ruxpack, args, in_folder(dir.path()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listed(dir, "doc"), "    x" + page_feed + "y");
    }
    temp_dir dir;
    dir.write("in", "text\n");
    // "--fo" could be --force or --form-feed and is refused, although "--verb" before it is clear;
    // one letter more, as in "--forc" below, settles it.
    run_result r = run(ruxpack, {"--verb", "--fo", "-o", "doc", "in"}, in_folder(dir.path()));
    EXPECT_EQ(r.status, 2);
    r = run(ruxpack, {"--verb", "--forc", "-o", "doc", "in"}, in_folder(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. It
    // shows that "--verb" was taken as --verbose; the sizes after the input's are left unchecked
    // here.
    EXPECT_EQ(lf(r.err).rfind("ruxpack: in: input 5 bytes, ", 0), 0u) << r.err;
}

TEST(RuxpackUsage, HelpAndVersion)
{
    run_result help = run(ruxpack, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(lf(help.out).rfind("Usage: ruxpack [OPTIONS] [INPUT]\n", 0), 0u);
    EXPECT_NE(lf(help.out).find("\n  -o, --output=FILE      write the document to FILE; - is standard output\n"),
              std::string::npos);
    // "--h" is enough because no other long option starts with that letter.
    for (const char* also : {"-h", "--he", "--h"}) EXPECT_EQ(run(ruxpack, {also}).out, help.out) << also;
    // RUXDOC_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    const std::string version_text = "ruxpack (ruxdoc) " RUXDOC_VERSION "\n"
                                     "Copyright (c) the ruxdoc authors\n"
                                     "License: MIT <https://opensource.org/licenses/MIT>\n";
    for (const char* also : {"--version", "--vers"}) {
        run_result version = run(ruxpack, {also});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(lf(version.out), version_text) << also;
    }
}

// -- the shipped guide ----------------------------------------------------------

TEST(ShippedGuide, ListsBackToTheGuideExactly)
{
    const std::string guide = read_file(GUIDE_TEXT);
    temp_dir dir;
    EXPECT_EQ(listed(dir, GUIDE_DOC), guide);
    // The shipped document must be byte for byte what the packer makes now. A change to the guide,
    // or one that makes the packer choose differently, needs the document packed again, even if
    // the old one still lists correctly.
    EXPECT_EQ(read_file(GUIDE_DOC), packed_in_process(guide));
}

TEST(ShippedGuide, FitsTheLister)
{
    // Lines of at most 66 columns, printable ASCII only: it lists the same
    // on every terminal.
    const std::string guide = read_file(GUIDE_TEXT);
    // The number of bytes since the last line feed. It is raised before the check, so a 66th byte
    // passes and a 67th fails; the line feed itself is not counted.
    std::size_t column = 0;
    std::size_t line = 1;
    for (char c : guide) {
        if (c == '\n') {
            ++line;
            column = 0;
            continue;
        }
        ++column;
        // Tabs and carriage returns fail here as well. Where char is signed, a byte above 0x7F is
        // negative and fails the lower bound; where it is unsigned, it fails the upper one. EXPECT
        // lets the loop go on, so one run reports all the offending places.
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "line " << line;
        EXPECT_LE(column, 66u) << "line " << line;
    }
}

} // namespace
