#include "core/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace echolyte::core {

namespace {
// glibc's default is eight arenas per core; the program's threads are mostly asleep.
constexpr int ARENAS = 4;
}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
    // The C library's own setting, when given, wins.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)mallopt(M_ARENA_MAX, ARENAS);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace echolyte::core
