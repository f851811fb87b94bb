// Failures that only Windows handles let a test bring about: standard
// output that cannot be written, a pipe with no reader, no standard
// output at all, a document locked by another process.
#include <string>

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

} // namespace
