// The error-string tables of library 81. Start-up names the library's
// functions: those of the module registry, token objects and templates
// (ERR_load_PKCS11_function_strings) and those of the keys, certificates and
// key stores kept on tokens (ERR_load_PKCS11_token_strings, defined with
// them in crypto/tokenstore). The library's reasons are loaded by the token
// administration program.
#pragma once

namespace cadb {

void ERR_load_PKCS11_function_strings();
void ERR_load_PKCS11_token_strings();
// The functions of this folder and the library's reasons.
void ERR_load_PKCS11_strings();

}  // namespace cadb
