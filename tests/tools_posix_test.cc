// The tools beside the lister on POSIX systems, end to end: names found
// as MS-DOS found them (ruxdoc, ruxcat, ruxgrep); ruxcat as a filter that
// leaves the terminal and the keyboard alone; ruxgrep with grep's
// options and statuses, and ripgrep's --pre; ruxless, a real less on a
// pseudo-terminal.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace {

using namespace std::chrono_literals;

const std::string not_found = system_reason(ENOENT);

// ruxgrep and ruxless are scripts that start the build's ruxcat by its
// name: under an emulator that cannot run without the system's help
// (binfmt_misc), which a test does not count on.
#define SKIP_SCRIPTS_UNDER_EMULATOR()                                                                      \
    if (under_emulator()) GTEST_SKIP() << "under an emulator, which the scripts do not start ruxcat through"

bool have(const std::string& program)
{
    return run("/bin/sh", {"-c", "command -v \"$1\" >/dev/null", "sh", program}).status == 0;
}

// -- names as MS-DOS found them ----------------------------------------

// A folder as one copied from MS-DOS: its names in capitals.
struct dos_folder {
    temp_dir dir;
    dos_folder()
    {
        dir.write("NOTES.D0C", "hello\x0A" "world");
        mkdir((dir.path() + "/sub").c_str(), 0755);
        dir.write("sub/LETTER.D0C", "dear\x0A");
        // Two that differ only in case, and a folder that matches a third.
        dir.write("TWO.D0C", "two");
        dir.write("Two.d0c", "Two");
        mkdir((dir.path() + "/lone.d0c").c_str(), 0755);
        dir.write("LONE.D0C", "lone");
    }
};

struct name_case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

const std::string one_note = "the one name in its folder that differs only in case\n";
const std::string two_note = ": TWO.D0C, Two.d0c: names in its folder that differ from it only in case\n";
const std::vector<name_case> name_cases = {
    {"RuxdocListsTheOne", RUXDOC_BIN, {"F=notes.d0c"}, "hello\nworld",
     "ruxdoc: notes.d0c: not found; listing NOTES.D0C, " + one_note, 0},
    {"RuxdocInAFolder", RUXDOC_BIN, {"F=sub/letter.d0c", "M=1"}, " dear\n ",
     "ruxdoc: sub/letter.d0c: not found; listing sub/LETTER.D0C, " + one_note, 0},
    {"RuxdocTheDefaultName", RUXDOC_BIN, {"F=rux.d0c"}, "\r\nCan't find rux.d0c",
     "ruxdoc: rux.d0c: " + not_found + " (F=NAME names another document; ruxdoc --help says more)\n", 3},
    {"RuxdocTwoMatch", RUXDOC_BIN, {"F=two.D0C"}, "\r\nCan't find two.D0C",
     "ruxdoc: two.D0C: " + not_found + " (F=NAME names another document; ruxdoc --help says more)\n" +
         "ruxdoc: two.D0C" + two_note,
     3},
    {"RuxdocTheExactNameFirst", RUXDOC_BIN, {"F=TWO.D0C"}, "two", "", 0},
    {"RuxdocAFolderIsNoMatch", RUXDOC_BIN, {"F=Lone.d0c"}, "lone",
     "ruxdoc: Lone.d0c: not found; listing LONE.D0C, " + one_note, 0},
    {"RuxdocTheFolderMustBeExact", RUXDOC_BIN, {"F=SUB/LETTER.D0C"}, "\r\nCan't find SUB/LETTER.D0C",
     "ruxdoc: SUB/LETTER.D0C: " + not_found + " (F=NAME names another document; ruxdoc --help says more)\n", 3},
    {"RuxcatListsTheOne", RUXCAT_BIN, {"notes.d0c", "sub/letter.d0c"}, "hello\nworlddear\n",
     "ruxcat: notes.d0c: not found; listing NOTES.D0C, " + one_note +
         "ruxcat: sub/letter.d0c: not found; listing sub/LETTER.D0C, " + one_note,
     0},
    {"RuxcatTwoMatch", RUXCAT_BIN, {"two.d0c", "NOTES.D0C"}, "hello\nworld",
     "ruxcat: two.d0c: " + not_found + "\nruxcat: two.d0c" + two_note, 1},
    {"RuxgrepSearchesTheOne", RUXGREP_BIN, {"wor", "notes.d0c"}, "world\n",
     "ruxcat: notes.d0c: not found; listing NOTES.D0C, " + one_note, 0},
    {"RuxgrepTwoMatch", RUXGREP_BIN, {"-c", "o", "two.d0c", "NOTES.D0C"}, "two.d0c:0\nNOTES.D0C:2\n",
     "ruxcat: two.d0c: " + not_found + "\nruxcat: two.d0c" + two_note, 2},
};

