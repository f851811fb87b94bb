// The built ruxpack on what only POSIX systems have: file modes and
// symbolic links, owners, signals, descriptors, file size limits and
// pseudo-terminals.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ruxpack_run.h"

namespace {

// -- the document file ----------------------------------------------------

TEST(RuxpackOutput, ModeOfTheReplacedFileIsKeptAndLinksStay)
{
    temp_dir dir;
    std::string old_doc = dir.write("old.doc", "old");
    ASSERT_EQ(chmod(old_doc.c_str(), 0640), 0);
    ASSERT_EQ(symlink("old.doc", (dir.path() + "/link").c_str()), 0);
    dir.write("in", "new text\n");
    run_result r = run(ruxpack, {"-o", "link", "in"}, in_folder(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat((dir.path() + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(old_doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listed(dir, "old.doc"), "new text\n");
}

run_result sh(const std::string& command, const std::string& cwd)
{
    return run("/bin/sh", {"-c", command}, in_folder(cwd));
}

// Runs as the unprivileged user 65534, for what root is never refused.
const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

struct stat stat_of(const std::string& path, bool follow = true)
{
    struct stat st;
    std::memset(&st, 0, sizeof st);
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) st.st_ino = 0;
    return st;
}

// The temporary files left anywhere under `folder`: ".ruxpack-XXXXXX",
// or ".NAME.ruxpack-" and ten letters or digits beside the document
// NAME.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".ruxpack") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// A name that a kill can leave beside the document `doc`:
// ".doc.ruxpack-" and ten letters or digits.
bool is_kept_name(const std::string& name, const std::string& doc)
{
    const std::string prefix = "." + doc + ".ruxpack-";
    if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// -o FILE: what is replaced by rename, what is written in place through
// an ordinary open, and what is refused, each as the system decides.
struct output_case {
    const char* name;
    bool as_nobody;         // run as user 65534 (needs root)
    const char* setup;      // shell commands run as root in the folder first
    const char* args;       // ruxpack's words; the text is "in"
    int status;
    const char* err;
    const char* file;       // the file that must hold the new document (or still "old")
    bool same_inode;        // it is written in place: the file it was
    std::vector<std::string> links; // names that must still be symbolic links
    std::vector<std::string> views; // other names that must list the new document
    mode_t mode;            // the file's mode afterwards, or 0
    long uid, gid;          // its owner and group afterwards, or -1
};

TEST(RuxpackOutput, EachKindOfFileIsReplacedWrittenInPlaceOrRefused)
{
    const output_case cases[] = {
        {"link", false, "printf old >old.doc; chmod 640 old.doc; ln -s old.doc link", "-o link in", 0, "",
         "old.doc", true, {"link"}, {"link"}, 0640, -1, -1},
        {"link_to_another_folder", false, "mkdir sub; printf old >sub/old.doc; ln -s sub/old.doc link",
         "-o link in", 0, "", "sub/old.doc", true, {"link"}, {}, 0644, -1, -1},
        {"dangling_link", false, "ln -s new.doc link", "-o link in", 0, "", "new.doc", false, {"link"}, {},
         0644, -1, -1},
        {"hard_link", false, "printf old >old.doc; ln old.doc twin", "-o old.doc in", 0, "", "old.doc", true,
         {}, {"twin"}, 0644, -1, -1},
        {"new_name", false, "", "-o new.doc in", 0, "", "new.doc", false, {}, {}, 0644, 0, 0},
        {"set_id_bits_dropped", false, "printf old >doc; chmod 6755 doc", "-o doc in", 0, "", "doc", false, {},
         {}, 0755, 0, 0},
        {"owner_and_group_kept", false, "printf old >doc; chown 65534:65534 doc; chmod 640 doc", "-o doc in", 0,
         "", "doc", false, {}, {}, 0640, 65534, 65534},
        // Root writes a read-only file, as `echo > doc` does for root.
        {"read_only_for_root", false, "printf old >doc; chmod 444 doc; : >probe; chmod 444 probe; echo >probe",
         "-o doc in", 0, "", "doc", false, {}, {}, 0444, 0, 0},
        {"read_only_refused", true, "chown 65534 .; printf old >doc; chown 65534:65534 doc; chmod 444 doc",
         "-o doc in", 1, "ruxpack: doc: Permission denied\n", "doc", true, {}, {}, 0444, 65534, 65534},
        {"read_only_forced", true, "chown 65534 .; printf old >doc; chown 65534:65534 doc; chmod 444 doc",
         "--force -o doc in", 0, "", "doc", false, {}, {}, 0444, 65534, 65534},
        // A folder the user may not write: the file is written in place.
        {"folder_not_writable", true, "mkdir ro; printf old >ro/doc; chown 65534 ro/doc; chmod 555 ro",
         "-o ro/doc in", 0, "", "ro/doc", true, {}, {}, 0644, 65534, 0},
        {"new_name_in_a_folder_not_writable", true, "mkdir ro; chmod 555 ro", "-o ro/doc in", 1,
         "ruxpack: ro/doc: Permission denied\n", "ro/doc", false, {}, {}, 0, -1, -1},
        // Another user's file in a sticky folder, even with --force.
        {"others_file_in_a_sticky_folder", true, "mkdir pub; chmod 1777 pub; printf old >pub/doc",
         "--force -o pub/doc in", 1, "ruxpack: pub/doc: Permission denied\n", "pub/doc", true, {}, {}, 0644, 0,
         0},
    };
    const bool root = geteuid() == 0;
    const std::string no_nobody = root ? cannot_start_as(65534, ruxpack) : "";
    std::vector<std::string> skipped;
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && (c.as_nobody || c.uid > 0 || c.gid > 0)) {
            skipped.push_back(std::string(c.name) + " (needs root)");
            continue;
        }
        if (c.as_nobody && !no_nobody.empty()) {
            skipped.push_back(std::string(c.name) + " (" + no_nobody + ")");
            continue;
        }
        temp_dir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        dir.write("in", "new text\n");
        const int setup = sh(c.setup, dir.path()).status;
        if (!root && setup != 0) {
            skipped.push_back(std::string(c.name) + " (its set-up needs root)");
            continue;
        }
        ASSERT_EQ(setup, 0);
        const std::string file = dir.path() + "/" + c.file;
        const ino_t before = stat_of(file).st_ino;
        run_result r = sh(std::string("umask 022; ") + (c.as_nobody ? as_nobody : "") + shell_start(ruxpack) + " " + c.args,
                          dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        struct stat st = stat_of(file);
        if (c.status == 0) {
            EXPECT_EQ(listed(dir, file), "new text\n");
            if (c.same_inode) {
                EXPECT_EQ(st.st_ino, before) << "not written in place";
            } else if (before != 0) {
                EXPECT_NE(st.st_ino, before) << "not replaced";
            }
        } else if (before != 0) {
            EXPECT_EQ(read_file(file), "old");
            EXPECT_EQ(st.st_ino, before);
        } else {
            EXPECT_EQ(st.st_ino, 0u) << "a file was made";
        }
        for (const std::string& link : c.links) EXPECT_TRUE(S_ISLNK(stat_of(dir.path() + "/" + link, false).st_mode)) << link;
        for (const std::string& view : c.views) EXPECT_EQ(listed(dir, view), "new text\n") << view;
        if (c.mode != 0) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
        // Owner 0 is root's: the test's own user where the test is not root.
        if (c.uid >= 0) {
            EXPECT_EQ(static_cast<long>(st.st_uid), c.uid == 0 ? static_cast<long>(geteuid()) : c.uid);
        }
        if (c.gid >= 0) {
            EXPECT_EQ(static_cast<long>(st.st_gid), c.gid == 0 ? static_cast<long>(getegid()) : c.gid);
        }
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& name : skipped) names += "; " + name;
        GTEST_SKIP() << "cases skipped: " << names.substr(2);
    }
}

// Another user's link in a sticky world-writable folder: root's ruxpack
// goes where the shell's `>` goes, or is refused where it is refused
// (fs.protected_symlinks), and never replaces the file it names.
TEST(RuxpackOutput, ALinkInAStickyFolderIsTheSystemsDecision)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const char* setup = "mkdir pub; chmod 1777 pub; printf old >secret; ln -s ../secret pub/report.D0C; "
                        "chown -h 65534:65534 pub/report.D0C";
    temp_dir shell_dir;
    ASSERT_EQ(sh(setup, shell_dir.path()).status, 0);
    const bool shell_writes = sh("printf x >pub/report.D0C", shell_dir.path()).status == 0;

    temp_dir dir;
    dir.write("in", "new text\n");
    ASSERT_EQ(sh(setup, dir.path()).status, 0);
    const ino_t before = stat_of(dir.path() + "/secret").st_ino;
    run_result r = run(ruxpack, {"-o", "pub/report.D0C", "in"}, in_folder(dir.path()));
    EXPECT_EQ(stat_of(dir.path() + "/secret").st_ino, before);
    EXPECT_TRUE(S_ISLNK(stat_of(dir.path() + "/pub/report.D0C", false).st_mode));
    if (shell_writes) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listed(dir, "secret"), "new text\n");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ruxpack: pub/report.D0C: Permission denied\n");
        EXPECT_EQ(read_file(dir.path() + "/secret"), "old");
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

// A link to /proc/self/fd/1, as /dev/stdout is: the document goes to
// standard output, a file without a name or a pipe, and the link stays.
TEST(RuxpackOutput, ALinkToStandardOutputWritesThere)
{
    temp_dir dir;
    dir.write("in", "new text\n");
    ASSERT_EQ(symlink("/proc/self/fd/1", (dir.path() + "/out").c_str()), 0);
    const std::string doc = sh(shell_start(ruxpack) + " in", dir.path()).out;
    ASSERT_FALSE(doc.empty());
    for (const char* command : {"exec 3<>sink; rm sink; RUX -o out in >&3 && cat /proc/self/fd/3",
                                "RUX -o out in"}) {
        SCOPED_TRACE(command);
        std::string line = command;
        line.replace(line.find("RUX"), 3, shell_start(ruxpack));
        run_result r = sh(line, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, doc);
        EXPECT_TRUE(S_ISLNK(stat_of(dir.path() + "/out", false).st_mode));
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"in", "out"}));
    }
}

