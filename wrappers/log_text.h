// The log is read on a UTF-8 desktop, while its writers hand it the
// system's narrow text (code page 1251: key paths, names from key stores)
// beside UTF-8 (names from scripts, folders from the file system), at times
// in one line. Each run of non-ASCII bytes that is not UTF-8 is taken as code
// page 1251 and converted, so every name reads as the user typed it.
#pragma once

#include <string>
#include <string_view>

namespace cadb {

std::string log_text_utf8(std::string_view text);

}  // namespace cadb
