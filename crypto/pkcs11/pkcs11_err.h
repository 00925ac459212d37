// The error-string table of library 81, loaded at start-up, so that a token
// failure reads by its cause wherever it is printed or logged: the functions
// of the module registry, token objects and templates with the library's
// reasons. The names of the functions that keep keys, certificates and key
// stores on tokens are loaded beside it (crypto/tokenstore/pkcs11_err_token.h).
#pragma once

namespace cadb {

// The functions of this folder and the library's reasons.
void ERR_load_PKCS11_strings();

}  // namespace cadb