// True when process `pid` holds open a file in `folder` other than
// `except`: its temporary file, with a name or without.
bool holds_a_file_in(pid_t pid, const std::string& folder, const std::string& except)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        char link[4096];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), link, sizeof link);
        if (n <= 0) continue;
        std::string name(link, static_cast<std::size_t>(n));
        if (name.rfind(folder + "/", 0) == 0 && name != except) found = true;
    }
    closedir(d);
    return found;
}

struct child_setup {
    std::vector<int> closed;  // standard descriptors closed before the program starts
    std::vector<int> ignored; // signals it starts with ignored, as nohup or trap '' leave them
    int out = -1;             // standard output and error, or /dev/null
    int err = -1;
};

pid_t start(const std::vector<std::string>& words, const std::string& cwd, const child_setup& setup = {})
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDWR);
    if (chdir(cwd.c_str()) != 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(setup.out >= 0 ? setup.out : null, 1);
    dup2(setup.err >= 0 ? setup.err : null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    for (int sig : setup.ignored) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd : setup.closed) close(fd);
    std::vector<std::string> all = start_words(words[0], {words.begin() + 1, words.end()});
    std::vector<char*> argv;
    for (const std::string& w : all) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Packing from a FIFO that the test feeds: ruxpack -o doc text, with an
// old doc, until its temporary file is open.
class packing {
public:
    packing(const std::string& program, const child_setup& setup = {})
    {
        signal(SIGPIPE, SIG_IGN); // a program that ended early fails a feed, not the test
        folder_ = std::filesystem::canonical(dir_.path()).string();
        fifo_ = folder_ + "/text";
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        dir_.write("doc", "previous document");
        pid_ = start({program, "-o", "doc", "text"}, dir_.path(), setup);
        // Once ruxpack has opened it; a ruxpack that ended first fails the
        // test with how it ended, not in a wait for ever.
        for (int tries = 0; (writer_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0; ++tries) {
            int status = 0;
            if (errno != ENXIO || tries > 20000) {
                kill(pid_, SIGKILL);
                wait_for(pid_);
                waited_ = true;
                throw std::runtime_error("ruxpack did not open its input");
            }
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                throw std::runtime_error("ruxpack ended before it opened its input, " +
                                         (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                            : "signal " + std::to_string(WTERMSIG(status))));
            }
            usleep(1000);
        }
        fcntl(writer_, F_SETFL, 0);
        for (int i = 0; i < 200; ++i) feed();
        for (int tries = 0; tries < 10000 && !holds_a_file_in(pid_, folder_, fifo_); ++tries) usleep(1000);
        started_ = holds_a_file_in(pid_, folder_, fifo_);
    }
    ~packing()
    {
        if (writer_ >= 0) close(writer_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait_for(pid_);
        }
    }
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    void feed() { text_ += line_; ASSERT_EQ(write(writer_, line_.data(), line_.size()), static_cast<ssize_t>(line_.size())); }
    int end()
    {
        close(writer_);
        writer_ = -1;
        waited_ = true;
        return wait_for(pid_);
    }
    const temp_dir& dir() const { return dir_; }
    const std::string& text() const { return text_; }

private:
    temp_dir dir_;
    std::string folder_, fifo_, text_;
    const std::string line_ = std::string(1000, 'x') + "\n";
    pid_t pid_ = -1;
    int writer_ = -1;
    bool started_ = false;
    bool waited_ = false;
};

#ifdef SIGPWR
const int sig_pwr = SIGPWR;
#else
const int sig_pwr = SIGTERM;
#endif

TEST(RuxpackOutput, ASignalLeavesTheOldFileAndNoTemporaryFile)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                    SIGABRT, sig_pwr, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(sig));
        packing p(ruxpack);
        ASSERT_TRUE(p.started());
        kill(p.pid(), sig);
        int status = p.end();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(folder_entries(p.dir().path()), (std::vector<std::string>{"doc", "text"}));
        EXPECT_EQ(read_file(p.dir().path() + "/doc"), "previous document");
    }
}

