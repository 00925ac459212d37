// The names of library 81's functions that keep keys, certificates and key
// stores on tokens, loaded at start-up beside the library's own table.
#pragma once

namespace cadb {

void ERR_load_PKCS11_token_strings();

}  // namespace cadb
