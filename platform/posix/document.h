// What the lanes (posix/lane_calls.cc) ask of the open document
// (posix/document.cc).
#pragma once

// True when the open document is a regular file the program opened by
// name, which doc_read_at() reads at any place.
bool doc_reads_at_places();
