// Library 81's names of the functions that keep keys, certificates and key
// stores on tokens. A certificate value that does not decode is reported
// under library 66 with the reader's code, which is named there too.
#include "crypto/tokenstore/pkcs11_err_token.h"

#include "crypto/core/err_str.h"
#include "crypto/tokenstore/pkcs11_cert.h"
#include "crypto/tokenstore/pkcs11_key.h"

namespace cadb {
namespace {

// Each entry pairs a function code of the token methods with the name shown for it. The table is
// registered under ERR_LIB_PKCS11 by ERR_load_PKCS11_token_strings.
constexpr ERR_STRING_DATA kFunctions[] = {
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_READ), "PSE_CTX_pkcs11_read"},
    {ERR_FUNC(PKCS11_F_PKCS11_CERT_READ), "PKCS11_cert_read"},
    {ERR_FUNC(PKCS11_F_PKCS11_CERT_WRITE), "PKCS11_cert_write"},
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_WRITE), "PSE_CTX_pkcs11_write"},
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_ERASE), "PSE_CTX_pkcs11_erase"},
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_WRITE_OBJECT), "PSE_CTX_pkcs11_write_object"},
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_ERASE_OBJECT), "PSE_CTX_pkcs11_erase_object"},
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_READ_OBJECT), "PSE_CTX_pkcs11_read_object"},
    {ERR_FUNC(PKCS11_F_PSE_CTX_PKCS11_WRITE_RAND), "PSE_CTX_pkcs11_write_rand"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_GENERATE), "PKCS11_key_generate"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_GET_PUBLIC), "PKCS11_key_get_public"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_GET_EVP), "PKCS11_key_get_evp"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_READ), "PKCS11_key_read"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_REMOVE_TEMPORARY), "PKCS11_key_remove_temporary"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_WRITE), "PKCS11_key_write"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_RECONNECT), "PKCS11_key_reconnect"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_SIGN), "PKCS11_key_sign"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_RELEASE), "PKCS11_key_release"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_CREATE_PRIVATE), "PKCS11_key_create_private"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_CREATE_PUBLIC), "PKCS11_key_create_public"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_IMPORT), "PKCS11_key_import"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_FIND_SAME_PUBLIC), "PKCS11_key_find_same_public"},
    {ERR_FUNC(PKCS11_F_PKCS11_MECHANISM_NEW), "PKCS11_MECHANISM_new"},
    {ERR_FUNC(PKCS11_F_PKCS11_DERIVE_PARAMS_NEW), "PKCS11_DERIVE_PARAMS_new"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_DERIVE), "PKCS11_key_derive"},
    {ERR_FUNC(PKCS11_F_PKCS11_WRAP_PARAMS_NEW), "PKCS11_WRAP_PARAMS_new"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_UNWRAP), "PKCS11_key_unwrap"},
    {ERR_FUNC(PKCS11_F_PKCS11_KEY_DIGEST), "PKCS11_key_digest"},
};

// This table holds only the certificate reader's code, so its name is also found when a decoding
// error is raised under ERR_LIB_CADB rather than under ERR_LIB_PKCS11. The same code also appears
// in kFunctions.
constexpr ERR_STRING_DATA kCertificateDecoding[] = {
    {ERR_FUNC(PKCS11_F_PKCS11_CERT_READ), "PKCS11_cert_read"},
};

// This flag is shared by every call of the loader below. ERR_load_strings_once is handed it along
// with the tables.
ERR_LOAD_FLAG g_loaded;

}  // namespace

// Both tables are registered in one call, each paired with its own library, so the certificate
// reader's name resolves under either library.
void ERR_load_PKCS11_token_strings() {
    ERR_load_strings_once(g_loaded,
                          {{ERR_LIB_PKCS11, kFunctions}, {ERR_LIB_CADB, kCertificateDecoding}});
}

}  // namespace cadb