class NamesInAnyCase : public ::testing::TestWithParam<name_case> {};

TEST_P(NamesInAnyCase, AsDosFoundThem)
{
    const name_case& c = GetParam();
    if (c.program == RUXGREP_BIN) SKIP_SCRIPTS_UNDER_EMULATOR();
    dos_folder folder;
    run_result r = run(c.program, c.args, {.cwd = folder.dir.path()});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Tools, NamesInAnyCase, ::testing::ValuesIn(name_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// -- ruxcat, a filter ----------------------------------------------------

TEST(Ruxcat, RefusesItsOutputAndFolders)
{
    temp_dir dir;
    dir.write("A.D0C", "a\x0A");
    dir.write("B.D0C", "b");
    mkdir((dir.path() + "/folder").c_str(), 0755);
    run_result r = run("/bin/sh", {"-c", "exec " + shell_start(RUXCAT_BIN) + " A.D0C folder B.D0C >>A.D0C"},
                       {.cwd = dir.path()});
    EXPECT_EQ(r.err, "ruxcat: A.D0C: input file is output file\nruxcat: folder: " + system_reason(EISDIR) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.path() + "/A.D0C"), "a\x0A" "b");
}

// Each document of many blocks is listed in lanes, as by ruxdoc, into a
// file and into a pipe: their reads at a place (pread) are noted by the
// library put in front of the C library.
TEST(Ruxcat, ListsInLanes)
{
    temp_dir dir;
    std::string doc;
    while (doc.size() < 2 * 1024 * 1024) doc += "a line of text\x0A";
    dir.write("BIG.D0C", doc);
    dir.write("SMALL.D0C", "small");
    for (const char* into : {" >out", " | cat >out"}) {
        SCOPED_TRACE(into);
        const std::string notes = dir.path() + "/preads";
        unlink(notes.c_str());
        // (Under ASan the preloaded library comes before its runtime. The
        // library also says the machine is free, as the lanes need.)
        const std::string command = "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 RUX_RUNNING=1 RUX_BUSY=0 "
                                    "RUX_NOTE_CALLS=" + notes + " " +
                                    shell_exec(RUXCAT_BIN, FAIL_CALL_LIB) + " SMALL.D0C BIG.D0C BIG.D0C";
        run_result r = run("/bin/sh", {"-c", std::string("(") + command + ")" + into}, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.path() + "/out") == "small" + doc + doc);
        EXPECT_EQ(access(notes.c_str(), F_OK), 0) << "no lane read the documents";
    }
}

