// Running the built programs on real files, on Windows: CreateProcess
// with pipes for standard output and standard error.
#include "tests/process.h"
#include "tests/process_win32.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <windows.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": error " + std::to_string(GetLastError()));
}

// One word of a command line, quoted so that the C runtime's split gives
// it back unchanged: backslashes are literal except before a quote.
void append_word(std::string& line, const std::string& word)
{
    if (!line.empty()) line += ' ';
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += word;
        return;
    }
    line += '"';
    std::size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') slashes = slashes * 2 + 1;
        line.append(slashes, '\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
}

HANDLE open_inherited(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail(("open " + path).c_str());
    return h;
}

// A pipe whose write end the child inherits.
void make_pipe(HANDLE& read_end, HANDLE& write_end)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) fail("CreatePipe");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
}

// Starts the program with the given standard handles, which it
// inherits; false when it cannot be started.
bool start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
           HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi)
{
    std::string line;
    append_word(line, program);
    for (const std::string& a : args) append_word(line, a);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    pi = {};
    return CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          cwd.empty() ? nullptr : cwd.c_str(), &si, &pi) != 0;
}

void drain(HANDLE h, std::string& sink)
{
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

} // namespace

namespace {

// Runs the program with `in` and `out` as its standard input and output
// (closed here once it has them) and standard error to a pipe; reads
// `out_read`, when there is one, into the result.
run_result run_on(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, HANDLE in, HANDLE out, HANDLE out_read)
{
    HANDLE err_read = nullptr, err_write = nullptr;
    make_pipe(err_read, err_write);

    PROCESS_INFORMATION pi;
    bool started = start(program, args, cwd, in, out, err_write, pi);
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(err_write);
    if (!started) {
        if (out_read != nullptr) CloseHandle(out_read);
        CloseHandle(err_read);
        fail(("CreateProcess " + program).c_str());
    }
    CloseHandle(pi.hThread);

    run_result result;
    std::thread err_reader(drain, err_read, std::ref(result.err));
    if (out_read != nullptr) drain(out_read, result.out);
    err_reader.join();
    if (out_read != nullptr) CloseHandle(out_read);
    CloseHandle(err_read);

    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    result.status = static_cast<int>(code);
    return result;
}

HANDLE null_input()
{
    return open_inherited("NUL", false);
}

} // namespace

run_result run(const std::string& program, const std::vector<std::string>& args,
               const run_options& options)
{
    HANDLE in = options.stdin_path.empty() ? null_input() : open_inherited(options.stdin_path, false);
    HANDLE out_read = nullptr, out_write = nullptr;
    if (options.stdout_path.empty())
        make_pipe(out_read, out_write);
    else
        out_write = open_inherited(options.stdout_path, true);
    return run_on(program, args, options.cwd, in, out_write, out_read);
}

run_result run_with_stdout(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, void* out)
{
    if (out != INVALID_HANDLE_VALUE) SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return run_on(program, args, cwd, null_input(), out, nullptr);
}

std::string system_reason(unsigned long code)
{
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

running_program start_with_input_pipe(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& cwd)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr;
    if (!CreatePipe(&in_read, &in_write, &sa, 0)) fail("CreatePipe");
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_out = open_inherited("NUL", true);

    PROCESS_INFORMATION pi;
    bool started = start(program, args, cwd, in_read, null_out, null_out, pi);
    CloseHandle(in_read);
    CloseHandle(null_out);
    if (!started) {
        CloseHandle(in_write);
        fail(("CreateProcess " + program).c_str());
    }
    CloseHandle(pi.hThread);
    return {pi.hProcess, in_write};
}

temp_dir::temp_dir()
{
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) fail("GetTempPath");
    std::string root(base, n);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string path = root + "ruxdoc-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(attempt);
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            path_ = path;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    fail("CreateDirectory");
}

