// What the search for the token's module met, told when no module served:
// the names and folders it looked in, and each file found there that is no
// working PKCS#11 module with what is wrong with it.
#pragma once

#include <span>
#include <string>

namespace cadb {

// One line (no line end) for the module-only PKCS#11 paths that were probed
// in vain.
std::string Tasset_module_search_cause(std::span<const char* const> roots);

}  // namespace cadb
