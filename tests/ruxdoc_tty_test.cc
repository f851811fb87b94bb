// The keyboard and the terminal's modes, on a real pseudo-terminal: ruxdoc
// as a job of a small job-control shell (tty_job), and under a real
// interactive bash (bash_session); see tests/terminal_job.h.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/terminal_job.h"

namespace {

using namespace std::chrono_literals;

TEST(RuxdocTerminal, EscapeStopsBeforeTheNextByte)
{
    SKIP_UNDER_EMULATOR();
    for (out_to out : {out_to::terminal, out_to::file}) {
        tty_job job({.out = out});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        termios t = job.mode();
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(t.c_lflag & ISIG, 0u);
        EXPECT_EQ(t.c_oflag, job.found_mode().c_oflag);
        job.press("\x1b");
        job.feed("BC"); // one read: B is listed, then the key is seen
        EXPECT_EQ(job.event(), "exit 0");
        // Onto the terminal the cut line is ended (the terminal shows
        // LF as CR LF); into a file the bytes are the document's.
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), out == out_to::terminal ? "AB\r\n" : "AB");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

std::string times(int n, const std::string& keys)
{
    std::string all;
    for (int i = 0; i < n; ++i) all += keys;
    return all;
}

// Keys at the keyboard, as xterm sends them, end to end: a few of each
// way ruxdoc meets them. Which bytes make which key is the key-sequence
// reader's, tested key by key in memory (platform/key_reader_test.cc);
// here, that the keyboard layer reads the terminal as the reader needs:
// the Escape key, a key of several bytes, keys cut by ruxdoc's reads of
// 64 bytes (Escape in the second read), and the rest of a key that comes
// while ruxdoc waits for it.
struct key_case {
    const char* name;
    std::string keys;  // typed at once
    std::string later; // typed while ruxdoc waits for the rest of a key
    bool escape;       // the listing stops
};
const key_case key_cases[] = {
    {"Escape", "\x1b", "", true},
    {"a letter", "x", "", false},
    {"Up (CSI)", "\x1b[A", "", false},
    {"22 Up arrows: the 64-byte read cuts the 22nd", times(22, "\x1b[A"), "", false},
    {"Escape after 22 Up arrows, in the second read", times(22, "\x1b[A") + "\x1b", "", true},
    {"Up split in time: ESC, then [A", "\x1b", "[A", false},
};

// Runs one case: the keys are pressed while ruxdoc waits for more of the
// document. Onto the terminal every byte goes the general way, into a
// file the bytes between the keys take the listing's fast path, which a
// key stops and which must then go on exactly. A key split in time: the
// job is stopped inside its wait for the rest of the key, the rest is
// typed, and the job goes on; should the wait end before the job could
// be stopped (a machine under load), the case is run again.
void run_key_case(const key_case& k, out_to out, bool as_nobody)
{
    SCOPED_TRACE(std::string(k.name) + (out == out_to::terminal ? ", onto the terminal" : ", into a file") +
                 (as_nobody ? ", on another user's terminal" : ""));
    for (int attempt = 0; attempt < 20; ++attempt) {
        tty_job job({.out = out, .args = {"M=1"}, .as_nobody = as_nobody});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        ASSERT_EQ(job.other_threads().size(), 1u) << "the keyboard is not watched by its thread";
        std::string listed = " A";
        job.press(k.keys);
        if (!k.later.empty()) {
            job.feed("B"); // taken; then the keys are read and the wait begins
            listed += "B";
            if (!job.freeze_in_key_wait()) continue; // the wait was missed: again
            job.type_queued(k.later); // the job and its threads stand still
            job.thaw();
        }
        if (k.escape) {
            job.feed("BC"); // one read: B is listed, then the key is seen
            listed += out == out_to::terminal ? "B\r\n" : "B"; // the cut line ended on the terminal
        } else {
            job.feed("-the \xF9");
            job.wait_idle();
            job.feed("Z");
            job.end_document();
            listed += "-the thZ";
        }
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        return;
    }
    ADD_FAILURE() << "ruxdoc never waited for the rest of the key";
}

TEST(RuxdocTerminal, Keys)
{
    SKIP_UNDER_EMULATOR();
    for (const key_case& k : key_cases)
        for (out_to out : {out_to::terminal, out_to::file}) run_key_case(k, out, false);
}

// On a terminal of another user, which ruxdoc could not open a second
// time, its keyboard's thread reads standard input all the same, and
// every key means what it means above.
TEST(RuxdocTerminal, KeysWatchedByAThread)
{
    SKIP_UNDER_EMULATOR();
    if (const std::string why = cannot_run_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    for (const key_case& k : key_cases)
        for (out_to out : {out_to::terminal, out_to::file}) run_key_case(k, out, true);
}

// All keys of the table that are not Escape and come at once, one after
// another in one listing (a thread that watches the keyboard must wait
// again after each).
TEST(RuxdocTerminal, OtherKeysChangeNothing)
{
    SKIP_UNDER_EMULATOR();
    const std::string no_thread = cannot_run_as_nobody();
    for (bool as_nobody : {false, true})
    for (out_to out : {out_to::terminal, out_to::file}) {
        if (as_nobody && !no_thread.empty()) continue;
        SCOPED_TRACE(std::string(out == out_to::terminal ? "onto the terminal" : "into a file") +
                     (as_nobody ? ", on another user's terminal" : ""));
        tty_job job({.out = out, .args = {"M=1"}, .as_nobody = as_nobody});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        std::string listed = " A";
        for (const key_case& k : key_cases) {
            if (k.escape || !k.later.empty()) continue;
            job.wait_idle();
            job.press(k.keys);
            job.feed("-the \xF9");
            listed += "-the th";
        }
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
    if (!no_thread.empty()) GTEST_SKIP() << "on another user's terminal: " << no_thread;
}

TEST(RuxdocTerminal, ModeComesBackAfterEveryEnding)
{
    struct {
        const char* name;
        std::string last_bytes;
        bool close;
        const char* event;
    } const endings[] = {
        {"end of file", "x", true, "exit 0"},
        {"end marker", std::string("x\0y", 3), false, "exit 0"},
    };
    for (const auto& e : endings) {
        tty_job job({});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << e.name;
        job.feed(e.last_bytes);
        if (e.close) job.end_document();
        EXPECT_EQ(job.event(), e.event) << e.name;
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << e.name;
    }
    // A read error.
    tty_job job({.args = {"F=/proc/self/mem"}, .fifo = false});
    EXPECT_EQ(job.event(), "exit 1");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

TEST(RuxdocTerminal, DeadlySignalsRestoreTheModeAndKill)
{
    struct {
        const char* key; // typed at the keyboard, or empty: sent with kill
        int sig;
    } const cases[] = {{"\x03", SIGINT},  {"\x1c", SIGQUIT}, {"", SIGTERM},   {"", SIGHUP},
                       {"", SIGPIPE},    {"", SIGALRM},    {"", SIGUSR1},   {"", SIGUSR2},
                       {"", SIGVTALRM},  {"", SIGPROF},    {"", SIGXCPU},   {"", SIGABRT},
#ifdef SIGPWR
                       {"", SIGPWR},
#endif
                       {"", SIGRTMIN},   {"", SIGRTMAX}};
    for (const auto& c : cases) {
        if (c.sig == SIGRTMAX && under_emulator()) continue; // below
        tty_job job({});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << c.sig;
        if (*c.key != '\0') {
            job.type(c.key);
        } else {
            kill(-job.foreground_group(), c.sig);
        }
        EXPECT_EQ(job.event(), "signal " + std::to_string(c.sig));
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << c.sig;
    }
    if (under_emulator()) GTEST_SKIP() << "SIGRTMAX: qemu-user keeps the highest real-time signal for itself";
}

// A signal ignored when ruxdoc started (nohup, trap '' INT, a background
// job's INT and QUIT, a stop the caller does not want) stays ignored: the
// listing goes on to its end.
TEST(RuxdocTerminal, IgnoredSignalsStayIgnored)
{
    for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1}) {
        tty_job job({.ignored = {sig}});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << sig;
        kill(-job.foreground_group(), sig);
        job.feed("B");
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0") << sig;
        EXPECT_EQ(job.screen(), "AB") << sig;
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << sig;
    }
}

// Ctrl-Z gives the terminal back and stops; `bg` lists on without taking
// the terminal; `fg` takes it again and the keyboard works.
TEST(RuxdocTerminal, StopBackgroundForeground)
{
    SKIP_UNDER_EMULATOR();
    tty_job job({});
    job.feed("A");
    EXPECT_TRUE(job.screen_shows("A"));
    EXPECT_TRUE(job.mode_becomes(false));
    job.type("\x1a");
    EXPECT_EQ(job.event(), "stopped");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));

