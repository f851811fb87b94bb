// Running the built programs on real files, on Windows: CreateProcessW
// with pipes for standard output and standard error. Names and words are
// UTF-8 here, as the programs take them, and UTF-16 for the system.
#include "tests/process.h"
#include "tests/process_win32.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <windows.h>

std::wstring wide(const std::string& utf8)
{
    // The conversion call rejects a length of zero, so empty text is answered here. Otherwise the
    // first call measures and the second fills; with an explicit length no terminator is counted.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string utf8(const std::wstring& wide)
{
    // The same two steps as wide(), in the other direction, with the same early answer for empty
    // text.
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
    return s;
}

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

// One word of a command line, quoted so that the C runtime's split gives
// it back unchanged: backslashes are literal except before a quote.
void append_word(std::string& line, const std::string& word)
{
    if (!line.empty()) line += ' ';
    // Backslashes in a word without blanks or quotes need no care, as no quote follows them. An
    // empty word must be quoted, or it would vanish from the line.
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += word;
        return;
    }
    line += '"';
    // Backslashes are held back until the next character shows how to write them. One before a
    // quote becomes 1 * 2 + 1 = 3, two for itself and one for the quote; before any other
    // character the count stays as it is.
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
    // The closing quote follows these, so they are doubled: the word "my dir\" ends in two
    // backslashes and then the quote.
    line.append(slashes * 2, '\\');
    line += '"';
}

// The handle can be inherited, so it can serve as a standard handle of a child. Writing creates
// the file or empties an existing one; reading needs it to exist. A failure throws, so callers
// need not test the result.
HANDLE open_inherited(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("open " + path);
    return h;
}

// A pipe whose write end the child inherits.
void make_pipe(HANDLE& read_end, HANDLE& write_end)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) fail("CreatePipe");
    // The read end stays in this process, so the child does not hold a reader of its own output
    // open.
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
    // CreateProcessW may change the command line in place, so it needs a writable buffer of its
    // own.
    std::wstring wide_line = wide(line);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // Without this flag the three handles below are ignored; they also have to be inheritable, as
    // the call passes on handles by inheritance.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    pi = {};
    // The program is named apart from the command line, so its path is taken as given, with no
    // search. A null folder leaves the child in this process's own.
    return CreateProcessW(wide(program).c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          cwd.empty() ? nullptr : wide(cwd).c_str(), &si, &pi) != 0;
}

// Reads to the end of a file, where the count is 0, or of a pipe, where the read fails once the
// last write end is closed. For a pipe, this process must have closed its own write end first.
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
    // The child has its own copies by now. Keeping the write ends open here would leave the reads
    // below without an end. run_with_stdout() may pass an invalid `out`, which is not to be
    // closed.
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(err_write);
    if (!started) {
        if (out_read != nullptr) CloseHandle(out_read);
        CloseHandle(err_read);
        fail("CreateProcess " + program);
    }
    CloseHandle(pi.hThread);

    run_result result;
    // Standard error is read on a second thread while this one reads standard output, so a child
    // that fills either pipe is not held up by the other.
    std::thread err_reader(drain, err_read, std::ref(result.err));
    if (out_read != nullptr) drain(out_read, result.out);
    err_reader.join();
    if (out_read != nullptr) CloseHandle(out_read);
    CloseHandle(err_read);

    // The pipes can end before the process does, so its exit code is asked for only after this
    // wait.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // Codes above the int range turn negative: 0xC0000005, an access violation, becomes
    // -1073741819. The result's signal and write_calls keep their defaults here.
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
    // With output going to a file, out_read stays null, which tells run_on() there is nothing to
    // read, and the result's out is empty.
    if (options.stdout_path.empty())
        make_pipe(out_read, out_write);
    else
        out_write = open_inherited(options.stdout_path, true);
    return run_on(program, args, options.cwd, in, out_write, out_read);
}

// Takes over `out`: run_on() closes it, so the caller must not use or close it afterwards.
// INVALID_HANDLE_VALUE may be given to start the program with no valid standard output.
run_result run_with_stdout(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, void* out)
{
    if (out != INVALID_HANDLE_VALUE) SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return run_on(program, args, cwd, null_input(), out, nullptr);
}

std::string system_reason(unsigned long code)
{
    wchar_t text[512];
    // Some system messages hold inserts such as %1; with no arguments to fill them, they must be
    // left as they are.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 512, nullptr);
    std::string s = utf8(std::wstring(text, n));
    // Taken off from the end, one character at a time: "Access is denied.\r\n" loses the line end
    // and then the full stop. A code without a text has n = 0 and gives an empty string.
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
    // If the child inherited the write end, it would hold its own input open and not see the end
    // when the caller closes it.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_out = open_inherited("NUL", true);

    PROCESS_INFORMATION pi;
    bool started = start(program, args, cwd, in_read, null_out, null_out, pi);
    CloseHandle(in_read);
    CloseHandle(null_out);
    if (!started) {
        CloseHandle(in_write);
        fail("CreateProcess " + program);
    }
    CloseHandle(pi.hThread);
    // Both handles now belong to the caller: the process, to wait for, and the write end, whose
    // closing ends the program's input.
    return {pi.hProcess, in_write};
}