// strace, with its words to come. (Under ASan: LeakSanitizer cannot run
// traced.)
const std::string under_strace = "ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 strace -qq ";

// The system calls that `command` makes, in order: each one's name (as
// strace names it: openat, pread64, ...) and its line in strace's log.
struct traced_call {
    std::string name, line;
};
std::vector<traced_call> system_calls(const std::string& command, const std::string& cwd)
{
    temp_dir logs;
    const std::string file = logs.path() + "/strace.log";
    EXPECT_EQ(sh(under_strace + "-o " + file + " " + command, cwd).status, 0);
    const std::string log = read_file(file);
    std::vector<traced_call> calls;
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        const std::size_t paren = line.find('(');
        if (paren != std::string::npos && paren > 0 && line[0] != '+' && line[0] != '-')
            calls.push_back({line.substr(0, paren), line});
    }
    return calls;
}

// ruxpack -o doc in, killed by SIGKILL at each system call from the one
// that makes its temporary file to its end (strace injects the signal as
// the call begins): the document is the old one, whole, or the new one,
// complete; what is left beside it is at most one file of a name made
// from the document's, ".doc.ruxpack-" and ten letters or digits; and the
// next ruxpack that writes doc removes it. For an existing document and a
// new one.
TEST(RuxpackOutput, AKillAtAnyCallLeavesAWholeDocumentAndANameTheNextRunRemoves)
{
    if (sh("command -v strace", ".").status != 0) GTEST_SKIP() << "needs strace (apt-get install strace)";
    temp_dir probe;
    if (sh("strace -qq -o /dev/null true", probe.path()).status != 0)
        GTEST_SKIP() << "strace may not trace here (ptrace refused)";
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the new text\n";
    const std::string& program = ruxpack;
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing doc" : "a new doc");
        auto set_up = [&](const temp_dir& dir) {
            dir.write("in", text);
            if (existing) dir.write("doc", "old document");
        };
        const std::string command = shell_start(program) + " -o doc in";
        temp_dir traced;
        set_up(traced);
        const std::vector<traced_call> calls = system_calls(command, traced.path());
        const std::string new_doc = read_file(traced.path() + "/doc");
        ASSERT_EQ(listed(traced, "doc"), text);
        // From the call that makes the temporary file on.
        std::size_t first = 0;
        while (first < calls.size() && calls[first].line.find("O_TMPFILE") == std::string::npos &&
               calls[first].line.find("O_EXCL") == std::string::npos)
            ++first;
        ASSERT_LT(first, calls.size()) << "no temporary file made";
        int kills = 0, left = 0;
        for (std::size_t i = first; i < calls.size(); ++i) {
            const std::string& call = calls[i].name;
            long nth = 0;
            for (std::size_t j = 0; j <= i; ++j) nth += calls[j].name == call;
            SCOPED_TRACE("killed at " + call + " #" + std::to_string(nth));
            temp_dir dir;
            set_up(dir);
            run_result r = sh(under_strace + "-o /dev/null -e trace=" + call + " -e inject=" + call +
                                  ":signal=SIGKILL:when=" + std::to_string(nth) + " " + command,
                              dir.path());
            if (r.status == 0) continue; // the call did not come this time
            ++kills;
            std::vector<std::string> kept;
            for (const std::string& name : folder_entries(dir.path())) {
                if (name == "in" || name == "doc") continue;
                EXPECT_TRUE(is_kept_name(name, "doc")) << "left: " << name;
                kept.push_back(name);
            }
            EXPECT_LE(kept.size(), 1u);
            left += !kept.empty();
            struct stat st;
            if (stat((dir.path() + "/doc").c_str(), &st) == 0) {
                const std::string doc = read_file(dir.path() + "/doc");
                EXPECT_TRUE(doc == new_doc || (existing && doc == "old document"))
                    << "neither the old document nor the new: " << doc.size() << " bytes";
            } else {
                EXPECT_FALSE(existing) << "the old document is gone";
            }
            // The next ruxpack that writes doc.
            r = sh(command, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc", "in"}));
            EXPECT_TRUE(read_file(dir.path() + "/doc") == new_doc);
        }
        EXPECT_GT(kills, 10);
        // The temporary file has a name all along.
        EXPECT_GT(left, 0) << "no kill came while the file had a name";
    }
}