    job.tell_shell('b');
    job.feed("B");
    EXPECT_TRUE(job.screen_shows("AB"));
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));

    job.tell_shell('f');
    EXPECT_TRUE(job.mode_becomes(false));
    job.wait_idle();
    job.press("\x1b");
    job.feed("CD");
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "ABC\r\n");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// A job started in the background never touches the terminal, and is
// never stopped for it.
TEST(RuxdocTerminal, BackgroundJobLeavesTheTerminalAlone)
{
    tty_job job({.foreground = false});
    job.feed("A");
    EXPECT_TRUE(job.screen_shows("A"));
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    job.feed("B");
    job.end_document();
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "AB");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// With standard output a pipe, the keyboard belongs to what reads it:
// the terminal keeps its mode, and echoes the key that ruxdoc ignores.
TEST(RuxdocTerminal, PipedOutputLeavesTheKeyboard)
{
    SKIP_UNDER_EMULATOR();
    tty_job job({.out = out_to::pipe});
    job.feed("A");
    job.wait_idle();
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    job.type("\x1b");
    EXPECT_TRUE(job.screen_shows("^["));
    job.feed("B");
    job.end_document();
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.piped(), "AB");
}

// bash's `fg` of a job that runs in the background gives it the terminal
// and sends no signal: ruxdoc takes the terminal at its keyboard thread's
// next look, and the keyboard works. Also on another user's terminal.
TEST(RuxdocTerminal, ForegroundWithoutASignalTakesTheTerminal)
{
    SKIP_UNDER_EMULATOR();
    const std::string no_thread = cannot_run_as_nobody();
    for (bool as_nobody : {false, true}) {
        if (as_nobody && !no_thread.empty()) continue;
        SCOPED_TRACE(as_nobody ? "on another user's terminal" : "on its own user's");
        tty_job job({.foreground = false, .as_nobody = as_nobody});
        job.feed("A");
        EXPECT_TRUE(job.screen_shows("A"));
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        job.tell_shell('F');
        EXPECT_TRUE(until([&] { return job.foreground_group() == job.pid(); }));
        job.feed("B");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        job.press("\x1b");
        job.feed("CD");
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), "ABC\r\n");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
    if (!no_thread.empty()) GTEST_SKIP() << "on another user's terminal: " << no_thread;
}

