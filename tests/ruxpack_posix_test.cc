// The built ruxpack on what only POSIX systems have: file modes and
// symbolic links, signals and pseudo-terminals.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST(RuxpackOutput, ASignalLeavesTheOldFileAndNoTemporaryFile)
{
    temp_dir dir;
    const std::string fifo = dir.path() + "/text";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dir.write("doc", "previous document");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (chdir(dir.path().c_str()) != 0 || null < 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(ruxpack.c_str(), ruxpack.c_str(), "-o", "doc", "text", static_cast<char*>(nullptr));
        _exit(127);
    }
    int writer = open(fifo.c_str(), O_WRONLY); // waits for ruxpack to open it
    ASSERT_GE(writer, 0);
    const std::string line = std::string(1000, 'x') + "\n";
    for (int i = 0; i < 200; ++i) ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Wait until the document has been started beside the old one.
    for (int tries = 0; tries < 5000 && folder_entries(dir.path()).size() < 3; ++tries) usleep(1000);
    ASSERT_EQ(folder_entries(dir.path()).size(), 3u);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"doc", "text"}));
    EXPECT_EQ(read_file(dir.path() + "/doc"), "previous document");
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
}

} // namespace
