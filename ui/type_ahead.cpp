#include "ui/type_ahead.h"

namespace gorget {

void TypeAhead::shown(std::uint32_t time_ms) {
    if (shown_at_) return;
    shown_at_ = time_ms;
    quiet_since_ = time_ms;
}

bool TypeAhead::take(std::uint32_t time_ms) {
    if (taking_) return true;
    // A key with no time (an on-screen keyboard's, or another program's) may
    // have been pressed at any moment: it is taken rather than lost for good.
    if (time_ms == 0) return true;
    if (!shown_at_) return false;
    const auto since = static_cast<std::int32_t>(time_ms - quiet_since_);
    if (since >= kSettleMs) {
        taking_ = true;
        return true;
    }
    // The typing goes on; a key from before the window was shown keeps the
    // quiet spell where it starts.
    if (since > 0) quiet_since_ = time_ms;
    return false;
}

}  // namespace gorget
