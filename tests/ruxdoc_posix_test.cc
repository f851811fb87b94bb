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

} // namespace