// What a SIGKILL leaves of a ruxpack that writes "doc": its temporary
// file, moved into `folder` under its name (made from "doc" alone). Its
// name, or "" (and the test fails).
std::string leftover_in(const std::string& folder)
{
    packing p(ruxpack);
    EXPECT_TRUE(p.started());
    kill(p.pid(), SIGKILL);
    p.end();
    for (const std::string& name : folder_entries(p.dir().path())) {
        if (!is_kept_name(name, "doc")) continue;
        std::filesystem::rename(p.dir().path() + "/" + name, folder + "/" + name);
        return name;
    }
    ADD_FAILURE() << "a kill left no temporary file";
    return "";
}

// Only what a kill left is removed: a file of that name that a running
// ruxpack holds stays (and that ruxpack ends well), and so do names of
// other shapes, other documents' and links.
TEST(RuxpackOutput, OnlyLeftoversNoProgramHoldsAreRemoved)
{
    packing p(ruxpack);
    ASSERT_TRUE(p.started());
    const std::string folder = p.dir().path();
    std::vector<std::string> held;
    for (const std::string& name : folder_entries(folder))
        if (is_kept_name(name, "doc")) held.push_back(name);
    ASSERT_EQ(held.size(), 1u) << "the running ruxpack's file";
    const std::vector<std::string> others = {".doc.ruxpack-ABC", ".doc.ruxpack-ABCDEFG", ".doc.ruxpack-AB-DEF",
                                             ".other.ruxpack-ABCDEF", "doc.ruxpack-ABCDEF", ".doc.ruxpack-LINK00"};
    for (const std::string& name : others) {
        if (name.find("LINK") != std::string::npos) {
            ASSERT_EQ(symlink("in2", (folder + "/" + name).c_str()), 0);
        } else {
            p.dir().write(name, "not a leftover");
        }
    }
    leftover_in(folder); // left by a kill
    p.dir().write("in2", "another text\n");
    run_result r = run(ruxpack, {"-o", "doc", "in2"}, in_folder(folder));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"doc", "in2", "text", held[0]});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(folder), expected);
    int status = p.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(listed(p.dir(), "doc"), p.text());
}

std::string not_removed(const std::string& shown)
{
    return "ruxpack: " + shown + ": not removed: not a leftover of ruxpack\n";
}

