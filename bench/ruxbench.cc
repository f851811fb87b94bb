// ruxbench: how fast ruxdoc lists and ruxpack packs, against cat, gzip -dc
// and gzip -1 measured in the same run.
//
//   ruxbench RUXDOC RUXPACK [RUNS]
//
// Makes a large English text from the licences in /usr/share/common-licenses
// (only what a document can hold: printable ASCII and line feeds), packs it
// with ruxpack, checks that ruxdoc lists it back exactly, then times each
// command RUNS times (default 11), the commands taking turns, and prints the
// medians and their ratios. Output goes to files in a temporary folder.
// The keyboard case runs ruxdoc with standard input a pseudo-terminal of its
// own, ruxdoc in that terminal's foreground process group, against the
// same start with standard input /dev/null.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct command {
    std::string name;
    std::vector<std::string> argv;
    std::string in = "/dev/null"; // standard input, or "pty"
    std::string out;              // standard output to this file
    std::vector<double> seconds;
    long peak_kb = 0;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs once; returns the wall time, and keeps the peak memory.
double run_once(command& c)
{
    int master = -1, slave = -1;
    if (c.in == "pty" && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int in;
        if (slave >= 0) {
            ioctl(slave, TIOCSCTTY, 0); // foreground group: this process's
            in = slave;
        } else {
            in = open(c.in.c_str(), O_RDONLY);
        }
        int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        if (master >= 0) close(master);
        std::vector<char*> argv;
        for (std::string& a : c.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (master >= 0) {
        close(master);
        close(slave);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ruxbench: %s failed (status %d)\n", c.name.c_str(), status);
        std::exit(1);
    }
    c.peak_kb = std::max(c.peak_kb, usage.ru_maxrss);
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The licences, kept to what a document holds: tabs expanded, other
// control characters and non-ASCII bytes dropped.
std::string english_text()
{
    std::string text;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses"))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        int column = 0;
        for (char ch : slurp(f)) {
            auto c = static_cast<unsigned char>(ch);
            if (c == '\n') {
                text += '\n';
                column = 0;
            } else if (c == '\t') {
                do text += ' ';
                while (++column % 8 != 0);
            } else if (c >= 0x20 && c <= 0x7E) {
                text += ch;
                ++column;
            }
        }
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ruxbench RUXDOC RUXPACK [RUNS]\n");
        return 2;
    }
    std::string ruxdoc = std::filesystem::absolute(argv[1]);
    std::string ruxpack = std::filesystem::absolute(argv[2]);
    int runs = argc > 3 ? std::atoi(argv[3]) : 11;

    char dir_template[] = "/tmp/ruxbench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string base = english_text();
    std::string big, small;
    while (big.size() < 24'000'000) big += base;
    while (small.size() < 1'000'000) small += base;
    spill(dir + "/big.txt", big);
    spill(dir + "/small.txt", small);

    auto shell = [](const std::string& line) {
        if (std::system(line.c_str()) != 0) {
            std::fprintf(stderr, "ruxbench: failed: %s\n", line.c_str());
            std::exit(1);
        }
    };
    shell(ruxpack + " -o " + dir + "/big.d0c " + dir + "/big.txt");
    shell(ruxpack + " -o " + dir + "/small.d0c " + dir + "/small.txt");
    shell("gzip -6 -c " + dir + "/big.txt > " + dir + "/big.txt.gz");
    shell(ruxdoc + " F=" + dir + "/big.d0c > " + dir + "/check.txt </dev/null");
    if (slurp(dir + "/check.txt") != big) {
        std::fprintf(stderr, "ruxbench: the listing differs from the text\n");
        return 1;
    }
    const std::size_t text_size = big.size();
    // Keep this process small: every run starts as a fork of it.
    for (std::string* s : {&base, &big, &small}) {
        s->clear();
        s->shrink_to_fit();
    }

    const std::string out = dir + "/out";
    auto cmd = [&](const char* name, std::vector<std::string> words, const char* in = "/dev/null") {
        command c;
        c.name = name;
        c.argv = std::move(words);
        c.in = in;
        c.out = out;
        return c;
    };
    std::vector<command> cmds = {
        cmd("cat text", {"cat", dir + "/big.txt"}),
        cmd("ruxdoc", {ruxdoc, "F=" + dir + "/big.d0c"}),
        cmd("gzip -dc", {"gzip", "-dc", dir + "/big.txt.gz"}),
        cmd("ruxdoc, keyboard live", {ruxdoc, "F=" + dir + "/big.d0c"}, "pty"),
        cmd("ruxdoc, 1 MB", {ruxdoc, "F=" + dir + "/small.d0c"}),
        cmd("gzip -1", {"gzip", "-1", "-c", dir + "/big.txt"}),
        cmd("ruxpack", {ruxpack, dir + "/big.txt"}),
    };
    for (int r = 0; r < runs; ++r)
        for (command& c : cmds) c.seconds.push_back(run_once(c));

    auto m = [&](int i) { return median(cmds[static_cast<std::size_t>(i)].seconds); };
    std::printf("text: %zu bytes; document: %zu bytes (%.3f of the text); %d runs each, medians\n",
                text_size, static_cast<std::size_t>(std::filesystem::file_size(dir + "/big.d0c")),
                static_cast<double>(std::filesystem::file_size(dir + "/big.d0c")) /
                    static_cast<double>(text_size),
                runs);
    for (const command& c : cmds)
        std::printf("  %-24s %8.1f ms   peak %6ld KiB\n", c.name.c_str(), median(c.seconds) * 1e3, c.peak_kb);
    std::printf("ruxdoc / cat:                   %.2f  (goal 1.5, must 2.0)\n", m(1) / m(0));
    std::printf("ruxdoc / gzip -dc:              %.2f  (goal 0.4, must 0.5)\n", m(1) / m(2));
    std::printf("keyboard live / not a terminal: %.3f (goal 1.05, must 1.10)\n", m(3) / m(1));
    std::printf("peak memory 24 MB - 1 MB:       %ld KiB (must be under 1024)\n",
                cmds[1].peak_kb - cmds[4].peak_kb);
    std::printf("ruxpack / gzip -1:              %.2f  (must be at most 1.0)\n", m(6) / m(5));
    std::filesystem::remove_all(dir);
    return 0;
}
