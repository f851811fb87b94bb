// What the lanes (posix/lane_calls.cc) ask of the open document
// (posix/document.cc).
#pragma once

// True when the open document is a regular file, opened by name or on
// standard input with an offset, which doc_read_at() reads at any place.
bool doc_reads_at_places();