// A broken pipe ends ruxcat by its signal, as any filter.
TEST(Ruxcat, ABrokenPipeEndsIt)
{
    temp_dir dir;
    dir.write("A.D0C", std::string(1 << 20, '\x01'));
    run_result status =
        run("/bin/bash", {"-c", shell_start(RUXCAT_BIN) + " A.D0C A.D0C | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
            {.cwd = dir.path()});
    EXPECT_EQ(status.out, std::to_string(128 + SIGPIPE) + "\n");
}

// A program on a fresh pseudo-terminal of 24 lines of 80 columns, its
// controlling terminal, on standard input, output and error. With
// `typed_first` (keys in the terminal's input before it starts, each
// input at once, as a program that reads keys sets the terminal) it runs
// under a shell that shows "[exit STATUS]" at its end and stays, so that
// the terminal is not hung up and the keys left unread can be counted.
class on_terminal {
public:
    on_terminal(std::vector<std::string> words, const std::vector<std::string>& env, const std::string& cwd,
                const std::string& typed_first = "")
    {
        if (!typed_first.empty())
            words.insert(words.begin(), {"/bin/sh", "-c", "\"$@\"; echo \"[exit $?]\"; exec sleep 60", "sh"});
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
        if (!typed_first.empty()) {
            termios keys{};
            tcgetattr(slave_, &keys);
            keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
            tcsetattr(slave_, TCSANOW, &keys);
        }
        tcgetattr(slave_, &found_);
        if (!typed_first.empty()) type(typed_first);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(slave_, fd);
            close(master_);
            close(slave_);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~on_terminal()
    {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }
    on_terminal(const on_terminal&) = delete;
    on_terminal& operator=(const on_terminal&) = delete;

    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Waits until the terminal has shown `text` since the last mark.
    bool shows(const std::string& text, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text, mark_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            drain(10);
        }
        return true;
    }
    // From now on, shows() looks only at what comes after.
    void mark() { mark_ = screen_.size(); }
    const std::string& screen() const { return screen_; }

    // The exit status, or -1 when it has not ended within `limit`.
    int exit_status(std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            drain(10);
        }
        ended_ = true;
        drain(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool mode_as_found() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return now.c_iflag == found_.c_iflag && now.c_oflag == found_.c_oflag && now.c_lflag == found_.c_lflag &&
               now.c_cflag == found_.c_cflag;
    }
    int unread_input() const
    {
        int n = 0;
        ioctl(slave_, FIONREAD, &n);
        return n;
    }

private:
    void drain(int wait_ms)
    {
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            screen_.append(buf, static_cast<std::size_t>(n));
            wait_ms = 0;
        }
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    termios found_{};
    std::string screen_;
    std::size_t mark_ = 0;
    bool ended_ = false;
};

// Onto a terminal, with an Escape typed: ruxcat lists everything, reads
// no key and leaves the terminal's mode as it was.
TEST(Ruxcat, LeavesTheTerminalAndTheKeyboardAlone)
{
    temp_dir dir;
    std::string doc;
    for (int i = 0; i < 2000; ++i) doc += "line " + std::to_string(i) + "\x0A";
    dir.write("A.D0C", doc + "END");
    on_terminal t(start_words(RUXCAT_BIN, {"A.D0C"}), {}, dir.path(), "\x1b");
    ASSERT_TRUE(t.shows("[exit 0]")) << t.screen();
    EXPECT_NE(t.screen().find("line 1999\r\nEND"), std::string::npos);
    EXPECT_TRUE(t.mode_as_found());
    EXPECT_EQ(t.unread_input(), 1); // the Escape, still waiting
}

// -- ruxgrep -------------------------------------------------------------

// Documents in a folder and its folders, with a text file among them.
struct search_folder {
    temp_dir dir;
    search_folder()
    {
        dir.write("NOTES.D0C", "hello\x0A" "world \xF9\xFA end\x0A" "-x- marks\x0A");
        mkdir((dir.path() + "/sub").c_str(), 0755);
        mkdir((dir.path() + "/sub/deeper").c_str(), 0755);
        dir.write("sub/b.d0c", "second\x0A" "more world\x0A");
        dir.write("sub/deeper/C.D0c", "World in capitals\x0A");
        dir.write("sub/world.txt", "world, not a document\n");
        dir.write("stdin", "from standard world\x0A");
    }
};

void PrintTo(const name_case& c, std::ostream* os)
{
    *os << c.name;
}

struct grep_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err = "";
    bool stdin_doc = false;
};

const std::vector<grep_case> grep_cases = {
    {"OneDocument", {"world", "NOTES.D0C"}, "world thhe end\n", 0},
    {"LineNumbers", {"-n", "world", "NOTES.D0C"}, "2:world thhe end\n", 0},
    {"ClusteredWithAValue", {"-inA1", "HELLO", "NOTES.D0C"}, "1:hello\n2-world thhe end\n", 0},
    {"NamesWithSeveral", {"world", "NOTES.D0C", "sub/b.d0c"}, "NOTES.D0C:world thhe end\nsub/b.d0c:more world\n", 0},
    {"NoNamesWithH", {"-h", "world", "NOTES.D0C", "sub/b.d0c"}, "world thhe end\nmore world\n", 0},
    {"NamesWithOne", {"-H", "world", "NOTES.D0C"}, "NOTES.D0C:world thhe end\n", 0},
    {"Counts", {"-c", "o", "NOTES.D0C", "sub/b.d0c"}, "NOTES.D0C:2\nsub/b.d0c:2\n", 0},
    {"FilesWithMatches", {"-l", "more", "NOTES.D0C", "sub/b.d0c"}, "sub/b.d0c\n", 0},
    {"FilesWithout", {"--files-without-match", "more", "NOTES.D0C", "sub/b.d0c"}, "NOTES.D0C\n", 0},
    {"PatternsThatBeginWithADash", {"-e", "-x-", "--regexp=hello", "NOTES.D0C"}, "hello\n-x- marks\n", 0},
    {"AfterDashDash", {"--", "-x-", "NOTES.D0C"}, "-x- marks\n", 0},
    {"LongOptionsWithValues", {"--max-count", "1", "--after-context=1", "o", "NOTES.D0C"}, "hello\nworld thhe end\n", 0},
    {"NoneSelected", {"nothing", "NOTES.D0C"}, "", 1},
    {"StandardInput", {"world"}, "from standard world\n", 0, "", true},
    {"DashIsStandardInput", {"world", "-", "sub/b.d0c"}, "(standard input):from standard world\nsub/b.d0c:more world\n",
     0, "", true},
    {"StandardInputsLabel", {"-H", "--label=in", "world"}, "in:from standard world\n", 0, "", true},
    {"AFoldersDocuments", {"-r", "-i", "world", "sub"}, "sub/b.d0c:more world\nsub/deeper/C.D0c:World in capitals\n", 0},
    {"TheCurrentFolder", {"-ri", "world"},
     "NOTES.D0C:world thhe end\nsub/b.d0c:more world\nsub/deeper/C.D0c:World in capitals\n", 0},
    {"FolderFilesCounted", {"-Rc", "world", "."}, "./NOTES.D0C:1\n./sub/b.d0c:1\n./sub/deeper/C.D0c:0\n", 0},
    {"RecursiveOnADocument", {"-r", "world", "NOTES.D0C"}, "world thhe end\n", 0},
    {"AFolderWithoutR", {"world", "sub"}, "", 2, "ruxcat: sub: " + system_reason(EISDIR) + "\n"},
    {"AMissingDocument", {"world", "missing.d0c", "sub/b.d0c"}, "sub/b.d0c:more world\n", 2,
     "ruxcat: missing.d0c: " + not_found + "\n"},
    {"QuietWithAMatchAfterAnError", {"-q", "world", "missing.d0c", "sub/b.d0c"}, "", 0,
     "ruxcat: missing.d0c: " + not_found + "\n"},
    {"NoMessages", {"-s", "world", "missing.d0c"}, "", 2},
    {"NoPattern", {}, "", 2, "ruxgrep: no PATTERN given (ruxgrep --help says more)\n"},
};

