// Invariants checked in code. RUX_CHECK(condition) states what must hold
// at that place; in a checked build (RUXDOC_CHECKS: the sanitizer and
// fuzz builds) a condition that is false stops the program at once, by
// the processor's trap instruction (SIGILL on POSIX systems), so that the
// fault is seen where it happens rather than as bytes written out of
// bounds later. A debugger, libFuzzer or a death test shows the place. In
// other builds the condition is not evaluated and costs nothing.
//
// Freestanding, like the rest of the lister's core: no message, no C
// library.
#pragma once

#ifdef RUXDOC_CHECKS
#define RUX_CHECK(condition) (__builtin_expect(!(condition), 0) ? __builtin_trap() : void(0))
#else
#define RUX_CHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif

namespace rux {

// True in a checked build.
#ifdef RUXDOC_CHECKS
inline constexpr bool checks_on = true;
#else
inline constexpr bool checks_on = false;
#endif

} // namespace rux
