#pragma once
// What running out of memory does inside the core. Built with exceptions, it throws
// std::bad_alloc, which the operation's guard (guarded, result.hpp) turns into a
// failure that the binding raises as MemoryError. Built without them (WebAssembly),
// it aborts the program.
#include <cstdlib>
#include <new>

namespace vorlan {

#if defined(__cpp_exceptions)
[[noreturn]] inline void out_of_memory() { throw std::bad_alloc(); }
#else
[[noreturn]] inline void out_of_memory() { std::abort(); }
#endif

}  // namespace vorlan