// A file of a temporary file's name that is not what a kill left stays,
// whatever the run does next: a user's own ".doc.ruxpack-backup" (not of
// that shape), and, of that shape exactly, a link, a FIFO, a folder, a
// leftover with a second link, a file with another mark; each of these
// is named on standard error, once.
TEST(RuxpackOutput, OnlyWhatAKillLeftIsRemoved)
{
    // A user's look-alikes, by runs that pack, refuse the text, meet a
    // folder or a link.
    const struct {
        const char* name;
        const char* setup; // in the folder
        const char* text;  // "in", or "bad", which is refused
        int status;
    } runs[] = {
        {"packed", "printf old >doc", "in", 0},
        {"text_refused", "printf old >doc", "bad", 1},
        {"a_folder", "mkdir doc", "in", 1},
        {"a_link", "printf old >real; ln -s real doc", "in", 0},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("in", "new text\n");
        dir.write("bad", "a form feed \f\n");
        ASSERT_EQ(sh(c.setup, dir.path()).status, 0);
        const std::vector<std::string> mine = {".doc.ruxpack-backup", ".doc.ruxpack-latest", ".doc.ruxpack-2",
                                               ".doc.ruxpack-Version1234"};
        for (const std::string& name : mine) dir.write(name, "the user's own");
        run_result r = run(ruxpack, {"-o", "doc", c.text}, in_folder(dir.path()));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find("ruxpack-"), std::string::npos) << r.err;
        for (const std::string& name : mine) EXPECT_EQ(read_file(dir.path() + "/" + name), "the user's own") << name;
    }

    // Of the exact shape: only the leftover goes.
    temp_dir shapes;
    const std::string name = leftover_in(shapes.path());
    ASSERT_FALSE(name.empty());
    std::string other_mark = name;
    other_mark[other_mark.size() - 10] = other_mark[other_mark.size() - 10] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        const char* setup; // @L is the leftover's name, @M that name with another mark
        std::vector<std::string> kept;
    } cases[] = {
        {"leftover", "mv ../@L @L", {}},
        {"symbolic_link", "ln -s in @L", {"@L"}},
        {"fifo", "mkfifo @L", {"@L"}},
        {"folder", "mkdir @L", {"@L"}},
        {"second_link", "mv ../@L @L; ln @L twin", {"@L", "twin"}},
        {"another_mark", "printf mine >@M", {"@M"}},
    };
    auto named = [&](std::string words) {
        for (std::size_t at; (at = words.find("@L")) != std::string::npos;) words.replace(at, 2, name);
        for (std::size_t at; (at = words.find("@M")) != std::string::npos;) words.replace(at, 2, other_mark);
        return words;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        ASSERT_EQ(sh("mkdir d", dir.path()).status, 0);
        const std::string folder = dir.path() + "/d";
        ASSERT_EQ(sh("printf 'new text\\n' >in; printf old >doc", folder).status, 0);
        std::filesystem::copy_file(shapes.path() + "/" + name, dir.path() + "/" + name);
        const std::string setup = named(c.setup);
        ASSERT_EQ(sh(setup, folder).status, 0) << setup;
        std::vector<std::string> expected = {"doc", "in"};
        std::string notes;
        for (const std::string& kept : c.kept) {
            const std::string real = named(kept);
            expected.push_back(real);
            if (real != "twin") notes += not_removed(real);
        }
        std::sort(expected.begin(), expected.end());
        run_result r = run(ruxpack, {"-o", "doc", "in"}, in_folder(folder));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, notes);
        EXPECT_EQ(listed(dir, "d/doc"), "new text\n");
        EXPECT_EQ(folder_entries(folder), expected);
    }
}

// Another user's file of a leftover's shape, in a sticky folder and in
// one that every user may write, stays: ruxpack removes only leftovers
// of its effective user, run as root or as a user.
TEST(RuxpackOutput, AnotherUsersLeftoverStays)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    const std::string cannot = cannot_start_as(65534, ruxpack);
    for (const bool as_root : {true, false}) {
        if (!as_root && !cannot.empty()) GTEST_SKIP() << "user 65534 cannot start ruxpack (" << cannot << ")";
        for (const char* mode : {"1777", "777"}) {
            SCOPED_TRACE(std::string(as_root ? "root" : "user 65534") + " in a folder of mode " + mode);
            temp_dir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            dir.write("in", "new text\n");
            ASSERT_EQ(sh(std::string("mkdir pub; chmod ") + mode + " pub", dir.path()).status, 0);
            const std::string folder = dir.path() + "/pub";
            const std::string name = leftover_in(folder);
            ASSERT_FALSE(name.empty());
            // The other user's: 65534's where root runs, root's where 65534 runs.
            const std::string left = folder + "/" + name;
            ASSERT_EQ(chown(left.c_str(), as_root ? 65534 : 0, as_root ? 65534 : 0), 0);
            ASSERT_EQ(chmod(left.c_str(), 0644), 0);
            const std::string content = read_file(left);
            run_result r = sh((as_root ? "" : as_nobody) + shell_start(ruxpack) + " -o pub/doc in", dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, not_removed("pub/" + name));
            EXPECT_EQ(read_file(left), content);
            EXPECT_EQ(listed(dir, "pub/doc"), "new text\n");
            EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{name, "doc"}));
        }
    }
}

// 20 runs at once onto one FILE, each waiting between its last write and
// its rename: the lock is held through that window, so each ends well,
// and FILE is one of their documents, whole, with nothing beside it.
TEST(RuxpackOutput, RunsAtOnceNeverRemoveEachOthersDocument)
{
    temp_dir dir, work;
    dir.write("doc", "previous document");
    std::vector<std::string> texts;
    std::string command;
    const int runs = 20;
    for (int i = 0; i < runs; ++i) {
        std::string text;
        for (int line = 0; line < 300; ++line) text += "run " + std::to_string(i) + ", line " + std::to_string(line) + "\n";
        texts.push_back(text);
        const std::string n = std::to_string(i);
        work.write("t" + n, text);
        command += "{ (ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 RUX_FAIL_CALL=slow_rename " +
                   shell_exec(RUXPACK_BIN, FAIL_CALL_LIB) + " -o doc " + work.path() + "/t" + n + " 2>" +
                   work.path() + "/err" + n + "); echo $? >" + work.path() + "/status" + n + "; } & ";
    }
    ASSERT_EQ(sh(command + "wait", dir.path()).status, 0);
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(read_file(work.path() + "/status" + std::to_string(i)), "0\n");
        EXPECT_EQ(read_file(work.path() + "/err" + std::to_string(i)), "");
    }
    const std::string doc = listed(dir, "doc");
    EXPECT_NE(std::find(texts.begin(), texts.end(), doc), texts.end()) << doc.size() << " bytes";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"doc"});
}

