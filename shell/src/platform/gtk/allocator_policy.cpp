#include "allocator_policy.hpp"

#include <malloc.h>

namespace vorlane::gtk {

namespace {

// Two arenas keep the main thread (the window and the page) apart from the
// sound threads, which never allocate in a hot loop: at 50 pieces a second
// the stream thread takes the lock far too rarely to contend.
constexpr int kArenas = 2;

// A block this large or larger gets a mapping of its own and goes back to the
// system when freed. Setting it keeps glibc from raising it on its own.
constexpr int kOwnMappingBytes = 128 * 1024;

}  // namespace

void limit_allocator_growth() {
    // mallopt only fails for an unknown option, which these are not; the
    // process works the same without them, only with more memory.
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void return_free_memory() {
    malloc_trim(0);
}

}  // namespace vorlane::gtk
