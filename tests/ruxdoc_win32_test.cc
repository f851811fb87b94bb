// Failures that only Windows handles let a test bring about: standard
// output that cannot be written, a pipe with no reader, no standard
// output at all, a document locked by another process. And the keyboard
// on a console, whose input queue the test fills and watches.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/process.h"
#include "tests/process_win32.h"

namespace {

HANDLE read_only(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    return h;
}

HANDLE pipe_without_reader()
{
    HANDLE r = nullptr, w = nullptr;
    EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    CloseHandle(r);
    return w;
}

TEST(RuxdocWin32, LostOutputIsAnError)
{
    temp_dir dir;
    dir.write("RUX.D0C", "some text\x0A");
    std::string sink = dir.write("sink", "");
    struct {
        const char* what;
        HANDLE (*make)(const std::string& sink);
        DWORD error;
    } const cases[] = {
        {"read-only file", [](const std::string& s) { return read_only(s); }, ERROR_ACCESS_DENIED},
        {"pipe without reader", [](const std::string&) { return pipe_without_reader(); }, ERROR_NO_DATA},
        {"no standard output", [](const std::string&) { return INVALID_HANDLE_VALUE; },
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        for (const char* args : {"", "M=2", "F=missing"}) {
            std::vector<std::string> words;
            if (*args != '\0') words.push_back(args);
            run_result r = run_with_stdout(RUXDOC_BIN, words, dir.path(), c.make(sink));
            EXPECT_EQ(r.err, "ruxdoc: standard output: " + system_reason(c.error) + "\r\n") << c.what << " " << args;
            EXPECT_EQ(r.status, 1) << c.what << " " << args;
        }
    }
}

// A read that fails mid-listing is not the end of a document: here the
// whole document is locked by this process.
TEST(RuxdocWin32, ReadErrorIsReported)
{
    temp_dir dir;
    std::string doc = dir.write("RUX.D0C", "locked text");
    HANDLE h = read_only(doc);
    ASSERT_TRUE(LockFile(h, 0, 0, 1024, 0));
    {
        // Wine does not enforce locks on reads; Windows does.
        HANDLE other = read_only(doc);
        char c;
        DWORD n = 0;
        BOOL read = ReadFile(other, &c, 1, &n, nullptr);
        CloseHandle(other);
        if (read) {
            UnlockFile(h, 0, 0, 1024, 0);
            CloseHandle(h);
            GTEST_SKIP() << "this system lets a locked file be read";
        }
    }
    run_options in_dir;
    in_dir.cwd = dir.path();
    run_result r = run(RUXDOC_BIN, {}, in_dir);
    UnlockFile(h, 0, 0, 1024, 0);
    CloseHandle(h);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ruxdoc: RUX.D0C: " + system_reason(ERROR_LOCK_VIOLATION) + "\r\n");
    EXPECT_EQ(r.status, 1);
}

// -- the keyboard on a console -----------------------------------------

std::vector<INPUT_RECORD> keystroke(WORD key, wchar_t ch, DWORD control = 0)
{
    return {key_event(true, key, ch, control), key_event(false, key, ch, control)};
}

// Feeds `piece` to the document, again and again, until the program ends
// or `times` pieces are fed; what it fed.
std::string feed_until_end(console_job& job, const std::string& piece, int times = 1000)
{
    std::string fed;
    for (int i = 0; i < times && !job.ended(10) && job.feed(piece); ++i) fed += piece;
    return fed;
}

// Escape stops the listing as soon as the program has seen the key, with
// the document still open; what is typed after the key is left in the
// console for the next program. The key as a console gives it, Ctrl-[
// (the same character), and the key without its character, as wine's
// console made from a terminal's bytes gives it.
TEST(RuxdocWin32Console, EscapeStopsTheListing)
{
    struct {
        const char* what;
        std::vector<INPUT_RECORD> key;
    } const escapes[] = {
        {"Escape", keystroke(VK_ESCAPE, 27)},
        {"Ctrl-[", keystroke(VK_OEM_4, 27, LEFT_CTRL_PRESSED)},
        {"Escape without its character", keystroke(VK_ESCAPE, 0)},
    };
    for (const auto& e : escapes) {
        SCOPED_TRACE(e.what);
        temp_dir dir;
        std::string out = dir.path() + "\\out";
        console_job job(RUXDOC_BIN, {}, dir.path(), out);
        ASSERT_TRUE(job.feed("A"));
        std::vector<INPUT_RECORD> typed = e.key;
        for (const INPUT_RECORD& r : keystroke('X', L'x')) typed.push_back(r);
        job.press(typed);
        std::string fed = "A";
        fed += feed_until_end(job, "B");
        // The document is still open: only Escape can have ended it.
        ASSERT_TRUE(job.ended(30000)) << "Escape did not stop the listing";
        EXPECT_EQ(job.status(), 0);
        std::string listed = read_file(out);
        EXPECT_EQ(listed, fed.substr(0, listed.size()));
        EXPECT_EQ(job.queued(), 3u) << "the key's release and the key after it";
    }
}

// Keys that are not Escape, each pressed while the program waits for more
// of the document, and read as it takes the next: the listing goes on
// exactly, its bytes between the keys on the fast path. Events that are
// no keystroke (a key's release alone, the focus, the mouse, a new buffer
// size) are taken without a document byte.
TEST(RuxdocWin32Console, OtherKeysChangeNothing)
{
    INPUT_RECORD focus = {}, mouse = {}, size = {};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;
    mouse.EventType = MOUSE_EVENT;
    mouse.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    size.EventType = WINDOW_BUFFER_SIZE_EVENT;
    size.Event.WindowBufferSizeEvent.dwSize = {80, 25};
    std::vector<INPUT_RECORD> alt_x = keystroke(VK_MENU, 0, LEFT_ALT_PRESSED);
    std::vector<INPUT_RECORD> x = keystroke('X', L'x', LEFT_ALT_PRESSED);
    alt_x.insert(alt_x.begin() + 1, x.begin(), x.end());
    struct {
        const char* what;
        std::vector<INPUT_RECORD> events;
        bool keystroke;
    } const keys[] = {
        {"Up", keystroke(VK_UP, 0, ENHANCED_KEY), true},
        {"F1", keystroke(VK_F1, 0), true},
        {"x", keystroke('X', L'x'), true},
        {"Alt-x", alt_x, true},
        {"Return", keystroke(VK_RETURN, L'\r'), true},
        {"space", keystroke(VK_SPACE, L' '), true},
        {"a non-ASCII letter", keystroke(0, L'\x436'), true},
        {"a release alone", {key_event(false, VK_ESCAPE, 27)}, false},
        {"focus, mouse, size", {focus, mouse, size}, false},
    };
    temp_dir dir;
    std::string out = dir.path() + "\\out";
    console_job job(RUXDOC_BIN, {"M=1"}, dir.path(), out);
    ASSERT_TRUE(job.feed("A"));
    std::string listed = " A";
    for (const auto& k : keys) {
        SCOPED_TRACE(k.what);
        job.press(k.events);
        if (k.keystroke) {
            // Each piece lets the program look at the keyboard once more.
            for (int i = 0; i < 100 && job.queued() > 0; ++i) {
                ASSERT_TRUE(job.feed("-the \xF9"));
                listed += "-the th";
                for (int wait = 0; wait < 50 && job.queued() > 0; ++wait) Sleep(1);
            }
        } else {
            for (int wait = 0; wait < 10000 && job.queued() > 0; ++wait) Sleep(1);
        }
        EXPECT_EQ(job.queued(), 0u) << "the events were not taken";
        EXPECT_FALSE(job.ended(0));
    }
    ASSERT_TRUE(job.feed("-the \xF9"));
    listed += "-the th";
    job.end_document();
    EXPECT_EQ(job.status(), 0);
    EXPECT_EQ(read_file(out), listed);
}

// With standard output a pipe, the keyboard belongs to what reads it: the
// program reads no key, and lists on after Escape (which stops it within a
// piece or two of the document when it reads the keyboard).
TEST(RuxdocWin32Console, PipedOutputLeavesTheKeyboard)
{
    temp_dir dir;
    console_job job(RUXDOC_BIN, {}, dir.path(), "");
    ASSERT_TRUE(job.feed("A"));
    job.press(keystroke(VK_ESCAPE, 27));
    std::string fed = "A";
    fed += feed_until_end(job, "B", 20);
    job.end_document();
    EXPECT_EQ(job.status(), 0);
    EXPECT_EQ(job.piped(), fed);
    EXPECT_EQ(job.queued(), 2u);
}

// -- names outside the ANSI code page -----------------------------------

// Names the ANSI code page cannot hold (Cyrillic, CJK, a character beyond
// U+FFFF) and one it holds that is no ASCII: each is taken from the
// command line as the system holds it and opened as it is. In the
// missing document's message, into a pipe, a name is UTF-8.
const char* const non_ascii_names[] = {
    "\u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442.d0c", // документ.d0c
    "\u6587\u66f8.d0c",                                       // 文書.d0c
    "note \U0001F600.d0c",                                     // a smiley
    "caf\u00e9.d0c",                                          // café.d0c
};

TEST(RuxdocWin32Names, NamesOutsideTheAnsiCodePage)
{
    temp_dir dir;
    make_folder(dir.path() + "\\\u043f\u0430\u043f\u043a\u0430"); // папка
    for (const char* name : non_ascii_names) {
        SCOPED_TRACE(name);
        for (std::string doc : {std::string(name), "\u043f\u0430\u043f\u043a\u0430\\" + std::string(name)}) {
            write_named(dir.path() + "\\" + doc, "text \xF9is\x0A");
            run_options in_dir;
            in_dir.cwd = dir.path();
            run_result r = run(RUXDOC_BIN, {"F=" + doc}, in_dir);
            EXPECT_EQ(r.out, "text this\r\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);

            r = run(RUXDOC_BIN, {"M=2", "F=" + doc + ".gone"}, in_dir);
            EXPECT_EQ(r.out, "  \r\r\nCan't find " + doc + ".gone");
            EXPECT_EQ(r.status, 3);
        }
    }
}

// Onto a console the names show as the characters they are: the missing
// document's message on standard output, ended there, and the reason on
// standard error, on a line of its own.
TEST(RuxdocWin32Names, NamesShowOnTheConsole)
{
    temp_dir dir;
    const std::string name = "\u043d\u0435\u0442 \u03b3\u03c1\u03ac\u03bc\u03bc\u03b1.d0c"; // нет γράμμα.d0c
    screen_run r = run_on_screen(RUXDOC_BIN, {"L=1", "F=" + name}, dir.path());
    EXPECT_EQ(r.status, 3);
    // The reason's line is longer than the console is wide: the rows it
    // fills, joined.
    std::vector<std::string> lines = r.lines;
    for (std::size_t i = 3; i < lines.size(); ++i) lines[2] += lines[i];
    if (lines.size() > 3) lines.resize(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"", "Can't find " + name,
                                               "ruxdoc: " + name + ": " + system_reason(ERROR_FILE_NOT_FOUND) +
                                                   " (F=NAME names another document; ruxdoc --help says more)"}));

    const std::string text = "\u0442\u0435\u043a\u0441\u0442.txt"; // текст.txt
    r = run_on_screen(RUXPACK_BIN, {"-o", name, text}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"ruxpack: " + text + ": " + system_reason(ERROR_FILE_NOT_FOUND)}));
}

} // namespace
