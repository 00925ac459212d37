// The error texts the program loads beyond the library's own: the token
// library's table (81) with the utilities' functions and reasons, and the
// reasons of the iKey driver, which reports under the stream library (the
// library names the driver's functions).

#include "admin/err_tables.h"

#include "admin/signtool.h"
#include "admin/tasset.h"
#include "crypto/bio/rutoken_fs.h"
#include "crypto/cadb/err_str.h"
#include "crypto/core/err_str.h"
#include "crypto/pkcs11/pkcs11_err.h"

namespace cadb {
namespace {

constexpr ERR_STRING_DATA kUtilityFunctions[] = {
    {ERR_FUNC(PKCS11_F_TASSET_INIT_TOKEN), "Tasset_init_token"},
    {ERR_FUNC(PKCS11_F_TASSET_REMOVE_CERTIFICATE), "Tasset_remove_certificate"},
    {ERR_FUNC(PKCS11_F_TASSET_REMOVE_KEY), "Tasset_remove_key"},
};

constexpr ERR_STRING_DATA kUtilityReasons[] = {
    {ERR_REASON(PKCS11_R_PIN_TOO_LONG), "PIN is too long"},
    {ERR_REASON(PKCS11_R_SO_PIN_EMPTY), "SO PIN is empty"},
    {ERR_REASON(PKCS11_R_SO_PIN_TOO_SHORT), "SO PIN is too short"},
    {ERR_REASON(PKCS11_R_SO_PIN_REFUSED), "SO PIN refused"},
    {ERR_REASON(PKCS11_R_NAME_EMPTY), "object name is empty"},
    {ERR_REASON(PKCS11_R_NAME_HAS_COLON), "object name contains ':'"},
    {ERR_REASON(PKCS11_R_NOT_A_CERTIFICATE), "not a certificate (PEM or DER expected)"},
};

// The sign-tool records' functions, under the ASN.1 library.
constexpr ERR_STRING_DATA kSignToolFunctions[] = {
    {ERR_FUNC(ASN1_F_ISSUER_SIGN_TOOL_NEW), "ISSUER_SIGN_TOOL_new"},
    {ERR_FUNC(ASN1_F_D2I_ISSUER_SIGN_TOOL), "d2i_ISSUER_SIGN_TOOL"},
};

// The subject signing tool's text reader, under the extensions' library.
constexpr ERR_STRING_DATA kSignToolTextFunctions[] = {
    {ERR_FUNC(X509V3_F_S2I_SUBJECT_SIGN_TOOL), "s2i_SUBJECT_SIGN_TOOL"},
};

// The driver's reasons, under the stream library.
constexpr ERR_STRING_DATA kIkeyReasons[] = {
    {ERR_REASON(TOKEN_R_NO_TOKEN), "token not found"},
    {ERR_REASON(TOKEN_R_LOGIN_FAILED), "login failed"},
    {ERR_REASON(TOKEN_R_PIN_TOO_LONG), "phrase is too short or reading failed"},
};

ERR_LOAD_FLAG g_utilities;
ERR_LOAD_FLAG g_ikey;

}  // namespace

void Tasset_load_error_strings() {
    ERR_load_PKCS11_strings();
    ERR_load_strings_once(g_utilities, {{ERR_LIB_PKCS11, kUtilityFunctions},
                                        {ERR_LIB_PKCS11, kUtilityReasons},
                                        {ERR_LIB_ASN1_, kSignToolFunctions},
                                        {ERR_LIB_X509V3_, kSignToolTextFunctions}});
    ERR_load_IKSDK_strings();
    ERR_load_strings_once(g_ikey, {{ERR_LIB_BIO_, kIkeyReasons}});
}

}  // namespace cadb