// A file bound over another (mount --bind, as containers are given
// files): the system will not rename over a mount point (EBUSY), so the
// document is written in place, into the file mounted there, as
// `cat > FILE` writes it.
TEST(RuxpackOutput, AMountedFileIsWrittenInPlace)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to bind-mount a file";
    temp_dir probe;
    if (sh("unshare -m true", probe.path()).status != 0)
        GTEST_SKIP() << "no mount namespace may be made here (unshare -m)";
    temp_dir dir;
    dir.write("in", "new text\n");
    dir.write("src.d0c", "old document");
    dir.write("mp.d0c", "the mount point");
    const ino_t before = stat_of(dir.path() + "/src.d0c").st_ino;
    // The mount exists in the namespace alone (unshare makes it private).
    run_result r = sh("exec unshare -m sh -c 'mount --bind src.d0c mp.d0c && exec " + shell_start(ruxpack) +
                          " -o mp.d0c in'",
                      dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listed(dir, "src.d0c"), "new text\n");
    EXPECT_EQ(stat_of(dir.path() + "/src.d0c").st_ino, before);
    EXPECT_EQ(read_file(dir.path() + "/mp.d0c"), "the mount point");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"in", "mp.d0c", "src.d0c"}));
}

// nohup, trap '' SIG, a shell's background job: the signal stays ignored
// and the document is written.
TEST(RuxpackOutput, ASignalIgnoredAtTheStartStaysIgnored)
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        packing p(ruxpack, {.ignored = {sig}});
        ASSERT_TRUE(p.started());
        kill(p.pid(), sig);
        p.feed();
        int status = p.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(folder_entries(p.dir().path()), (std::vector<std::string>{"doc", "text"}));
        EXPECT_EQ(listed(p.dir(), "doc"), p.text());
    }
}

// No file of the programs' own ever takes descriptor 0, 1 or 2: a closed
// one is /dev/null from the start.
TEST(StandardDescriptors, AClosedOneIsOpenedOnDevNull)
{
    for (const bool packer : {false, true}) {
        for (int closed : {0, 1, 2}) {
            SCOPED_TRACE(std::string(packer ? "ruxpack" : "ruxdoc") + " closed " + std::to_string(closed));
            temp_dir dir;
            const std::string folder = std::filesystem::canonical(dir.path()).string();
            const std::string fifo = folder + "/text";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            std::vector<std::string> words = {ruxdoc, "F=text"};
            if (packer) words = {ruxpack, "-o", "doc", "text"};
            pid_t pid = start(words, dir.path(), {.closed = {closed}});
            int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, "ab", 2), 2);
            if (packer)
                for (int tries = 0; tries < 10000 && !holds_a_file_in(pid, folder, fifo); ++tries) usleep(1000);
            for (int fd = 0; fd <= 2; ++fd) {
                char link[4096];
                std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
                ssize_t n = readlink(path.c_str(), link, sizeof link);
                EXPECT_EQ(std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0), "/dev/null") << fd;
            }
            close(writer);
            wait_for(pid);
        }
    }
}

struct shell_case {
    const char* name;
    const char* command; // RUXPACK and RUXDOC stand for the programs
    int status;
    const char* err;
};

std::string with_programs(std::string command)
{
    for (std::size_t at; (at = command.find("RUXPACK")) != std::string::npos;) command.replace(at, 7, shell_start(ruxpack));
    for (std::size_t at; (at = command.find("RUXDOC")) != std::string::npos;) command.replace(at, 6, shell_start(ruxdoc));
    return command;
}

TEST(StandardDescriptors, AClosedStandardInputIsAnErrorAndTheOldFileStays)
{
    const shell_case cases[] = {
        {"closed_stdin", "RUXPACK -o OLD.D0C <&-", 1, "ruxpack: standard input: Bad file descriptor\n"},
        {"closed_stdin_dash", "RUXPACK -o OLD.D0C - <&-", 1, "ruxpack: standard input: Bad file descriptor\n"},
        {"closed_stdout", "RUXPACK <in >&-", 1, "ruxpack: standard output: Bad file descriptor\n"},
    };
    for (const shell_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("OLD.D0C", "old");
        dir.write("in", "text\n");
        run_result r = sh(with_programs(c.command), dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir.path() + "/OLD.D0C"), "old");
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"OLD.D0C", "in"}));
    }
}