// Moved to the background without a signal, ruxdoc gives the terminal
// back at its next look, and takes it again when it is given back.
TEST(RuxdocTerminal, BackgroundWithoutASignalGivesTheTerminalBack)
{
    SKIP_UNDER_EMULATOR();
    tty_job job({});
    job.feed("A");
    EXPECT_TRUE(job.mode_becomes(false));
    job.tell_shell('B');
    EXPECT_TRUE(until([&] { return job.foreground_group() != job.pid(); }));
    job.feed("B");
    EXPECT_TRUE(job.mode_becomes(true)) << "the mode is not given back";
    EXPECT_TRUE(job.screen_shows("AB"));
    job.tell_shell('F');
    EXPECT_TRUE(until([&] { return job.foreground_group() == job.pid(); }));
    job.feed("C");
    EXPECT_TRUE(job.mode_becomes(false));
    job.wait_idle();
    job.press("\x1b");
    job.feed("DE");
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "ABCD\r\n");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// F=-: the document is standard input, and the keyboard the controlling
// terminal, with the same rules: in the foreground the mode is taken and
// Escape stops; in the background the terminal is left alone.
TEST(RuxdocTerminal, DocumentOnStandardInputKeyboardOnTheTerminal)
{
    SKIP_UNDER_EMULATOR();
    for (bool foreground : {true, false}) {
        SCOPED_TRACE(foreground ? "in the foreground" : "in the background");
        tty_job job({.foreground = foreground, .stdin_doc = true});
        job.feed("A");
        if (foreground) {
            EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
            job.wait_idle();
            job.press("\x1b");
            job.feed("BC");
        } else {
            EXPECT_TRUE(job.screen_shows("A"));
            EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
            job.feed("B");
            job.end_document();
        }
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), foreground ? "AB\r\n" : "AB"); // Escape ends the cut line
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// A large regular document into a file goes through the lanes, the
// keyboard live: a key while they list stops both where either saw it,
// and the listing goes on or ends as the key says. Another key changes
// nothing; Escape ends it with the text up to some place, well before its
// end: the 100 MB take a tenth of a second or more, the key comes within
// milliseconds of the terminal's mode being taken.
TEST(RuxdocTerminal, KeysWhileTheLanesList)
{
    temp_dir dir;
    std::string chunk, chunk_text;
    for (int i = 0; chunk.size() < 1'000'000; ++i) {
        chunk += std::to_string(i) + "\xF9\x09\x0A";
        chunk_text += std::to_string(i) + "th the \n";
    }
    std::string doc, text;
    for (int i = 0; i < 60; ++i) {
        doc += chunk;
        text += chunk_text;
    }
    const std::string path = dir.write("big.d0c", doc);
    for (const char* key : {"x", "\x1b[A", "\x1b"}) {
        const bool escape = std::string(key) == "\x1b";
        SCOPED_TRACE(escape ? "Escape" : key);
        tty_job job({.out = out_to::file, .args = {"F=" + path}, .fifo = false});
        ASSERT_TRUE(job.mode_becomes(false, 5s)) << "the mode is not taken";
        job.type(key);
        EXPECT_EQ(job.event(), "exit 0");
        const std::string out = job.out_file();
        if (escape) {
            EXPECT_LT(out.size(), text.size()) << "Escape did not stop the listing";
            EXPECT_TRUE(text.compare(0, out.size(), out) == 0) << "not the text up to some place";
        } else {
            EXPECT_EQ(out.size(), text.size());
            EXPECT_TRUE(out == text);
        }
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// Ctrl-Z while the lanes list into a file: the terminal is given back
// before the program stops, and stays given back while it is stopped,
// though the listing's thread, which follows the foreground at every
// block, is not stopped at the same instant as the thread that gave it
// back (a preloaded library makes that instant 20 ms late); then `bg`,
// and the listing ends with the whole text and the mode as found.
TEST(RuxdocTerminal, StoppedWhileTheLanesListThenBackground)
{
    temp_dir dir;
    std::string chunk, chunk_text;
    for (int i = 0; chunk.size() < 1'000'000; ++i) {
        chunk += std::to_string(i) + "\xF9\x09\x0A";
        chunk_text += std::to_string(i) + "th the \n";
    }
    std::string doc, text;
    for (int i = 0; i < 60; ++i) {
        doc += chunk;
        text += chunk_text;
    }
    const std::string path = dir.write("big.d0c", doc);
    for (bool slow_stop : {false, true}) {
        SCOPED_TRACE(slow_stop ? "the stop 20 ms late" : "the stop as it comes");
        if (slow_stop && under_emulator()) continue; // the library is the host's, not the program's
        job_options options{.out = out_to::file, .args = {"F=" + path}, .fifo = false};
        if (slow_stop)
            options.env = {"ASAN_OPTIONS=verify_asan_link_order=0", "RUX_FAIL_CALL=slow_stop",
                           std::string("LD_PRELOAD=") + FAIL_CALL_LIB};
        tty_job job(options);
        ASSERT_TRUE(job.mode_becomes(false, 5s)) << "the mode is not taken";
        job.type("\x1a");
        ASSERT_EQ(job.event(), "stopped");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "stopped with the program's mode";
        EXPECT_LT(job.out_file().size(), text.size()) << "Ctrl-Z did not stop the listing";
        job.tell_shell('b');
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_TRUE(job.out_file() == text);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// kill -TSTP and kill -CONT sent together (a shell's two kills, `fg`
// racing a Ctrl-Z, a monitor that stops and continues jobs), at many
// distances from each other, and kill -STOP with -CONT: ruxdoc is never
// left stopped, lists on, and the terminal's mode follows the job: taken
// while it runs in the foreground, as found while it does not. The shell
// takes the terminal when it sees a stop; the test gives it back.
TEST(RuxdocTerminal, StopAndContinueTogetherNeverLeaveItStopped)
{
    for (int stop : {SIGTSTP, SIGSTOP}) {
        SCOPED_TRACE(strsignal(stop));
        tty_job job({});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        std::string listed = "A";
        int stops = 0; // the shell saw the job stopped, between the two signals
        for (int round = 0; round < 160; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // No time between the two, up to 300 microseconds (waited
            // for without a call to the system: the time ruxdoc takes to
            // give the terminal back and stop), or 10 ms, which the shell
            // sees as a stop.
            kill(job.pid(), stop);
            if (round % 8 == 7) {
                std::this_thread::sleep_for(10ms);
            } else if (round % 8 != 0) {
                const auto pause_end = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 37) % 300);
                while (std::chrono::steady_clock::now() < pause_end) {
                }
            }
            kill(job.pid(), SIGCONT);
            // Running again within a second: a stop still there then
            // stays for good.
            ASSERT_TRUE(until([&] { return job.state() != 'T'; }, 1s)) << "left stopped";
            // The shell has seen the stop, if there was one, and taken
            // the terminal: it goes back to the job, without a signal.
            std::this_thread::sleep_for(20ms);
            stops += job.stops_seen();
            if (job.foreground_group() != job.pid()) {
                job.tell_shell('F');
                ASSERT_TRUE(until([&] { return job.foreground_group() == job.pid(); }));
            }
            // A byte: the job reads it and takes the terminal again if it
            // gave it back.
            const char byte = static_cast<char>('a' + round % 26);
            job.feed(std::string(1, byte));
            listed += byte;
            ASSERT_TRUE(job.screen_shows(listed)) << "it does not list on";
            EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken in the foreground";
        }
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        EXPECT_GT(stops, 0) << "never stopped: the pairs did not test a stop";
    }
}

// The same pairs while the lanes list a large document into a file, the
// listing's thread following the foreground at every block while the
// stop watcher takes the terminal after each continue: the terminal is
// taken by one of them at a time, so that what is given back at the end
// is the mode found, and the listing is whole.
TEST(RuxdocTerminal, StopAndContinueWhileTheLanesList)
{
    temp_dir dir;
    std::string chunk, chunk_text;
    for (int i = 0; chunk.size() < 1'000'000; ++i) {
        chunk += std::to_string(i) + "\xF9\x09\x0A";
        chunk_text += std::to_string(i) + "th the \n";
    }
    std::string doc, text;
    for (int i = 0; i < 100; ++i) {
        doc += chunk;
        text += chunk_text;
    }
    const std::string path = dir.write("big.d0c", doc);
    for (int attempt = 0; attempt < 3; ++attempt) {
        tty_job job({.out = out_to::file, .args = {"F=" + path}, .fifo = false, .stopped_at_random = true});
        ASSERT_TRUE(job.mode_becomes(false, 5s)) << "the mode is not taken";
        const auto limit = std::chrono::steady_clock::now() + 60s;
        int pairs = 0;
        for (; job.alive(); ++pairs) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "still listing after 60 s, state " << job.state();
            kill(job.pid(), SIGTSTP);
            const auto pause_end = std::chrono::steady_clock::now() + std::chrono::microseconds((pairs * 37) % 300);
            while (std::chrono::steady_clock::now() < pause_end) {
            }
            kill(job.pid(), SIGCONT);
            ASSERT_TRUE(until([&] { return job.state() != 'T'; }, 1s)) << "left stopped";
        }
        if (pairs < 30) continue; // over too soon: again
        EXPECT_EQ(job.event_past_stops(), "exit 0");
        EXPECT_TRUE(job.out_file() == text);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "after " << pairs << " pairs";
        return;
    }
    ADD_FAILURE() << "the listing never lasted for 30 pairs";
}

// Each time ruxdoc takes the terminal (at its start in the foreground,
// when it becomes the foreground later), the mode it gives back is the
// mode the terminal had at that moment, not one it had before: a shell's
// line editor has the terminal in a mode of its own while a background
// job starts, and may set another while a job is stopped.
TEST(RuxdocTerminal, TheModeGivenBackIsTheOneFoundAtEachTake)
{
    struct {
        const char* name;
        bool foreground;  // where the job starts
        char stop;        // how it leaves the foreground: 0 never, 'z' Ctrl-Z, 'B' without a signal
        char back;        // how it comes back: 'f' fg (SIGCONT), 'F' without a signal
    } const cases[] = {
        {"started in the background, brought to the foreground without a signal", false, 0, 'F'},
        {"stopped by Ctrl-Z, fg", true, 'z', 'f'},
        {"moved to the background and back, without signals", true, 'B', 'F'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        termios editing{}; // the mode a line editor sets at its prompt
        termios later{};   // the mode it leaves when the job is given the terminal
        {
            tty_job probe({});
            editing = later = probe.found_mode();
        }
        editing.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
        editing.c_iflag &= static_cast<tcflag_t>(~ICRNL);
        later.c_cc[VERASE] = 0x08; // and one thing changed since the start
        later.c_iflag |= IXANY;

        job_options options{.foreground = c.foreground};
        tty_job job(options);
        if (!c.foreground) job.set_mode(editing);
        job.feed("A");
        EXPECT_TRUE(job.screen_shows("A"));
        if (c.stop == 'z') {
            ASSERT_TRUE(job.mode_becomes(false));
            job.type("\x1a");
            ASSERT_EQ(job.event(), "stopped");
            EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
            job.set_mode(editing); // the shell's prompt
        } else if (c.stop == 'B') {
            ASSERT_TRUE(job.mode_becomes(false));
            job.tell_shell('B');
            EXPECT_TRUE(until([&] { return job.foreground_group() != job.pid(); }));
            job.feed("B");
            EXPECT_TRUE(job.mode_becomes(true)) << "the mode is not given back";
            job.set_mode(editing);
        }
        // The shell reads its command, puts back a mode for it, and gives
        // the job the terminal.
        job.set_mode(later);
        job.tell_shell(c.back);
        EXPECT_TRUE(until([&] { return job.foreground_group() == job.pid(); }));
        job.feed("C");
        EXPECT_TRUE(until([&] { return (job.mode().c_lflag & ICANON) == 0; })) << "the mode is not taken";
        termios taken = job.mode();
        EXPECT_EQ(taken.c_cc[VERASE], 0x08) << "not made from the mode found when taken";
        EXPECT_NE(taken.c_iflag & IXANY, 0u) << "not made from the mode found when taken";
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_TRUE(same_mode(job.mode(), later)) << "the mode given back is not the one found at the take";
    }
}

// Onto a terminal the output is gathered: a document of 300,000 letters
// (no line feed, so no look at the clock) goes out in a write before
// each 64 KiB read of the document and one at the end, not in 300,000.
TEST(RuxdocTerminal, OutputOntoTheTerminalInFewWrites)
{
    temp_dir dir;
    const std::string text = times(30000, "abcdefghij");
    std::string doc = dir.write("doc", text);
    tty_job job({.args = {"F=" + doc}, .fifo = false});
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_TRUE(job.screen_shows(text));
    EXPECT_EQ(job.screen(), text);
    if (job.write_calls() < 0) GTEST_SKIP() << "needs root, to count an ended program's writes (/proc/PID/io)";
    EXPECT_LE(job.write_calls(), 8);
}

// A listing cut short in the middle of a line ends that line onto the
// terminal, so that the shell's prompt starts a line of its own: after
// Escape, or a read that failed, wherever the line stands, a margin's
// spaces included; a line already ended, or nothing listed, gets nothing
// more, and the document's own end is its own. Into a file the bytes are
// exactly those listed.
TEST(RuxdocTerminal, ACutLineIsEndedOnTheTerminalOnly)
{
    SKIP_UNDER_EMULATOR();
    struct {
        const char* name;
        std::vector<std::string> args;
        // Fed, and then (with Escape pressed) fed in one read, of which
        // the first byte is listed before the key is seen; or with no
        // `then`, the document's end.
        std::string fed, then;
        std::string screen; // onto the terminal, which shows LF as CR LF
        std::string file;
    } const cases[] = {
        {"Escape in the middle of a line", {}, "A", "BC", "AB\r\n", "AB"},
        {"Escape at a line's end", {}, "A", "\x0A" "B", "A\r\n", "A\n"},
        {"Escape after a margin", {"M=2"}, "A", "\x0A" "B", "  A\r\n  \r\n", "  A\n  "},
        {"Escape before anything is listed", {"P=2"}, "A", "\x0A" "B", "", ""},
        {"the document ends in a line", {}, "AB", "", "AB", "AB"},
    };
    for (const auto& c : cases) {
        for (out_to out : {out_to::terminal, out_to::file}) {
            SCOPED_TRACE(std::string(c.name) + (out == out_to::terminal ? ", onto the terminal" : ", into a file"));
            tty_job job({.out = out, .args = c.args});
            job.feed(c.fed);
            EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
            job.wait_idle();
            if (!c.then.empty()) {
                job.press("\x1b");
                job.feed(c.then);
            } else {
                job.end_document();
            }
            EXPECT_EQ(job.event(), "exit 0");
            EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), out == out_to::terminal ? c.screen : c.file);
        }
    }
    // A read that fails (the program's own memory at offset 0), after the
    // margin.
    for (out_to out : {out_to::terminal, out_to::file}) {
        SCOPED_TRACE(out == out_to::terminal ? "a failed read, onto the terminal" : "a failed read, into a file");
        tty_job job({.out = out, .args = {"M=2", "F=/proc/self/mem"}, .fifo = false});
        EXPECT_EQ(job.event(), "exit 1");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), out == out_to::terminal ? "  \r\n" : "  ");
    }
}

