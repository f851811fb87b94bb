// The table of the kernels, from expand/kernels.def, and the choice of
// one. Each kernel is in its own file, expand/kernels/NAME.cc.
#include "expand/kernels.h"

#include "expand/kernels/kernel.h"

namespace {

#ifdef RUX_KERNELS_x86_64
#define RUX_KERNEL_x86_64(name) expand_kernels::expand_##name, expand_kernels::runs_##name
#else
// Both pointers are null together, so the entry keeps its place in the table while runnable()
// stops at the null kernel and never calls runs_here.
#define RUX_KERNEL_x86_64(name) nullptr, nullptr
#endif
#ifdef RUX_KERNELS_aarch64
#define RUX_KERNEL_aarch64(name) expand_kernels::expand_##name, expand_kernels::runs_##name
#else
#define RUX_KERNEL_aarch64(name) nullptr, nullptr
#endif
#define RUX_KERNEL_any(name) expand_kernels::expand_##name, expand_kernels::runs_##name
// The architecture is pasted into a macro name, so an entry must use one of the three spellings
// above; that macro's two pointers fill the last two fields of kernel_info.
#define RUX_KERNEL(name, architecture, step, needs) \
    {#name, #architecture, step, needs, RUX_KERNEL_##architecture(name)},

constexpr kernel_info table[] = {
#include "expand/kernels.def"
};

#undef RUX_KERNEL

#ifdef RUXDOC_FAST_PATH
// The target whose kernels this build has.
#if defined(RUX_KERNELS_x86_64)
constexpr const char* this_target = "x86_64";
#elif defined(RUX_KERNELS_aarch64)
constexpr const char* this_target = "aarch64";
#else
constexpr const char* this_target = "";
#endif

constexpr bool same_name(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) ++a, ++b;
    // Equal only when both strings end together: "avx" against "avx2" stops at the terminator
    // against '2' and gives false.
    return *a == *b;
}

// The forced kernel's place in the table.
constexpr int forced_kernel()
{
    for (int i = 0; i < static_cast<int>(sizeof table / sizeof table[0]); ++i)
        if (same_name(RUXDOC_FAST_PATH, table[i].name)) return i;
    // No index is negative, so -1 fails the assertion below and an unknown name ends the build
    // instead of indexing the table at run time.
    return -1;
}
constexpr int forced = forced_kernel();
static_assert(forced >= 0, "RUXDOC_FAST_PATH names no kernel of expand/kernels.def");
static_assert(same_name(table[forced].architecture, this_target) || same_name(table[forced].architecture, "any"),
              "RUXDOC_FAST_PATH names a kernel of another target");
#endif

} // namespace

kernel_list kernels()
{
    return {table, table + sizeof table / sizeof table[0]};
}

expand_kernel choose_kernel()
{
#ifdef RUXDOC_FAST_PATH
    expand_kernel kernel = table[forced].runnable();
    if (kernel == nullptr) __builtin_trap();
    return kernel;
#else
    // The table's order is the preference: an entry placed after one that runs everywhere would
    // never be chosen.
    for (const kernel_info& k : kernels())
        if (expand_kernel kernel = k.runnable()) return kernel;
    __builtin_trap(); // the byte loop runs everywhere
#endif
}
