// The names PKCS#11 gives its return values, so that a message can say what
// a module answered in the words of the standard rather than as a number.
#pragma once

#include "crypto/pkcs11/cryptoki.h"

namespace cadb {

// "CKR_GENERAL_ERROR" for 5; null for a value PKCS#11 v2.20 does not name
// (vendor-defined values among them).
const char* PKCS11_rv_name(CK_RV rv);

}  // namespace cadb
