/*
 * Answers character-class questions and uppercases a single code point, all by binary search over
 * the sorted tables pulled in from unicode_data.inc. containing finds the range that holds a code
 * point, or none. append_upper first looks for a multi-character mapping, then a shifting run, and
 * otherwise writes the code point unchanged. Each table must be sorted by its start and hold no
 * overlapping ranges for these searches to work.
 */
#include "json/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vorlan::unicode {
namespace {

// An inclusive range: both first and last belong to it.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Every step-th code point from first to last maps to itself plus delta.
struct UpperRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t step;
};

// A code point whose uppercase form is count code points, at most three, kept in upper.
struct UpperSpecial {
    char32_t code;
    std::uint8_t count;
    char32_t upper[3];
};

#include "unicode_data.inc"

// upper_bound lands on the first entry starting after c, so the entry just before it is the only
// one that can hold c. If no entry starts at or below c, the answer is nullptr.
template <class T, std::size_t N>
const T* containing(const T (&table)[N], char32_t c) {
    const T* it = std::upper_bound(std::begin(table), std::end(table), c,
                                   [](char32_t v, const T& e) { return v < e.first; });
    if (it == std::begin(table)) return nullptr;
    --it;
    return c <= it->last ? it : nullptr;
}


}  // namespace

bool is_white_space(char32_t c) { return containing(kWhiteSpace, c) != nullptr; }

bool is_escaped_in_description(char32_t c) { return containing(kEscapedInDescription, c) != nullptr; }

void append_upper(char32_t c, std::string& out) {
    const UpperSpecial* special =
        std::lower_bound(std::begin(kUpperSpecial), std::end(kUpperSpecial), c,
                         [](const UpperSpecial& e, char32_t v) { return e.code < v; });
    if (special != std::end(kUpperSpecial) && special->code == c) {
        for (std::uint8_t i = 0; i < special->count; ++i) append_utf8(special->upper[i], out);
        return;
    }
    // For a run with first 0x100, step 2 and delta 1, the code point 0x102 becomes 0x103, while
    // 0x101 is left as it is because (0x101 - 0x100) % 2 is 1.
    if (const UpperRun* run = containing(kUpperRuns, c); run && (c - run->first) % run->step == 0)
        c = static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
    append_utf8(c, out);
}

}  // namespace vorlan::unicode
