// A region must stay one kernel mapping however often it grows: before 6.17 the
// kernel moves or grows a range only within one mapping, and refuses one that spans two.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>

#include "memory/buffer.hpp"
#include "memory/region.hpp"

namespace vorlan {
namespace {

constexpr std::size_t kPage = detail::kPage;

// The mapping of /proc/self/maps that holds [start, end), or "" and the mappings it spans.
std::string mapping_holding(const char* start, const char* end) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return "no /proc/self/maps";
    std::string spans;
    unsigned long from = 0, to = 0;
    char line[512];
    std::string found;
    while (std::fgets(line, sizeof line, maps)) {
        if (std::sscanf(line, "%lx-%lx", &from, &to) != 2) continue;
        const auto a = reinterpret_cast<std::uintptr_t>(start), b = reinterpret_cast<std::uintptr_t>(end);
        if (from <= a && b <= to) found = line;
        if (from < b && a < to) spans += line;
    }
    std::fclose(maps);
    return found.empty() ? "spans:\n" + spans : "";
}

void fill(char* p, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) p[i] = static_cast<char>(i * 131 % 251);
}

std::size_t first_wrong(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != static_cast<char>(i * 131 % 251)) return i;
    return n;
}

// A page mapped just past [p, p + size), so that the region cannot grow in place.
char* block_after(char* p, std::size_t size) {
    void* b = ::mmap(p + size, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    return b == MAP_FAILED ? nullptr : static_cast<char*>(b);
}

TEST(Region, GrowsInPlaceAsOneMapping) {
    constexpr std::size_t size = 64 * kPage;
    // Map twice the room and hand the top half back, so the addresses after it are free.
    char* p = detail::map_region(2 * size);
    ::munmap(p + size, size);
    fill(p, 0, size);
    char* grown = detail::grow_region(p, size, 2 * size);
    EXPECT_EQ(grown, p);
    fill(grown, size, 2 * size);
    EXPECT_EQ(mapping_holding(grown, grown + 2 * size), "");
    EXPECT_EQ(first_wrong(grown, 2 * size), 2 * size);
    detail::unmap_region(grown, 2 * size);
}

// Moved once, the region must still be one mapping, or the next move fails before 6.17.
TEST(Region, MovedAgainAndAgainStaysOneMapping) {
    std::size_t size = 16 * kPage;
    char* p = detail::map_region(size);
    fill(p, 0, size);
    for (int round = 0; round < 6; ++round) {
        char* blocker = block_after(p, size);
        char* grown = detail::grow_region(p, size, 2 * size);
        if (blocker) {
            EXPECT_NE(grown, p) << round;
            ::munmap(blocker, kPage);
        }
        fill(grown, size, 2 * size);
        size *= 2;
        p = grown;
        ASSERT_EQ(mapping_holding(p, p + size), "") << "round " << round;
        ASSERT_EQ(first_wrong(p, size), size) << "round " << round;
    }
    detail::unmap_region(p, size);
}

// A region the kernel will not move whole (two mappings here) is copied instead:
// only a real lack of memory fails.
TEST(Region, AMoveTheKernelRefusesIsACopy) {
    constexpr std::size_t size = 32 * kPage;
    char* p = detail::map_region(size);
    fill(p, 0, size);
    // Flags that differ keep the two halves apart.
    ASSERT_EQ(::madvise(p, size / 2, MADV_DONTFORK), 0);
    ASSERT_NE(mapping_holding(p, p + size), "");
    char* blocker = block_after(p, size);
    char* grown = detail::grow_region(p, size, 4 * size);
    fill(grown, size, 4 * size);
    EXPECT_EQ(first_wrong(grown, 4 * size), 4 * size);
    if (blocker) ::munmap(blocker, kPage);
    // The pages may have moved as two mappings; either way they are given back whole.
    ::madvise(grown, 4 * size, MADV_DOFORK);
    detail::unmap_region(grown, 4 * size);
}

// What a result text does: from a few bytes to past 64 MiB by appends, each growth
// in place, moved or into a kept region, and the whole always one mapping.
TEST(Region, ABufferGrownPast64MiBIsOneMappingAtEveryStep) {
    Buffer out;
    const char* seen = nullptr;
    std::size_t capacity = 0;
    std::string chunk(1000, 'x');
    int growths = 0;
    while (out.size() < (std::size_t{65} << 20)) {
        const std::size_t at = out.size();
        out.append(chunk);
        fill(out.data(), at, out.size());
        if (out.data() == seen && out.capacity() == capacity) continue;
        seen = out.data();
        capacity = out.capacity();
        ++growths;
        if (capacity <= detail::kHeapLimit) continue;
        const char* region = out.data() - sizeof(detail::BlockHeader);
        ASSERT_EQ(mapping_holding(region, out.data() + capacity), "") << "capacity " << capacity;
        ASSERT_EQ(first_wrong(out.data(), out.size()), out.size()) << "capacity " << capacity;
    }
    EXPECT_GT(growths, 10);
}

}  // namespace
}  // namespace vorlan
