#include "expand/kernels.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__unix__)
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#define RUX_TEST_PAGE_FAULTS 1
#endif

// A kernel in a test's name and messages: its name.
void PrintTo(const kernel_info& k, std::ostream* os)
{
    *os << k.name;
}

namespace {

// What the bytes from `in` write when each is taken whole, up to the end
// marker, or an entry with line feeds when `general` has block_lines: the
// text, and after each byte taken the length so far. Every kernel takes
// exactly these bytes when its room allows.
struct model {
    std::string text;
    std::vector<std::size_t> end_of; // end_of[i]: the text's length after byte i
};

model whole_entries(const unsigned char* in, const unsigned char* in_end, expansion_block general)
{
    model m;
    for (; in != in_end; ++in) {
        if (classify(*in) == byte_class::end_marker) break;
        if (classify(*in) == byte_class::literal) m.text += static_cast<char>(*in);
        else {
            const expansion_text text = expansion_of(*in);
            if ((general & block_lines) != 0 && std::find(text.begin(), text.end(), '\n') != text.end()) break;
            m.text.append(text.data(), text.size());
        }
        m.end_of.push_back(m.text.size());
    }
    return m;
}

const expansion_block generals[] = {block_general, block_general | block_lines};

// What a kernel needs that this build or this processor lacks.
std::string why_not_here(const kernel_info& k)
{
    if (k.kernel == nullptr) return std::string(k.name) + ": built for " + k.architecture + " targets, not this one";
    return std::string(k.name) + ": this processor lacks " + k.needs;
}

class Kernel : public ::testing::TestWithParam<kernel_info> {
protected:
    void SetUp() override
    {
        kernel = GetParam().runnable();
        if (kernel == nullptr) GTEST_SKIP() << why_not_here(GetParam());
    }

    // Runs the kernel on `doc` placed at `in_offset` in a buffer of its own,
    // writing at `out_offset` with `room` bytes up to its end (by default
    // the text and kernel_room: it takes every byte the model takes). It
    // must take a prefix of what the model takes, all of it when the room
    // allows, else stopping with less than kernel_room left; write that
    // prefix's text; and write nothing before its output or at or after
    // the room's end.
    void expect_same(const std::vector<unsigned char>& doc, std::size_t in_offset, std::size_t out_offset,
                     expansion_block general, const std::string& what, std::size_t room = SIZE_MAX)
    {
        // The bytes after the document vary, so that one read there and
        // used shows.
        std::vector<unsigned char> in(in_offset + doc.size() + 64, static_cast<unsigned char>(0x41 + doc.size() % 7));
        std::copy(doc.begin(), doc.end(), in.begin() + static_cast<std::ptrdiff_t>(in_offset));
        const unsigned char* first = in.data() + in_offset;
        const unsigned char* last = first + doc.size();
        const model whole = whole_entries(first, last, general);
        if (room == SIZE_MAX) room = whole.text.size() + kernel_room;

        constexpr std::size_t guard = 64;
        std::vector<unsigned char> got(guard + out_offset + room + guard, 0xEE);
        unsigned char* const out = got.data() + guard + out_offset;
        const stretch k = kernel(first, last, out, out + room, general, no_key);

        const auto taken = static_cast<std::size_t>(k.in - first);
        ASSERT_LE(taken, whole.end_of.size()) << what;
        const std::size_t n = taken == 0 ? 0 : whole.end_of[taken - 1];
        ASSERT_EQ(k.out - out, static_cast<std::ptrdiff_t>(n)) << what;
        ASSERT_EQ(0, std::memcmp(out, whole.text.data(), n)) << what;
        if (taken < whole.end_of.size()) {
            ASSERT_LT(room - n, kernel_room) << what << ": stopped at " << taken << " of " << whole.end_of.size()
                                             << " with room left";
        }
        for (std::size_t i = 0; i < guard + out_offset; ++i) ASSERT_EQ(got[i], 0xEE) << what << ": before, " << i;
        for (std::size_t i = guard + out_offset + room; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0xEE) << what << ": past the room, " << i;
    }

