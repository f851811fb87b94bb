// The document on POSIX systems: a file opened read-only by its name, or
// standard input (F=-), read as it comes; at a place of its own for the
// lanes (platform/lane_calls.h). A regular file on standard input is read
// from where its offset stood, and left where the listing stopped.
#include "platform/lane_calls.h"
#include "platform/platform.h"
#include "platform/posix/document.h"
#include "platform/posix/io.h"
#include "platform/posix/start.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The open document.
struct document {
    int fd = -1;
    struct stat st {};    // its file, as doc_open() found it
    bool on_stdin = false; // F=-: standard input, not closed
    // The document's offset 0 in the file: 0 for a file opened by name,
    // where standard input's offset stood for one on standard input;
    // -1 where the file has no offset (a pipe, a terminal).
    off_t base = -1;
};
document doc;

} // namespace

bool doc_open(const char* name)
{
    const bool on_stdin = names_standard_input(name);
    int fd = on_stdin ? STDIN_FILENO : open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        keep_error(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        keep_error(errno);
        if (!on_stdin) close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!on_stdin) close(fd);
        keep_error(EISDIR);
        return false;
    }
    doc.st = st;
    doc.base = !on_stdin ? 0 : S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    doc.fd = fd;
    doc.on_stdin = on_stdin;
    return true;
}

bool doc_is_output()
{
    return is_standard_output(doc.st);
}

long doc_read(unsigned char* buf, std::size_t size)
{
    long n = read_some(doc.fd, buf, size);
    if (n < 0) keep_error(errno);
    return n;
}

long doc_read_at(std::uint64_t offset, unsigned char* buf, std::size_t size)
{
    ssize_t n;
    do n = pread(doc.fd, buf, size, doc.base + static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) keep_error(errno);
    return static_cast<long>(n);
}

bool doc_seek(std::uint64_t offset)
{
    if (doc.base < 0) {
        keep_error(ESPIPE);
        return false;
    }
    if (lseek(doc.fd, doc.base + static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    keep_error(errno);
    return false;
}

bool doc_reads_at_places()
{
    return doc.fd >= 0 && doc.base >= 0 && S_ISREG(doc.st.st_mode);
}

void doc_close()
{
    if (doc.fd >= 0 && !doc.on_stdin) close(doc.fd);
    doc.fd = -1;
}