// -- the keyboard's thread and the signals --------------------------------

// Busy-waits `us` microseconds, with no call to the system.
void pause_for(std::chrono::microseconds us)
{
    const auto end = std::chrono::steady_clock::now() + us;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// Whether `sig` is pending for the whole process `pid` (/proc's ShdPnd).
bool pending_for(pid_t pid, int sig)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    const unsigned long long set = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return ((set >> (sig - 1)) & 1) != 0;
}

// Ctrl-Z as the listing ends (the document's writer closes it, and the
// stop comes 0 to 2 ms later, across the end of the listing and the
// terminal given back): whenever the stop lands, the terminal is as it
// was found while the job is stopped, and fg lets it end.
TEST(RuxdocTerminal, StopAsTheListingEnds)
{
    for (int us = 0; us <= 2000; us += 20) {
        SCOPED_TRACE(std::to_string(us) + " us after the end");
        tty_job job({.stopped_at_random = true});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.end_document();
        pause_for(std::chrono::microseconds(us));
        kill(-job.pid(), SIGTSTP);
        std::string ended = job.event();
        if (ended == "stopped") {
            EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "stopped with the terminal taken";
            job.tell_shell('f');
            ended = job.event_past_stops();
        }
        EXPECT_EQ(ended, "exit 0");
        EXPECT_EQ(job.screen(), "A");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// A SIGTSTP sent to one thread alone (tgkill), each of the job's threads
// in turn: the job stops (at once, or as the listing ends, when the
// thread is the listing's, which holds it blocked), never with the
// terminal taken; fg lets it end with the whole text.
TEST(RuxdocTerminal, AStopSentToOneThread)
{
    SKIP_UNDER_EMULATOR();
    for (int thread = 0;; ++thread) {
        tty_job job({});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        std::vector<std::string> tasks = job.other_threads();
        tasks.insert(tasks.begin(), std::to_string(job.pid()));
        if (thread >= static_cast<int>(tasks.size())) break;
        SCOPED_TRACE("to thread " + std::to_string(thread) + " of " + std::to_string(tasks.size()));
        syscall(SYS_tgkill, job.pid(), std::stoi(tasks[static_cast<std::size_t>(thread)]), SIGTSTP);
        job.feed("B");
        job.end_document();
        EXPECT_EQ(job.event(), "stopped");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "stopped with the terminal taken";
        job.tell_shell('f');
        EXPECT_EQ(job.event_past_stops(), "exit 0");
        EXPECT_EQ(job.screen(), "AB");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// A signal the caller blocked (a stop it does not want, a deadly one it
// holds off) stays blocked: it is left pending, ruxdoc neither stops nor
// ends for it, and the listing goes on to its end.
TEST(RuxdocTerminal, BlockedSignalsStayPending)
{
    for (int sig : {SIGTSTP, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        tty_job job({.blocked = {sig}});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false));
        kill(-job.pid(), sig);
        EXPECT_TRUE(until([&] { return pending_for(job.pid(), sig) || !job.alive(); })) << "not pending";
        EXPECT_TRUE(pending_for(job.pid(), sig) && job.state() != 'T') << "taken, state " << job.state();
        job.feed("B");
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), "AB");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// A signal ignored at the start is not even looked at: the terminal is
// taken once and given back once (a preloaded library notes the modes
// set), never given back for the signal and taken again.
TEST(RuxdocTerminal, IgnoredSignalsLeaveTheModeAlone)
{
    SKIP_UNDER_EMULATOR(); // the library is the host's, not the program's
    for (int sig : {SIGTSTP, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        temp_dir dir;
        const std::string modes = dir.path() + "/modes";
        tty_job job({.ignored = {sig},
                     .env = {"ASAN_OPTIONS=verify_asan_link_order=0", "RUX_NOTE_MODES=" + modes,
                             std::string("LD_PRELOAD=") + FAIL_CALL_LIB}});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false));
        job.wait_idle();
        kill(-job.pid(), sig);
        job.feed("B");
        job.wait_idle();
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), "AB");
        EXPECT_EQ(read_file(modes), "-icanon -echo\nicanon echo\n");
    }
}

