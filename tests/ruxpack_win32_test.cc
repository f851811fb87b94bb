// The built ruxpack where only Windows handles let a test reach: a
// device, a standard output that cannot be written, and the program
// killed mid-packing.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/process.h"
#include "tests/process_win32.h"
#include "tests/ruxpack_run.h"

namespace {

// A device cannot be replaced: it is written to.
TEST(RuxpackWin32, ADeviceIsWrittenInPlace)
{
    temp_dir dir;
    dir.write("in", "to no file at all\n");
    run_result r = run(ruxpack, {"-o", "NUL", "in"}, in_folder(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"in"}));
}

TEST(RuxpackWin32, LostStandardOutputIsAnError)
{
    temp_dir dir;
    dir.write("in", "some text to write\n");
    std::string sink = dir.write("sink", "");
    HANDLE read_only = CreateFileA(sink.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
    run_result r = run_with_stdout(ruxpack, {"in"}, dir.path(), read_only);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruxpack: standard output: " + system_reason(ERROR_ACCESS_DENIED) + "\r\n");

    HANDLE pipe_read = nullptr, pipe_write = nullptr;
    ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
    CloseHandle(pipe_read);
    r = run_with_stdout(ruxpack, {"in"}, dir.path(), pipe_write);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruxpack: standard output: " + system_reason(ERROR_NO_DATA) + "\r\n");
}

// Standard output appended to the input itself: refused before anything
// is written (the same volume serial number and file index).
TEST(RuxpackWin32, InputIsOutputIsRefused)
{
    struct {
        std::string program;
        std::vector<std::string> args;
        const char* file;
        const char* err;
    } const cases[] = {
        {ruxdoc, {"F=x.D0C"}, "x.D0C", "ruxdoc: x.D0C: input file is output file\r\n"},
        {ruxpack, {"t.txt"}, "t.txt", "ruxpack: t.txt: input file is output file\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        temp_dir dir;
        std::string file = dir.write(c.file, "a text\n");
        HANDLE out = CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        run_result r = run_with_stdout(c.program, c.args, dir.path(), out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(file), "a text\n");
    }
}

// Killed while it packs, ruxpack leaves the old document and no new file.
TEST(RuxpackWin32, AKillLeavesTheOldFileAndNoTemporaryFile)
{
    temp_dir dir;
    dir.write("doc", "previous document");
    running_program p = start_with_input_pipe(ruxpack, {"-o", "doc"}, dir.path());
    const std::string line = std::string(1000, 'x') + "\n";
    DWORD n = 0;
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(WriteFile(p.input, line.data(), static_cast<DWORD>(line.size()), &n, nullptr));
    // Wait until the document has been started beside the old one.
    for (int tries = 0; tries < 5000 && folder_entries(dir.path()).size() < 2; ++tries) Sleep(1);
    ASSERT_EQ(folder_entries(dir.path()).size(), 2u);
    TerminateProcess(p.process, 9);
    WaitForSingleObject(p.process, INFINITE);
    CloseHandle(p.process);
    CloseHandle(p.input);
    // The system removes the new file as the last handle on it goes.
    for (int tries = 0; tries < 2000 && folder_entries(dir.path()).size() > 1; ++tries) Sleep(1);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc"}));
    EXPECT_EQ(read_file(dir.path() + "\\doc"), "previous document");
}

// Names the ANSI code page cannot hold, for the text, the document, the
// document it replaces and the folder its temporary file is made in; in
// messages they are UTF-8.
TEST(RuxpackWin32, NamesOutsideTheAnsiCodePage)
{
    const std::string text = "\u0442\u0435\u043a\u0441\u0442 \U0001F600.txt"; // текст and a smiley
    const std::string doc = "\u6587\u66f8.d0c";                                // 文書.d0c
    const std::string folder = "\u043f\u0430\u043f\u043a\u0430";            // папка
    temp_dir dir;
    make_folder(dir.path() + "\\" + folder);
    for (const std::string& out : {doc, folder + "\\" + doc}) {
        SCOPED_TRACE(out);
        for (std::string words : {"a new document\n", "one replaced\n"}) {
            write_named(dir.path() + "\\" + text, words);
            run_result r = run(ruxpack, {"-v", "-o", out, text}, in_folder(dir.path()));
            EXPECT_EQ(r.status, 0);
            const std::string size = std::to_string(words.size());
            EXPECT_EQ(r.err.rfind("ruxpack: " + text + ": input " + size + " bytes, text " + size + " bytes", 0), 0u)
                << r.err;
            r = run(ruxdoc, {"F=" + out}, in_folder(dir.path()));
            EXPECT_EQ(lf(r.out), words);
        }
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{folder, text, doc}));
    EXPECT_EQ(names_in(dir.path() + "\\" + folder), (std::vector<std::string>{doc}));

    run_result r = run(ruxpack, {"-o", doc, "\u043d\u0435\u0442.txt"}, in_folder(dir.path())); // нет.txt
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ruxpack: \u043d\u0435\u0442.txt: " + system_reason(ERROR_FILE_NOT_FOUND) + "\r\n");
}

} // namespace
