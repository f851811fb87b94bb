// Running the built programs on real files, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct run_result {
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
    int status = -1;  // the exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, or 0
    long write_calls = -1; // the write calls it made (POSIX: /proc/PID/io before it is reaped), or
                           // -1 unknown: only root may read that file of a process that has ended
};

struct run_options {
    std::string cwd;        // working folder; empty: the test's own
    std::string stdin_path; // standard input; empty: /dev/null
    std::string stdout_path; // standard output to this file instead of a pipe
};

// The emulator that runs the programs under test, as the words before the
// program's (a cross build's CMAKE_CROSSCOMPILING_EMULATOR, which the
// build gives as RUXDOC_EMULATOR), or none. run() and run_on_terminal()
// start every program through it; a test that starts one in another way
// starts it with these words first.
const std::vector<std::string>& emulator();
bool under_emulator();

// `program` and `args` as the words that start it: the emulator's first
// where the program is one for the emulated machine (an ELF file for the
// machine this test program is built for), not the system's own (a shell).
std::vector<std::string> start_words(const std::string& program, const std::vector<std::string>& args = {});

// The start of a shell command that runs `program`: its path, or the
// emulator with it. POSIX only.
std::string shell_start(const std::string& program);
// A shell command's end that execs `program` (after `through`, a program
// that starts it, such as "taskset -c 0 "), with the library `preload` put
// in front of its C library (LD_PRELOAD). Under an emulator that is the
// program's environment (qemu's -E), not the emulator's own, which would
// refuse a library of another machine.
std::string shell_exec(const std::string& program, const std::string& preload, const std::string& through = "");

// Why the user `uid` cannot start `program` (a folder on its way it may
// not search, a file it may not run or, under an emulator, read), or ""
// when it can. Asks as that user: needs root. POSIX only.
std::string cannot_start_as(unsigned uid, const std::string& program);

// Runs `program` with `args` (not counting the program name), standard
// output and standard error each to a pipe (or stdout to a file when
// options.stdout_path is set), and waits for it.
run_result run(const std::string& program, const std::vector<std::string>& args,
               const run_options& options = {});

// Runs `program` with standard output and standard error on a fresh
// pseudo-terminal, its controlling terminal, and standard input from
// `stdin_path`, and waits for it:
// `out` is all the terminal showed. POSIX only.
run_result run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdin_path = "/dev/null", const std::string& cwd = "");

// The variable `name` of this process's environment, which the programs
// started inherit, set to `value` for as long as the object lives. POSIX
// only.
class env_for_programs {
public:
    env_for_programs(const std::string& name, const std::string& value);
    ~env_for_programs();
    env_for_programs(const env_for_programs&) = delete;
    env_for_programs& operator=(const env_for_programs&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string was_;
};
// Whether the C library has the locale `name` (LC_ALL=name) and its
// character set is `codeset` ("UTF-8", "ISO-8859-1"): this process's own
// C library, the programs' too (under the same emulator). POSIX only.
bool have_locale(const std::string& name, const std::string& codeset);

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when
// the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `bytes` to the file `name` in the folder; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);

// The system's text for the error `code` (errno, or a Windows error code)
// as the programs give it in a message line: no full stop, no line end.
std::string system_reason(unsigned long code);
