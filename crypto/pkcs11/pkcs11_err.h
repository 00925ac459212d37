// The error-string tables of library 81, all loaded at start-up, so that a
// token failure reads by its cause wherever it is printed or logged: the
// functions of the module registry, token objects and templates with the
// library's reasons (ERR_load_PKCS11_strings), and the functions of the keys,
// certificates and key stores kept on tokens (ERR_load_PKCS11_token_strings,
// defined with them in crypto/tokenstore).
#pragma once

namespace cadb {

void ERR_load_PKCS11_token_strings();
// The functions of this folder and the library's reasons.
void ERR_load_PKCS11_strings();

}  // namespace cadb
