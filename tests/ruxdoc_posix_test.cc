// Failures that only a POSIX system lets a test bring about: a full disk,
// a closed standard output, a document whose read fails.
#include <string>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace {

run_result sh(const std::string& command, const std::string& cwd)
{
    return run("/bin/sh", {"-c", command}, {.cwd = cwd});
}

TEST(RuxdocPosix, LostOutputIsAnError)
{
    temp_dir dir;
    dir.write("RUX.D0C", "some text\x0A");
    const std::string bin = RUXDOC_BIN;
    struct {
        const char* redirect;
        const char* err;
    } const cases[] = {
        {">/dev/full", "ruxdoc: standard output: No space left on device\n"},
        {">&-", "ruxdoc: standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        for (const char* args : {"", " M=2", " F=missing"}) {
            run_result r = sh("exec " + bin + args + " " + c.redirect, dir.path());
            EXPECT_EQ(r.err, c.err) << c.redirect << args;
            EXPECT_EQ(r.status, 1) << c.redirect << args;
        }
    }
}

// A read that fails mid-listing is not the end of a document.
TEST(RuxdocPosix, ReadErrorIsReported)
{
    run_result r = run(RUXDOC_BIN, {"F=/proc/self/mem"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ruxdoc: /proc/self/mem: Input/output error\n");
    EXPECT_EQ(r.status, 1);
}

// F=- lists standard input, whatever it is; a file named "-" is F=./-.
TEST(RuxdocPosix, DocumentFromStandardInput)
{
    temp_dir dir;
    std::string from_stdin = dir.write("doc", "from standard input");
    dir.write("-", "a file named dash");
    struct {
        const char* word;
        std::string stdin_path;
        const char* out;
        int status;
    } const cases[] = {
        {"F=-", from_stdin, "from standard input", 0},
        {"i:-", from_stdin, "from standard input", 0},
        {"F=-", "/dev/null", "", 0},
        {"F=./-", from_stdin, "a file named dash", 0},
        {"F=-", dir.path(), "\r\nCan't find -", 3}, // standard input a folder
    };
    for (const auto& c : cases) {
        run_result r = run(RUXDOC_BIN, {c.word}, {.cwd = dir.path(), .stdin_path = c.stdin_path});
        EXPECT_EQ(r.out, c.out) << c.word << " < " << c.stdin_path;
        EXPECT_EQ(r.status, c.status) << c.word << " < " << c.stdin_path;
    }
}

// Onto a device that is not a terminal the output goes in whole buffers,
// as into a file: a few write calls, not one a character.
TEST(RuxdocPosix, OtherDevicesTakeBlocks)
{
    temp_dir dir;
    std::string doc;
    for (int i = 0; i < 20000; ++i) doc += "a line of text\x0A"; // 300 kB, a line feed each line
    std::string name = dir.write("RUX.D0C", doc);
    for (const std::string& out : {std::string("/dev/null"), dir.path() + "/out"}) {
        run_result r = run(RUXDOC_BIN, {"F=" + name}, {.stdout_path = out});
        EXPECT_EQ(r.status, 0) << out;
        EXPECT_GT(r.write_calls, 0) << out;
        EXPECT_LE(r.write_calls, 4) << out; // 128 KiB each
    }
}

// A broken pipe ends the program the usual Unix way.
TEST(RuxdocPosix, BrokenPipeEndsBySigpipe)
{
    temp_dir dir;
    std::string doc;
    for (int i = 0; i < 20000; ++i) doc += "a line of text\x0A";
    dir.write("RUX.D0C", doc);
    run_result r = sh("(" + std::string(RUXDOC_BIN) + "; echo $? >status) | head -c 1 >/dev/null; cat status",
           dir.path());
    EXPECT_EQ(r.out, "141\n");
}

// Onto a terminal the missing-document message ends its line, so that the
// reason and the prompt start lines of their own, and a name cannot send
// the terminal control characters; into a file the message keeps its
// exact bytes. Messages on standard error show such a name escaped too.
TEST(RuxdocPosix, MissingDocumentOnATerminal)
{
    temp_dir dir;
    const std::string name = "a\x1b[31mb";
    run_result r = run_on_terminal(RUXDOC_BIN, {"F=" + name}, "/dev/null", dir.path());
    EXPECT_EQ(r.status, 3);
    // The terminal shows each LF as CR LF.
    EXPECT_EQ(r.out, "\r\r\nCan't find a\\033[31mb\r\nruxdoc: a\\033[31mb: No such file or directory\r\n");

    r = run(RUXDOC_BIN, {"F=" + name}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "\r\nCan't find " + name);
    EXPECT_EQ(r.err, "ruxdoc: a\\033[31mb: No such file or directory\n");
    EXPECT_EQ(r.status, 3);
}

} // namespace
