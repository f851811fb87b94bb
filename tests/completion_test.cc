// The bash completion that `cmake --install` puts in
// share/bash-completion/completions: installed into a fresh folder, then
// each function run in bash on the words of a command line, as bash
// hands them over (COMP_LINE, COMP_POINT, COMP_WORDS cut at
// COMP_WORDBREAKS), and what it offers compared; and completion by the
// Tab key in an interactive bash on a pseudo-terminal, where readline
// puts the offer in the line.
#include <algorithm>
#include <chrono>
#include <csignal>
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

// The build installed once into a folder of the test's own.
class Completion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = new temp_dir;
        installed_ = run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix_->path()});
    }
    static void TearDownTestSuite()
    {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }

    static std::string script(const std::string& program)
    {
        return prefix_->path() + "/share/bash-completion/completions/" + program;
    }

    // A folder of names to complete: documents in both cases, other
    // files, folders with documents in them, a name with a blank, one
    // that begins as an option does.
    static void make_names(const temp_dir& dir)
    {
        for (const char* name : {"notes.d0c", "NOTES2.D0C", "Mixed.D0c", "notes.txt", "other.txt", "my doc.d0c", "-x.txt",
                                 "sub/inner.d0c", "sub/inner.txt", "subtle/x.txt"}) {
            std::size_t slash = std::string(name).find('/');
            if (slash != std::string::npos) mkdir((dir.path() + "/" + std::string(name, slash)).c_str(), 0755);
            dir.write(name, "");
        }
    }

    static temp_dir* prefix_;
    static run_result installed_;
};

temp_dir* Completion::prefix_ = nullptr;
run_result Completion::installed_;

// What a completion function offers for the command line `line` (the
// cursor at its end), in bash: the offers sorted, and the compopt calls
// it made (which only work while readline completes, so they are
// recorded here), one line each.
struct offer {
    std::vector<std::string> words;
    std::string compopt;
};

offer complete_line(const std::string& script, const std::string& function, const std::string& line,
                    const std::vector<std::string>& comp_words, const std::string& cwd)
{
    const std::string body =
        "source \"$1\" || exit 1\n"
        "compopt() { printf 'compopt %s\\n' \"$*\" >&2; }\n"
        "COMP_LINE=$2 COMP_POINT=${#2}\n"
        "shift 2\n"
        "COMP_WORDS=(\"$@\") COMP_CWORD=$(($# - 1))\n"
        "COMPREPLY=(stale)\n" +
        function + "\n[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", body, "bash", script, line};
    args.insert(args.end(), comp_words.begin(), comp_words.end());
    run_result r = run("/bin/bash", args, {.cwd = cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    offer o;
    o.compopt = r.err;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        o.words.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    std::sort(o.words.begin(), o.words.end());
    return o;
}

struct completion_case {
    std::string line;                  // the command line up to the cursor
    std::vector<std::string> comp_words; // as bash cuts it, the current word last
    std::vector<std::string> offers;   // sorted
    std::string compopt;               // the compopt calls
};

void check_cases(const std::string& script, const std::string& function,
                 const std::vector<completion_case>& cases, const std::string& cwd)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        offer o = complete_line(script, function, c.line, c.comp_words, cwd);
        EXPECT_EQ(o.words, c.offers);
        EXPECT_EQ(o.compopt, c.compopt);
    }
}

const std::string filenames = "compopt -o filenames\n";
const std::string nospace = "compopt -o nospace\n";

TEST_F(Completion, RuxdocWordsAndDocuments)
{
    temp_dir dir;
    make_names(dir);
    const std::vector<completion_case> cases = {
        // The words; one that wants its value gets no blank after it.
        {"ruxdoc ", {"ruxdoc", ""}, {"--help", "--version", "F=", "I=", "L=", "M=", "P="}, ""},
        {"ruxdoc --v", {"ruxdoc", "--v"}, {"--version"}, ""},
        {"ruxdoc P", {"ruxdoc", "P"}, {"P="}, nospace},
        {"ruxdoc f", {"ruxdoc", "f"}, {"f="}, nospace},
        {"ruxdoc x", {"ruxdoc", "x"}, {}, ""},
        // After F= or I=, whatever the separator, the documents (in any
        // case) and folders; what bash replaces is what follows the = or
        // the colon, which it cuts off as a word of its own.
        // A folder's name is what bash replaces: readline adds its slash.
        {"ruxdoc F=", {"ruxdoc", "F", "="}, {"Mixed.D0c", "NOTES2.D0C", "my doc.d0c", "notes.d0c", "sub", "subtle"},
         filenames},
        {"ruxdoc F=subt", {"ruxdoc", "F", "=", "subt"}, {"subtle"}, filenames},
        // Where it is not, the function adds it.
        {"ruxdoc Fxsubt", {"ruxdoc", "Fxsubt"}, {"Fxsubtle/"}, filenames + nospace},
        {"ruxdoc F=no", {"ruxdoc", "F", "=", "no"}, {"notes.d0c"}, filenames},
        {"ruxdoc i:NO", {"ruxdoc", "i", ":", "NO"}, {"NOTES2.D0C"}, filenames},
        {"ruxdoc M=2 F=sub/", {"ruxdoc", "M", "=", "2", "F", "=", "sub/"}, {"sub/inner.d0c"}, filenames},
        {"ruxdoc Fxno", {"ruxdoc", "Fxno"}, {"Fxnotes.d0c"}, filenames},
        {"ruxdoc F=subtle/", {"ruxdoc", "F", "=", "subtle/"}, {}, filenames},
        // Margins and pages are numbers.
        {"ruxdoc M=", {"ruxdoc", "M", "="}, {}, ""},
        {"ruxdoc P=1", {"ruxdoc", "P", "=", "1"}, {}, ""},
    };
    check_cases(script("ruxdoc"), "_ruxdoc", cases, dir.path());
}

