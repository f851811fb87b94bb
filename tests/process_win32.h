// Running the built programs on Windows with a standard output that the
// test makes itself, for the failures only Windows handles bring about.
#pragma once

#include <string>
#include <vector>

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
