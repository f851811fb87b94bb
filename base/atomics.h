// Atomic words for the lister's core, on the compiler's own builtins
// (GCC and clang), in place of <atomic>: a hosted C++ library's <atomic>
// reaches the C library's headers (libstdc++'s waits include <cerrno>,
// and through it the kernel's <asm/errno.h>), which a freestanding build
// has not got: MS-DOS's, or the 32-bit check of the core on a machine
// without a 32-bit C library.
//
// The names and their meaning are those of std::atomic, for the few
// operations the program uses; the system layers, hosted, use these too
// where they share a word with the core.
//
// Freestanding, like the rest of the lister's core.
#pragma once

namespace rux {

enum class memory_order : int {
    relaxed = __ATOMIC_RELAXED,
    acquire = __ATOMIC_ACQUIRE,
    release = __ATOMIC_RELEASE,
    acq_rel = __ATOMIC_ACQ_REL,
    seq_cst = __ATOMIC_SEQ_CST,
};
inline constexpr memory_order memory_order_relaxed = memory_order::relaxed;
inline constexpr memory_order memory_order_acquire = memory_order::acquire;
inline constexpr memory_order memory_order_release = memory_order::release;
inline constexpr memory_order memory_order_acq_rel = memory_order::acq_rel;
inline constexpr memory_order memory_order_seq_cst = memory_order::seq_cst;

// The order a failed compare-exchange reads with: `order` less its
// release half.
constexpr memory_order failure_order(memory_order order)
{
    if (order == memory_order::acq_rel) return memory_order::acquire;
    if (order == memory_order::release) return memory_order::relaxed;
    return order;
}

// A word of T (an integer or bool) that threads and signal handlers may
// share, where is_always_lock_free holds.
template <class T>
class atomic {
public:
    static constexpr bool is_always_lock_free = __atomic_always_lock_free(sizeof(T), 0);

    constexpr atomic() noexcept : value_() {}
    constexpr atomic(T value) noexcept : value_(value) {}
    atomic(const atomic&) = delete;
    atomic& operator=(const atomic&) = delete;

    T load(memory_order order = memory_order::seq_cst) const noexcept
    {
        return __atomic_load_n(&value_, static_cast<int>(order));
    }
    void store(T value, memory_order order = memory_order::seq_cst) noexcept
    {
        __atomic_store_n(&value_, value, static_cast<int>(order));
    }
    T exchange(T value, memory_order order = memory_order::seq_cst) noexcept
    {
        return __atomic_exchange_n(&value_, value, static_cast<int>(order));
    }
    bool compare_exchange_weak(T& expected, T desired, memory_order order = memory_order::seq_cst) noexcept
    {
        return __atomic_compare_exchange_n(&value_, &expected, desired, true, static_cast<int>(order),
                                           static_cast<int>(failure_order(order)));
    }
    T fetch_add(T value, memory_order order = memory_order::seq_cst) noexcept
    {
        return __atomic_fetch_add(&value_, value, static_cast<int>(order));
    }
    T operator=(T value) noexcept
    {
        store(value);
        return value;
    }
    operator T() const noexcept { return load(); }

private:
    T value_;
};

inline void atomic_thread_fence(memory_order order) noexcept
{
    __atomic_thread_fence(static_cast<int>(order));
}

inline void atomic_signal_fence(memory_order order) noexcept
{
    __atomic_signal_fence(static_cast<int>(order));
}

} // namespace rux
