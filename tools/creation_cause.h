// Why `new ActiveXObject(progid)` could not create its object, as a line to
// follow the script engine's own "Automation server can't create object":
// the ProgID not registered in the registry file actually read, a registry
// that cannot be read, a registered module that cannot be loaded. Empty
// when there is nothing to add.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace cadb::host {

std::string creation_cause(std::string_view progid, com::HRESULT hr);

}  // namespace cadb::host
