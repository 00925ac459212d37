// Error strings of the medium drivers: the eToken driver's library
// (ETOKEN), the ruToken driver's functions under the stream library and its
// entry records (RUTOKEN), the iKey driver's functions under the stream
// library and its own (IKSDK), the touch-memory driver's under the buffer
// library and the stream factory's. The eToken R2 vendor library's entries
// take the ETOKEN library's codes 100-112; the other eToken driver's
// functions lie above them, its entry constructor sharing code 112 and its
// name.
#include "crypto/bio/etoken.h"
#include "crypto/bio/etoken_r2.h"
#include "crypto/bio/ikey.h"
#include "crypto/bio/media_file.h"
#include "crypto/bio/rutoken.h"
#include "crypto/bio/touch_memory.h"
#include "crypto/cadb/err_str.h"
#include "crypto/core/err_str.h"

namespace cadb {
namespace {

// Driver function names filed under ERR_LIB_ETOKEN (70). Names such as ETOKEN_login, ETOKEN_read
// and ETOKEN_delete recur in kETokenR2Functions under the same library with the vendor codes, so
// one printed name may stand for two different codes.
constexpr ERR_STRING_DATA kETokenFunctions[] = {
    {ERR_FUNC(ETOKEN_F_BIND), "ETOKEN_bind"},
    {ERR_FUNC(ETOKEN_F_LOGIN), "ETOKEN_login"},
    {ERR_FUNC(ETOKEN_F_OPEN), "ETOKEN_open"},
    {ERR_FUNC(ETOKEN_F_READ), "ETOKEN_read"},
    {ERR_FUNC(ETOKEN_F_WRITE), "ETOKEN_write"},
    {ERR_FUNC(ETOKEN_F_WRITE_BACK), "ETOKEN_write_back"},
    {ERR_FUNC(ETOKEN_F_LOAD), "ETOKEN_load"},
    {ERR_FUNC(ETOKEN_F_LIST), "ETOKEN_list_dir"},
    {ERR_FUNC(ETOKEN_F_DELETE), "ETOKEN_delete"},
    // ETOKEN_F_FILE_INFO_NEW prints from the eToken R2 library's names.
};

// Driver reasons under library 70. TOKEN_R_BAD_OPEN_MODE prints here as "bad open mode", but under
// the stream library it prints as "bad fopen mode" through kBioDriverReasons. The text depends on
// which library the code is put under.
constexpr ERR_STRING_DATA kETokenReasons[] = {
    {ERR_REASON(TOKEN_R_STEP_FAILED), "token operation failed"},
    {ERR_REASON(TOKEN_R_BAD_OPEN_MODE), "bad open mode"},
    {ERR_REASON(TOKEN_R_NO_READER), "no token reader"},
    {ERR_REASON(TOKEN_R_NO_TOKEN), "no token in reader"},
    {ERR_REASON(TOKEN_R_LOGIN_FAILED), "token login failed"},
    {ERR_REASON(TOKEN_R_PIN_TOO_LONG), "PIN too long"},
};

// The vendor library's function names, taken from the vendor namespace and filed under library 70
// beside the driver's own.
constexpr ERR_STRING_DATA kETokenR2Functions[] = {
    {ERR_FUNC(vendor::ETR2_F_INIT), "ETOKEN_init"},
    {ERR_FUNC(vendor::ETR2_F_GET_CONFIG), "ETOKEN_get_config"},
    {ERR_FUNC(vendor::ETR2_F_GET_FILE_INFO), "ETOKEN_get_file_info"},
    {ERR_FUNC(vendor::ETR2_F_IS_FILE_EXIST), "ETOKEN_is_file_exist"},
    {ERR_FUNC(vendor::ETR2_F_LOGIN), "ETOKEN_login"},
    {ERR_FUNC(vendor::ETR2_F_LOGOUT), "ETOKEN_logout"},
    {ERR_FUNC(vendor::ETR2_F_CHANGE_PASSWORD), "ETOKEN_change_password"},
    {ERR_FUNC(vendor::ETR2_F_CREATE_DIRECTORY), "ETOKEN_create_directory"},
    {ERR_FUNC(vendor::ETR2_F_CREATE_FILE), "ETOKEN_create_file"},
    {ERR_FUNC(vendor::ETR2_F_DELETE), "ETOKEN_delete"},
    {ERR_FUNC(vendor::ETR2_F_WRITE), "ETOKEN_write"},
    {ERR_FUNC(vendor::ETR2_F_READ), "ETOKEN_read"},
    {ERR_FUNC(vendor::ETR2_F_FILE_INFO_NEW), "ETOKEN_FILE_INFO_new"},
};

// Vendor reasons filed under library 70 next to kETokenReasons; both tables carry a "token login
// failed" text, under different codes.
constexpr ERR_STRING_DATA kETokenR2Reasons[] = {
    {ERR_REASON(vendor::ETR2_R_NO_TOKEN), "no token"},
    {ERR_REASON(vendor::ETR2_R_NOT_FOUND), "file not found"},
    {ERR_REASON(vendor::ETR2_R_EXISTS), "file exists"},
    {ERR_REASON(vendor::ETR2_R_LOGIN_FAILED), "token login failed"},
    {ERR_REASON(vendor::ETR2_R_NO_SPACE), "no space on token"},
    {ERR_REASON(vendor::ETR2_R_BAD_ARGUMENT), "bad argument"},
};

// The stream library's functions the media drivers report under.
constexpr ERR_STRING_DATA kBioDriverFunctions[] = {
    {ERR_FUNC(BIO_F_BIO_CTRL_), "BIO_ctrl"},
    {ERR_FUNC(BIO_F_BIO_WRITE_), "BIO_write"},
};

constexpr ERR_STRING_DATA kBioDriverReasons[] = {
    {ERR_REASON(TOKEN_R_BAD_OPEN_MODE), "bad fopen mode"},
};

// The RUTOKEN driver's function names. ERR_load_RUTOKEN_strings files them under the stream
// library (32), not under ERR_LIB_RUTOKEN.
constexpr ERR_STRING_DATA kRuTokenFunctions[] = {
    {ERR_FUNC(RUTOKEN_F_LOAD), "RUTOKEN_load"},
    {ERR_FUNC(RUTOKEN_F_OPEN), "RUTOKEN_open"},
    {ERR_FUNC(RUTOKEN_F_READ), "RUTOKEN_read"},
    {ERR_FUNC(RUTOKEN_F_WRITE), "RUTOKEN_write"},
    {ERR_FUNC(RUTOKEN_F_WRITE_BACK), "RUTOKEN_write_back"},
    {ERR_FUNC(RUTOKEN_F_LOGIN), "RUTOKEN_login"},
    {ERR_FUNC(RUTOKEN_F_LIST), "RUTOKEN_list_dir"},
    {ERR_FUNC(RUTOKEN_F_DELETE), "RUTOKEN_delete"},
    {ERR_FUNC(RUTOKEN_F_BIND), "RUTOKEN_bind"},
};

// The only RUTOKEN name filed under ERR_LIB_RUTOKEN (84): the entry record's constructor.
constexpr ERR_STRING_DATA kRuTokenRecordFunctions[] = {
    {ERR_FUNC(RUTOKEN_F_FILE_INFO_NEW), "RUTOKEN_FILE_INFO_new"},
};

// Library-name entry keyed by ERR_LIB_ENTRY(ERR_LIB_IKSDK). The loader passes this table with
// library 0 rather than 82, unlike every other table it passes.
constexpr ERR_STRING_DATA kIKeyLibrary[] = {
    {ERR_LIB_ENTRY(ERR_LIB_IKSDK), "IKSDK routines"},
};

// Under IKSDK only the session record's constructor reports; every other
// failure of the driver is reported under the stream library.
constexpr ERR_STRING_DATA kIKeyFunctions[] = {
    {ERR_FUNC(IKSDK_F_LOGIN), "IKSDK_login"},
    {ERR_FUNC(IKSDK_F_NEW), "IKSDK_new"},
    {ERR_FUNC(IKSDK_F_FILE_OPEN), "IKSDK_file_open"},
    {ERR_FUNC(IKSDK_F_FILE_CREATE), "IKSDK_file_create"},
    {ERR_FUNC(IKSDK_F_FILE_WRITE), "IKSDK_file_write"},
    {ERR_FUNC(IKSDK_F_FILE_READ), "IKSDK_file_read"},
    {ERR_FUNC(IKSDK_F_FILE_DELETE), "IKSDK_file_delete"},
    {ERR_FUNC(IKSDK_F_FILE_GET_INFO), "IKSDK_file_get_info"},
    {ERR_FUNC(IKSDK_F_DIR_GET_INFO), "IKSDK_dir_get_info"},
    {ERR_FUNC(IKSDK_F_ROOT_DIR_OPEN), "IKSDK_root_dir_open"},
    {ERR_FUNC(IKSDK_F_DIR_CREATE), "IKSDK_dir_create"},
    {ERR_FUNC(IKSDK_F_DIR_OPEN), "IKSDK_dir_open"},
    {ERR_FUNC(IKSDK_F_CHDIR), "IKSDK_chdir"},
    {ERR_FUNC(IKSDK_F_TOUCH), "IKSDK_touch"},
    {ERR_FUNC(IKSDK_F_FLUSH), "IKSDK_flush"},
};

// Touch-memory driver names, which ERR_load_MEDIA_strings files under libcrypto's buffer library
// (7).
constexpr ERR_STRING_DATA kTouchMemoryFunctions[] = {
    {ERR_FUNC(TM_F_STREAM_NEW), "TM_STREAM_new"},
    {ERR_FUNC(TM_F_COMMIT), "TM_STREAM_commit"},
    {ERR_FUNC(TM_F_OPEN), "TM_open"},
};

// The stream factory's name, filed under the stream library (32).
constexpr ERR_STRING_DATA kMediaFileFunctions[] = {
    {ERR_FUNC(BIO_F_BIO_NEW_MEDIA_FILE), "BIO_new_media_file"},
};

// Four loaders each add their own tables under the stream library (32): ETOKEN, RUTOKEN, IKSDK and
// MEDIA. None of them files all of that library's names.
ERR_LOAD_FLAG g_etoken_loaded;
ERR_LOAD_FLAG g_rutoken_loaded;
ERR_LOAD_FLAG g_ikey_loaded;
ERR_LOAD_FLAG g_media_loaded;

}  // namespace

// Files six tables in one call. The driver's and the vendor library's functions and reasons go
// under 70; the BIO_ctrl and BIO_write names and the fopen-mode text go under 32.
void ERR_load_ETOKEN_strings() {
    ERR_load_strings_once(g_etoken_loaded,
                          {{ERR_LIB_ETOKEN, kETokenFunctions},
                           {ERR_LIB_ETOKEN, kETokenReasons},
                           {ERR_LIB_ETOKEN, kETokenR2Functions},
                           {ERR_LIB_ETOKEN, kETokenR2Reasons},
                           {ERR_LIB_BIO_, kBioDriverFunctions},
                           {ERR_LIB_BIO_, kBioDriverReasons}});
}

// Files the driver's names under 32 and the record constructor's name under 84.
void ERR_load_RUTOKEN_strings() {
    ERR_load_strings_once(g_rutoken_loaded, {{ERR_LIB_BIO_, kRuTokenFunctions},
                                             {ERR_LIB_RUTOKEN, kRuTokenRecordFunctions}});
}

// Files the library's own name, then kIKeyFunctions twice: once under 82 and once under 32. An
// IKSDK_F_ code therefore prints the same name whichever of the two libraries it is put under.
void ERR_load_IKSDK_strings() {
    ERR_load_strings_once(
        g_ikey_loaded,
        {{0, kIKeyLibrary}, {ERR_LIB_IKSDK, kIKeyFunctions}, {ERR_LIB_BIO_, kIKeyFunctions}});
}

// Files the stream factory under 32 and the touch-memory names under 7.
void ERR_load_MEDIA_strings() {
    ERR_load_strings_once(g_media_loaded, {{ERR_LIB_BIO_, kMediaFileFunctions},
                                           {ERR_LIB_BUF_, kTouchMemoryFunctions}});
}

}  // namespace cadb
