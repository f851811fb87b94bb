// Failures that only a POSIX system lets a test bring about: a full disk,
// a closed standard output, a document whose read fails.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/process.h"

namespace {

run_result sh(const std::string& command, const std::string& cwd)
{
    return run("/bin/sh", {"-c", command}, {.cwd = cwd});
}

// The shell command that runs ruxdoc with the test's library preloaded
// (tests/fail_call.cc), its variables set by `settings` (RUX_FAIL_CALL,
// RUX_NOTE_CALLS, ...), started by `through` (a program such as
// "taskset -c 0 "), if any. The machine is seen as idle (RUX_RUNNING=1
// RUX_BUSY=0) unless `settings` says otherwise. The command's words
// follow it.
std::string preloaded(const std::string& settings, const std::string& through = "")
{
    // (Under ASan the preloaded library comes before its runtime.)
    return "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 RUX_RUNNING=1 RUX_BUSY=0 " + settings + " " +
           shell_exec(RUXDOC_BIN, FAIL_CALL_LIB, through);
}

// The one loop's listing of the folder's RUX.D0C, which the lanes are held
// to: a document read from a pipe is listed in one loop.
run_result one_loop(const temp_dir& dir, const std::vector<std::string>& args = {})
{
    std::string command = "cat RUX.D0C | " + shell_start(RUXDOC_BIN);
    for (const std::string& arg : args) command += " " + arg;
    return sh(command + " F=-", dir.path());
}

TEST(RuxdocPosix, LostOutputIsAnError)
{
    temp_dir dir;
    dir.write("RUX.D0C", "some text\x0A");
    const std::string bin = shell_start(RUXDOC_BIN);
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

// Into a regular file and into a pipe the lanes list the document (from
// its second block on, 64 KiB): what they write is what the one loop
// writes, byte for byte, with margins, pages, the document's end anywhere
// in a block, and an end marker in any lane's block. The preads the lanes
// read with are noted, to know that they listed.
TEST(RuxdocPosix, LanesWriteWhatTheOneLoopWrites)
{
    std::string doc;
    for (int i = 0; doc.size() < 2'500'000; ++i)
        doc += std::to_string(i) + "\xF9\xFA\x09" + (i % 7 == 0 ? "\x01" : "") + (i % 11 == 0 ? "\x07" : "\x0A");
    struct {
        const char* name;
        std::vector<std::string> args;
        std::size_t size;   // of the document, cut from the text above
        long marker;        // an end marker at this offset (-1: none)
        bool lanes;         // the lanes list some of it
    } const cases[] = {
        {"plain", {}, doc.size(), -1, true},
        {"margin", {"M=3"}, doc.size(), -1, true},
        {"from a page within the first block", {"P=30"}, doc.size(), -1, true},
        {"from a page in a later block", {"P=1500"}, doc.size(), -1, true},
        {"a page past the end", {"P=7000"}, doc.size(), -1, false},
        {"the end at a block's edge", {}, 65536 + 4 * 262144, -1, true},
        {"the end just past a block's edge", {}, 65536 + 4 * 262144 + 1, -1, true},
        {"the end within a block", {}, 65536 + 3 * 262144 + 1000, -1, true},
        {"a document within one block", {}, 65535, -1, false},
        {"a document of one block: the lanes look for more", {}, 65536, -1, true},
        {"an end marker in the first lane's block", {}, doc.size(), 65536 + 1000, true},
        {"an end marker in the second lane's block", {}, doc.size(), 65536 + 262144 + 5, true},
        {"an end marker at a block's start", {}, doc.size(), 65536 + 2 * 262144, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string d = doc.substr(0, c.size);
        if (c.marker >= 0) d[static_cast<std::size_t>(c.marker)] = '\0';
        dir.write("RUX.D0C", d);
        run_result one = one_loop(dir, c.args);
        ASSERT_EQ(one.status, 0);
        for (const char* into : {" >out", ""}) {
            SCOPED_TRACE(*into != '\0' ? "into a file" : "into a pipe");
            const std::string notes = dir.path() + "/preads";
            std::filesystem::remove(notes);
            std::string command = preloaded("RUX_NOTE_CALLS=" + notes);
            for (const std::string& arg : c.args) command += " " + arg;
            run_result r = sh(command + into, dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, one.err); // a page past the end is noted
            const std::string out = *into != '\0' ? read_file(dir.path() + "/out") : r.out;
            EXPECT_EQ(out.size(), one.out.size());
            EXPECT_TRUE(out == one.out);
            EXPECT_EQ(std::filesystem::exists(notes), c.lanes);
        }
    }

    // Lanes run on the processors free to the program: those it is
    // allowed, less their share of the other threads that run now (the
    // machine says how many in /proc/loadavg, here the preloaded
    // library). One free processor: the one loop; two: two lanes (above,
    // where the machine has more, in three).
    if (sh("command -v taskset", ".").status != 0) GTEST_SKIP() << "no taskset to allow one processor";
    temp_dir dir;
    dir.write("RUX.D0C", doc);
    run_result piped = one_loop(dir);
    const std::string notes = dir.path() + "/preads";
    // The others running are the machine's; of them the program's
    // processors are their share: a test that means `held` of the
    // program's processors held says that many of the machine's.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    auto running = [&](int allowed, int held) {
        return 1 + static_cast<int>((static_cast<long>(held) * online + allowed - 1) / allowed);
    };
    struct {
        std::string allowed; // the processors
        int count;
        int held;  // of them, by other threads
        int lanes; // 0: the one loop
    } const counts[] = {
        {"0", 1, 0, 0},   {"0,1", 2, 0, 2}, {"0,1", 2, 1, 0}, {"0-3", 4, 0, 3},
        {"0-3", 4, 1, 2}, {"0-3", 4, 2, 2}, {"0-3", 4, 3, 0}, {"0-3", 4, 4, 0},
    };
    for (const auto& c : counts) {
        if (c.count > online || sh("taskset -c " + c.allowed + " true", ".").status != 0) continue;
        SCOPED_TRACE("allowed " + c.allowed + ", " + std::to_string(c.held) + " of them held");
        std::filesystem::remove(notes);
        run_result one = sh(preloaded("RUX_RUNNING=" + std::to_string(running(c.count, c.held)) + " RUX_NOTE_CALLS=" + notes,
                                      "taskset -c " + c.allowed + " ") +
                                " >out",
                            dir.path());
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(read_file(dir.path() + "/out") == piped.out);
        const std::string calls = std::filesystem::exists(notes) ? read_file(notes) : "";
        EXPECT_EQ(calls.find("pread") != std::string::npos, c.lanes > 0) << "(the lanes listed: the preads noted)";
        // Each lane but the first is a thread of its own, started before
        // any lane reads (later, where one lane fewer does as well, the
        // lanes may start again with fewer).
        std::size_t threads = 0;
        const std::size_t first_read = calls.find("pread");
        for (std::size_t at = 0; (at = calls.find("pthread_create", at)) < first_read; ++at) ++threads;
        EXPECT_EQ(threads, c.lanes > 0 ? static_cast<std::size_t>(c.lanes - 1) : 0u);
    }
}

// F=- where standard input is a regular file lists it in lanes from the
// place its offset stood, and leaves the offset after the last byte the
// listing took (the end marker, or the end), as head leaves a file: what
// runs after it reads on from there. A pipe has no place: it is listed in
// one loop, and what follows reads on after what the listing read.
TEST(RuxdocPosix, AFileOnStandardInputIsLeftWhereTheListingStopped)
{
    std::string doc;
    for (int i = 0; doc.size() < 1'500'000; ++i) doc += std::to_string(i) + "\xF9\xFA\x09" + (i % 11 == 0 ? "\x07" : "\x0A");
    // The one loop's listing of `part`.
    auto listing = [](const std::string& part) {
        temp_dir d;
        d.write("RUX.D0C", part);
        return one_loop(d).out;
    };
    const std::size_t first = 65536 + 262144 + 5, second = 1'200'000; // the end markers
    std::string marked = doc;
    marked[first] = marked[second] = '\0';
    const std::string head = "head -c 70000 >/dev/null; ";
    struct {
        const char* name;
        std::string document;
        std::string before; // commands before the listing, on the same input
        std::string after;  // after it
        std::string out;    // all of them together
        bool lanes;
    } const cases[] = {
        {"to the end: nothing after", doc, "", "cat", listing(doc), true},
        {"to an end marker in a lane's block", marked, "", "cat",
         listing(doc.substr(0, first)) + marked.substr(first + 1), true},
        {"two listings, each to its marker", marked, "", shell_start(RUXDOC_BIN) + " F=-; cat",
         listing(doc.substr(0, first)) + listing(doc.substr(first + 1, second - first - 1)) +
             marked.substr(second + 1),
         true},
        {"from where head left the offset", marked, head, "cat",
         listing(doc.substr(70000, first - 70000)) + marked.substr(first + 1), true},
        {"a short document, in one loop", doc.substr(0, 1000) + '\0' + "after", "", "cat",
         listing(doc.substr(0, 1000)) + "after", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("RUX.D0C", c.document);
        for (const char* into : {" >out", ""}) {
            SCOPED_TRACE(*into != '\0' ? "into a file" : "into a pipe");
            const std::string notes = dir.path() + "/preads";
            std::filesystem::remove(notes);
            std::string command =
                "(" + c.before + "(" + preloaded("RUX_NOTE_CALLS=" + notes) + " F=-); " + c.after + ") <RUX.D0C";
            run_result r = sh(command + into, dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            const std::string out = *into != '\0' ? read_file(dir.path() + "/out") : r.out;
            EXPECT_EQ(out.size(), c.out.size());
            EXPECT_TRUE(out == c.out);
            EXPECT_EQ(std::filesystem::exists(notes), c.lanes) << "(the lanes listed: the preads noted)";
        }
    }

    // From a pipe: the one loop, and cat reads on after the listing's
    // last read, as it always did.
    temp_dir dir;
    dir.write("RUX.D0C", marked);
    const std::string notes = dir.path() + "/preads";
    run_result r = sh("cat RUX.D0C | ((" + preloaded("RUX_NOTE_CALLS=" + notes) + " F=- >out); cat >rest)", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir.path() + "/out") == listing(doc.substr(0, first)));
    const std::string rest = read_file(dir.path() + "/rest");
    EXPECT_LT(rest.size(), marked.size() - first);
    EXPECT_TRUE(marked.compare(marked.size() - rest.size(), rest.size(), rest) == 0);
    EXPECT_FALSE(std::filesystem::exists(notes)) << "lanes on a pipe";
}

// Lanes that wait for processors give way: where the machine turns out
// busier than it said when they started (their threads waiting to run
// for more than a quarter of the time), the lanes stop within a block or
// two and go on with one lane fewer, down to the one loop, which lists
// the rest, byte for byte the same.
TEST(RuxdocPosix, LanesThatWaitForProcessorsGiveWay)
{
    temp_dir dir;
    std::string doc;
    for (int i = 0; doc.size() < 6'000'000; ++i) doc += std::to_string(i) + "\xF9\xFA\x0A";
    dir.write("RUX.D0C", doc);
    const std::string listing = one_loop(dir).out;
    const std::string notes = dir.path() + "/preads";
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busier than it says" : "as free as it says");
        std::filesystem::remove(notes);
        run_result r = sh(preloaded("RUX_NOTE_CALLS=" + notes + (busy ? " RUX_BUSY=1" : "")) + " >out", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(dir.path() + "/out") == listing);
        ASSERT_TRUE(std::filesystem::exists(notes)) << "the lanes did not start";
        const std::string calls = read_file(notes);
        const auto preads = std::count(calls.begin(), calls.end(), '\n');
        // 22 blocks of 256 KiB after the first read; three lanes, then
        // two, each stopping within its first two blocks.
        if (busy) EXPECT_LE(preads, 10);
        else EXPECT_GE(preads, 20);
    }
}

// A read of the lanes that fails is read again the ordinary way, which
// either lists on (here) or reports it; a write of a lane that fails (the
// file size limit) is said, status 1.
TEST(RuxdocPosix, LanesFailuresAreTheListingsFailures)
{
    temp_dir dir;
    std::string doc;
    while (doc.size() < 1'000'000) doc += "a line\xF9\x0A";
    dir.write("RUX.D0C", doc);
    run_result piped = one_loop(dir);
    run_result r = sh(preloaded("RUX_FAIL_CALL=pread") + " >out", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir.path() + "/out") == piped.out);

    // The first block's text (some 100 KiB) goes out before the lanes
    // start; the limit (400 blocks of 512 bytes) falls within the first
    // lane's write.
    r = sh("ulimit -f 400; exec " + shell_start(RUXDOC_BIN) + " >out", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruxdoc: standard output: File too large\n");
    EXPECT_TRUE(read_file(dir.path() + "/out") == piped.out.substr(0, 400 * 512));

    // A full disk within the first lane's write (the program's main
    // thread), while the other lane's read fails after it; and within
    // the second lane's write (its own thread): each lane's failure is
    // its own, and the one said is the write's.
    for (const char* full : {"RUX_FULL_AFTER=200000 RUX_FAIL_CALL=late_pread", "RUX_FULL_AFTER=500000"}) {
        SCOPED_TRACE(full);
        r = sh(preloaded(full) + " >out", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ruxdoc: standard output: No space left on device\n");
        const std::size_t size = std::string(full).find("200000") != std::string::npos ? 200000 : 500000;
        EXPECT_TRUE(read_file(dir.path() + "/out") == piped.out.substr(0, size));
    }
}

// What the listing does where the lanes cannot help: a second thread
// that cannot start leaves the one loop to list it all, as fast as ever;
// a document that cannot be read on after the lanes (its place cannot be
// set) is a failed read, said with its reason, after what they listed.
TEST(RuxdocPosix, WhereTheLanesCannotStartOrGoOn)
{
    temp_dir dir;
    std::string doc;
    while (doc.size() < 1'000'000) doc += "a line\xF9\x0A";
    doc[700'000] = '\0'; // the lanes stop at an end marker, and the listing goes on there
    dir.write("RUX.D0C", doc);
    run_result piped = one_loop(dir);
    ASSERT_EQ(piped.status, 0);
    struct {
        const char* call; // that fails
        int status;
        const char* err;
        bool lanes_listed;
    } const cases[] = {
        {"pthread_create", 0, "", false},
        {"lseek", 1, "ruxdoc: RUX.D0C: Input/output error\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string notes = dir.path() + "/calls";
        std::filesystem::remove(notes);
        run_result r = sh(preloaded("RUX_NOTE_CALLS=" + notes + " RUX_FAIL_CALL=" + c.call) + " >out", dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read_file(dir.path() + "/out") == piped.out);
        const std::string calls = std::filesystem::exists(notes) ? read_file(notes) : "";
        EXPECT_NE(calls.find("pthread_create"), std::string::npos) << "the lanes were not tried";
        EXPECT_EQ(calls.find("pread") != std::string::npos, c.lanes_listed);
    }
}

// Where the terminal cannot be opened a second time (another user's), the
// keyboard's thread reads standard input, and the terminal is taken;
// where that thread cannot start, the listing goes on without the
// keyboard, to the document's end, never touches the terminal, and says
// so on standard error (here the terminal too).
TEST(RuxdocPosix, NoThreadToWatchTheKeyboard)
{
    temp_dir dir;
    std::string doc, text;
    for (int i = 0; i < 100; ++i) {
        doc += "the \xF9\xFA text\x0A";
        text += "the thhe text\r\n"; // as the terminal shows it
    }
    dir.write("RUX.D0C", doc);
    for (bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "the thread starts" : "no thread");
        const std::string notes = dir.path() + "/calls", modes = dir.path() + "/modes";
        std::filesystem::remove(notes);
        std::filesystem::remove(modes);
        const std::string command =
            preloaded("RUX_NOTE_CALLS=" + notes + " RUX_NOTE_MODES=" + modes +
                      (thread ? " RUX_FAIL_CALL=open_terminal" : " RUX_FAIL_CALL=open_terminal,pthread_create"));
        run_result r = run_on_terminal("/bin/sh", {"-c", command + " </dev/tty"}, "/dev/null", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, (thread ? "" : "ruxdoc: the keyboard: Escape is not watched (no thread: Resource temporarily "
                                        "unavailable)\r\n") + text);
        const std::string calls = std::filesystem::exists(notes) ? read_file(notes) : "";
        EXPECT_NE(calls.find("pthread_create\n"), std::string::npos) << "the keyboard's thread was not tried";
        EXPECT_EQ(std::filesystem::exists(modes), thread) << "the terminal's modes set";
    }
}

// A document larger than 2 GiB opens and is listed on a 32-bit system
// too: a sparse file of 3 GiB whose text ends at the hole, a run of zero
// bytes, the first of them its end marker. Into a pipe and into a file
// (the lanes, which read it at offsets of their own).
TEST(RuxdocPosix, ADocumentPast2GiBIsListed)
{
    temp_dir dir;
    const std::string name = dir.write("RUX.D0C", "big \xF9ing\x0A");
    ASSERT_EQ(truncate(name.c_str(), 3LL << 30), 0);
    run_result r = run(RUXDOC_BIN, {}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "big thing\n");
    r = run(RUXDOC_BIN, {}, {.cwd = dir.path(), .stdout_path = dir.path() + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path() + "/out"), "big thing\n");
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
        if (r.write_calls < 0) GTEST_SKIP() << "needs root, to count an ended program's writes (/proc/PID/io)";
        EXPECT_GT(r.write_calls, 0) << out;
        EXPECT_LE(r.write_calls, 4) << out; // 128 KiB each
    }
}

// A broken pipe ends the program the usual Unix way, by SIGPIPE, or, where
// the caller ignored that signal, as a failed write, status 1. The same
// when the lanes list into the pipe and the write that meets it is in a
// lane's own thread, where every signal is blocked (made so by the
// preloaded library: that lane's first write finds the reader gone).
TEST(RuxdocPosix, BrokenPipeEndsBySigpipe)
{
    temp_dir dir;
    // More than a pipe widened to 1 MiB holds: the listing is still
    // writing when head has gone.
    std::string doc;
    for (int i = 0; i < 400000; ++i) doc += "a line of text\x0A";
    dir.write("RUX.D0C", doc);
    const std::string text = one_loop(dir).out;
    struct {
        const char* name;
        const char* setup; // before the program starts
        bool in_a_lane;    // the broken pipe met in a lane's own thread
        int status;        // 141: ended by SIGPIPE
        const char* err;
    } const cases[] = {
        {"head goes", "", false, 141, ""},
        {"head goes, SIGPIPE ignored", "trap '' PIPE; ", false, 1, "ruxdoc: standard output: Broken pipe\n"},
        {"in a lane", "", true, 141, ""},
        {"in a lane, SIGPIPE ignored", "trap '' PIPE; ", true, 1, "ruxdoc: standard output: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program's own status, kept by a shell around it (a
        // pipeline's is its last command's).
        const std::string program =
            c.in_a_lane ? preloaded("RUX_FAIL_CALL=lane_epipe") : "exec " + shell_start(RUXDOC_BIN);
        const std::string command = std::string("(") + c.setup + "(" + program + " 2>err); echo $? >status) | " +
                                    (c.in_a_lane ? "cat >out" : "head -c 1 >/dev/null");
        run_result r = sh(command + "; cat status", dir.path());
        EXPECT_EQ(r.out, std::to_string(c.status) + "\n");
        EXPECT_EQ(read_file(dir.path() + "/err"), c.err);
        if (c.in_a_lane) {
            // What went out before is the listing's start, and no more
            // than the first lane's blocks.
            const std::string out = read_file(dir.path() + "/out");
            EXPECT_GT(out.size(), 100'000u);
            EXPECT_LT(out.size(), text.size() / 2);
            EXPECT_TRUE(text.compare(0, out.size(), out) == 0);
        }
    }
}

// Into a pipe the listing asks the pipe to hold 1 MiB before its first
// write, so that the reader drains one buffer while the next is made; the
// bytes are the same. (Where the system allows a user less, and the test
// does not run as root, it cannot tell.)
TEST(RuxdocPosix, APipeIsWidenedBeforeTheFirstWrite)
{
#ifdef F_SETPIPE_SZ
    const std::string max_size = read_file("/proc/sys/fs/pipe-max-size");
    if (geteuid() != 0 && std::stol("0" + max_size) < (1 << 20))
        GTEST_SKIP() << "fs.pipe-max-size is " << max_size << " and the test does not run as root";
    temp_dir dir;
    dir.write("RUX.D0C", "the \xF9\xFA text\x0A");
    for (const char* words : {"", "F=missing"}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_LT(fcntl(fds[0], F_GETPIPE_SZ), 1 << 20);
        std::vector<std::string> argv = start_words(RUXDOC_BIN);
        if (*words != '\0') argv.push_back(words);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(fcntl(fds[0], F_GETPIPE_SZ), 1 << 20) << words;
        close(fds[0]);
        if (*words == '\0') {
            EXPECT_EQ(out, "the thhe text\n");
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            EXPECT_EQ(out, "\r\nCan't find missing");
            EXPECT_EQ(WEXITSTATUS(status), 3);
        }
    }
#else
    GTEST_SKIP() << "no F_SETPIPE_SZ on this system";
#endif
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
    const std::string reason = "No such file or directory (F=NAME names another document; ruxdoc --help says more)";
    EXPECT_EQ(r.out, "\r\r\nCan't find a\\033[31mb\r\nruxdoc: a\\033[31mb: " + reason + "\r\n");

    r = run(RUXDOC_BIN, {"F=" + name}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "\r\nCan't find " + name);
    EXPECT_EQ(r.err, "ruxdoc: a\\033[31mb: " + reason + "\n");
    EXPECT_EQ(r.status, 3);
}

// Names are shown by the locale's character set, as ls shows them. Which
// bytes of a name are escaped byte by byte, and which shown as they are:
// in every locale C0 and DEL; in a UTF-8 locale the C1 controls (U+0080
// to U+009F) and every byte 80 to FF of no character; in the C locale
// and in Latin-1 (sets of 8-bit characters) the bytes 80 to 9F wherever
// they stand,
// which a terminal of such a set obeys (9B is CSI, 9D OSC), the last byte
// of a UTF-8 character too.
struct shown_case {
    const char* name;
    std::string raw;
    std::string utf8;      // shown in C.UTF-8
    std::string eight_bit; // shown in C and in Latin-1
};
const shown_case shown_cases[] = {
    {"ESC", "x\x1b[2J", "x\\033[2J", "x\\033[2J"},
    {"DEL", "x\x7fy", "x\\177y", "x\\177y"},
    {"CSI in UTF-8 (U+009B)", "x\xc2\x9b" "2J", "x\\302\\233" "2J", "x\xc2\\233" "2J"},
    {"U+0080 and U+009F", "\xc2\x80y\xc2\x9f", "\\302\\200y\\302\\237", "\xc2\\200y\xc2\\237"},
    {"a lone CSI byte", "x\x9b" "2J", "x\\233" "2J", "x\\233" "2J"},
    {"a lone OSC byte", "\x9d" "0;t\x07", "\\235" "0;t\\007", "\\235" "0;t\\007"},
    {"a lone 80", "\x80", "\\200", "\\200"},
    {"a lone 9F and A0", "\x9f\xa0", "\\237\\240", "\\237\xa0"},
    {"U+00A0 (no control)", "x\xc2\xa0y", "x\xc2\xa0y", "x\xc2\xa0y"},
    {"U+201B, E2 80 9B: 9B is CSI to an 8-bit terminal", "x\xe2\x80\x9b" "2J", "x\xe2\x80\x9b" "2J",
     "x\xe2\\200\\233" "2J"},
    {"U+0100, second byte 80", "\xc4\x80", "\xc4\x80", "\xc4\\200"},
    {"the euro sign, E2 82 AC", "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\\202\xac"},
    {"a cut sequence", "\xe2\x82x", "\\342\\202x", "\xe2\\202x"},
    {"an overlong ESC, C1 9B", "\xc1\x9b", "\\301\\233", "\xc1\\233"},
    {"a surrogate, ED A0 80", "\xed\xa0\x80", "\\355\\240\\200", "\xed\xa0\\200"},
    {"Latin-1 letters A0 to FF", "caf\xe9 \xff", "caf\\351 \\377", "caf\xe9 \xff"},
};

// A Latin-1 locale made for the test in `dir` (by localedef, from the C
// library's locale sources, which the programs find by LOCPATH): whether
// it could be made.
bool make_latin1_locale(const temp_dir& dir)
{
    // A path (a name with a slash): a bare name would be added to the
    // system's own locales.
    sh("localedef -i en_US -f ISO-8859-1 ./en_US.ISO-8859-1 >/dev/null 2>&1", dir.path());
    env_for_programs path("LOCPATH", dir.path());
    return have_locale("en_US.ISO-8859-1", "ISO-8859-1");
}

TEST(RuxdocPosix, NamesAreShownByTheLocalesCharacterSet)
{
    temp_dir dir;
    const bool latin1 = make_latin1_locale(dir);
    env_for_programs path("LOCPATH", dir.path());
    struct {
        const char* name;
        bool have;
        bool utf8;
    } const locales[] = {
        {"C", true, false},
        {"C.UTF-8", have_locale("C.UTF-8", "UTF-8"), true},
        {"en_US.ISO-8859-1", latin1, false},
    };
    std::string missing;
    for (const auto& locale : locales) {
        if (!locale.have) {
            missing += std::string(missing.empty() ? "" : ", ") + locale.name;
            continue;
        }
        env_for_programs in("LC_ALL", locale.name);
        for (const shown_case& c : shown_cases) {
            SCOPED_TRACE(std::string(locale.name) + ": " + c.name);
            const std::string& shown = locale.utf8 ? c.utf8 : c.eight_bit;
            run_result r = run_on_terminal(RUXDOC_BIN, {"F=" + c.raw}, "/dev/null", dir.path());
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.out, "\r\r\nCan't find " + shown + "\r\nruxdoc: " + shown +
                                 ": No such file or directory (F=NAME names another document; ruxdoc --help says "
                                 "more)\r\n");
            // The note on a word ruxdoc does not know.
            r = run_on_terminal(RUXDOC_BIN, {c.raw}, "/dev/null", dir.path());
            EXPECT_EQ(r.out.find("ruxdoc: " + shown + ": ignored"), 0u) << r.out;
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "shown in every locale but " << missing
                     << ", which the C library has not (Latin-1 is made by localedef from the package locales)";
}

} // namespace