temp_dir::temp_dir()
{
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // A result above the limit is the size that would be needed, and base was then not filled.
    if (n == 0 || n > MAX_PATH) fail("GetTempPath");
    std::string root = utf8(std::wstring(base, n));
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string path = root + "ruxdoc-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(attempt);
        // Creating the folder is itself the test for a free name, so two tests cannot end up with
        // the same one. The path from GetTempPathW already ends in a backslash.
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            path_ = path;
            return;
        }
        // Just a taken name is worth another attempt; any other error would come back each time.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    fail("CreateDirectory");
}


// -- ruxdoc on a console ----------------------------------------------

namespace {

// The test process's own console, made on first use (the one it was
// started with, if any, is shared with other tests); its input handle,
// which the programs started on it inherit.
HANDLE console_input()
{
    static HANDLE input = [] {
        // Attaching a new console can replace the standard handles, so they are kept and put back,
        // and the test's own output goes where it went before.
        HANDLE kept[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
        // A process can have one console at a time, so the old one is let go before the new one is
        // made.
        FreeConsole();
        if (!AllocConsole()) fail("AllocConsole");
        if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
        SetStdHandle(STD_INPUT_HANDLE, kept[0]);
        SetStdHandle(STD_OUTPUT_HANDLE, kept[1]);
        SetStdHandle(STD_ERROR_HANDLE, kept[2]);
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        // Opened by name, because the standard input put back above may be a file or a pipe.
        // Writing is asked for too, since press() puts events into this buffer.
        HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
        DWORD mode;
        if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) fail("CONIN$");
        return h;
    }();
    return input;
}

// Waits for an overlapped call on `h` to finish, or for `process` to end
// first (false).
bool finish_overlapped(HANDLE h, OVERLAPPED& ov, HANDLE process)
{
    HANDLE both[2] = {ov.hEvent, process};
    // The event stands first, so a call that has finished counts even when the process has ended
    // as well. After 30 seconds with neither, the answer is also false.
    if (WaitForMultipleObjects(2, both, FALSE, 30000) != WAIT_OBJECT_0) return false;
    DWORD n = 0;
    return GetOverlappedResult(h, &ov, &n, FALSE) != 0;
}

} // namespace

console_job::console_job(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& out_path)
{
    HANDLE input = console_input();
    // All jobs share this console, so keys an earlier one left unread would otherwise reach this
    // program.
    FlushConsoleInputBuffer(input);

    static unsigned count = 0;
    // The process id and a running count keep the names apart, between test processes and between
    // jobs in this one.
    std::string pipe_name = "\\\\.\\pipe\\ruxdoc-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(count++);
    // Overlapped, so that waiting for the program to open or read the document can stop when the
    // program ends. Data goes one way, from the test to the program, and a single instance is
    // allowed.
    HANDLE doc = CreateNamedPipeW(wide(pipe_name).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (doc == INVALID_HANDLE_VALUE) fail("CreateNamedPipe");
    doc_ = doc;

    HANDLE out = INVALID_HANDLE_VALUE, out_read = nullptr;
    if (out_path.empty())
        make_pipe(out_read, out);
    else
        out = open_inherited(out_path, true);
    out_read_ = out_read;
    HANDLE err = open_inherited("NUL", true);

    // The pipe is named as the document in the first word, ahead of the caller's own words.
    std::vector<std::string> words = {"F=" + pipe_name};
    words.insert(words.end(), args.begin(), args.end());
    PROCESS_INFORMATION pi;
    bool started = start(program, words, cwd, input, out, err, pi);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) fail("CreateProcess");
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;

    OVERLAPPED ov = {};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Three outcomes count as connected: at once, already connected because the program opened the
    // pipe before this call, or pending and then finished. A program that ends without opening the
    // document is reported below.
    bool connected = ConnectNamedPipe(doc, &ov) != 0 || GetLastError() == ERROR_PIPE_CONNECTED ||
                     (GetLastError() == ERROR_IO_PENDING && finish_overlapped(doc, ov, pi.hProcess));
    CloseHandle(ov.hEvent);
    if (!connected) fail("ruxdoc did not open the document");
}