TEST_F(Completion, RuxpackOptionsAndFiles)
{
    temp_dir dir;
    make_names(dir);
    const std::vector<std::string> all = {"notes.d0c", "NOTES2.D0C", "Mixed.D0c", "notes.txt", "other.txt",
                                          "my doc.d0c", "-x.txt", "sub", "subtle"};
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<completion_case> cases = {
        {"ruxpack -", {"ruxpack", "-"},
         {"--", "--force", "--form-feed", "--help", "--output=", "--tab-width=", "--verbose", "--version", "-f", "-h",
          "-o", "-t", "-v"},
         ""},
        {"ruxpack --ou", {"ruxpack", "--ou"}, {"--output="}, nospace},
        {"ruxpack --f", {"ruxpack", "--f"}, {"--force", "--form-feed"}, ""},
        // The input, and the document after -o or --output=: any file.
        {"ruxpack ", {"ruxpack", ""}, sorted, filenames},
        {"ruxpack -v no", {"ruxpack", "-v", "no"}, {"notes.d0c", "notes.txt"}, filenames},
        {"ruxpack -o no", {"ruxpack", "-o", "no"}, {"notes.d0c", "notes.txt"}, filenames},
        {"ruxpack --output=o", {"ruxpack", "--output", "=", "o"}, {"other.txt"}, filenames},
        {"ruxpack --output=sub/", {"ruxpack", "--output", "=", "sub/"}, {"sub/inner.d0c", "sub/inner.txt"}, filenames},
        // After --, files only.
        {"ruxpack -- -", {"ruxpack", "--", "-"}, {"-x.txt"}, filenames},
        {"ruxpack -v -- other.txt -", {"ruxpack", "-v", "--", "other.txt", "-"}, {"-x.txt"}, filenames},
        {"ruxpack -t ", {"ruxpack", "-t", ""}, {}, ""},
        {"ruxpack --tab-width=", {"ruxpack", "--tab-width", "="}, {}, ""},
    };
    check_cases(script("ruxpack"), "_ruxpack", cases, dir.path());
}

// The tools: their own options, and the documents (in any case) and
// folders; after --, documents only, whatever they begin with.
TEST_F(Completion, ToolsOptionsAndDocuments)
{
    temp_dir dir;
    make_names(dir);
    const std::vector<std::string> documents = {"Mixed.D0c", "NOTES2.D0C", "my doc.d0c", "notes.d0c", "sub", "subtle"};
    check_cases(script("ruxcat"), "_ruxcat",
                {
                    {"ruxcat ", {"ruxcat", ""}, documents, filenames},
                    {"ruxcat no", {"ruxcat", "no"}, {"notes.d0c"}, filenames},
                    {"ruxcat sub/", {"ruxcat", "sub/"}, {"sub/inner.d0c"}, filenames},
                    {"ruxcat --", {"ruxcat", "--"}, {"--", "--help", "--version"}, ""},
                    {"ruxcat --v", {"ruxcat", "--v"}, {"--version"}, ""},
                    {"ruxcat -- -", {"ruxcat", "--", "-"}, {}, filenames},
                },
                dir.path());
    check_cases(script("ruxless"), "_ruxless",
                {
                    {"ruxless -M NO", {"ruxless", "-M", "NO"}, {"NOTES2.D0C"}, filenames},
                    {"ruxless --he", {"ruxless", "--he"}, {"--help"}, ""},
                },
                dir.path());
    check_cases(script("ruxgrep"), "_ruxgrep",
                {
                    {"ruxgrep -i word M", {"ruxgrep", "-i", "word", "M"}, {"Mixed.D0c"}, filenames},
                    {"ruxgrep --vers", {"ruxgrep", "--vers"}, {"--version"}, ""},
                    // grep's own, as its --help lists them.
                    {"ruxgrep --ignore-c", {"ruxgrep", "--ignore-c"}, {"--ignore-case"}, ""},
                    {"ruxgrep --max-c", {"ruxgrep", "--max-c"}, {"--max-count="}, nospace},
                },
                dir.path());
}