// Where the keyboard's thread cannot start (no more threads for the
// user), the terminal is never changed: no mode taken, Ctrl-Z stops the
// job as any other, and standard error says that Escape is not watched.
TEST(RuxdocTerminal, NoThreadLeavesTheTerminalAlone)
{
    SKIP_UNDER_EMULATOR(); // the library is the host's, not the program's
    tty_job job({.env = {"ASAN_OPTIONS=verify_asan_link_order=0", "RUX_FAIL_CALL=pthread_create",
                         std::string("LD_PRELOAD=") + FAIL_CALL_LIB},
                 .err_file = true});
    job.feed("A");
    EXPECT_TRUE(job.screen_shows("A"));
    job.wait_idle();
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "the mode is taken";
    ASSERT_TRUE(keyboard_thread(job.pid()).empty()) << "the thread started";
    job.type("\x1a");
    EXPECT_EQ(job.event(), "stopped");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "stopped with the terminal taken";
    job.tell_shell('f');
    job.feed("B");
    job.end_document();
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "A^ZB") << "Ctrl-Z not echoed as the terminal was found";
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    EXPECT_EQ(job.err_file(), "ruxdoc: the keyboard: Escape is not watched (no thread: Resource temporarily unavailable)\n");
}

// Where there is no signalfd, the keyboard's thread looks at its pending
// signals every few milliseconds: Ctrl-Z and fg, a deadly signal, and a
// SIGCONT that follows a stop at once, as with one.
TEST(RuxdocTerminal, WithoutASignalfd)
{
    SKIP_UNDER_EMULATOR();
    temp_dir dir;
    const std::string notes = dir.path() + "/calls";
    const std::vector<std::string> env = {"ASAN_OPTIONS=verify_asan_link_order=0", "RUX_FAIL_CALL=signalfd",
                                          "RUX_NOTE_CALLS=" + notes, std::string("LD_PRELOAD=") + FAIL_CALL_LIB};
    {
        tty_job job({.env = env});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.type("\x1a");
        EXPECT_EQ(job.event(), "stopped");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        job.tell_shell('f');
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken again";
        for (int pair = 0; pair < 20; ++pair) {
            kill(job.pid(), SIGTSTP);
            pause_for(std::chrono::microseconds(pair * 50));
            kill(job.pid(), SIGCONT);
            ASSERT_TRUE(until([&] { return job.state() != 'T'; }, 1s)) << "left stopped";
        }
        job.stops_seen();
        if (job.foreground_group() != job.pid()) job.tell_shell('F');
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken again";
        job.wait_idle();
        job.press("\x1b");
        job.feed("BC");
        EXPECT_EQ(job.event_past_stops(), "exit 0");
        EXPECT_EQ(job.screen(), "AB\r\n");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
    {
        tty_job job({.env = env});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        kill(-job.pid(), SIGTERM);
        EXPECT_EQ(job.event(), "signal " + std::to_string(SIGTERM));
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
    EXPECT_NE(read_file(notes).find("signalfd"), std::string::npos) << "no signalfd was asked for";
}

// -- under a real interactive bash ------------------------------------------

// From the moment bash gives ruxdoc the terminal without a signal: at its
// next look ruxdoc takes it; a command typed then is neither echoed nor
// run by bash; Escape stops the listing; bash's prompt comes back with
// the terminal in bash's mode.
void keyboard_is_ruxdocs(bash_session& sh)
{
    ASSERT_TRUE(until([&] { return sh.in_foreground(); })) << "bash did not give the terminal";
    sh.feed("<two>");
    EXPECT_TRUE(sh.mode_becomes(true)) << "ruxdoc did not take the terminal";
    EXPECT_TRUE(until([&] { return sh.idle(); }));
    std::size_t mark = sh.screen().size();
    const std::string command = "touch " + sh.dir() + "/ran\n";
    sh.press(command);
    sh.feed("<three>");
    EXPECT_TRUE(until([&] { return sh.idle() && sh.queued_keys() == 0; })) << "ruxdoc did not read the keys";
    sh.press("\x1b");
    sh.feed("<four>");
    EXPECT_TRUE(sh.shows("rux$ ", mark)) << "no prompt after Escape";
    sh.type("echo status=$?\n");
    EXPECT_TRUE(sh.shows("status=0", mark));
    EXPECT_EQ(sh.screen().find("touch", mark), std::string::npos) << "the keys were echoed";
    EXPECT_NE(access((sh.dir() + "/ran").c_str(), F_OK), 0) << "bash ran the keys typed for ruxdoc";
    EXPECT_FALSE(sh.mode_taken());
    // The line that Escape cut is ended: the prompt starts a line.
    EXPECT_NE(sh.screen().find("<two><three><\r\nrux$ "), std::string::npos) << sh.screen();
}

// `ruxdoc F=FIFO &`, then `fg`.
TEST(RuxdocBash, BackgroundJobBroughtToTheForeground)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh;
    sh.start_ruxdoc(" &");
    sh.feed("<one>");
    EXPECT_TRUE(sh.shows("<one>"));
    EXPECT_FALSE(sh.mode_taken()) << "a background job took the terminal";
    sh.type("fg\n");
    keyboard_is_ruxdocs(sh);
}

// `ruxdoc F=FIFO &` under bash with line editing: at its prompt readline
// has the terminal in a mode of its own (non-canonical, no echo), and that
// is the mode when the job starts; `fg` puts back bash's mode for commands
// and gives the job the terminal, and that is the mode ruxdoc must give
// back when it ends. (bash puts its own mode back after a job; a
// preloaded library notes the modes ruxdoc sets.)
TEST(RuxdocBash, UnderLineEditingTheModeGivenBackIsTheOneAtFg)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh(true);
    const std::string modes = sh.dir() + "/modes";
    const std::string preload = std::string("ASAN_OPTIONS=verify_asan_link_order=0 RUX_NOTE_MODES=") + modes +
                                " LD_PRELOAD=" + FAIL_CALL_LIB + " ";
    // ruxdoc goes on from its open once bash has said the job's number,
    // shown its prompt and readline has set its mode again.
    const std::size_t mark = sh.screen().size();
    sh.start_ruxdoc(" &", [&] {
        if (!sh.shows("[1] ", mark)) return false;
        return sh.shows("rux$ ", sh.screen().find("[1] ", mark)) && (sh.mode().c_lflag & ICANON) == 0;
    }, preload);
    sh.feed("<one>");
    EXPECT_TRUE(sh.shows("<one>"));
    const std::size_t fg = sh.screen().size();
    sh.type("fg\n");
    ASSERT_TRUE(until([&] { return sh.in_foreground(); })) << "bash did not give the terminal";
    sh.feed("<two>");
    EXPECT_TRUE(until([&] { return std::filesystem::exists(modes); })) << "ruxdoc did not take the terminal";
    EXPECT_TRUE(until([&] { return sh.idle(); }));
    sh.press("\x1b");
    sh.feed("<three>");
    EXPECT_TRUE(sh.shows("rux$ ", fg)) << "no prompt after Escape";
    // Taken once, given back once: bash's mode for commands.
    EXPECT_EQ(read_file(modes), "-icanon -echo\nicanon echo\n");
}

