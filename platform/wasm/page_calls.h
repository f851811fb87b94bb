// The calls the page's script gives the lister (the module "page" of the
// WebAssembly imports), and the reason of a failure they report. The
// script holds the document and takes the text: the lister only asks.
#pragma once

#include <cstddef>
#include <cstdint>

#define RUX_PAGE_CALL(name) __attribute__((import_module("page"), import_name(#name)))

extern "C" {
// Opens the document the page lists: 0, or the reason it cannot be read
// (page_error below).
RUX_PAGE_CALL(open) int page_open();
// Copies up to `size` bytes of the document at `buf`: the count, 0 at
// the end, or minus the reason of a failed read.
RUX_PAGE_CALL(read) long page_read(unsigned char* buf, std::size_t size);
// Takes `size` bytes of standard output, with the `count` offsets in it
// where a line begins (after each line feed) at `line_starts`.
RUX_PAGE_CALL(write)
void page_write(const unsigned char* data, std::size_t size, const std::uint32_t* line_starts, std::size_t count);
// Takes `size` bytes of standard error.
RUX_PAGE_CALL(error) void page_error(const char* data, std::size_t size);
// Ends the program with `status`: the script unwinds the call it made.
[[noreturn]] RUX_PAGE_CALL(exit) void page_exit(int status);
}

// The reasons the page gives, as the script numbers them.
enum page_error_code : int {
    page_no_error = 0,
    page_not_found = 1,    // the file is gone
    page_not_readable = 2, // the file cannot be read (changed, no access, a folder)
    page_out_of_memory = 3,
};

// Keeps the reason of the last failure, for last_error().
void keep_error(int code);
