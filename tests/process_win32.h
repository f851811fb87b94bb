// Running the built programs on Windows with a standard output that the
// test makes itself, for the failures only Windows handles bring about.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "tests/process.h"

// Runs `program` with standard input from NUL, standard output on the
// handle `out` (which it takes and closes; INVALID_HANDLE_VALUE gives the
// program none) and standard error to a pipe, and waits for it.
run_result run_with_stdout(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, void* out);

// A program left running: its process handle and the write end of the
// pipe that is its standard input (standard output and error go to NUL).
struct running_program {
    void* process = nullptr;
    void* input = nullptr;
};
running_program start_with_input_pipe(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& cwd);

// UTF-8 to UTF-16 and back, for names the ANSI code page cannot hold.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// A lister started on a console: the test process's own console, made once
// and hidden, whose input queue the test fills and watches. The document
// is a pipe that the test feeds; standard output goes to the file
// `out_path`, or to a pipe when it is empty; standard error to NUL.
class console_job {
public:
    console_job(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const std::string& out_path);
    ~console_job();
    console_job(const console_job&) = delete;
    console_job& operator=(const console_job&) = delete;

    // False when the program has closed the document (it has ended).
    bool feed(const std::string& bytes);
    void end_document();
    // Puts the events into the console's input queue, as typing does.
    void press(const std::vector<INPUT_RECORD>& events);
    // The events in the queue that no program has read yet.
    unsigned queued() const;
    // Waits up to `ms` for the end of the program.
    bool ended(unsigned ms) const;
    // The exit status, once ended (-1 when it does not end in 30 s).
    int status() const;
    // What the program wrote to standard output when it is a pipe, read
    // after its end.
    std::string piped();

private:
    void* process_ = nullptr;
    void* doc_ = nullptr;
    void* out_read_ = nullptr;
};

// A key going down (`down`) or up, as the console reports it.
INPUT_RECORD key_event(bool down, WORD key, wchar_t ch, DWORD control = 0);

// Files and folders by UTF-8 names, through the system's wide calls.
void write_named(const std::string& path, const std::string& bytes);
std::string read_named(const std::string& path);
void make_folder(const std::string& path);
// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder);

// Runs `program` with standard output and standard error on a new screen
// buffer of the test's console, standard input from NUL, and gives back
// the exit status and what the screen shows, line by line (each line
// without its trailing blanks, the blank lines at the end left out).
struct screen_run {
    int status = -1;
    std::vector<std::string> lines;
};
screen_run run_on_screen(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd);