// `ruxdoc F=FIFO`, Ctrl-Z, `bg`, `fg`.
TEST(RuxdocBash, StoppedContinuedInTheBackgroundThenForeground)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh;
    sh.start_ruxdoc("");
    sh.feed("<one>");
    EXPECT_TRUE(sh.mode_becomes(true));
    sh.type("\x1a");
    EXPECT_TRUE(sh.shows("Stopped"));
    EXPECT_FALSE(sh.mode_taken());
    sh.type("bg\n");
    EXPECT_TRUE(until([&] { return !sh.stopped(); }));
    sh.feed("<bg>");
    EXPECT_TRUE(sh.shows("<bg>"));
    EXPECT_FALSE(sh.mode_taken()) << "a job continued in the background took the terminal";
    sh.type("fg\n");
    keyboard_is_ruxdocs(sh);
}

// `ruxdoc F=FIFO`, kill -STOP, then `fg`: bash restores its own mode at
// the stop, which ruxdoc cannot see, and a command run meanwhile sets
// another (stty ixany). After fg ruxdoc takes the terminal again from
// that mode, Escape stops it, and the mode set meanwhile is the one given
// back.
TEST(RuxdocBash, StoppedBySigstopThenForeground)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh;
    sh.start_ruxdoc("");
    sh.feed("<one>");
    EXPECT_TRUE(sh.mode_becomes(true));
    kill(sh.job(), SIGSTOP);
    EXPECT_TRUE(sh.shows("Stopped"));
    EXPECT_FALSE(sh.mode_taken()) << "bash did not restore its mode";
    std::size_t mark = sh.screen().size();
    sh.type("stty ixany; echo set=$?\n");
    EXPECT_TRUE(sh.shows("set=0", mark));
    EXPECT_TRUE(sh.shows("rux$ ", sh.screen().find("set=0", mark)));
    mark = sh.screen().size();
    sh.type("fg\n");
    ASSERT_TRUE(until([&] { return sh.in_foreground(); })) << "bash did not give the terminal";
    sh.feed("<two>");
    EXPECT_TRUE(until([&] { return (sh.mode().c_lflag & (ICANON | ECHO)) == 0; })) << "the terminal is not taken again";
    EXPECT_TRUE(until([&] { return sh.idle(); }));
    sh.press("\x1b");
    sh.feed("<three>");
    EXPECT_TRUE(sh.shows("rux$ ", mark)) << "no prompt after Escape";
    const termios after = sh.mode();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_NE(after.c_iflag & IXANY, 0u) << "the mode set while stopped is undone";
}

