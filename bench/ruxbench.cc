// ruxbench: how fast ruxdoc lists and ruxpack packs, on more than one kind
// of text, against the floor of input and output (ruxfloor) and peers
// measured in the same run.
//
//   ruxbench RUXDOC RUXPACK [RUNS] [--corpus DIR] [--lanes]
//
// The texts: the licences in /usr/share/common-licenses, and the manual
// pages of DIR/manpages.txt.xz (DIR: the folder shared/corpus beside the
// source tree, or --corpus), each kept to what a document can hold
// (printable ASCII and line feeds, tabs expanded) and repeated to 24 MB.
// A text that cannot be made is skipped with the reason. Each is packed
// with ruxpack and listed back exactly before anything is timed.
//
// For each text, RUNS paired rounds (default 11, after one untimed), the
// commands taking turns: ruxdoc into a new file (the old output removed
// first, untimed: no truncation is timed), into a pipe read by
// cat > /dev/null, into /dev/null and onto a pseudo-terminal whose other
// end the benchmark reads as fast as it can; each against its floor, the
// same destination written with nothing expanded: ruxfloor (beside
// ruxbench), or where that takes longer than the listing, ruxfloor's
// plain write of the text from memory; onto the terminal, cat. Then the
// kernels alone in memory on the text (expand_speed, beside ruxbench).
// On the licences also the peers of old: cat, gzip -dc, lz4 -dc (when
// installed), the keyboard live and watched, ruxpack against gzip -1,
// and the peak memory.
//
// --lanes instead: the lanes against the one loop (ruxdoc with the
// library libruxbench_one_loop.so, beside ruxbench, preloaded: no thread
// starts) on the same document, allowed 1, 2 and 4 processors, on an
// idle machine and with half of them held by busy loops, 15 rounds (or
// RUNS) into a new file and into /dev/null: the total time, the slowest
// run and the processor time of each.
//
// The keyboard case runs ruxdoc with standard input a pseudo-terminal of
// its own, ruxdoc in that terminal's foreground process group; the
// watched keyboard case the same as user 65534 on a terminal of mode
// 0600, which ruxdoc then cannot open a second time (only when run as
// root). A must that is missed prints a line that starts with FAILED,
// and the exit status is then 1.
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

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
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
    std::vector<int> cpus;        // allowed only these processors (empty: all)
    std::string preload;          // a library put in front of its C library
    std::vector<double> seconds;
    std::vector<double> cpu_seconds; // user and system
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
        if (!c.cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : c.cpus) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
        }
        if (!c.preload.empty()) setenv("LD_PRELOAD", c.preload.c_str(), 1);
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
    c.cpu_seconds.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