console_job::~console_job()
{
    if (process_ != nullptr) {
        // A program still running is killed rather than waited for, so a failed test does not
        // hang. This comes before end_document(), so a running program is not handed an end of its
        // document here.
        if (!ended(0)) TerminateProcess(process_, 99);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
    end_document();
    if (out_read_ != nullptr) CloseHandle(out_read_);
}

bool console_job::feed(const std::string& bytes)
{
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool written = WriteFile(doc_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov) != 0 ||
                   (GetLastError() == ERROR_IO_PENDING && finish_overlapped(doc_, ov, process_));
    // Read before CloseHandle, which could replace it. The two errors tested below mean the reader
    // has closed its end, which the caller learns as false; other failures throw.
    DWORD error = GetLastError();
    CloseHandle(ov.hEvent);
    if (!written && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)) return false;
    if (!written) fail("feeding the document");
    return true;
}

// Closing this end is what the program sees as the end of the document. The null makes a second
// call do nothing, so the destructor can call it after a test has. feed() must not follow it.
void console_job::end_document()
{
    if (doc_ != nullptr) CloseHandle(doc_);
    doc_ = nullptr;
}

void console_job::press(const std::vector<INPUT_RECORD>& events)
{
    DWORD n = 0;
    if (!WriteConsoleInputW(console_input(), events.data(), static_cast<DWORD>(events.size()), &n) ||
        n != events.size())
        fail("WriteConsoleInput");
}

// Counts the events the program has not yet read, of every kind and not just keys, in the console
// that all jobs share.
unsigned console_job::queued() const
{
    DWORD n = 0;
    if (!GetNumberOfConsoleInputEvents(console_input(), &n)) fail("GetNumberOfConsoleInputEvents");
    return n;
}

// Waits up to `ms` milliseconds; with 0 it just looks.
bool console_job::ended(unsigned ms) const
{
    return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
}

int console_job::status() const
{
    // Waits up to 30 seconds for the end, and -1 stands for a program still running then.
    if (!ended(30000)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

std::string console_job::piped()
{
    std::string out;
    // Reading starts once the program has ended. The result is empty when output went to a file or
    // the program is still running after 30 seconds, and a second call finds the pipe already
    // read.
    if (out_read_ != nullptr && ended(30000)) drain(out_read_, out);
    return out;
}

// Makes one half of a key stroke; a full one takes two events, with `down` true and then false.
INPUT_RECORD key_event(bool down, WORD key, wchar_t ch, DWORD control)
{
    INPUT_RECORD r = {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = key;
    // The scan code is worked out from the virtual key, so the two agree as they would from a
    // keyboard.
    r.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.Event.KeyEvent.dwControlKeyState = control;
    return r;
}

// -- names outside the ANSI code page -----------------------------------

void write_named(const std::string& path, const std::string& bytes)
{
    // No sharing is allowed, so nobody else can open the file while it is being written.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("create " + path);
    DWORD n = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    // Closed before the check, so the handle is released even when a short write throws.
    CloseHandle(h);
    if (!ok || n != bytes.size()) fail("write " + path);
}

std::string read_named(const std::string& path)
{
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("open " + path);
    std::string bytes;
    drain(h, bytes);
    CloseHandle(h);
    return bytes;
}

void make_folder(const std::string& path)
{
    // A folder that already exists is an error here as well.
    if (!CreateDirectoryW(wide(path).c_str(), nullptr)) fail("CreateDirectory " + path);
}

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(folder + "\\*").c_str(), &found);
    // A folder that cannot be searched gives an empty list, the same as one with nothing in it.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    // The system promises no order, so the names are sorted by their UTF-8 bytes to give tests a
    // fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

screen_run run_on_screen(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd)
{
    // Called for its effect: a screen buffer can be made only in a process that has a console.
    console_input(); // the console
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &sa, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) fail("CreateConsoleScreenBuffer");
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) fail("GetConsoleScreenBufferInfo");

    PROCESS_INFORMATION pi;
    HANDLE in = null_input();
    // Standard output and standard error share the one screen, so their text appears in the order
    // written. There is no pipe to fill, so the plain wait below is enough.
    bool started = start(program, args, cwd, in, screen, screen, pi);
    CloseHandle(in);
    if (!started) {
        CloseHandle(screen);
        fail("CreateProcess " + program);
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);

    screen_run result;
    result.status = static_cast<int>(code);
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    // The screen is read after the program has ended, row by row at full width. Blank cells cannot
    // be told from written blanks, so both are cut at the end: "abc" in an 80-column row comes
    // back as 3 characters.
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD n = 0;
        if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), {0, y}, &n))
            fail("ReadConsoleOutputCharacter");
        std::wstring line(row.data(), n);
        while (!line.empty() && (line.back() == L' ' || line.back() == L'\0')) line.pop_back();
        result.lines.push_back(utf8(line));
    }
    CloseHandle(screen);
    while (!result.lines.empty() && result.lines.back().empty()) result.lines.pop_back();
    // Empty rows below the last text are gone by now, while those between lines of text are kept,
    // so an index in `lines` is still the row on the screen.
    return result;
}