// Keys typed after Escape, while ruxdoc has yet to end (it waits for more
// of the document), are left to the shell, which runs them.
TEST(RuxdocBash, KeysAfterEscapeGoToTheShell)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh;
    sh.start_ruxdoc("");
    sh.feed("<one>");
    EXPECT_TRUE(sh.mode_becomes(true));
    EXPECT_TRUE(until([&] { return sh.idle(); }));
    sh.press("\x1b");
    EXPECT_TRUE(until([&] { return keyboard_polls(sh.job()) == 2; })) << "Escape was not seen";
    const std::string command = "touch " + sh.dir() + "/after\n";
    sh.type(command);
    EXPECT_TRUE(until([&] { return sh.queued_keys() >= static_cast<int>(command.size()); })) << "ruxdoc took the keys";
    const std::size_t mark = sh.screen().size();
    sh.feed("<two>");
    EXPECT_TRUE(sh.shows("rux$ ", mark)) << "no prompt after Escape";
    EXPECT_TRUE(until([&] { return access((sh.dir() + "/after").c_str(), F_OK) == 0; })) << "bash did not run the keys";
}

// -- under a real interactive dash ------------------------------------------

// dash -i on a pseudo-terminal of its own: unlike bash, it never puts its
// own mode back after a job, so the mode the job leaves is the prompt's.
class dash_session {
public:
    dash_session()
    {
        int slave;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios t;
        tcgetattr(slave, &t);
        // NOFLSH: a Ctrl-Z keeps what is on its way to the screen (the
        // output, a prompt), which the test waits for.
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN | NOFLSH;
        tcsetattr(slave, TCSANOW, &t);
        tcgetattr(slave, &found_);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        dash_ = fork();
        if (dash_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            if (slave > 2) close(slave);
            // A sanitizer's leak check at a job's exit, which a stop may
            // land in and hold for ever, is left out (tty_job does the same).
            const char* env[] = {"PS1=dash$ ", "PATH=/usr/bin:/bin", "ENV=", "ASAN_OPTIONS=detect_leaks=0", nullptr};
            execle("/bin/dash", "dash", "-i", nullptr, env);
            _exit(127);
        }
        slave_ = slave;
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~dash_session()
    {
        kill(dash_, SIGKILL);
        waitpid(dash_, nullptr, 0);
        close(master_);
        close(slave_);
    }
    dash_session(const dash_session&) = delete;
    dash_session& operator=(const dash_session&) = delete;

    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // Waits until the screen shows `text` past `from`: where it begins, or npos.
    std::size_t shows(const std::string& text, std::size_t from, std::chrono::milliseconds limit = 5s)
    {
        until([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<std::size_t>(n));
            return screen_.find(text, from) != std::string::npos;
        }, limit);
        return screen_.find(text, from);
    }
    std::size_t size() const { return screen_.size(); }
    const std::string& screen() const { return screen_; }
    bool job_in_foreground() const { return tcgetpgrp(master_) != dash_; }
    termios mode() const
    {
        termios t;
        tcgetattr(slave_, &t);
        return t;
    }
    const termios& found() const { return found_; }

private:
    int master_ = -1, slave_ = -1;
    pid_t dash_ = -1;
    termios found_{};
    std::string screen_;
};