void PrintTo(const grep_case& c, std::ostream* os)
{
    *os << c.name;
}

class GrepCases : public ::testing::TestWithParam<grep_case> {};

TEST_P(GrepCases, AsGrepOnTheText)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    const grep_case& c = GetParam();
    search_folder folder;
    run_options options{.cwd = folder.dir.path()};
    if (c.stdin_doc) options.stdin_path = folder.dir.path() + "/stdin";
    run_result r = run(RUXGREP_BIN, c.args, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Ruxgrep, GrepCases, ::testing::ValuesIn(grep_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// An option grep refuses is grep's error, status 2.
TEST(Ruxgrep, GrepsOwnErrors)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    search_folder folder;
    run_result r = run(RUXGREP_BIN, {"--no-such-option", "world", "NOTES.D0C"}, {.cwd = folder.dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("grep: "), std::string::npos) << r.err;
}

// grep stops reading at its first match with -l and -m: ruxcat's broken
// pipe on a long document is no error.
TEST(Ruxgrep, GrepStoppingEarlyIsNoError)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    temp_dir dir;
    std::string doc;
    for (int i = 0; i < 200000; ++i) doc += "line " + std::to_string(i) + "\x0A";
    dir.write("LONG.D0C", doc);
    run_result l = run(RUXGREP_BIN, {"-l", "line", "LONG.D0C"}, {.cwd = dir.path()});
    EXPECT_EQ(l.out, "LONG.D0C\n");
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.status, 0);
    run_result m = run(RUXGREP_BIN, {"-m1", "line 1", "LONG.D0C"}, {.cwd = dir.path()});
    EXPECT_EQ(m.out, "line 1\n");
    EXPECT_EQ(m.status, 0);
}

TEST(Ruxgrep, HelpAndVersion)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    run_result help = run(RUXGREP_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ruxgrep [GREP-OPTION]... PATTERN [FILE]...\n", 0), 0u) << help.out;
    const std::string version = "ruxgrep (ruxdoc) " RUXDOC_VERSION "\nCopyright (c) the ruxdoc authors\n"
                                "License: MIT <https://opensource.org/licenses/MIT>\n";
    for (const char* word : {"--version", "-V", "--vers"}) {
        run_result r = run(RUXGREP_BIN, {word});
        EXPECT_EQ(r.out, version) << word;
        EXPECT_EQ(r.status, 0);
    }
}

