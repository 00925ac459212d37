// A time source for tests that seed the library's generator from events:
// cycle counts whose low bits are balanced, so that a seeding reaches its
// quality estimate with the events it asks for, and no pauses.
#pragma once

#include <cstdint>

#include "crypto/rand/grand.h"

namespace cadb::testing {

inline std::uint32_t balanced_cycles() {
    static std::uint64_t x = 7;
    static std::uint32_t last = 0;
    static bool odd = false;
    odd = !odd;
    if (!odd) return ~last;
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    last = static_cast<std::uint32_t>(z ^ (z >> 31));
    return last;
}
inline void no_sleep(unsigned) {}
inline const GRAND_TIME_SOURCE kBalancedClock{nullptr, balanced_cycles, no_sleep};

}  // namespace cadb::testing
