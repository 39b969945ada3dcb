#include "core/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace echolyte::core {

namespace {
// glibc's default is eight arenas per core. The program's threads are mostly asleep, and each
// arena keeps its own free pages between the chunks its threads still hold; with one arena,
// memory freed on one thread is reused on any other. Small blocks still come from each thread's
// own cache without the arena's lock, and the fill-to-order latency is unchanged.
constexpr int ARENAS = 1;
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
