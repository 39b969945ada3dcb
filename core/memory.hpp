#pragma once

namespace echolyte::core {

/// Sets up the C library's allocator for a long-running process with many short tasks: one
/// arena rather than one per core-multiple of threads, so that memory freed by one task is
/// reused by the next instead of staying mapped in an arena nobody returns to. MALLOC_ARENA_MAX,
/// when set, wins. Call once at start, before other threads exist.
void tune_allocator();

/// Gives the pages the allocator holds free back to the system (the peak of a burst or an
/// outage stays mapped otherwise). Cheap enough to call every minute.
void release_free_memory();

}  // namespace echolyte::core
