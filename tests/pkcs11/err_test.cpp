/*
 * Checks that ERR_load_PKCS11_strings registers readable texts for PKCS11 function and reason
 * codes. The texts are looked up through codes packed with ERR_pack_code under ERR_LIB_PKCS11.
 */
#include "crypto/core/err.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/core/err_str.h"
#include "crypto/pkcs11/pkcs11_err.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/pkcs11/pkcs11_obj.h"

namespace cadb {
namespace {

// The reason is packed with function 0. A missing text becomes "(none)", so an absent entry
// compares as a string.
std::string reason(int r) {
    const char* s = ERR_reason_error_string(ERR_pack_code(ERR_LIB_PKCS11, 0, r));
    return s != nullptr ? s : "(none)";
}

TEST(Pkcs11Strings, FunctionsAndReasons) {
    ERR_load_PKCS11_strings();
    EXPECT_STREQ(
        ERR_func_error_string(ERR_pack_code(ERR_LIB_PKCS11, PKCS11_F_PKCS11_MODULE_GET_BY_NAME, 0)),
        "PKCS11_MODULE_get_by_name");
    EXPECT_STREQ(
        ERR_func_error_string(ERR_pack_code(ERR_LIB_PKCS11, PKCS11_F_PKCS11_MODULE_NEW, 0)),
        "PKCS11_MODULE_new");
    EXPECT_STREQ(ERR_func_error_string(ERR_pack_code(ERR_LIB_PKCS11, PKCS11_F_PKCS11_OBJ_LOGIN, 0)),
                 "PKCS11_OBJ_login");
    EXPECT_EQ(reason(PKCS11_R_MODULE_NOT_FOUND), "PKCS11 module not found");
    EXPECT_EQ(reason(PKCS11_R_LOGIN_FAILED), "login failed");
    EXPECT_EQ(reason(PKCS11_R_TOKEN_NOT_PRESENT), "token not present in its slot");
    EXPECT_EQ(reason(PKCS11_R_OPEN_SESSION_ERROR), "opening session error");
    // A reason code with no table entry yields no string.
    EXPECT_EQ(reason(104), "(none)");
}

// Reasons a user can act on, after the table's first ones.
TEST(Pkcs11Strings, ReasonsOfWhatTheUserCanMend) {
    // Each test loads the strings itself, so neither depends on the order in which they run.
    ERR_load_PKCS11_strings();
    EXPECT_EQ(reason(PKCS11_R_PIN_NOT_READ), "PIN not read");
    EXPECT_EQ(reason(PKCS11_R_PIN_EMPTY), "PIN is empty");
    EXPECT_EQ(reason(PKCS11_R_PIN_TOO_SHORT), "PIN is too short");
    EXPECT_EQ(reason(PKCS11_R_TOKEN_NOT_INITIALIZED), "token not initialized");
}

}  // namespace
}  // namespace cadb