// What a document holds of `raw`: tabs expanded, other control characters
// and non-ASCII bytes dropped.
void keep_document_text(const std::string& raw, std::string& text)
{
    int column = 0;
    for (char ch : raw) {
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

std::string licences()
{
    std::string text;
    std::vector<std::filesystem::path> files;
    std::error_code failed;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses", failed))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) keep_document_text(slurp(f), text);
    return text;
}

// The output of a shell command, or "" when it fails.
std::string output_of(const std::string& line)
{
    std::string out;
    FILE* p = popen(line.c_str(), "r");
    if (p == nullptr) return out;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

bool have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The ratio of a's time to b's in each round, the runs of a round being
// paired: the median and the quartiles.
struct paired {
    double median, low, high;
};

paired paired_ratio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    std::sort(r.begin(), r.end());
    return {r[r.size() / 2], r[r.size() / 4], r[(r.size() * 3) / 4]};
}

struct text_kind {
    std::string name; // "licences", "manual pages"
    std::string file; // its stem in the folder: NAME.txt, NAME.d0c
    std::string skipped; // why it cannot be made, or ""
};

void shell(const std::string& line)
{
    if (std::system(line.c_str()) != 0) {
        std::fprintf(stderr, "ruxbench: failed: %s\n", line.c_str());
        std::exit(1);
    }
}

} // namespace

// Makes the texts and documents in `dir` and checks the listing; run in
// a process of its own, so that the process that times the commands stays
// small (every run starts as a fork of it, and a fork's memory counts in
// its peak). Writes NAME.txt, NAME.d0c for each text it can make, and
// NAME.skipped with the reason for each it cannot.
int prepare(const std::string& dir, const std::string& ruxdoc, const std::string& ruxpack, const std::string& corpus,
            std::size_t text_size)
{
    struct source {
        const char* file;
        std::string text, skipped;
    } sources[2] = {{"licences", licences(), ""}, {"manpages", "", ""}};
    if (sources[0].text.empty()) sources[0].skipped = "no licences in /usr/share/common-licenses";
    const std::string pages = corpus + "/manpages.txt.xz";
    if (!std::filesystem::exists(pages))
        sources[1].skipped = "no " + pages + " (--corpus DIR names the folder that holds it)";
    else if (!have("xz"))
        sources[1].skipped = "xz is not installed (apt-get install xz-utils)";
    else {
        keep_document_text(output_of("xz -dc '" + pages + "'"), sources[1].text);
        if (sources[1].text.empty()) sources[1].skipped = "xz -dc " + pages + " failed";
    }
    for (source& s : sources) {
        const std::string stem = dir + "/" + s.file;
        if (!s.skipped.empty()) {
            spill(stem + ".skipped", s.skipped);
            continue;
        }
        std::string big;
        while (big.size() < text_size) big += s.text;
        spill(stem + ".txt", big);
        shell(ruxpack + " -o " + stem + ".d0c " + stem + ".txt");
        shell(ruxdoc + " F=" + stem + ".d0c > " + dir + "/check.txt </dev/null");
        if (slurp(dir + "/check.txt") != big) {
            std::fprintf(stderr, "ruxbench: the listing of %s differs from the text\n", s.file);
            return 1;
        }
    }
    // The peers' inputs, from the licences.
    if (sources[0].skipped.empty()) {
        std::string small;
        while (small.size() < 1'000'000) small += sources[0].text;
        spill(dir + "/small.txt", small);
        shell(ruxpack + " -o " + dir + "/small.d0c " + dir + "/small.txt");
        shell("gzip -6 -c " + dir + "/licences.txt > " + dir + "/licences.txt.gz");
        if (have("lz4")) shell("lz4 -q -c " + dir + "/licences.txt > " + dir + "/licences.txt.lz4");
    }
    std::remove((dir + "/check.txt").c_str());
    return 0;
}

namespace {

struct bench {
    std::string dir, ruxdoc, ruxpack, floor, expand_speed, one_loop;
    int runs = 11;
    std::vector<std::string> missed;

    command cmd(const std::string& name, std::vector<std::string> words, const std::string& in = "/dev/null") const
    {
        command c;
        c.name = name;
        c.argv = std::move(words);
        c.in = in;
        return c;
    }

    // Each must; a miss is said at the end.
    void must(const std::string& what, double value, double limit)
    {
        if (value <= limit) return;
        char line[300];
        std::snprintf(line, sizeof line, "FAILED: %s is %.2f, must be at most %.2f", what.c_str(), value, limit);
        missed.push_back(line);
    }

    // Runs every command once a round, taking turns; the first round
    // warms up, untimed.
    void rounds(std::vector<command*> cmds, int count)
    {
        for (int r = 0; r <= count; ++r)
            for (command* c : cmds) {
                double t = run_once(*c);
                if (r == 0) c->cpu_seconds.clear();
                else c->seconds.push_back(t);
            }
    }

    void text_rows(const text_kind& t);
    void peers();
    void lanes(const text_kind& t);
};

// The listing of one text into each destination against its floor.
void bench::text_rows(const text_kind& t)
{
    const std::string txt = dir + "/" + t.file + ".txt", doc = dir + "/" + t.file + ".d0c";
    const auto text_size = std::filesystem::file_size(txt);
    const auto doc_size = std::filesystem::file_size(doc);
    const std::string size = std::to_string(text_size);
    command list_file = cmd("ruxdoc", {ruxdoc, "F=" + doc}), floor_file = cmd("floor", {floor, doc, size}),
            memory_file = cmd("floor from memory", {floor, doc, size, "memory"});
    list_file.out = dir + "/out-list";
    floor_file.out = dir + "/out-floor";
    memory_file.out = dir + "/out-memory";
    list_file.fresh = floor_file.fresh = memory_file.fresh = true;
    command list_pipe = cmd("ruxdoc | cat", {ruxdoc, "F=" + doc}),
            floor_pipe = cmd("floor | cat", {floor, doc, size, "widen"}),
            memory_pipe = cmd("floor from memory | cat", {floor, doc, size, "widen", "memory"});
    list_pipe.out = floor_pipe.out = memory_pipe.out = "| cat";
    command list_null = cmd("ruxdoc > /dev/null", {ruxdoc, "F=" + doc}),
            floor_null = cmd("floor > /dev/null", {floor, doc, size}),
            memory_null = cmd("floor from memory > /dev/null", {floor, doc, size, "memory"});
    list_null.out = floor_null.out = memory_null.out = "/dev/null";
    command list_tty = cmd("ruxdoc onto a terminal", {ruxdoc, "F=" + doc}, "pty"),
            cat_tty = cmd("cat onto a terminal", {"cat", txt}, "pty");
    list_tty.out = cat_tty.out = "pty";
    rounds({&list_file, &floor_file, &memory_file, &list_pipe, &floor_pipe, &memory_pipe, &list_null, &floor_null,
            &memory_null, &list_tty, &cat_tty},
           runs);
    // The floor writes what the listing writes: a check that it is a floor
    // of the same work.
    if (std::filesystem::file_size(floor_file.out) != text_size ||
        std::filesystem::file_size(memory_file.out) != text_size) {
        std::fprintf(stderr, "ruxbench: ruxfloor wrote other than %ju bytes\n", static_cast<std::uintmax_t>(text_size));
        std::exit(1);
    }
    std::printf("%s: text %ju bytes; document %ju bytes (%.3f of the text); %d paired rounds\n", t.name.c_str(),
                static_cast<std::uintmax_t>(text_size), static_cast<std::uintmax_t>(doc_size),
                static_cast<double>(doc_size) / static_cast<double>(text_size), runs);
    std::printf("  %-22s %10s %10s %-18s %s\n", "", "ruxdoc ms", "floor ms", "the floor", "ruxdoc / floor, paired");
    struct row {
        const char* name;
        const command& list;
        const command& floor;
        const command* memory; // the plain write, where ruxfloor is slower than the listing
        const char* floor_name;
        double goal, limit;
    } const rows[] = {
        {"into a new file", list_file, floor_file, &memory_file, "ruxfloor", 1.10, 1.20},
        {"into a pipe | cat", list_pipe, floor_pipe, &memory_pipe, "ruxfloor, widened", 1.10, 1.30},
        {"into /dev/null", list_null, floor_null, &memory_null, "ruxfloor", 0, 0},
        {"onto a terminal", list_tty, cat_tty, nullptr, "cat", 0, 1.5},
    };
    for (const row& r : rows) {
        const command* f = &r.floor;
        std::string floor_name = r.floor_name;
        if (r.memory != nullptr && median(f->seconds) > median(r.list.seconds)) {
            f = r.memory;
            floor_name = "from memory";
        }
        const paired p = paired_ratio(r.list.seconds, f->seconds);
        char goal[64] = "";
        if (r.goal > 0) std::snprintf(goal, sizeof goal, " (goal %.2f, must %.2f)", r.goal, r.limit);
        else if (r.limit > 0) std::snprintf(goal, sizeof goal, " (must %.2f)", r.limit);
        std::printf("  %-22s %10.1f %10.1f %-18s %.2f, quartiles %.2f-%.2f%s\n", r.name, median(r.list.seconds) * 1e3,
                    median(f->seconds) * 1e3, floor_name.c_str(), p.median, p.low, p.high, goal);
        if (r.limit > 0) must(t.name + ", " + r.name + ": ruxdoc / " + floor_name + ", paired", p.median, r.limit);
    }
    std::printf("  (ruxfloor %.1f ms and from memory %.1f ms into a new file; %.1f and %.1f into the pipe)\n",
                median(floor_file.seconds) * 1e3, median(memory_file.seconds) * 1e3, median(floor_pipe.seconds) * 1e3,
                median(memory_pipe.seconds) * 1e3);
    if (std::filesystem::exists(expand_speed)) {
        std::printf("  the kernels in memory (expand_speed, ns a document byte):\n");
        std::fflush(stdout);
        shell("'" + expand_speed + "' '" + doc + "' '" + txt + "' 11 | sed 's/^/    /'");
    } else {
        std::printf("  the kernels: not measured (no %s)\n", expand_speed.c_str());
    }
}

// The peers of old, on the licences: every command into a new file.
void bench::peers()
{
    const std::string txt = dir + "/licences.txt", doc = dir + "/licences.d0c";
    const std::string size = std::to_string(std::filesystem::file_size(txt));
    const bool as_root = geteuid() == 0, lz4 = std::filesystem::exists(dir + "/licences.txt.lz4");
    std::vector<command> list = {
        cmd("ruxdoc", {ruxdoc, "F=" + doc}),
        cmd("cat", {"cat", txt}),
        cmd("cat, read and write", {"cat", txt}),
        cmd("gzip -dc", {"gzip", "-dc", txt + ".gz"}),
        cmd("ruxdoc, keyboard live", {ruxdoc, "F=" + doc}, "pty"),
        cmd("ruxdoc, 1 MB", {ruxdoc, "F=" + dir + "/small.d0c"}),
        cmd("gzip -1", {"gzip", "-1", "-c", txt}),
        cmd("ruxpack", {ruxpack, txt}),
    };
    enum { list_big, cat, cat_rw, gunzip, keyboard, list_small, gzip1, pack };
    constexpr std::size_t none = SIZE_MAX;
    std::size_t watched = none, unlz4 = none;
    if (as_root) { // runs ruxdoc as another user
        watched = list.size();
        list.push_back(cmd("ruxdoc, keyboard watched", {ruxdoc, "F=" + doc}, "pty, nobody"));
    }
    if (lz4) {
        unlz4 = list.size();
        list.push_back(cmd("lz4 -dc", {"lz4", "-dc", txt + ".lz4"}));
    }
    std::vector<command*> all;
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].out = dir + "/peer-" + std::to_string(i);
        list[i].fresh = true;
        all.push_back(&list[i]);
    }
    // cat copies file to file inside the kernel (copy_file_range), never
    // touching the bytes; to a file open for appending it cannot, and
    // reads and writes them as a program that makes its output must.
    list[cat_rw].append = true;
    rounds(all, runs);
    std::printf("the licences' peers, into new files: %d rounds\n", runs);
    std::printf("  %-28s %10s %10s\n", "", "median ms", "peak KiB");
    for (const command& c : list)
        std::printf("  %-28s %10.1f %10ld\n", c.name.c_str(), median(c.seconds) * 1e3, c.peak_kb);
    if (!lz4) std::printf("  (lz4 -dc skipped: lz4 is not installed; apt-get install lz4 adds it)\n");
    auto ratio = [&](const char* what, std::size_t a, std::size_t b, const char* goal, double limit) {
        const double r = median(list[a].seconds) / median(list[b].seconds);
        std::printf("  %-34s %6.2f   %s\n", what, r, goal);
        if (limit > 0) must(std::string("licences, ") + what, r, limit);
    };
    ratio("ruxdoc / cat", list_big, cat, "(goal 1.5, must 2.0)", 2.0);
    ratio("ruxdoc / cat, read and write", list_big, cat_rw, "", 0);
    ratio("ruxdoc / gzip -dc", list_big, gunzip, "(goal 0.4, must 0.5)", 0.5);
    if (unlz4 != none) ratio("ruxdoc / lz4 -dc", list_big, unlz4, "", 0);
    ratio("keyboard live / not a terminal", keyboard, list_big, "(goal 1.05, must 1.10)", 1.10);
    if (watched != none)
        ratio("keyboard watched / not a terminal", watched, list_big, "(must 1.10)", 1.10);
    else
        std::printf("  keyboard watched / not a terminal: not measured (run as root to run ruxdoc as another user)\n");
    ratio("ruxpack / gzip -1", pack, gzip1, "(must 1.0)", 1.0);
    long peak = list[list_big].peak_kb - list[list_small].peak_kb;
    std::printf("  peak memory, 24 MB less 1 MB document: %ld KiB (must be under 1024)\n", peak);
    if (peak >= 1024)
        missed.push_back("FAILED: peak memory, 24 MB less 1 MB document, is " + std::to_string(peak) +
                         " KiB, must be under 1024");
}

