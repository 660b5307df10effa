#pragma once
// Room on the stack for a list or map being read, until its exactly sized copy is
// made in the arena.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "memory/arena.hpp"

namespace vorlan {

// Room on the stack for the elements of one list or map while it is read, so that
// only their exactly sized copy takes arena memory: the arena keeps every piece until
// the operation ends, given back or not. What does not fit comes from the arena.
struct Room {
    static constexpr std::size_t kBytes = 1024;
    alignas(16) unsigned char bytes[kBytes];
    std::size_t used = 0;
};

template <class T>
struct RoomAllocator {
    using value_type = T;

    explicit RoomAllocator(Room& r) noexcept : room(&r) {}
    template <class U>
    RoomAllocator(const RoomAllocator<U>& other) noexcept : room(other.room) {}

    T* allocate(std::size_t n) {
        if (n <= (Room::kBytes - room->used) / sizeof(T)) {
            T* p = reinterpret_cast<T*>(room->bytes + room->used);
            room->used += n * sizeof(T);
            return p;
        }
        return ArenaAllocator<T>().allocate(n);
    }
    // The last piece taken from the room goes back to it; the others stay taken.
    void deallocate(T* p, std::size_t n) noexcept {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(room->bytes);
        if (at >= Room::kBytes) return ArenaAllocator<T>().deallocate(p, n);
        if (at + n * sizeof(T) == room->used) room->used -= n * sizeof(T);
    }

    friend bool operator==(const RoomAllocator& a, const RoomAllocator& b) { return a.room == b.room; }

    Room* room;
};

template <class T>
using RoomVector = std::vector<T, RoomAllocator<T>>;

}  // namespace vorlan