// The manual page's line for ripgrep: documents through ruxcat, other
// files as they are.
TEST(Ruxgrep, RipgrepsPreprocessor)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    if (!have("rg")) GTEST_SKIP() << "ripgrep (rg) is not installed";
    search_folder folder;
    const std::string line = "rg --pre \"$1\" --pre-glob '*.[dD]0[cC]' --sort path -i world";
    run_result r = run("/bin/sh", {"-c", line, "sh", RUXCAT_BIN}, {.cwd = folder.dir.path()});
    EXPECT_EQ(r.out, "NOTES.D0C:world thhe end\nstdin:from standard world\nsub/b.d0c:more world\n"
                     "sub/deeper/C.D0c:World in capitals\nsub/world.txt:world, not a document\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// -- ruxless ---------------------------------------------------------------

std::vector<std::string> terminal_env(const std::string& home)
{
    return {"TERM=xterm", "HOME=" + home, "LESS=", "LESSHISTFILE=-", "LESSOPEN=", "LESSCLOSE=", "LANG=C"};
}

struct two_documents {
    temp_dir dir;
    two_documents()
    {
        dir.write("NOTES.D0C", "first \xF9\xFA document\x0A" "of notes\x0A");
        dir.write("LETTER.D0C", "second document\x0A");
    }
};

// Both documents' text, each with its own name in less's prompt; :n and
// :p between them; q ends it, and the terminal is as it was.
TEST(Ruxless, PagesTheDocumentsInLess)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    if (!have("less")) GTEST_SKIP() << "less is not installed";
    two_documents docs;
    on_terminal t({RUXLESS_BIN, "-M", "NOTES.D0C", "LETTER.D0C"}, terminal_env(docs.dir.path()), docs.dir.path());
    ASSERT_TRUE(t.shows("first thhe document")) << t.screen();
    ASSERT_TRUE(t.shows("NOTES.D0C (file 1 of 2)")) << t.screen();
    t.mark();
    t.type(":n");
    ASSERT_TRUE(t.shows("second document")) << t.screen();
    ASSERT_TRUE(t.shows("LETTER.D0C (file 2 of 2)")) << t.screen();
    t.mark();
    t.type(":p");
    ASSERT_TRUE(t.shows("of notes")) << t.screen();
    t.type("q");
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(t.mode_as_found());
}

// The manual page's lines that make plain less show a document: its
// ~/.lessfilter, through Debian's lesspipe or as LESSOPEN itself.
TEST(Ruxless, PlainLessByTheManualsLines)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    if (!have("less")) GTEST_SKIP() << "less is not installed";
    two_documents docs;
    // The filter, as the page has it between .nf and .fi.
    std::string page = read_file(MAN_DIR "/ruxless.1");
    const std::size_t from = page.find(".nf\n#!/bin/sh\n");
    ASSERT_NE(from, std::string::npos);
    const std::string lines = page.substr(from + 4, page.find(".fi\n", from) - from - 4);
    std::string filter; // roff's \- is a hyphen
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!(lines[i] == '\\' && i + 1 < lines.size() && lines[i + 1] == '-')) filter += lines[i];
    const std::string lessfilter = docs.dir.write(".lessfilter", filter);
    chmod(lessfilter.c_str(), 0755);
    const std::size_t open_at = page.find("export LESSOPEN='");
    ASSERT_NE(open_at, std::string::npos);
    const std::size_t value_at = open_at + std::string("export LESSOPEN='").size();
    const std::string lessopen = page.substr(value_at, page.find('\'', value_at) - value_at);
    docs.dir.write("plain.txt", "a plain text\n");

    std::vector<std::string> ways = {lessopen};
    if (access("/usr/bin/lesspipe", X_OK) == 0) ways.push_back("| /usr/bin/lesspipe %s");
    // ruxcat on PATH, as installed.
    const std::string path = std::string(RUXCAT_BIN).substr(0, std::string(RUXCAT_BIN).rfind('/'));
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        std::vector<std::string> env = terminal_env(docs.dir.path());
        env.push_back("LESSOPEN=" + way);
        env.push_back("PATH=" + path + ":/usr/bin:/bin");
        on_terminal t({"less", "NOTES.D0C", "plain.txt"}, env, docs.dir.path());
        ASSERT_TRUE(t.shows("first thhe document")) << t.screen();
        t.mark();
        t.type(":n");
        ASSERT_TRUE(t.shows("a plain text")) << t.screen();
        t.type("q");
        EXPECT_EQ(t.exit_status(), 0);
    }
}

TEST(Ruxless, HelpAndVersion)
{
    SKIP_SCRIPTS_UNDER_EMULATOR();
    run_result help = run(RUXLESS_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ruxless [LESS-OPTION]... FILE...\n", 0), 0u) << help.out;
    run_result version = run(RUXLESS_BIN, {"-M", "--version", "NOTES.D0C"});
    EXPECT_EQ(version.out, "ruxless (ruxdoc) " RUXDOC_VERSION "\nCopyright (c) the ruxdoc authors\n"
                           "License: MIT <https://opensource.org/licenses/MIT>\n");
    EXPECT_EQ(version.status, 0);
}

} // namespace
