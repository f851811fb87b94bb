// What the packer needs of the operating system: its text from a file or
// standard input, and its document to standard output or to a file that
// is replaced only once the whole document is written. One
// implementation per system (posix/pack_files.cc, ...).
#pragma once

#include <cstddef>

// The text: a file opened read-only, or standard input when `name` is
// null; bytes delivered as stored, with no translation.
bool text_open(const char* name);
// Reads up to `size` bytes: the count, 0 at the end, -1 on an error.
long text_read(unsigned char* buf, std::size_t size);
void text_close();

// True when `name` is the text opened by text_open(): the same regular
// file, by this name or another. Call after text_open().
bool names_text(const char* name);

// True when standard output is a terminal.
bool stdout_is_terminal();
// True when `name` is a terminal (a console on Windows): a document is
// not written onto one.
bool names_terminal(const char* name);

// The packed document, the packer's output (packed_*, apart from the
// lister's input document, doc_* of platform.h): standard output when
// `name` is null. Otherwise a temporary file, which packed_commit() puts
// in place of `name` (or copies into it, where `name` is to be written in
// place: on POSIX systems a symbolic link, a device, a file with other
// hard links...) and which packed_discard() or the end of the program by
// a signal takes away; until then a file of that name is left as it was. A file that would be
// replaced but may not be written is refused unless `force` is set.
// Call after text_open().
bool packed_create(const char* name, bool force);
// True when packed_create() refused because the document would be written
// over the text itself (the same file); pack_error() then says so.
bool packed_is_text();
// Writes all of `data`, or returns false.
bool packed_write(const unsigned char* data, std::size_t size);
// Makes the written document final: flushed to the disk and in place.
bool packed_commit();
// Takes back an unfinished document: nothing of it is left.
void packed_discard();

// The reason of the last failure above, as text.
const char* pack_error();
