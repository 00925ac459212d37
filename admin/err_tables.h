// The program's error-string tables, loaded at start-up after the library's.
#pragma once

namespace cadb {

// Every table the program adds: library 81 with its reasons and the
// utilities' functions and reasons, then the iKey driver's names and reasons.
void Tasset_load_error_strings();

}  // namespace cadb
