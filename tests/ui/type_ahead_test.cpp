// Keys typed on from the window before are dropped until a quiet spell,
// whatever the display's clock reads.
#include "ui/type_ahead.h"

#include <gtest/gtest.h>

namespace gorget::test {
namespace {

TEST(TypeAhead, TakesKeysOnlyAfterAQuietSpellEvenAcrossTheClocksWrap) {
    TypeAhead keys;
    EXPECT_FALSE(keys.take(100)) << "not shown yet";
    const std::uint32_t shown = 0xFFFFFF00u;  // 256 ms before the clock wraps
    keys.shown(shown);
    EXPECT_FALSE(keys.take(shown - 10));
    EXPECT_FALSE(keys.take(shown + 300));
    EXPECT_FALSE(keys.take(shown + 700)) << "400 ms after the key before";
    EXPECT_TRUE(keys.take(shown + 1300));
    EXPECT_TRUE(keys.take(shown + 1301)) << "the user types on";
}

TEST(TypeAhead, AKeyThatTellsNoTimeIsTaken) {
    TypeAhead keys;
    keys.shown(5000);
    EXPECT_FALSE(keys.take(5100));
    EXPECT_TRUE(keys.take(0));
}

}  // namespace
}  // namespace gorget::test
