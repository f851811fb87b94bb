// ruxfloor: the input and output of a listing, with no expansion: the
// floor under any program that reads a document and writes its text from
// user space.
//
//   ruxfloor DOCUMENT TEXT_SIZE [lanes] [widen] [memory]
//
// Reads DOCUMENT to its end in 64 KiB reads, as ruxdoc's listing loop
// does, and writes exactly TEXT_SIZE bytes to standard output in 128 KiB
// writes, as its writer does, keeping pace with the reading: after each
// read the bytes written so far follow the share of the document read so
// far (TEXT_SIZE times the bytes read over the document's size), so the
// reads and writes interleave as a listing's do. The bytes written are
// ready-made: one buffer of text, filled once, written again and again.
// Nothing is expanded, and the text file itself is never read.
//
// With "lanes", in the blocks of ruxdoc's lanes into a file instead: a
// first read of 64 KiB, then reads of 256 KiB, and after each read the
// text due so far in one write (up to 512 KiB, a lane's buffer). Still
// one thread, where the lanes are two or three.
//
// With "widen", when standard output is a pipe it is first asked to hold
// 1 MiB, as ruxdoc asks: the floor of a listing into a pipe that size.
// Both words together: the lanes' blocks into the widened pipe.
//
// With "memory", the document is not read at all: TEXT_SIZE bytes written
// from memory in 128 KiB writes, the floor of the output alone. Where
// reading a large document in 64 KiB blocks costs more than a listing's
// whole run (the page cache's own readahead against the lanes' preads),
// this is the floor the benchmark measures against.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t in_size = 64 * 1024;
constexpr std::size_t out_size = 128 * 1024;
constexpr std::size_t lane_in_size = 4 * in_size;
constexpr std::size_t lane_out_size = 4 * out_size;

unsigned char in_buf[lane_in_size];
unsigned char out_buf[lane_out_size];

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "ruxfloor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void write_all(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("standard output");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool lanes = false, widen = false, memory = false, words_known = argc >= 3;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "lanes") == 0)
            lanes = true;
        else if (std::strcmp(argv[i], "widen") == 0)
            widen = true;
        else if (std::strcmp(argv[i], "memory") == 0)
            memory = true;
        else
            words_known = false;
    }
    if (!words_known) {
        std::fprintf(stderr, "usage: ruxfloor DOCUMENT TEXT_SIZE [lanes] [widen] [memory]\n");
        return 2;
    }
#ifdef F_SETPIPE_SZ
    struct stat out_st;
    if (widen && fstat(STDOUT_FILENO, &out_st) == 0 && S_ISFIFO(out_st.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
    const std::uint64_t text_size = std::strtoull(argv[2], nullptr, 10);
    // Some text, the same in every block: lines of 64 characters.
    for (std::size_t i = 0; i < lane_out_size; ++i)
        out_buf[i] = static_cast<unsigned char>(i % 64 == 63 ? '\n' : 'a' + i % 26);
    if (memory) {
        for (std::uint64_t left = text_size; left > 0;) {
            const std::size_t take = left < out_size ? static_cast<std::size_t>(left) : out_size;
            write_all(out_buf, take);
            left -= take;
        }
        return 0;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) fail(argv[1]);
    struct stat st;
    if (fstat(fd, &st) != 0) fail(argv[1]);
    const auto doc_size = static_cast<std::uint64_t>(st.st_size);

    std::uint64_t read_total = 0, due = 0, written = 0;
    std::size_t held = 0; // bytes in the output buffer, not yet written
    for (;;) {
        ssize_t n = read(fd, in_buf, lanes && read_total > 0 ? lane_in_size : in_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(argv[1]);
        }
        if (n == 0) break;
        read_total += static_cast<std::uint64_t>(n);
        due = doc_size > 0 && read_total < doc_size ? text_size / doc_size * read_total +
                                                          text_size % doc_size * read_total / doc_size
                                                    : text_size;
        while (lanes && written < due) {
            std::size_t take = due - written < lane_out_size ? static_cast<std::size_t>(due - written) : lane_out_size;
            write_all(out_buf, take);
            written += take;
        }
        while (written + held < due) {
            std::size_t take = static_cast<std::size_t>(due - written - held);
            if (take > out_size - held) take = out_size - held;
            held += take;
            if (held == out_size) {
                write_all(out_buf, out_size);
                written += out_size;
                held = 0;
            }
        }
    }
    if (due < text_size) { // the document was shorter than it was said to be
        errno = EINVAL;
        fail(argv[1]);
    }
    write_all(out_buf, held);
    close(fd);
    return 0;
}
