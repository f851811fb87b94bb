// The lister's system layer held in memory, for running the lister inside
// a test or a fuzzer: the document is a byte string, standard output a
// growing string, and the keyboard a chosen offset at which Escape comes.
// Link memory_platform.cc in place of the system's platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct memory_system {
    // The bytes that doc_open() of any name finds; doc_open() fails when
    // doc_missing is set.
    std::string doc;
    bool doc_missing = false;
    // Everything written to standard output, and to standard error.
    std::string out;
    std::string err;
    // Standard output is a terminal; the size of each write to it.
    bool out_terminal = false;
    std::vector<std::size_t> writes;
    // What clock_ms() reads; each read of the document moves it on by
    // ms_per_read.
    std::uint32_t clock = 0;
    std::uint32_t ms_per_read = 0;
    // Calls of keys_follow_foreground().
    int foreground_checks = 0;
    // Escape "pressed" before the document byte at this offset (-1: never).
    long escape_at = -1;
    // The most bytes one read hands out. A read never goes past the
    // Escape offset, so Escape stays exact.
    std::size_t read_size = 1;

    // Lanes (driver/lanes.h): doc_lanes() says lanes_on, with lane_count
    // processors; run_lanes() runs the other lanes in threads, and counts
    // its runs here.
    bool lanes_on = false;
    int lane_count = 2;
    int lanes_ran = 0; // how many lanes the last run of them had
    int lane_runs = 0;
    std::size_t last_seek = 0; // where the listing went on after them
    // A key comes while a lane reads the block that holds this offset
    // (-1: none), Escape or another key.
    long lanes_key_at = -1;
    bool lanes_key_is_escape = true;
    bool lanes_key_raised = false;
    // Or at every read of the lanes (keys that keep coming).
    bool lanes_keys_always = false;

    // The layer's own state.
    std::size_t doc_offset = 0; // bytes handed to the reader so far
    long bytes_taken = 0;       // bytes the listing took, for escape_at
};

// The one system the functions of the layer act on: a test sets it
// afresh (memory = {}) before each run.
extern memory_system memory;

// Runs the lister on the memory system with `words` after the program
// name, with an output buffer of `out_size` bytes (small sizes put the
// writer's buffer edges everywhere); returns the status. The memory
// system is left as the run left it.
int list_in_memory(const std::vector<std::string>& words, std::size_t out_size = 128 * 1024);
// The same with a document buffer of `in_size` bytes, and lanes with
// blocks of `lane_in` bytes and buffers of `lane_out` (when lanes_on).
int list_in_memory(const std::vector<std::string>& words, std::size_t out_size, std::size_t in_size,
                   std::size_t lane_in, std::size_t lane_out);
