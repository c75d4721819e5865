#include "framework/key_hold.h"

#include <gtest/gtest.h>

namespace wyk::fw {

TEST(KeyHold, KeysAfterAPressWaitForItThenGoInOrder) {
    KeyHold<char> hold;
    EXPECT_FALSE(hold.hold('a'));  // no press: a key goes at once
    hold.pressed();
    EXPECT_TRUE(hold.hold('b'));
    EXPECT_TRUE(hold.hold('c'));
    hold.pressed();  // a second press before the first was reported keeps the same wait
    EXPECT_TRUE(hold.hold('d'));
    EXPECT_EQ(hold.release(), (std::vector<char>{'b', 'c', 'd'}));
    EXPECT_FALSE(hold.holding());
    EXPECT_FALSE(hold.hold('e'));
    EXPECT_TRUE(hold.release().empty());
}

}  // namespace wyk::fw
