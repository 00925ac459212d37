// Keys a window takes only once the user could have seen it. A fast typist
// still at one dialog types on into the next as it appears: a key pressed
// before the window was shown, or less than kSettleMs after it or after
// another such key, belongs to typing that began elsewhere and is dropped.
// The first key after a quiet spell is the user's, and so is every key
// after it. Times are the display's, in milliseconds, and wrap around.
#pragma once

#include <cstdint>
#include <optional>

namespace gorget {

class TypeAhead {
  public:
    // Longer than the gap between a typist's keys, shorter than it takes a
    // user to read a new window and start typing into it.
    static constexpr std::int32_t kSettleMs = 500;

    // The window was shown at time_ms (only the first time counts).
    void shown(std::uint32_t time_ms);
    std::optional<std::uint32_t> shown_at() const { return shown_at_; }
    // Whether a key pressed at time_ms goes to the window; a key of time 0,
    // which tells no time, always does.
    bool take(std::uint32_t time_ms);

  private:
    std::optional<std::uint32_t> shown_at_;
    std::uint32_t quiet_since_ = 0;
    bool taking_ = false;
};

}  // namespace gorget
