#pragma once
// Regions: memory for whatever grows with the input (arena blocks, large pieces,
// buffers), straight from the kernel (mmap), not from malloc. Freeing a large
// malloc'd chunk raises glibc's mmap and trim thresholds, after which every
// thread's heap keeps what later calls free. A region handed back goes to a small
// pool shared by all threads (BlockPool) or back to the kernel at once. WebAssembly
// has no mmap; there regions come from the heap.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <sanitizer/asan_interface.h>

#if !defined(__wasi__)
#include <mutex>
#include <sys/mman.h>
#endif

#include "memory/out_of_memory.hpp"

namespace vorlan {

namespace detail {

inline constexpr std::size_t kArenaGrain = 16;
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kPage = 4096;

#if defined(__wasi__)
// The heap is all there is; it keeps freed memory for the next call itself.
inline constexpr std::size_t kHeapLimit = SIZE_MAX;
#else
// What may still come from malloc: chunks below glibc's first mmap threshold, of which
// a thread's heap keeping one is of no account.
inline constexpr std::size_t kHeapLimit = std::size_t{32} << 10;
#endif

// Memory for a block or a large piece, 16-aligned; out_of_memory() when there is none.
inline char* map_region(std::size_t size) {
#if defined(__wasi__)
    void* p = ::operator new(size, std::align_val_t{kArenaGrain}, std::nothrow);
    if (!p) out_of_memory();
#else
    // Regions of a huge page or more are placed on huge-page boundaries and offered
    // to the kernel as such: a fresh 4 MiB block then costs two faults instead of a
    // thousand, which is most of what a call larger than the pool pays for its memory.
    constexpr std::size_t kHuge = kHugePage;
    const bool huge = size >= kHuge && size % kHuge == 0;
    const std::size_t span = huge ? size + kHuge : size;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) out_of_memory();
    if (huge) {
        char* start = static_cast<char*>(p);
        char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1));
        if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
        if (aligned + size != start + span) ::munmap(aligned + size, static_cast<std::size_t>(start + span - (aligned + size)));
        ::madvise(aligned, size, MADV_HUGEPAGE);
        p = aligned;
    }
#endif
    return static_cast<char*>(p);
}

inline void unmap_region(char* p, std::size_t size) noexcept {
    // Shadow left poisoned would poison whatever is mapped here next.
    ASAN_UNPOISON_MEMORY_REGION(p, size);
#if defined(__wasi__)
    ::operator delete(p, std::align_val_t{kArenaGrain});
#else
    ::munmap(p, size);
#endif
}

// A region of old_size bytes grown to new_size, its bytes kept. On Linux its pages move
// rather than being copied: in place when the addresses after it are free, else where
// the kernel chooses, as one mapping still (before 6.17 the kernel grows or moves a range
// only within one mapping). Not onto a range of our own (MREMAP_FIXED): the kernel
// unmaps that first, and a move that then fails leaves it to whoever maps there next.
// A move refused for any reason but a lack of memory is a copy instead. The old region
// is gone once this returns; on out_of_memory() it is left as it was.
inline char* grow_region(char* p, std::size_t old_size, std::size_t new_size) {
#if defined(__linux__)
    void* moved = ::mremap(p, old_size, new_size, MREMAP_MAYMOVE);
    if (moved != MAP_FAILED) {
        char* to = static_cast<char*>(moved);
        if (new_size >= kHugePage) ::madvise(to, new_size, MADV_HUGEPAGE);
        if (to != p) ASAN_UNPOISON_MEMORY_REGION(p, old_size);
        return to;
    }
    if (errno == ENOMEM) out_of_memory();
#endif
    char* to = map_region(new_size);
    std::memcpy(to, p, old_size);
    unmap_region(p, old_size);
    return to;
}

// The head of every arena block, linking the blocks of an arena or of the pool.
struct alignas(kArenaGrain) BlockHeader {
    BlockHeader* next;
    std::size_t size;  // of the whole block, this header included
};

inline void unmap_blocks(BlockHeader* chain) noexcept {
    while (chain) {
        BlockHeader* next = chain->next;
        unmap_region(reinterpret_cast<char*>(chain), chain->size);
        chain = next;
    }
}

#if defined(__wasi__)

// The heap keeps freed blocks itself, with their pages, so nothing is pooled here.
class BlockPool {
public:
    BlockHeader* take(std::size_t, std::size_t) noexcept { return nullptr; }
    void give_back(BlockHeader* chain) noexcept { unmap_blocks(chain); }
};

#else

// Blocks kept between operations for the whole process. A block fresh from the
// kernel is faulted in page by page, which costs about a third of a whole diff
// of 1 MB trees; a kept block has its pages already. At most kLimit bytes are
// kept, whatever the number of threads (a diff of two 1 MB trees takes 12 MiB);
// the rest goes back to the kernel when its operation ends.
class BlockPool {
public:
    static constexpr std::size_t kLimit = std::size_t{16} << 20;

    // The smallest kept block of at least size bytes and at most largest, or nullptr.
    BlockHeader* take(std::size_t size, std::size_t largest) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        BlockHeader** best = nullptr;
        for (BlockHeader** link = &kept_; *link; link = &(*link)->next)
            if ((*link)->size >= size && (*link)->size <= largest && (!best || (*link)->size < (*best)->size))
                best = link;
        if (!best) return nullptr;
        BlockHeader* b = *best;
        *best = b->next;
        bytes_ -= b->size;
        return b;
    }

    // Keeps the blocks of an ended operation that fit under kLimit and unmaps the others.
    void give_back(BlockHeader* chain) noexcept {
        BlockHeader* unwanted = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (chain) {
                BlockHeader* b = chain;
                chain = b->next;
                if (bytes_ + b->size <= kLimit) {
                    ASAN_POISON_MEMORY_REGION(b + 1, b->size - sizeof(BlockHeader));
                    bytes_ += b->size;
                    b->next = kept_;
                    kept_ = b;
                } else {
                    b->next = unwanted;
                    unwanted = b;
                }
            }
        }
        unmap_blocks(unwanted);
    }

private:
    std::mutex mutex_;
    BlockHeader* kept_ = nullptr;
    std::size_t bytes_ = 0;
};

#endif

// Constant-initialised, so ready before any call; what it keeps stays until the process ends.
inline constinit BlockPool block_pool;

}  // namespace detail
}  // namespace vorlan