    expand_kernel kernel = nullptr;
    rux::atomic<int> no_key{0};
};

// Bytes drawn as a document has them: mostly literals and letter pairs,
// some line feeds, now and then a longer entry or one for the general path.
std::vector<unsigned char> random_doc(std::mt19937& rng, std::size_t size, bool plain_only)
{
    std::vector<unsigned char> doc(size);
    for (auto& b : doc) {
        const auto roll = static_cast<unsigned>(rng() % 1000);
        if (roll < 380) b = static_cast<unsigned char>(0x20 + rng() % 0x5F); // a literal
        else if (roll < 950) b = static_cast<unsigned char>(0x7F + rng() % 0x81); // a pair
        else if (roll < 975) b = static_cast<unsigned char>(rng() % 2 ? 0x0A : 0x08); // line feeds
        else if (plain_only) b = static_cast<unsigned char>(0x0D + rng() % 0x13);
        else b = static_cast<unsigned char>(rng() % 0x20); // anything low, the end marker too
    }
    return doc;
}

TEST_P(Kernel, RandomDocumentsAtEveryAlignment)
{
    std::mt19937 rng(14);
    for (expansion_block general : generals)
        for (std::size_t in_offset = 0; in_offset < 64; ++in_offset)
            for (std::size_t out_offset = 0; out_offset < 64; ++out_offset) {
                const std::size_t size = rng() % 300;
                const bool plain_only = rng() % 2 == 0; // long stretches with no stop
                expect_same(random_doc(rng, size, plain_only), in_offset, out_offset, general,
                            "size " + std::to_string(size) + ", in +" + std::to_string(in_offset) + ", out +" +
                                std::to_string(out_offset) + (general & block_lines ? ", lines" : ""));
                if (HasFatalFailure()) return;
            }
}

// Every byte value at every place of a step, amid bytes the vector step
// takes, with the text before it of every length modulo 64.
TEST_P(Kernel, EveryByteValueAtEveryPlace)
{
    std::mt19937 rng(256);
    for (expansion_block general : generals)
        for (int value = 0; value < 256; ++value)
            for (std::size_t at = 0; at < 130; ++at) {
                std::vector<unsigned char> doc = random_doc(rng, 200, true);
                for (auto& b : doc)
                    if (b < 0x10) b = 'x'; // no stop but the byte under test
                doc[at] = static_cast<unsigned char>(value);
                expect_same(doc, at % 64, (at + static_cast<std::size_t>(value)) % 64, general,
                            "byte " + std::to_string(value) + " at " + std::to_string(at) +
                                (general & block_lines ? ", lines" : ""));
                if (HasFatalFailure()) return;
            }
}

// Documents ending at every length, so that the last step is cut short at
// each place; and runs of the bytes the step stops at, one after another.
TEST_P(Kernel, EveryLengthAndRunsOfStops)
{
    std::mt19937 rng(7);
    for (expansion_block general : generals)
        for (std::size_t size = 0; size <= 200; ++size) {
            std::vector<unsigned char> doc = random_doc(rng, size, true);
            expect_same(doc, size % 64, 0, general, "plain, size " + std::to_string(size));
            for (auto& b : doc)
                if (rng() % 3 == 0) b = static_cast<unsigned char>("\x03\x06\x09\x0B\x08\x0A"[rng() % 6]);
            expect_same(doc, 0, size % 64, general, "stops, size " + std::to_string(size));
            // The same with the entries longer than a block among them.
            for (auto& b : doc)
                if (rng() % 5 == 0) b = static_cast<unsigned char>("\x01\x02\x04\x05\x07"[rng() % 5]);
            expect_same(doc, size % 64, 63 - size % 64, general, "long, size " + std::to_string(size));
            if (HasFatalFailure()) return;
        }
}

// The runs (the entries longer than a block) at every place of a step and
// across its end: alone, one after another up to past a whole step, and
// beside the longest entries that fit a block (seven characters, written
// inside the step by the vector kernels), at every alignment.
TEST_P(Kernel, RunsAtEveryPlaceAndAcrossSteps)
{
    const unsigned char runs[] = {0x01, 0x02, 0x04, 0x05, 0x07};
    const std::size_t counts[] = {1, 2, 3, 15, 17, 33, 65, 70};
    std::mt19937 rng(60);
    for (expansion_block general : generals)
        for (unsigned char run : runs)
            for (std::size_t count : counts)
                for (std::size_t at = 0; at < 130; ++at) {
                    std::vector<unsigned char> doc = random_doc(rng, 300, true);
                    for (auto& b : doc)
                        if (b < 0x10) b = rng() % 4 == 0 ? 0x06 : 'x';
                    for (std::size_t i = at; i < at + count && i < doc.size(); ++i)
                        doc[i] = rng() % 3 == 0 ? runs[rng() % 4] : run;
                    expect_same(doc, (at + count) % 64, (at * 7 + count) % 64, general,
                                "run " + std::to_string(run) + " x" + std::to_string(count) + " at " +
                                    std::to_string(at) + (general & block_lines ? ", lines" : ""));
                    if (HasFatalFailure()) return;
                }
}

// Every room from none to a few steps' worth, with runs, the longest
// entries and plain bytes: each kernel writes nothing past its room, and
// stops for it only when less than kernel_room is left.
TEST_P(Kernel, EveryRoom)
{
    std::mt19937 rng(9);
    for (expansion_block general : generals)
        for (std::size_t room = 0; room <= 700; ++room) {
            std::vector<unsigned char> doc = random_doc(rng, 400, true);
            for (auto& b : doc)
                if (rng() % 6 == 0) b = static_cast<unsigned char>("\x01\x02\x04\x05\x06\x07\x09"[rng() % 7]);
            expect_same(doc, room % 64, room * 3 % 64, general,
                        "room " + std::to_string(room) + (general & block_lines ? ", lines" : ""), room);
            if (HasFatalFailure()) return;
        }
}

// A key waiting: nothing taken, nothing written.
TEST_P(Kernel, KeyWaitingTakesNoByte)
{
    std::mt19937 rng(1);
    std::vector<unsigned char> doc = random_doc(rng, 500, true);
    doc[0] = 0x09; // entries the vector kernels take inside their step
    doc[1] = 0x02;
    std::vector<unsigned char> out(doc.size() * 60, 0xEE);
    rux::atomic<int> key{1};
    for (expansion_block general : generals) {
        const stretch k = kernel(doc.data(), doc.data() + doc.size(), out.data(), out.data() + out.size(), general, key);
        EXPECT_EQ(k.in, doc.data());
        EXPECT_EQ(k.out, out.data());
    }
    for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
}

#ifdef RUX_TEST_PAGE_FAULTS
// A page of the document that is unreadable until the kernel first reads
// it: the fault raises the key flag and makes the page readable, and the
// read is done again. So a key comes while the kernel runs, at a place
// the test knows.
rux::atomic<int> key_from_fault{0};
unsigned char* fault_page = nullptr;
std::size_t fault_page_size = 0;

void key_on_fault(int, siginfo_t* info, void*)
{
    auto* at = static_cast<unsigned char*>(info->si_addr);
    if (fault_page == nullptr || at < fault_page || at >= fault_page + fault_page_size) {
        signal(SIGSEGV, SIG_DFL); // another fault: the default, when the read is done again
        return;
    }
    key_from_fault.store(1, rux::memory_order_relaxed);
    mprotect(fault_page, fault_page_size, PROT_READ | PROT_WRITE);
    fault_page = nullptr;
}
#endif

// A key that comes while a kernel runs stops it at the end of that step:
// it reads the flag at every step, not only when it starts, and takes no
// byte of a step after the flag is raised. The page that raises it is
// first read in the step that takes the bytes around its start, so the
// kernel stops past that start by its step at most (in plain text, where
// every step is whole, past it); the starts move the
// page's step by one, so that a kernel that reads the flag every other
// step takes a step too many from one of them. In plain text, and amid
// runs, a key raised in the middle of a long run of them.
TEST_P(Kernel, AKeyWhileItRunsStopsItAtTheEndOfItsStep)
{
#ifdef RUX_TEST_PAGE_FAULTS
    const std::size_t step = GetParam().step;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 6, faulting = 3;
    void* map = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* doc = static_cast<unsigned char*>(map);
    std::vector<unsigned char> out(pages * page * 60 + kernel_room, 0xEE);
    struct sigaction on_fault {}, old {};
    on_fault.sa_sigaction = key_on_fault;
    on_fault.sa_flags = SA_SIGINFO;
    sigemptyset(&on_fault.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &on_fault, &old), 0);
    std::mt19937 rng(3);
    for (bool amid_runs : {false, true}) {
        std::vector<unsigned char> text = random_doc(rng, pages * page, true);
        for (auto& b : text)
            if (b < 0x10) b = 'y'; // no byte the kernels stop at
        if (amid_runs) // a long stretch of runs over the page's start, a few other bytes among them
            for (std::size_t i = faulting * page - 300; i < faulting * page + 300; ++i)
                text[i] = static_cast<unsigned char>(rng() % 8 == 0 ? 'z' : "\x01\x02\x04\x05"[rng() % 4]);
        std::copy(text.begin(), text.end(), doc);
        for (std::size_t start : {std::size_t{0}, std::size_t{13}, std::size_t{40}, step, step + 13, step + 40}) {
            const std::string what = std::string(amid_runs ? "amid runs" : "plain") + ", from " + std::to_string(start);
            key_from_fault.store(0);
            fault_page = doc + faulting * page;
            fault_page_size = page;
            ASSERT_EQ(mprotect(fault_page, page, PROT_NONE), 0);
            const unsigned char* first = doc + start;
            const stretch k =
                kernel(first, doc + pages * page, out.data(), out.data() + out.size(), block_general, key_from_fault);
            EXPECT_EQ(key_from_fault.load(), 1) << "the kernel never read the page";
            const auto taken = static_cast<std::size_t>(k.in - doc);
            // Amid runs a step may end before its stretch of runs does, at
            // the first other byte, past the bytes it read.
            EXPECT_GT(taken + (amid_runs ? step : 0), faulting * page) << what;
            EXPECT_LE(taken, faulting * page + step) << what << ": a step after the key";
            const model whole = whole_entries(first, k.in, block_general);
            ASSERT_EQ(k.out - out.data(), static_cast<std::ptrdiff_t>(whole.text.size())) << what;
            EXPECT_EQ(0, std::memcmp(out.data(), whole.text.data(), whole.text.size())) << what;
        }
    }
    sigaction(SIGSEGV, &old, nullptr);
    munmap(map, pages * page);
#else
    GTEST_SKIP() << "no page faults to raise a key with on this system";
#endif
}

