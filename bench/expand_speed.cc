// expand_speed: the listing's fast path alone, over a whole document held
// in memory: each kernel of the table this processor runs, the byte loop
// among them. Not a test: it times.
//
//   expand_speed DOCUMENT [TEXT [ROUNDS [ONLY]]]
//   expand_speed --kernels
//
// Each round expands the document once with every path, taking turns,
// into a 128 KiB buffer that is started again when full (as the listing
// writes its buffer out), with the bytes for the general path taken by
// a plain copy of their entry. Prints the median and the least time per
// document byte. With TEXT, every path's output is first checked against
// it, untimed. ONLY names one kernel (scalar, ssse3, avx2, avx512, neon)
// to run alone, for a profiler or an instruction count.
//
// --kernels prints the name of each kernel of the table that this
// processor runs, one a line, in the table's order, and says on standard
// error which it cannot run and why (CI builds and fuzzes one build forced
// to each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expand/kernels.h"
#include "expand/paged_output.h"
#include "text/report.h"

const char program_name[] = "expand_speed"; // for the writer's messages

namespace {

std::vector<unsigned char> slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::size_t out_size = 128 * 1024;

// Expands the whole document with `kernel`; calls `full` with each
// buffer's worth of text.
template <typename Full>
std::size_t expand_all(expand_kernel kernel, unsigned char* doc, std::size_t size, unsigned char* buf, Full full)
{
    static const rux::atomic<int> no_key{0};
    unsigned char* in = doc;
    unsigned char* const end = doc + size;
    unsigned char* out = buf;
    std::size_t total = 0;
    while (in < end) {
        if (static_cast<std::size_t>(buf + out_size - out) < kernel_room) {
            full(buf, static_cast<std::size_t>(out - buf));
            total += static_cast<std::size_t>(out - buf);
            out = buf;
        }
        const stretch s = kernel(in, end, out, buf + out_size, block_general, no_key);
        in = const_cast<unsigned char*>(s.in);
        out = s.out;
        if (in == end) continue;
        if (static_cast<std::size_t>(buf + out_size - out) < kernel_room) continue; // the buffer is full
        // A byte for the general path: its entry copied.
        if (*in == 0) break; // the end marker
        const expansion_text text = expansion_of(*in);
        std::memcpy(out, text.data(), text.size());
        out += text.size();
        ++in;
    }
    full(buf, static_cast<std::size_t>(out - buf));
    return total + static_cast<std::size_t>(out - buf);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--kernels") == 0) {
        for (const kernel_info& k : kernels()) {
            if (k.runnable() != nullptr) std::printf("%s\n", k.name);
            else if (k.kernel == nullptr) std::fprintf(stderr, "expand_speed: %s: built for %s targets, not this one\n", k.name, k.architecture);
            else std::fprintf(stderr, "expand_speed: %s: this processor lacks %s\n", k.name, k.needs);
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: expand_speed DOCUMENT [TEXT [ROUNDS [ONLY]]] | --kernels\n");
        return 2;
    }
    std::vector<unsigned char> doc = slurp(argv[1]);
    const std::size_t size = doc.size();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21; // one at least: a median to print
    const char* only = argc > 4 ? argv[4] : nullptr;

    struct path {
        const char* name;
        expand_kernel kernel;
        std::vector<double> ns;
    };
    std::vector<path> paths;
    auto add = [&](const char* name, expand_kernel k) {
        if (k != nullptr && (only == nullptr || std::strcmp(only, name) == 0)) paths.push_back({name, k, {}});
    };
    for (const kernel_info& k : kernels()) add(k.name, k.runnable());

    static unsigned char buf[out_size];
    if (argc > 2 && std::strcmp(argv[2], "-") != 0) {
        const std::vector<unsigned char> text = slurp(argv[2]);
        for (path& p : paths) {
            std::vector<unsigned char> got;
            expand_all(p.kernel, doc.data(), size, buf,
                       [&](const unsigned char* b, std::size_t n) { got.insert(got.end(), b, b + n); });
            if (got != text) {
                std::fprintf(stderr, "expand_speed: %s: the text differs\n", p.name);
                return 1;
            }
        }
    }

    std::size_t sink = 0;
    for (int r = 0; r <= rounds; ++r)
        for (path& p : paths) {
            auto start = std::chrono::steady_clock::now();
            sink += expand_all(p.kernel, doc.data(), size, buf, [](const unsigned char*, std::size_t) {});
            auto end = std::chrono::steady_clock::now();
            if (r > 0) p.ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    if (paths.empty()) return 1;
    std::printf("document: %zu bytes, text %zu bytes; %d rounds\n", size,
                sink / static_cast<std::size_t>(rounds + 1) / paths.size(), rounds);
    std::printf("  %-8s %12s %12s %10s\n", "path", "median ms", "ns/byte", "least");
    for (path& p : paths) {
        std::sort(p.ns.begin(), p.ns.end());
        const double med = p.ns[p.ns.size() / 2];
        std::printf("  %-8s %12.2f %12.3f %10.3f\n", p.name, med / 1e6, med / static_cast<double>(size),
                    p.ns.front() / static_cast<double>(size));
    }
    return 0;
}
