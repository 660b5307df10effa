#pragma once
// Object members in key order, the last of a repeated key winning: the one rule
// for generic values, the maps of records, the MessagePack a JSON text packs into
// and the JSON text a MessagePack map is written as.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "memory/arena.hpp"

namespace vorlan {

// Whether the keys ascend strictly by bytes, so that none repeats and nothing is to sort.
template <class It, class Key>
bool keys_ascend(It first, It last, Key key) {
    if (first == last) return true;
    for (It m = std::next(first); m != last; ++m)
        if (!(std::string_view(key(*std::prev(m))) < std::string_view(key(*m)))) return false;
    return true;
}

// Sorts [first, last) by less, keeping the order of equal elements: runs of kRun
// sorted by insertion, then merged pairwise through a buffer in the operation's arena
// (std::stable_sort would take its buffer from the heap).
template <class It, class Less>
void stable_sort_in_arena(It first, It last, Less less) {
    constexpr std::ptrdiff_t kRun = 16;
    const std::ptrdiff_t n = last - first;
    for (std::ptrdiff_t lo = 0; lo < n; lo += kRun) {
        const It run = first + lo;
        const It end = first + std::min(n, lo + kRun);
        for (It i = std::next(run); i < end; ++i) {
            if (!less(*i, *std::prev(i))) continue;
            auto m = std::move(*i);
            It j = i;
            for (; j > run && less(m, *std::prev(j)); --j) *j = std::move(*std::prev(j));
            *j = std::move(m);
        }
    }
    if (n <= kRun) return;
    using T = typename std::iterator_traits<It>::value_type;
    Vector<T> buffer(std::make_move_iterator(first), std::make_move_iterator(last));
    // Merges the runs of width in from into to; std::merge takes the first run's element of equals.
    auto pass = [&](auto from, auto to, std::ptrdiff_t width) {
        for (std::ptrdiff_t lo = 0; lo < n; lo += 2 * width) {
            const std::ptrdiff_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            std::merge(std::make_move_iterator(from + lo), std::make_move_iterator(from + mid),
                       std::make_move_iterator(from + mid), std::make_move_iterator(from + hi), to + lo, less);
        }
    };
    bool in_buffer = true;
    for (std::ptrdiff_t width = kRun; width < n; width *= 2, in_buffer = !in_buffer) {
        if (in_buffer) pass(buffer.begin(), first, width);
        else pass(first, buffer.begin(), width);
    }
    if (in_buffer) std::move(buffer.begin(), buffer.end(), first);
}

// Sorts the members by key bytes, stable, then calls each(member, kept) on them
// in that order, kept false for all but the last of each repeated key.
template <class It, class Key, class Each>
void sort_keys(It first, It last, Key key, Each each) {
    stable_sort_in_arena(first, last, [&](const auto& a, const auto& b) {
        return std::string_view(key(a)) < std::string_view(key(b));
    });
    for (It m = first; m != last; ++m) {
        const bool kept = std::next(m) == last || std::string_view(key(*std::next(m))) != std::string_view(key(*m));
        each(*m, kept);
    }
}

// The members of list (a vector) read in text order, sorted once by key bytes, only
// the last of each repeated key kept.
template <class List, class Key>
void sort_keep_last(List& list, Key key) {
    if (keys_ascend(list.begin(), list.end(), key)) return;
    auto out = list.begin();
    sort_keys(list.begin(), list.end(), key, [&](auto& m, bool kept) {
        if (!kept) return;
        if (&m != &*out) *out = std::move(m);
        ++out;
    });
    list.erase(out, list.end());
}

}  // namespace vorlan