// Sourced, each file tells bash which function completes its program.
TEST_F(Completion, EachFileNamesItsFunction)
{
    for (const char* program : {"ruxdoc", "ruxpack", "ruxcat", "ruxgrep", "ruxless"}) {
        run_result r = run("/bin/bash", {"--norc", "--noprofile", "-c", "source \"$1\" && complete -p \"$2\"", "bash",
                                         script(program), program});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("complete -F _") + program + " " + program + "\n");
    }
}

// -- the Tab key in an interactive bash ------------------------------------

// bash -i on a pseudo-terminal of its own, readline on, with the installed
// completion sourced and the folder of names its working folder.
class interactive_bash {
public:
    interactive_bash(const std::vector<std::string>& scripts, const std::string& cwd)
    {
        int slave;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        std::string rc = cwd + "/.completion-rc";
        std::string rc_text = "PS1='rux$ '\n";
        for (const std::string& s : scripts) rc_text += "source '" + s + "'\n";
        temp_dir_write(rc, rc_text);
        bash_ = fork();
        if (bash_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            if (slave > 2) close(slave);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            const char* env[] = {"TERM=dumb", "HISTFILE=/dev/null", "INPUTRC=/dev/null", "PATH=/usr/bin:/bin",
                                 nullptr};
            execle("/bin/bash", "bash", "--noprofile", "--rcfile", rc.c_str(), "-i", nullptr, env);
            _exit(127);
        }
        close(slave);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        if (!shows("rux$ ")) throw std::runtime_error("no prompt from bash: " + screen_);
    }
    ~interactive_bash()
    {
        kill(bash_, SIGKILL);
        waitpid(bash_, nullptr, 0);
        close(master_);
    }

    void type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits until the screen shows `text` after `from`.
    bool shows(const std::string& text, std::size_t from = 0, std::chrono::milliseconds limit = 10s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            char buf[4096];
            ssize_t n;
            while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<std::size_t>(n));
            if (screen_.find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    const std::string& screen() const { return screen_; }

private:
    static void temp_dir_write(const std::string& path, const std::string& text)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot write " + path);
        close(fd);
    }

    int master_ = -1;
    pid_t bash_ = -1;
    std::string screen_;
};

// Typed with Tab, each line is completed in place: the document's name
// after F=, with the blank after it; a folder with its slash; a name with
// a blank escaped; ruxpack's --output= with no blank, then the file.
TEST_F(Completion, TheTabKeyInBash)
{
    temp_dir dir;
    make_names(dir);
    interactive_bash sh({script("ruxdoc"), script("ruxpack")}, dir.path());
    struct {
        std::string typed;
        std::string shown;
    } const lines[] = {
        {"ruxdoc M=2 F=no\t", "ruxdoc M=2 F=notes.d0c "},
        {"ruxdoc i:NO\t", "ruxdoc i:NOTES2.D0C "},
        {"ruxdoc F=my\t", "ruxdoc F=my\\ doc.d0c "},
        {"ruxdoc F=sub/\t", "ruxdoc F=sub/inner.d0c "},
        {"ruxdoc P\t", "ruxdoc P="},
        {"ruxpack --ou\tot\t", "ruxpack --output=other.txt "},
        {"ruxpack -o subt\t", "ruxpack -o subtle/"},
        // A folder gets one slash, in the line and in the list of
        // offers: readline adds it to a name that is a folder, the
        // function to one that is not (Fxsubtle).
        {"ruxdoc F=subt\tZ", "ruxdoc F=subtle/Z"},
        {"ruxdoc i:subt\tZ", "ruxdoc i:subtle/Z"},
        {"ruxdoc Fxsubt\tZ", "ruxdoc Fxsubtle/Z"},
        {"ruxpack -o subt\tZ", "ruxpack -o subtle/Z"},
        {"ruxdoc F=sub\t\t", "sub/"},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.typed);
        std::size_t mark = sh.screen().size();
        sh.type(l.typed);
        EXPECT_TRUE(sh.shows(l.shown, mark)) << sh.screen().substr(mark);
        if (l.typed == "ruxdoc F=sub\t\t") { // the list of offers
            EXPECT_TRUE(sh.shows("subtle/", mark)) << sh.screen().substr(mark);
            EXPECT_EQ(sh.screen().find("//", mark), std::string::npos) << sh.screen().substr(mark);
        }
        // Ctrl-U: the line is dropped, and a fresh prompt asked for.
        sh.type("\x15\n");
        EXPECT_TRUE(sh.shows("rux$ ", mark + l.shown.size()));
    }
}

} // namespace