INSTANTIATE_TEST_SUITE_P(Kernels, Kernel, ::testing::ValuesIn(kernels().begin(), kernels().end()),
                         [](const ::testing::TestParamInfo<kernel_info>& p) { return std::string(p.param.name); });

// The table: names that the forcing option can tell apart, steps within
// the contract's, the byte loop last and run everywhere, and the
// listing's choice the first kernel this processor runs (unless the build
// forces one). Skipped, after its checks, where a kernel cannot run, to
// say which.
TEST(KernelTable, TheListingTakesTheFirstThatRuns)
{
    std::vector<std::string> names;
    expand_kernel first = nullptr;
    std::string missing;
    for (const kernel_info& k : kernels()) {
        ASSERT_EQ(std::count(names.begin(), names.end(), k.name), 0) << k.name;
        ASSERT_NE(std::string(k.name), "auto");
        ASSERT_GE(k.step, 1u) << k.name;
        ASSERT_LE(k.step, kernel_step) << k.name;
        names.push_back(k.name);
        ASSERT_EQ(k.kernel == nullptr, k.runs_here == nullptr) << k.name;
        if (first == nullptr) first = k.runnable();
        if (k.runnable() == nullptr) missing += (missing.empty() ? "" : "; ") + why_not_here(k);
    }
    const kernel_info& last = *(kernels().end() - 1);
    EXPECT_EQ(std::string(last.name), "scalar");
    EXPECT_EQ(std::string(last.architecture), "any");
    EXPECT_NE(last.runnable(), nullptr);
#ifdef RUXDOC_FAST_PATH
    // A forced build lists with the kernel it names (it traps where that
    // cannot run, so here it runs).
    expand_kernel forced = nullptr;
    for (const kernel_info& k : kernels())
        if (std::string(k.name) == RUXDOC_FAST_PATH) forced = k.runnable();
    EXPECT_EQ(choose_kernel(), forced) << RUXDOC_FAST_PATH;
#else
    EXPECT_EQ(choose_kernel(), first);
#endif
    if (!missing.empty()) GTEST_SKIP() << "kernels not run here: " << missing;
}

} // namespace