// Input and output the same file: refused before anything is written.
// (The file size limit only keeps a failure from filling the disk.)
TEST(InputIsOutput, RefusedBeforeAnythingIsWritten)
{
    const char* refused = "input file is output file\n";
    const shell_case cases[] = {
        {"ruxdoc_appended", "RUXDOC F=x.D0C >>x.D0C", 1, "ruxdoc: x.D0C: "},
        {"ruxdoc_read_write", "RUXDOC F=x.D0C 1<>x.D0C", 1, "ruxdoc: x.D0C: "},
        {"ruxdoc_through_a_link", "RUXDOC F=l.D0C >>x.D0C", 1, "ruxdoc: l.D0C: "},
        {"ruxpack_appended", "RUXPACK t.txt >>t.txt", 1, "ruxpack: t.txt: "},
        {"ruxpack_read_write", "RUXPACK t.txt 1<>t.txt", 1, "ruxpack: t.txt: "},
        {"ruxpack_standard_input", "RUXPACK <t.txt >>t.txt", 1, "ruxpack: standard input: "},
        {"ruxpack_dash", "RUXPACK -o - t.txt >>t.txt", 1, "ruxpack: t.txt: "},
        {"ruxpack_through_a_link", "RUXPACK --force -o l.txt t.txt", 1, "ruxpack: t.txt: "},
        {"ruxpack_hard_link", "RUXPACK --force -o h.txt t.txt", 1, "ruxpack: t.txt: "},
    };
    for (const shell_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("x.D0C", "a listing\x0A");
        dir.write("t.txt", "a text\n");
        ASSERT_EQ(symlink("x.D0C", (dir.path() + "/l.D0C").c_str()), 0);
        ASSERT_EQ(symlink("t.txt", (dir.path() + "/l.txt").c_str()), 0);
        ASSERT_EQ(link((dir.path() + "/t.txt").c_str(), (dir.path() + "/h.txt").c_str()), 0);
        run_result r = sh("ulimit -f 200; exec " + with_programs(c.command), dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, std::string(c.err) + refused);
        EXPECT_EQ(read_file(dir.path() + "/x.D0C"), "a listing\x0A");
        EXPECT_EQ(read_file(dir.path() + "/t.txt"), "a text\n");
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }
    // Without --force the text is not replaced by its document by any name.
    temp_dir dir;
    dir.write("t.txt", "a\ttext\n");
    ASSERT_EQ(symlink("t.txt", (dir.path() + "/l.txt").c_str()), 0);
    run_result r = sh(with_programs("RUXPACK -o l.txt t.txt"), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruxpack: l.txt: is also the input, which its document would replace: a document keeps no tab "
                     "nor CR LF of the text (--force replaces it all the same)\n");
    EXPECT_EQ(read_file(dir.path() + "/t.txt"), "a\ttext\n");
}

// The hint for a text from MS-DOS (code page 437) is a command that makes
// it one the packer takes.
TEST(RuxpackRefuses, TheCodePage437HintConvertsTheText)
{
    if (sh("command -v iconv", ".").status != 0) GTEST_SKIP() << "no iconv (Debian: libc-bin)";
    temp_dir dir;
    dir.write("dos.txt", "Caf\x82 na\x8Bve\r\n\x90t\x82 \x9C 5\r\n"); // "Cafe naive", "Ete", the pound sign
    run_result r = run(ruxpack, {"-o", "DOS.D0C", "dos.txt"}, in_folder(dir.path()));
    ASSERT_EQ(r.status, 1);
    const std::string command = "iconv -f CP437 -t ASCII//TRANSLIT";
    ASSERT_NE(r.err.find("for example with " + command + "\n"), std::string::npos) << r.err;
    // The system's transliteration is its locale's: with none, a "?".
    r = sh("LC_ALL=C.UTF-8 " + command + " dos.txt > ascii.txt", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ascii = read_file(dir.path() + "/ascii.txt");
    r = run(ruxpack, {"-o", "DOS.D0C", "ascii.txt"}, in_folder(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed(dir, "DOS.D0C"), "Cafe naive\nEte GBP 5\n") << "iconv gave " << ascii;
}

// Past the file size limit (ulimit -f) a write fails and says so; no
// SIGXFSZ ends the program.
TEST(RuxpackFails, TheFileSizeLimitIsAnError)
{
    const shell_case cases[] = {
        {"replaced", "RUXPACK -o doc big.txt", 1, "ruxpack: doc: File too large\n"},
        {"new", "RUXPACK -o new big.txt", 1, "ruxpack: new: File too large\n"},
        {"standard_output", "RUXPACK big.txt >out", 1, "ruxpack: standard output: File too large\n"},
        {"ruxdoc", "RUXDOC F=big.D0C >out", 1, "ruxdoc: standard output: File too large\n"},
    };
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of a text that is long\n";
    for (const shell_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.write("doc", "previous document");
        dir.write("big.txt", text);
        dir.write("big.D0C", std::string(300000, 'a'));
        run_result r = sh("ulimit -f 40; exec " + with_programs(c.command), dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir.path() + "/doc"), "previous document");
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        std::vector<std::string> entries = folder_entries(dir.path());
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "new"), 0);
    }
}

// A message or a document to a pipe that nobody reads: the failed write
// is an error (status 1), and nothing of the document is left.
TEST(RuxpackFails, ABrokenPipeIsAnError)
{
    for (int broken : {1, 2}) {
        SCOPED_TRACE(broken);
        temp_dir dir;
        dir.write("doc", "previous document");
        dir.write("in", broken == 2 ? "refused \x80" : "text\n");
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        close(pipe_fds[0]);
        const std::string err_file = dir.path() + "/err";
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT, 0644);
        std::vector<std::string> words = {ruxpack, "-o", "doc", "in"};
        if (broken == 1) words = {ruxpack, "in"};
        pid_t pid = start(words, dir.path(), {.out = broken == 1 ? pipe_fds[1] : -1,
                                              .err = broken == 2 ? pipe_fds[1] : err});
        close(pipe_fds[1]);
        close(err);
        int status = wait_for(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_file(err_file), broken == 1 ? "ruxpack: standard output: Broken pipe\n" : "");
        EXPECT_EQ(read_file(dir.path() + "/doc"), "previous document");
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc", "err", "in"}));
    }
}

