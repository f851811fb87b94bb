// The lanes' calls to the system (driver/lanes.h): the document read at
// a place, and the lanes' threads with the word they wait on. One
// implementation per system: POSIX's in posix/lane_calls.cc (and the
// document's reads in posix/document.cc), and lane_calls_none.cc where a
// system has no lanes. Freestanding, like the lister's core that
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/atomics.h"

// Listing in lanes (driver/lanes.h): two threads or more take the
// document's blocks in turn, each expanding its own and writing them when
// its turn comes, so that the output's bytes are written by the processor
// that made them. Possible only where the document is a regular file the
// program opened by name, standard output is no terminal (a file, a pipe,
// a socket, a device), and the program may run on two processors:
// doc_lanes() tells how many it may run on then (2 or more), and 0 where
// lanes may not run.
int doc_lanes();
// Reads up to `size` bytes of the document from `offset`, leaving the
// place of doc_read() as it was: the count, 0 at the end, -1 on an error.
long doc_read_at(std::uint64_t offset, unsigned char* buf, std::size_t size);
// Moves the place doc_read() reads from to `offset`.
bool doc_seek(std::uint64_t offset);
// Runs lane(0, ctx) in this thread and lane(1, ctx) to lane(count - 1,
// ctx) each in another, with every signal left to this one, and returns
// when all have returned; false, with nothing run, when a thread cannot
// start.
bool run_lanes(void (*lane)(int index, void* ctx), void* ctx, int count);
// Writes a lane's output as out_write() does (one lane at a time), and
// keeps how long that took: a lane that waits looks on for no longer
// than a write takes, then sleeps.
bool lanes_write(const unsigned char* data, std::size_t size);
// True when this lane's thread has waited for a processor, since its
// last call, for more than a quarter of the time: fewer processors are
// free than the lanes need, and the lanes give way to the one loop. A
// thread's first call only starts the count; false where the system
// does not tell.
bool lane_short_of_processors();
// True when this lane's thread, since its last call, waited for its
// turn (lanes_wait) longer than the last write of a lane took: the lanes
// before it keep the writes busy without it.
bool lane_waited_past_a_write();
// Waits while `word` holds `seen`; lanes_wake() wakes those waiting on
// `word` after it has been changed. `soon`: the change is the end of a
// write under way, which the waiter looks on for (no longer than a write
// takes) before it sleeps; else it sleeps at once.
void lanes_wait(const rux::atomic<std::uint32_t>& word, std::uint32_t seen, bool soon);
void lanes_wake(const rux::atomic<std::uint32_t>& word);
// A write of standard output that failed with `code` in a lane's own
// thread (which has every signal blocked): what the system does to a
// thread whose write fails so is done now to this one, the listing's,
// once the lanes are over. On POSIX systems a broken pipe (EPIPE) raises
// SIGPIPE, which ends the program as the one loop's write would, unless
// it was ignored; then this returns, and the failure is reported.
void lanes_write_failed(int code);
