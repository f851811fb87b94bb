// ruxbench: how fast ruxdoc lists and ruxpack packs, against the floor of
// input and output (ruxfloor), cat, gzip -dc, lz4 -dc and gzip -1 measured
// in the same run.
//
//   ruxbench RUXDOC RUXPACK [RUNS]
//
// Makes a large English text from the licences in /usr/share/common-licenses
// (only what a document can hold: printable ASCII and line feeds), packs it
// with ruxpack, checks that ruxdoc lists it back exactly, then times each
// command RUNS times (default 11), the commands taking turns, and prints the
// medians and their ratios. Output goes to files in a temporary folder.
// ruxfloor is looked for beside ruxbench, and runs twice: in the blocks of
// ruxdoc's one-thread loop (the floor the musts are measured against) and
// in those of its lanes; lz4 is skipped, with a note, when
// it is not installed. A must that is missed is reported on a line that
// starts with FAILED, and the status is then 1.
// The keyboard case runs ruxdoc with standard input a pseudo-terminal of its
// own, ruxdoc in that terminal's foreground process group, against the
// same start with standard input /dev/null; the watched keyboard case the
// same as user 65534 on a terminal of mode 0600, which ruxdoc then cannot
// open a second time (only when run as root). Onto devices: ruxdoc and cat
// onto a pseudo-terminal whose other end the benchmark reads as fast as it
// can (standard input that terminal too), and ruxdoc into /dev/null. Into
// a pipe read by cat > /dev/null, as a long document is read through a
// pager or grep: ruxdoc against the floor and against cat into the same
// kind of pipe, and against the floor that widens its pipe as ruxdoc does.
// A must that is missed prints a FAILED line, and the exit status is 1.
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
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct command {
    std::string name;
    std::vector<std::string> argv;
    std::string in = "/dev/null"; // standard input, or "pty", or "pty, nobody": run as 65534 on a pty of mode 0600
    std::string out;              // standard output to this file, or "pty": the terminal, read here,
                                  // or "| cat": a pipe read by cat > /dev/null
    bool append = false;          // opened to append (after emptying it)
    bool fresh = false;           // the old output removed first, untimed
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
    const bool out_pty = c.out == "pty";
    const bool nobody = c.in == "pty, nobody";
    if ((c.in.rfind("pty", 0) == 0 || out_pty) && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    if (nobody && fchmod(slave, 0600) != 0) { // a terminal only root may open
        std::perror("fchmod");
        std::exit(1);
    }
    const bool out_cat = c.out == "| cat";
    int pipe_fds[2] = {-1, -1};
    if (out_cat && pipe(pipe_fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    if (c.fresh) unlink(c.out.c_str());
    // Untimed: what earlier commands left for the disk is written now, so
    // that each command is timed with the disk idle. Otherwise a command
    // pays for the write-back of the one before it (closing a file that
    // was emptied and rewritten starts writing it out, and the next
    // command's own write-back then waits behind it).
    sync();
    auto start = std::chrono::steady_clock::now();
    pid_t reader = -1;
    if (out_cat) {
        reader = fork();
        if (reader == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(pipe_fds[0], 0);
            dup2(null, 1);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            execlp("cat", "cat", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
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
        int out = out_pty ? slave
                  : out_cat ? pipe_fds[1]
                            : open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (c.append ? O_APPEND : 0), 0644);
        dup2(in, 0);
        dup2(out, 1);
        if (out_cat) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        if (nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        std::vector<char*> argv;
        for (std::string& a : c.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (out_pty) {
        // The other end, read as fast as it comes, until the program and
        // everything it wrote are gone.
        close(slave);
        slave = -1;
        static char buf[1 << 16];
        while (read(master, buf, sizeof buf) > 0 || errno == EINTR) {
        }
    }
    if (out_cat) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    int reader_status = 0;
    if (reader > 0) waitpid(reader, &reader_status, 0);
    auto end = std::chrono::steady_clock::now();
    if (reader > 0 && (!WIFEXITED(reader_status) || WEXITSTATUS(reader_status) != 0)) {
        std::fprintf(stderr, "ruxbench: cat reading %s failed (status %d)\n", c.name.c_str(), reader_status);
        std::exit(1);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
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

bool have_lz4()
{
    return std::system("command -v lz4 >/dev/null 2>&1") == 0;
}

// The ratio of a's time to b's in each round, the runs of a round being
// paired: the median and the quartiles.
struct paired {
    double median, low, high;
};

paired paired_ratio(const command& a, const command& b)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < a.seconds.size() && i < b.seconds.size(); ++i)
        r.push_back(a.seconds[i] / b.seconds[i]);
    std::sort(r.begin(), r.end());
    return {r[r.size() / 2], r[r.size() / 4], r[(r.size() * 3) / 4]};
}

} // namespace

// Makes the texts and documents in `dir` and checks the listing; run in
// a process of its own, so that the process that times the commands stays
// small (every run starts as a fork of it, and a fork's memory counts in
// its peak).
int prepare(const std::string& dir, const std::string& ruxdoc, const std::string& ruxpack)
{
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
    if (have_lz4()) shell("lz4 -q -c " + dir + "/big.txt > " + dir + "/big.txt.lz4");
    shell(ruxdoc + " F=" + dir + "/big.d0c > " + dir + "/check.txt </dev/null");
    if (slurp(dir + "/check.txt") != big) {
        std::fprintf(stderr, "ruxbench: the listing differs from the text\n");
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--prepare") == 0) return prepare(argv[2], argv[3], argv[4]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ruxbench RUXDOC RUXPACK [RUNS]\n");
        return 2;
    }
    std::string ruxdoc = std::filesystem::absolute(argv[1]);
    std::string ruxpack = std::filesystem::absolute(argv[2]);
    int runs = argc > 3 ? std::atoi(argv[3]) : 11;

    char dir_template[] = "/tmp/ruxbench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    // The watched keyboard case runs as another user, who must read the
    // documents.
    const bool as_root = geteuid() == 0;
    if (as_root) chmod(dir.c_str(), 0755);
    std::string self = std::filesystem::canonical("/proc/self/exe");
    if (std::system((self + " --prepare " + dir + " " + ruxdoc + " " + ruxpack).c_str()) != 0) return 1;
    const auto text_size = std::filesystem::file_size(dir + "/big.txt");
    const auto doc_size = std::filesystem::file_size(dir + "/big.d0c");

    auto cmd = [&](const char* name, std::vector<std::string> words, const char* in = "/dev/null") {
        command c;
        c.name = name;
        c.argv = std::move(words);
        c.in = in;
        return c;
    };
    const std::string floor = std::filesystem::path(self).parent_path() / "ruxfloor";
    const bool lz4 = have_lz4();
    std::vector<command> list = {
        cmd("cat", {"cat", dir + "/big.txt"}),
        cmd("ruxdoc", {ruxdoc, "F=" + dir + "/big.d0c"}),
        cmd("gzip -dc", {"gzip", "-dc", dir + "/big.txt.gz"}),
        cmd("ruxdoc, keyboard live", {ruxdoc, "F=" + dir + "/big.d0c"}, "pty"),
        cmd("ruxdoc, 1 MB", {ruxdoc, "F=" + dir + "/small.d0c"}),
        cmd("gzip -1", {"gzip", "-1", "-c", dir + "/big.txt"}),
        cmd("ruxpack", {ruxpack, dir + "/big.txt"}),
        cmd("cat, read and write", {"cat", dir + "/big.txt"}),
        cmd("floor (ruxfloor)", {floor, dir + "/big.d0c", std::to_string(text_size)}),
        cmd("floor, lanes' blocks", {floor, dir + "/big.d0c", std::to_string(text_size), "lanes"}),
    };
    enum { cat, list_big, gunzip, keyboard, list_small, gzip1, pack, cat_rw, io_floor, io_floor_lanes };
    // Those that not every machine can run, at the end.
    constexpr std::size_t none = SIZE_MAX;
    std::size_t watched = none, unlz4 = none;
    if (as_root) { // runs ruxdoc as another user
        watched = list.size();
        list.push_back(cmd("ruxdoc, keyboard watched", {ruxdoc, "F=" + dir + "/big.d0c"}, "pty, nobody"));
    }
    if (lz4) {
        unlz4 = list.size();
        list.push_back(cmd("lz4 -dc", {"lz4", "-dc", dir + "/big.txt.lz4"}));
    }

    // Onto devices, once per round.
    std::vector<command> devices = {
        cmd("cat onto a terminal", {"cat", dir + "/big.txt"}, "pty"),
        cmd("ruxdoc onto a terminal", {ruxdoc, "F=" + dir + "/big.d0c"}, "pty"),
        cmd("ruxdoc > /dev/null", {ruxdoc, "F=" + dir + "/big.d0c"}),
        cmd("ruxdoc | cat", {ruxdoc, "F=" + dir + "/big.d0c"}),
        cmd("floor | cat", {floor, dir + "/big.d0c", std::to_string(text_size)}),
        cmd("cat | cat", {"cat", dir + "/big.txt"}),
        cmd("floor, pipe widened | cat", {floor, dir + "/big.d0c", std::to_string(text_size), "widen"}),
        cmd("floor, lanes', widened | cat",
            {floor, dir + "/big.d0c", std::to_string(text_size), "lanes", "widen"}),
    };
    enum { cat_tty, list_tty, list_null, list_pipe, floor_pipe, cat_pipe, wide_floor_pipe, wide_lanes_floor_pipe };
devices[cat_tty].out = devices[list_tty].out = "pty";
    devices[list_null].out = "/dev/null";
    devices[list_pipe].out = devices[floor_pipe].out = devices[cat_pipe].out = devices[wide_floor_pipe].out =
        devices[wide_lanes_floor_pipe].out = "| cat";

    // Two ways into a file. As a shell does `CMD > out` again and again:
    // each run empties the output its previous run left. And into a new
    // file each time: the old output is removed before the clock starts.
    std::vector<command> cmds[2] = {list, list};
    for (int mode = 0; mode < 2; ++mode) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            command& c = cmds[mode][i];
            c.out = dir + "/out" + std::to_string(mode) + "-" + std::to_string(i);
            c.fresh = mode == 1;
        }
        // cat copies file to file inside the kernel (copy_file_range),
        // never touching the bytes; to a file open for appending it cannot,
        // and reads and writes them as a program that makes its output must.
        cmds[mode][cat_rw].append = true;
    }
    for (int r = 0; r <= runs; ++r) { // the first round warms up, untimed
        for (auto& mode : cmds)
            for (command& c : mode) {
                double t = run_once(c);
                if (r > 0) c.seconds.push_back(t);
            }
        for (command& c : devices) {
            double t = run_once(c);
            if (r > 0) c.seconds.push_back(t);
        }
    }
    // The floor writes what the listing writes: a check that it is a floor
    // of the same work.
    if (std::filesystem::file_size(cmds[1][io_floor].out) != text_size ||
        std::filesystem::file_size(cmds[1][io_floor_lanes].out) != text_size) {
        std::fprintf(stderr, "ruxbench: ruxfloor wrote other than %ju bytes\n",
                     static_cast<std::uintmax_t>(text_size));
        return 1;
    }

    std::printf("text: %ju bytes; document: %ju bytes (%.3f of the text); medians of %d runs\n",
                static_cast<std::uintmax_t>(text_size), static_cast<std::uintmax_t>(doc_size),
                static_cast<double>(doc_size) / static_cast<double>(text_size), runs);
    std::printf("  %-24s %12s %12s %10s\n", "", "> out (ms)", "new file", "peak KiB");
    for (std::size_t i = 0; i < list.size(); ++i)
        std::printf("  %-24s %12.1f %12.1f %10ld\n", list[i].name.c_str(), median(cmds[0][i].seconds) * 1e3,
                    median(cmds[1][i].seconds) * 1e3, cmds[0][i].peak_kb);
    if (!lz4) std::printf("  (lz4 -dc skipped: lz4 is not installed; apt-get install lz4 adds it)\n");
    std::printf("  %-24s %12s %12s %10s\n", "onto a device", "(ms)", "", "peak KiB");
    for (const command& c : devices)
        std::printf("  %-24s %12.1f %12s %10ld\n", c.name.c_str(), median(c.seconds) * 1e3, "", c.peak_kb);

    // Each must, on each column; a miss is said at the end.
    std::vector<std::string> missed;
    auto must = [&](const char* what, double value, double limit, const char* column) {
        if (limit > 0 && value > limit) {
            char line[200];
            std::snprintf(line, sizeof line, "FAILED: %s%s is %.2f, must be at most %.2f", what, column, value, limit);
            missed.push_back(line);
        }
    };
    auto ratio = [&](const char* what, std::size_t a, std::size_t b, const char* goal, double limit = 0) {
        double out = median(cmds[0][a].seconds) / median(cmds[0][b].seconds);
        double fresh = median(cmds[1][a].seconds) / median(cmds[1][b].seconds);
        std::printf("  %-32s %6.2f %6.2f   %s\n", what, out, fresh, goal);
        must(what, out, limit, " (> out)");
        must(what, fresh, limit, " (new file)");
    };
    std::printf("ratios of medians:                   > out  new file\n");
    ratio("ruxdoc / floor", list_big, io_floor, "(goal 1.10, must 1.20: paired, below)");
    ratio("ruxdoc / cat", list_big, cat, "(goal 1.5, must 2.0)", 2.0);
    ratio("ruxdoc / cat, read and write", list_big, cat_rw, "");
    ratio("ruxdoc / floor, lanes' blocks", list_big, io_floor_lanes, "");
    ratio("floor / cat", io_floor, cat, "");
    ratio("floor, lanes' blocks / floor", io_floor_lanes, io_floor, "");
    ratio("ruxdoc / gzip -dc", list_big, gunzip, "(goal 0.4, must 0.5)", 0.5);
    if (unlz4 != none) ratio("ruxdoc / lz4 -dc", list_big, unlz4, "");
    ratio("keyboard live / not a terminal", keyboard, list_big, "(goal 1.05, must 1.10)", 1.10);
    if (watched != none)
        ratio("keyboard watched / not a terminal", watched, list_big, "(must 1.10)", 1.10);
    else
        std::printf("  keyboard watched / not a terminal: not measured (run as root to run ruxdoc as another user)\n");
    ratio("ruxpack / gzip -1", pack, gzip1, "(must 1.0)", 1.0);
    double tty = median(devices[list_tty].seconds) / median(devices[cat_tty].seconds);
    std::printf("  %-32s %6.2f          (must 1.5)\n", "onto a terminal: ruxdoc / cat", tty);
    must("onto a terminal: ruxdoc / cat", tty, 1.5, "");
    double null_out = median(devices[list_null].seconds) / median(cmds[0][list_big].seconds);
    double null_fresh = median(devices[list_null].seconds) / median(cmds[1][list_big].seconds);
    std::printf("  %-32s %6.2f %6.2f   (must 1.2)\n", "ruxdoc > /dev/null / into a file", null_out, null_fresh);
    must("ruxdoc > /dev/null / into a file", null_out, 1.2, " (> out)");
    must("ruxdoc > /dev/null / into a file", null_fresh, 1.2, " (new file)");
    auto piped = [&](std::size_t peer) { return median(devices[list_pipe].seconds) / median(devices[peer].seconds); };
    std::printf("  %-32s %6.2f          (goal 1.15, must 1.30: paired, below)\n", "into a pipe: ruxdoc / wide floor",
                piped(wide_floor_pipe));
    std::printf("  %-32s %6.2f   (both pipes widened to 1 MiB)\n", "  / lanes' blocks, widened",
                piped(wide_lanes_floor_pipe));
    std::printf("  %-32s %6.2f   (the floor's pipe as it comes)\n", "into a pipe: ruxdoc / floor", piped(floor_pipe));
    std::printf("  %-32s %6.2f\n", "into a pipe: ruxdoc / cat", piped(cat_pipe));
    long peak = cmds[0][list_big].peak_kb - cmds[0][list_small].peak_kb;
    std::printf("  peak memory, 24 MB less 1 MB document: %ld KiB (must be under 1024)\n", peak);
    if (peak >= 1024) missed.push_back("FAILED: peak memory, 24 MB less 1 MB document, is " + std::to_string(peak) +
                                       " KiB, must be under 1024");

    // Against the floor, run by run: the median of the paired ratios is
    // the must, and the quartiles show the spread.
    std::printf("ruxdoc / floor, paired by round:     > out  new file   (quartiles)\n");
    const paired p0 = paired_ratio(cmds[0][list_big], cmds[0][io_floor]);
    const paired p1 = paired_ratio(cmds[1][list_big], cmds[1][io_floor]);
    std::printf("  %-32s %6.2f %6.2f   > out %.2f-%.2f, new file %.2f-%.2f (goal 1.10, must 1.20)\n",
                "median of the ratios", p0.median, p1.median, p0.low, p0.high, p1.low, p1.high);
    must("ruxdoc / floor, paired", p0.median, 1.20, " (> out)");
    must("ruxdoc / floor, paired", p1.median, 1.20, " (new file)");
    const paired l0 = paired_ratio(cmds[0][list_big], cmds[0][io_floor_lanes]);
    const paired l1 = paired_ratio(cmds[1][list_big], cmds[1][io_floor_lanes]);
    std::printf("  %-32s %6.2f %6.2f   > out %.2f-%.2f, new file %.2f-%.2f\n", "against the lanes' blocks", l0.median,
                l1.median, l0.low, l0.high, l1.low, l1.high);
    // Into a pipe the must is against the floor that widens its pipe as
    // ruxdoc does: the same pipe, the same reader, nothing expanded.
    std::printf("ruxdoc / floor into a pipe read by cat > /dev/null, paired by round:\n");
    const paired pp = paired_ratio(devices[list_pipe], devices[wide_floor_pipe]);
    std::printf("  %-32s %6.2f          quartiles %.2f-%.2f (goal 1.15, must 1.30)\n", "median, the pipe widened",
                pp.median, pp.low, pp.high);
    must("ruxdoc / wide floor into a pipe, paired", pp.median, 1.30, "");
    const paired pl = paired_ratio(devices[list_pipe], devices[wide_lanes_floor_pipe]);
    std::printf("  %-32s %6.2f          quartiles %.2f-%.2f\n", "  against the lanes' blocks", pl.median, pl.low,
                pl.high);
    const paired pf = paired_ratio(devices[list_pipe], devices[floor_pipe]);
    std::printf("  %-32s %6.2f          quartiles %.2f-%.2f\n", "  against the floor's own pipe", pf.median, pf.low,
                pf.high);
    for (const std::string& line : missed) std::printf("%s\n", line.c_str());
    std::filesystem::remove_all(dir);
    return missed.empty() ? 0 : 1;
}
