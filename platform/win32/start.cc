// What each program does first on Windows: its words from the command
// line as the system holds it, in UTF-16, handed on in UTF-8.
#include "platform/command_line.h"
#include "platform/win32/io.h"
#include "platform/start.h"

#include <cstring>
#include <cwchar>
#include <string>

// The C runtime's own split of the command line as the system holds it,
// in UTF-16: the words main has, by the same rules, before they were
// turned into the ANSI code page. (CommandLineToArgvW would do, but its
// library costs the start of every run more than the rest of a short
// listing.)
extern "C" {
struct crt_startup_info {
    int new_mode;
};
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards, crt_startup_info* info);
}

// Kept as long as the program lives.
void program_words(int& argc, char**& argv)
{
    int count = 0;
    wchar_t** words = nullptr;
    wchar_t** env = nullptr;
    crt_startup_info info = {0};
    if (__wgetmainargs(&count, &words, &env, 0, &info) < 0 || words == nullptr) return; // main's words, then
    auto** utf8_words = new char*[static_cast<std::size_t>(count) + 1];
    for (int i = 0; i < count; ++i) {
        std::string w = to_utf8(words[i], std::wcslen(words[i]));
        utf8_words[i] = new char[w.size() + 1];
        std::memcpy(utf8_words[i], w.c_str(), w.size() + 1);
    }
    utf8_words[count] = nullptr;
    argc = count;
    argv = utf8_words;
}

// A missing standard handle is no number that a file of the program's
// own could take, and there are no signals to set up.
void program_start(const char*, broken_pipe) {}