// A line longer than the memory can hold (every realloc of 1 MiB or more
// refused) is an error, said with the text's name: status 1, and the old
// document stays as it was, with no file left beside it.
TEST(RuxpackFails, ALineTooLongForTheMemoryIsAnError)
{
    temp_dir dir;
    dir.write("doc", "previous document");
    dir.write("in", "a short line\n" + std::string(2 << 20, 'a') + "\n");
    run_result r = sh("ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 RUX_FAIL_CALL=realloc " +
                          shell_exec(RUXPACK_BIN, FAIL_CALL_LIB) + " -o doc in",
                      dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruxpack: in: a line is too long for the memory\n");
    EXPECT_EQ(read_file(dir.path() + "/doc"), "previous document");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc", "in"}));
}

// Each call whose failure changes the result, made to fail (EIO): the
// failure is said, status 1, and no file is left; the old file stays,
// but for one written in place, which the failed call comes after.
TEST(RuxpackFails, EveryCallThatCanLoseTheDocumentIsChecked)
{
    struct {
        const char* call;
        const char* program;
        const char* args;
    } const cases[] = {
        {"fchmod", RUXPACK_BIN, "-o doc in"},
        {"fchmod", RUXPACK_BIN, "-o new in"},
        {"fsync", RUXPACK_BIN, "-o doc in"},
        {"fsync", RUXPACK_BIN, "-o new in"},
        {"fsync", RUXPACK_BIN, "-o twin in"},
        {"rename", RUXPACK_BIN, "-o doc in"},
        {"fchown", RUXPACK_BIN, "-o nobodys in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.program + " " + c.args);
        if (std::strcmp(c.call, "fchown") == 0 && geteuid() != 0) continue;
        temp_dir dir;
        dir.write("in", "text\n");
        const std::string nobodys = geteuid() == 0 ? "chown 65534 nobodys" : ":"; // another user's, where root
        ASSERT_EQ(sh("printf old >doc; printf old >shared; ln shared twin; printf old >nobodys; " + nobodys,
                     dir.path())
                      .status,
                  0);
        std::string name = std::string(c.args).substr(3, std::string(c.args).find(' ', 3) - 3);
        run_result r = sh(std::string("ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 RUX_FAIL_CALL=") + c.call +
                              " " + shell_exec(c.program, FAIL_CALL_LIB) + " " + c.args,
                          dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ruxpack: " + name + ": Input/output error\n");
        for (const char* old : {"doc", "twin", "nobodys"}) {
            if (name != old) {
                EXPECT_EQ(read_file(dir.path() + "/" + old), "old") << old;
            }
        }
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc", "in", "nobodys", "shared", "twin"}));
    }
}

// The steps after the last write failing (EIO): the close of the
// document's descriptor, before the rename, leaves the old file (or no
// file) and says so; the folder's fsync, after it, says that the new
// document is in place. Never an old file reported lost.
TEST(RuxpackFails, AFailureAfterTheLastWriteSaysWhereTheDocumentIs)
{
    const std::string in_place = "the new document is in place, but its folder was not flushed to the disk: ";
    const struct {
        const char* call;
        const char* doc;
        int status;
        std::string err;
        const char* content; // doc afterwards: "old", "new" or "" (none)
    } cases[] = {
        {"close_after_write", "doc", 1, "Input/output error", "old"},
        {"close_after_write", "new", 1, "Input/output error", ""},
        {"fsync_folder", "doc", 1, in_place + "Input/output error", "new"},
        {"fsync_folder", "new", 1, in_place + "Input/output error", "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " -o " + c.doc);
        temp_dir dir;
        dir.write("in", "new text\n");
        dir.write("doc", "old");
        run_result r = sh(std::string("ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 RUX_FAIL_CALL=") + c.call +
                              " " + shell_exec(RUXPACK_BIN, FAIL_CALL_LIB) + " -o " + c.doc + " in",
                          dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "ruxpack: " + std::string(c.doc) + ": " + c.err + "\n");
        const std::string content = c.content;
        if (content == "new") {
            EXPECT_EQ(listed(dir, c.doc), "new text\n");
        } else if (content == "old") {
            EXPECT_EQ(read_file(dir.path() + "/" + c.doc), "old");
        }
        std::vector<std::string> expected = {"doc", "in"};
        if (std::string(c.doc) == "new" && content == "new") expected.push_back("new");
        EXPECT_EQ(folder_entries(dir.path()), expected);
    }
}

// A name with control characters in ruxpack's messages onto a terminal:
// shown escaped, C1 controls too (a lone 9B, U+009B in UTF-8), UTF-8
// characters as they are.
TEST(RuxpackUsage, ControlCharactersInNamesAreShownEscaped)
{
    temp_dir dir;
    struct {
        std::string raw, shown;
    } const cases[] = {
        {"in\x1b[2J", "in\\033[2J"},
        {"in\xc2\x9b" "2J", "in\\302\\233" "2J"},
        {"in\x9b" "2J", "in\\233" "2J"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        run_result r = run_on_terminal(ruxpack, {"-o", dir.path() + "/doc", c.raw}, "/dev/null", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "ruxpack: " + c.shown + ": No such file or directory\r\n");
    }
}

TEST(RuxpackUsage, ADocumentIsNotWrittenToATerminal)
{
    temp_dir dir;
    std::string in = dir.write("in", "text\n");
    run_result r = run_on_terminal(ruxpack, {}, in);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "ruxpack: standard output: is a terminal; write the document with -o FILE or redirect it\r\n");
    r = run_on_terminal(ruxpack, {"-o", dir.path() + "/doc", in}, in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A terminal named by -o, by any name: refused the same way.
    for (const char* terminal : {"/dev/tty", "/dev/stdout"}) {
        r = run_on_terminal(ruxpack, {"-o", terminal, in}, in);
        EXPECT_EQ(r.status, 2) << terminal;
        EXPECT_EQ(r.out, std::string("ruxpack: ") + terminal + ": is a terminal; write the document to a file\r\n");
    }
}

} // namespace
