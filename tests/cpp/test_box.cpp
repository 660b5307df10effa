/*
 * Checks that a Box<std::string> emptied by a move can still be copy-assigned, copied, compared
 * and move-assigned. moved_from produces that empty state, each MovedFromCase runs one operation
 * on it and on a box holding "live", and the test compares the text read back with the expected
 * one.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "memory/box.hpp"

using vorlan::Box;

namespace {

// What is left in `a` after Box<std::string> c(std::move(a)).
Box<std::string> moved_from() {
    Box<std::string> a(std::string(40, 'a'));
    Box<std::string> c(std::move(a));
    return a;  // moves the empty state on
}

struct MovedFromCase {
    const char* name;
    // Runs on a moved-from Box and a live one holding "live"; returns what it read back.
    std::string (*run)(Box<std::string>& empty, Box<std::string>& live);
    const char* expected;
};

const MovedFromCase kMovedFromCases[] = {
    {"copy-assigned from a live box",
     [](Box<std::string>& empty, Box<std::string>& live) {
         // After the copy the box reads as "live" and must compare equal to the box it was copied
         // from.
         empty = live;
         return *empty + (empty == live ? " equal" : " differ");
     },
     "live equal"},
    {"copy-assigned to a live box",
     [](Box<std::string>& empty, Box<std::string>& live) {
         // After taking the empty state, live must still accept a new value.
         live = empty;
         live = Box<std::string>(std::string("again"));
         return *live;
     },
     "again"},
    {"copied, then the copy assigned",
     [](Box<std::string>& empty, Box<std::string>& live) {
         Box<std::string> copy(empty);
         copy = live;
         return *copy;
     },
     "live"},
    {"compared",
     [](Box<std::string>& empty, Box<std::string>& live) {
         // An empty box must be unequal to a live one from either side, and two empty boxes must
         // compare equal, giving "differ differ equal".
         Box<std::string> other = moved_from();
         return std::string(empty == live ? "equal" : "differ") + (live == empty ? " equal" : " differ") +
                (empty == other ? " equal" : " differ");
     },
     "differ differ equal"},
    {"move-assigned from a live box",
     [](Box<std::string>& empty, Box<std::string>& live) {
         empty = std::move(live);
         return *empty;
     },
     "live"},
};

TEST(Box, MovedFromStateCanBeAssignedCopiedAndCompared) {
    for (const MovedFromCase& c : kMovedFromCases) {
        // Each case gets fresh boxes because the cases assign to and move from both.
        Box<std::string> empty = moved_from();
        Box<std::string> live(std::string("live"));
        EXPECT_EQ(c.run(empty, live), c.expected) << c.name;
    }
}

}  // namespace