// Ctrl-Z typed 0 to 10 ms after a short listing's command, under dash:
// at every prompt that follows (the job stopped or ended), the terminal
// is in the mode it was found in; a stopped job is brought back with fg
// and ends.
TEST(RuxdocTerminal, StopAsAShortListingEndsUnderDash)
{
    SKIP_UNDER_EMULATOR();
    if (access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "needs /bin/dash";
    temp_dir dir;
    const std::string doc = dir.write("doc", "a short \xF9ing\x0A");
    dash_session sh;
    ASSERT_NE(sh.shows("dash$ ", 0), std::string::npos) << "no prompt from dash";
    int stops = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::size_t mark = sh.size();
        sh.type(shell_start(RUXDOC_BIN) + " F=" + doc + "\n");
        // From the moment dash gives the job the terminal (it has read the
        // line: a Ctrl-Z before would throw the line away).
        ASSERT_TRUE(until([&] { return sh.job_in_foreground() || sh.shows("dash$ ", mark, 0ms) != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::microseconds((round * 499) % 10000));
        sh.type("\x1a");
        std::size_t prompt = sh.shows("dash$ ", mark);
        ASSERT_NE(prompt, std::string::npos) << "no prompt: " << sh.screen();
        EXPECT_TRUE(same_mode(sh.mode(), sh.found())) << "the prompt's terminal left in ruxdoc's mode";
        const std::size_t stopped = sh.shows("Stopped", mark, 0ms); // before the prompt, if at all
        if (stopped == std::string::npos || stopped > prompt) continue;
        ++stops;
        mark = sh.size();
        sh.type("fg\n");
        ASSERT_NE(sh.shows("dash$ ", mark), std::string::npos) << "no prompt after fg";
        EXPECT_TRUE(same_mode(sh.mode(), sh.found())) << "after fg";
    }
    EXPECT_GT(stops, 0) << "never stopped: the rounds did not test a stop";
}

} // namespace
