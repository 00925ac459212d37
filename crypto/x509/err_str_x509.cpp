// Library 66 (CADB) functions of certificates, CRLs, requests and chain
// verification.
#include "crypto/cadb/err_str.h"
#include "crypto/core/err_str.h"
#include "crypto/x509/cert_codes.h"
#include "crypto/x509/pkcs10.h"

namespace cadb {
namespace {

// Maps each library 66 function code of certificates, CRLs, requests and chain verification to the
// name printed in error strings. For example, CADB_F_PKCS10_SPLIT (451) prints as PKCS10_split.
constexpr ERR_STRING_DATA kFunctions[] = {
    {ERR_FUNC(CADB_F_CERT_NEW), "CERT_new"},
    {ERR_FUNC(CADB_F_CERT_READ_BIO), "CERT_read_bio"},
    {ERR_FUNC(CADB_F_CERT_READ_BUFFER), "CERT_read_buffer"},
    {ERR_FUNC(CADB_F_CERT_SPLIT), "CERT_split"},
    {ERR_FUNC(CADB_F_CERT_GET), "CERT_get"},
    // The certificate context's operations share one code.
    {ERR_FUNC(CADB_F_CERT_CTX), "CERT_CTX"},
    {ERR_FUNC(CADB_F_CRL_NEW), "CRL_new"},
    {ERR_FUNC(CADB_F_CRL_READ_BIO), "CRL_read_bio"},
    {ERR_FUNC(CADB_F_CRL_READ_BUFFER), "CRL_read_buffer"},
    {ERR_FUNC(CADB_F_CRL_SPLIT), "CRL_split"},
    {ERR_FUNC(CADB_F_CRL_GET), "CRL_get"},
    {ERR_FUNC(CADB_F_REVOKED_NEW), "REVOKED_new"},
    {ERR_FUNC(CADB_F_X509_VERIFY_ERROR_NEW), "X509_VERIFY_ERROR_new"},
    {ERR_FUNC(CADB_F_CERT_VERIFY), "CERT_verify"},
    {ERR_FUNC(CADB_F_PKCS10_NEW), "PKCS10_new"},
    {ERR_FUNC(CADB_F_PKCS10_SPLIT), "PKCS10_split"},
    {ERR_FUNC(CADB_F_PKCS10_READ_BIO), "PKCS10_read_bio"},
    {ERR_FUNC(CADB_F_PKCS10_READ_BUFFER), "PKCS10_read_buffer"},
    {ERR_FUNC(CADB_F_PKCS10_MAKE), "PKCS10_make"},
    {ERR_FUNC(CADB_F_ADD_ATTRIBUTE_OBJECT), "add_attribute_object"},
    {ERR_FUNC(CADB_F_PKCS10_GET), "PKCS10_get"},
};

// The flag handed to ERR_load_strings_once. It lives for the whole process, so every call of the
// loader below passes that same flag.
ERR_LOAD_FLAG g_loaded;

}  // namespace

// Registers kFunctions under ERR_LIB_CADB, so that a code raised through CADB_ERR is shown by its
// name rather than as a bare number.
void ERR_load_CADB_x509_strings() { ERR_load_strings_once(g_loaded, {{ERR_LIB_CADB, kFunctions}}); }

}  // namespace cadb