// A process that holds processor `cpu` busy until it is killed.
pid_t hold(int cpu)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    for (;;) __asm__ __volatile__("" ::: "memory");
}

std::string loadavg()
{
    std::string s = slurp("/proc/loadavg");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

double sum(const std::vector<double>& v)
{
    double total = 0;
    for (double x : v) total += x;
    return total;
}

double most(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// The lanes against the one loop on the same document, allowed 1, 2 and 4
// processors, idle and with half of them held.
void bench::lanes(const text_kind& t)
{
    const std::string doc = dir + "/" + t.file + ".d0c";
    cpu_set_t mine;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &mine)) cpus.push_back(i);
    std::printf("%s: the lanes against the one loop, %d paired rounds (the order swapped every round)\n",
                t.name.c_str(), runs);
    std::printf("  %-7s %-6s %-11s %9s %9s %7s %9s %7s  %s\n", "allowed", "held", "into", "lanes ms", "one ms", "total",
                "slowest", "cpu", "load before / after");
    for (int count : {1, 2, 4}) {
        if (static_cast<int>(cpus.size()) < count) {
            std::printf("  %d processors: not measured (the benchmark is allowed %zu)\n", count, cpus.size());
            continue;
        }
        // The last processors allowed: the first are where the system
        // starts most things.
        const std::vector<int> allowed(cpus.end() - count, cpus.end());
        for (bool held : {false, true}) {
            for (const char* into : {"a new file", "/dev/null"}) {
                command in_lanes = cmd("lanes", {ruxdoc, "F=" + doc}), one = cmd("one loop", {ruxdoc, "F=" + doc});
                in_lanes.cpus = one.cpus = allowed;
                one.preload = one_loop;
                if (std::strcmp(into, "a new file") == 0) {
                    in_lanes.out = dir + "/lanes-out";
                    one.out = dir + "/one-out";
                    in_lanes.fresh = one.fresh = true;
                } else {
                    in_lanes.out = one.out = "/dev/null";
                }
                const std::string before = loadavg();
                std::vector<pid_t> holders;
                const int holding = held ? (count + 1) / 2 : 0;
                for (int i = 0; i < holding; ++i) holders.push_back(hold(allowed[static_cast<std::size_t>(i)]));
                if (held) usleep(100'000);
                for (int r = 0; r <= runs; ++r) {
                    command* order[2] = {&in_lanes, &one};
                    if (r % 2 == 1) std::swap(order[0], order[1]);
                    for (command* c : order) {
                        double s = run_once(*c);
                        if (r == 0) c->cpu_seconds.clear();
                        else c->seconds.push_back(s);
                    }
                }
                const std::string after = loadavg();
                for (pid_t p : holders) {
                    kill(p, SIGKILL);
                    waitpid(p, nullptr, 0);
                }
                const double total = sum(in_lanes.seconds) / sum(one.seconds);
                const double slowest = most(in_lanes.seconds) / most(one.seconds);
                const double cpu = sum(in_lanes.cpu_seconds) / sum(one.cpu_seconds);
                std::printf("  %-7d %-6d %-11s %9.1f %9.1f %7.2f %9.2f %7.2f  %s / %s\n", count, holding, into,
                            median(in_lanes.seconds) * 1e3, median(one.seconds) * 1e3, total, slowest, cpu,
                            before.c_str(), after.c_str());
                const std::string what = t.name + ", " + std::to_string(count) + " allowed, " +
                                         std::to_string(holding) + " held, into " + into + ": lanes / one loop, ";
                if (held) {
                    must(what + "total time", total, 1.05);
                    must(what + "slowest run", slowest, 1.5);
                } else {
                    must(what + "processor time", cpu, 1.25);
                }
            }
        }
    }
    std::printf("  (total: the sum of the lanes' times over the one loop's; slowest: the lanes' slowest run over\n"
                "   the one loop's slowest; cpu: user and system time summed, lanes over the one loop;\n"
                "   musts: held, total 1.05 and slowest 1.5; idle, cpu 1.25)\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--prepare") == 0)
        return prepare(argv[2], argv[3], argv[4], argv[5],
                       static_cast<std::size_t>(std::strtoull(argv[6], nullptr, 10)));
    std::vector<std::string> words;
    std::string corpus = RUXBENCH_CORPUS;
    bool lanes_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) corpus = argv[++i];
        else if (std::strcmp(argv[i], "--lanes") == 0) lanes_only = true;
        else words.push_back(argv[i]);
    }
    if (words.size() < 2 || words.size() > 3) {
        std::fprintf(stderr, "usage: ruxbench RUXDOC RUXPACK [RUNS] [--corpus DIR] [--lanes]\n");
        return 2;
    }
    bench b;
    b.ruxdoc = std::filesystem::absolute(words[0]);
    b.ruxpack = std::filesystem::absolute(words[1]);
    b.runs = words.size() > 2 ? std::atoi(words[2].c_str()) : lanes_only ? 15 : 11;
    if (b.runs < 1) b.runs = 1;

    char dir_template[] = "/tmp/ruxbench-XXXXXX";
    b.dir = mkdtemp(dir_template);
    // The watched keyboard case runs as another user, who must read the
    // documents.
    if (geteuid() == 0) chmod(b.dir.c_str(), 0755);
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path beside = std::filesystem::path(self).parent_path();
    b.floor = beside / "ruxfloor";
    b.expand_speed = beside / "expand_speed";
    b.one_loop = beside / "libruxbench_one_loop.so";
    if (std::system((self + " --prepare " + b.dir + " " + b.ruxdoc + " " + b.ruxpack + " '" + corpus + "' " +
                     (lanes_only ? "96000000" : "24000000"))
                        .c_str()) != 0)
        return 1;
    std::printf("processor: %s; load: %s\n", output_of("sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1 | tr -d '\\n'").c_str(),
                loadavg().c_str());
    const text_kind texts[] = {{"licences", "licences", ""}, {"manual pages", "manpages", ""}};
    for (const text_kind& t : texts) {
        const std::string skipped = b.dir + "/" + t.file + ".skipped";
        if (std::filesystem::exists(skipped)) {
            std::printf("%s: skipped: %s\n", t.name.c_str(), slurp(skipped).c_str());
            continue;
        }
        if (lanes_only) b.lanes(t);
        else b.text_rows(t);
        std::fflush(stdout);
    }
    if (!lanes_only && std::filesystem::exists(b.dir + "/licences.d0c")) b.peers();
    std::printf("load at the end: %s\n", loadavg().c_str());
    for (const std::string& line : b.missed) std::printf("%s\n", line.c_str());
    std::filesystem::remove_all(b.dir);
    return b.missed.empty() ? 0 : 1;
}
