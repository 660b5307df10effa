#pragma once
// The text of a failure. Most are short; one that quotes its input (an unknown name,
// a string where a number belongs) is as long as what it quotes, so past the heap's
// limit its characters lie in a region of their own, never in a thread's heap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "memory/out_of_memory.hpp"
#include "memory/region.hpp"

namespace vorlan {

template <class T>
struct TextAllocator {
    using value_type = T;

    TextAllocator() noexcept = default;
    template <class U>
    TextAllocator(const TextAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n <= kHeapItems) return std::allocator<T>().allocate(n);
        if (n > (SIZE_MAX - detail::kPage) / sizeof(T)) out_of_memory();
        return reinterpret_cast<T*>(detail::map_region(region_size(n)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n <= kHeapItems) return std::allocator<T>().deallocate(p, n);
        detail::unmap_region(reinterpret_cast<char*>(p), region_size(n));
    }

    friend bool operator==(const TextAllocator&, const TextAllocator&) { return true; }

private:
    static constexpr std::size_t kHeapItems = detail::kHeapLimit / sizeof(T);
    static std::size_t region_size(std::size_t n) {
        return (n * sizeof(T) + detail::kPage - 1) / detail::kPage * detail::kPage;
    }
};

using Message = std::basic_string<char, std::char_traits<char>, TextAllocator<char>>;

// Equal texts, whichever string holds them.
inline bool operator==(const Message& a, const std::string& b) { return std::string_view(a) == std::string_view(b); }

// n in decimal, for a message.
inline Message decimal(std::uint64_t n) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    do *--p = static_cast<char>('0' + n % 10);
    while (n /= 10);
    return Message(p, static_cast<std::size_t>(end - p));
}

}  // namespace vorlan
