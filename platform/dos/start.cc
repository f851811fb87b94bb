// The start of a .COM program, before main(): DOS has loaded the file at
// offset 0x100 of a segment, with CS = DS = ES = SS and the program
// segment prefix (PSP) below it. The routine checks that the segment
// holds the program with its .bss and stack (see dos/com.ld), moves the
// stack to its own place, clears .bss, splits the PSP's command tail into
// words, calls main(argc, argv) and ends the process with main's value
// as the exit status (INT 21h, 4Ch).
//
// Code made by g++ -m16 is 32-bit code run in real mode: functions return
// with a 32-bit retl, so they are called with calll, and it addresses the
// stack through ESP, whose upper half must be clear.
#include "platform/command_line.h"
#include "text/report.h"
#include "platform/start.h"

extern "C" {
// The PSP's command tail (placed by the linker script): its length, then
// the text, ended by a carriage return.
extern unsigned char dos_command_tail[128];

// argv: the program's name, then at most 64 words (the tail holds 127
// characters at most), then a null pointer.
char* dos_argv[66];

int dos_split_words();
}

asm(R"(
        .section .text.dos_start,"ax",@progbits
        .globl  dos_start
dos_start:
        movw    2, %ax                  # PSP:2, the paragraph past our memory
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $dos_paragraphs, %ax
        jb      1f
        cld
        movw    $dos_stack_top, %sp
        movzwl  %sp, %esp
        movw    $dos_bss_start, %di
        movw    $dos_bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb
        calll   dos_split_words
        pushl   $dos_argv
        pushl   %eax
        calll   main
        movb    $0x4c, %ah
        int     $0x21
1:      movw    $0x4000, %ax            # write the message to handle 2
        movw    $2, %bx
        movw    $dos_no_memory_end - dos_no_memory, %cx
        movw    $dos_no_memory, %dx
        int     $0x21
        movw    $0x4c08, %ax
        int     $0x21
dos_no_memory:
        .ascii  "Not enough memory\r\n"
dos_no_memory_end:
        .text
)");

// Words are separated by blanks and tabs, as a DOS C runtime splits them;
// a stretch in double quotes keeps its blanks and tabs and loses the
// quotes (so "" is an empty word). The words are copied out of the PSP:
// a word and its terminating zero take no more room than the word and
// the separator or end after it, so the copy fits 128 bytes.
extern "C" int dos_split_words()
{
    static char text[128];
    const unsigned char* tail = dos_command_tail + 1;
    unsigned length = dos_command_tail[0] < 127 ? dos_command_tail[0] : 127;
    for (unsigned i = 0; i < length; ++i) {
        if (tail[i] == '\r') length = i;
    }

    int argc = 0;
    dos_argv[argc++] = const_cast<char*>(program_name);
    char* to = text;
    unsigned i = 0;
    for (;;) {
        while (i < length && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i == length) break;
        dos_argv[argc++] = to;
        bool quoted = false;
        for (; i < length; ++i) {
            char c = static_cast<char>(tail[i]);
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                *to++ = c;
            }
        }
        *to++ = '\0';
    }
    dos_argv[argc] = nullptr;
    return argc;
}

// No descriptor can be missing and there are no signals to set up.
void program_start(const char*, broken_pipe) {}

// The words split from the command tail are the program's words.
void program_words(int&, char**&) {}
