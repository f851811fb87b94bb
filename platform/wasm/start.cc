// The start of the lister in the page. The script puts the words into
// page_words(), each ended by a zero byte, and calls page_main() with
// their count: the words are split into argv, the program name first, and
// main() runs as on any other system. The script then asks page_doc_end()
// how the listing ended.
#include "platform/command_line.h"
#include "text/report.h"
#include "platform/start.h"

// main(int, char**) as clang names it for WebAssembly: the program's own
// main, called by its name in the object file, as a system's start-up
// routine calls it.
extern "C" int __main_argc_argv(int argc, char** argv);

namespace {

constexpr int max_words = 16;

// The words as the script puts them, and argv over them.
struct words {
    char text[4096];
    char* argv[max_words + 2];
};
words page;

} // namespace

extern "C" __attribute__((export_name("page_words"))) char* page_words()
{
    return page.text;
}

extern "C" __attribute__((export_name("page_words_size"))) int page_words_size()
{
    return static_cast<int>(sizeof page.text);
}

// `count` words lie in page_words(), within its size (the script sees to
// it); more than max_words are left out.
extern "C" __attribute__((export_name("page_main"))) int page_main(int count)
{
    int argc = 0;
    page.argv[argc++] = const_cast<char*>(program_name);
    char* p = page.text;
    char* const end = page.text + sizeof page.text;
    for (int i = 0; i < count && i < max_words && p < end; ++i) {
        page.argv[argc++] = p;
        while (p < end && *p != '\0') ++p;
        ++p;
    }
    page.text[sizeof page.text - 1] = '\0';
    page.argv[argc] = nullptr;
    return __main_argc_argv(argc, page.argv);
}

// Nothing to open or to set up: the page has no descriptors or signals.
void program_start(const char*, broken_pipe) {}

// The words are the script's.
void program_words(int&, char**&) {}
