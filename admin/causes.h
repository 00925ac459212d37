// The line that follows a failure's own lines and says its cause, read from
// the reasons the failure queued.
#pragma once

#include <string>

namespace cadb {

// One line (no line end) for the failure whose errors are queued, on the
// token of root; empty when no reason the user can act on is queued. The
// queue is left as it was.
std::string Tasset_failure_cause(const char* root);

}  // namespace cadb
