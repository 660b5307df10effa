#pragma once
// A run of bytes that grows as it is written: the texts whose length follows the
// input (results, frames, the reader's scratch). A short one lives on the heap; past
// kHeapLimit it moves to a region (region.hpp), from the pool when one is kept there,
// grown in place where the kernel can, and handed back to the pool or the kernel when
// the buffer dies. So no thread's heap keeps a result-sized chunk once the call ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "memory/out_of_memory.hpp"
#include "memory/region.hpp"

namespace vorlan {

class Buffer {
public:
    Buffer() noexcept = default;
    explicit Buffer(std::size_t capacity) { reserve(capacity); }
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { release(); }

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    char back() const noexcept { return data_[size_ - 1]; }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }

    void push_back(char c) {
        if (size_ == capacity_) [[unlikely]]
            grow(size_ + 1);
        data_[size_++] = c;
    }
    void append(const char* p, std::size_t n) {
        if (n > capacity_ - size_) [[unlikely]]
            return append_growing(p, n);
        if (n) std::memcpy(data_ + size_, p, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    // n more bytes at the end, for the caller to fill; returns where they start.
    char* extend(std::size_t n) {
        if (n > capacity_ - size_) grow(size_ + n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
    void pop_back() noexcept { --size_; }
    void clear() noexcept { size_ = 0; }
    // Keeps the first n bytes; n is at most size().
    void truncate(std::size_t n) noexcept { size_ = n; }
    void reserve(std::size_t n) {
        if (n > capacity_) reallocate(n);
    }

    friend bool operator==(const Buffer& a, const Buffer& b) { return a.view() == b.view(); }
    friend bool operator==(const Buffer& a, std::string_view b) { return a.view() == b; }

private:
    static constexpr std::size_t kHeapLimit = detail::kHeapLimit;
    static constexpr std::size_t kHeader = sizeof(detail::BlockHeader);
    static constexpr std::size_t kPage = detail::kPage;

    bool in_region() const noexcept { return capacity_ > kHeapLimit; }
    char* region() const noexcept { return data_ - kHeader; }

    // Room for at least need bytes, at least doubling: n appends cost O(n) moves.
    [[gnu::noinline]] void grow(std::size_t need) {
        if (need < size_) out_of_memory();  // the sum overflowed
        reallocate(std::max({need, 2 * capacity_, std::size_t{64}}));
    }
    // p may point into this buffer, which moves.
    [[gnu::noinline]] void append_growing(const char* p, std::size_t n) {
        const bool inside = p >= data_ && p < data_ + size_;
        const std::size_t at = inside ? static_cast<std::size_t>(p - data_) : 0;
        grow(size_ + n);
        if (inside) p = data_ + at;
        std::memcpy(data_ + size_, p, n);
        size_ += n;
    }

    void reallocate(std::size_t capacity) {
        if (capacity <= kHeapLimit) {
            void* p = std::realloc(data_, capacity);
            if (!p) out_of_memory();
            data_ = static_cast<char*>(p);
            capacity_ = capacity;
            return;
        }
#if !defined(__wasi__)
        if (capacity > SIZE_MAX - kHeader - detail::kHugePage) out_of_memory();
        std::size_t size = (capacity + kHeader + kPage - 1) / kPage * kPage;
        // Whole huge pages where the region spans one, so that it is mapped as such.
        if (size >= detail::kHugePage) size = (size + detail::kHugePage - 1) / detail::kHugePage * detail::kHugePage;
        char* r;
        // A kept region has its pages already: copying into it costs less than faulting
        // in fresh ones, and a buffer that grew this far is likely to grow on into it.
        if (detail::BlockHeader* kept = detail::block_pool.take(size, SIZE_MAX)) {
            size = kept->size;
            r = reinterpret_cast<char*>(kept);
            ASAN_UNPOISON_MEMORY_REGION(r, size);
            if (size_) std::memcpy(r + kHeader, data_, size_);
            release();
        } else if (in_region()) {
            r = detail::grow_region(region(), capacity_ + kHeader, size);
        } else {
            r = detail::map_region(size);
            if (size_) std::memcpy(r + kHeader, data_, size_);
            std::free(data_);
        }
        data_ = r + kHeader;
        capacity_ = size - kHeader;
#endif
    }

    void release() noexcept {
        if (!in_region()) {
            std::free(data_);
            return;
        }
#if !defined(__wasi__)
        detail::block_pool.give_back(::new (static_cast<void*>(region())) detail::BlockHeader{nullptr, capacity_ + kHeader});
#endif
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vorlan
