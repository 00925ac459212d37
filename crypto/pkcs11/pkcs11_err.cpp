/*
 * Builds the error-string tables of the PKCS#11 code and registers them, so that an error queued
 * with one of its function or reason codes prints as readable text. kFunctions pairs each function
 * code declared in the module, object and template headers with that function's name. kReasons
 * pairs each reason code with a short phrase. Each table has its own load flag, so the function
 * names can be loaded alone, and the full load adds the reasons after them.
 */
#include "crypto/pkcs11/pkcs11_err.h"

#include "crypto/core/err_str.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/pkcs11/pkcs11_obj.h"
#include "crypto/pkcs11/pkcs11_template.h"

namespace cadb {
namespace {

// One entry per function code from the three included headers; a code added to one of those enums
// needs a line here too, or its name is never registered.
constexpr ERR_STRING_DATA kFunctions[] = {
    {ERR_FUNC(PKCS11_F_PKCS11_MODULE_NEW), "PKCS11_MODULE_new"},
    {ERR_FUNC(PKCS11_F_PKCS11_MODULE_GET_BY_NAME), "PKCS11_MODULE_get_by_name"},
    {ERR_FUNC(PKCS11_F_PKCS11_GET_SLOT), "PKCS11_get_slot"},
    {ERR_FUNC(PKCS11_F_PKCS11_MODULE_LOAD_SLOTS), "PKCS11_MODULE_load_slots"},
    {ERR_FUNC(PKCS11_F_PKCS11_MODULE_SLOT_INDEX), "PKCS11_MODULE_slot_index"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_NEW), "PKCS11_OBJ_new"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_SET_PATH), "PKCS11_OBJ_set_path"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_SET_ID), "PKCS11_OBJ_set_id"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_SET_PIN_ARG), "PKCS11_OBJ_set_pin_arg"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_OPEN), "PKCS11_OBJ_open"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_LOGIN), "PKCS11_OBJ_login"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND_INIT), "PKCS11_OBJ_find_init"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND_NEXT), "PKCS11_OBJ_find_next"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND_FINAL), "PKCS11_OBJ_find_final"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND_FIRST), "PKCS11_OBJ_find_first"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND_PRIVATE_KEY), "PKCS11_OBJ_find_private_key"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND_PUBLIC_KEY), "PKCS11_OBJ_find_public_key"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_GET_ATTRIBUTE), "PKCS11_OBJ_get_attribute"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_SET_ATTRIBUTES), "PKCS11_OBJ_set_attributes"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_HAS_MECHANISM), "PKCS11_OBJ_has_mechanism"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_DESTROY), "PKCS11_OBJ_destroy"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_DESTROY_KEYS), "PKCS11_OBJ_destroy_keys"},
    {ERR_FUNC(PKCS11_F_PKCS11_WALK_DIR), "PKCS11_walk_dir"},
    {ERR_FUNC(PKCS11_F_PKCS11_FILE_ERASE), "PKCS11_file_erase"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_CREATE), "PKCS11_OBJ_create"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_FIND), "PKCS11_OBJ_find"},
    {ERR_FUNC(PKCS11_F_PKCS11_OBJ_DESTROY_CERTIFICATES), "PKCS11_OBJ_destroy_certificates"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_NEW), "PKCS11_TEMPLATE_new"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_ADD), "PKCS11_TEMPLATE_add"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_FIND), "PKCS11_TEMPLATE_find"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_PRIVATE_KEYS), "PKCS11_TEMPLATE_private_keys"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_PUBLIC_KEYS), "PKCS11_TEMPLATE_public_keys"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_PUBLIC_KEY), "PKCS11_TEMPLATE_public_key"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_PRIVATE_KEY), "PKCS11_TEMPLATE_private_key"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_DERIVED_KEY), "PKCS11_TEMPLATE_derived_key"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_CERTIFICATES), "PKCS11_TEMPLATE_certificates"},
    {ERR_FUNC(PKCS11_F_PKCS11_TEMPLATE_DATA), "PKCS11_TEMPLATE_data"},
};

// Follows the PKCS11_R_ enum of pkcs11_module.h entry for entry, including its gap at 104; the
// phrases are what a user sees for a failed token call.
constexpr ERR_STRING_DATA kReasons[] = {
    {ERR_REASON(PKCS11_R_MODULE_NOT_FOUND), "PKCS11 module not found"},
    {ERR_REASON(PKCS11_R_FUNCTION_NOT_FOUND), "function not found"},
    {ERR_REASON(PKCS11_R_GET_FUNCTION_LIST_ERROR), "C_GetFunctionList function error"},
    {ERR_REASON(PKCS11_R_INITIALIZE_ERROR), "C_Initialize function error"},
    {ERR_REASON(PKCS11_R_BUFFER_TOO_SMALL), "buffer too small"},
    {ERR_REASON(PKCS11_R_LOGIN_FAILED), "login failed"},
    {ERR_REASON(PKCS11_R_TOKEN_NOT_PRESENT), "token not present in its slot"},
    {ERR_REASON(PKCS11_R_GET_TOKEN_INFO_ERROR), "getting token info error"},
    {ERR_REASON(PKCS11_R_OPEN_SESSION_ERROR), "opening session error"},
    {ERR_REASON(PKCS11_R_PIN_NOT_READ), "PIN not read"},
    {ERR_REASON(PKCS11_R_PIN_EMPTY), "PIN is empty"},
    {ERR_REASON(PKCS11_R_PIN_TOO_SHORT), "PIN is too short"},
    {ERR_REASON(PKCS11_R_TOKEN_NOT_INITIALIZED), "token not initialized"},
};

// Separate flags let the function names be loaded on their own without also marking the reasons as
// loaded.
ERR_LOAD_FLAG g_functions_loaded;
ERR_LOAD_FLAG g_reasons_loaded;

}  // namespace

// Registers only the function names, under its own flag; ERR_load_PKCS11_strings calls it first.
void ERR_load_PKCS11_function_strings() {
    ERR_load_strings_once(g_functions_loaded, {{ERR_LIB_PKCS11, kFunctions}});
}

// Loads both tables; calling it after ERR_load_PKCS11_function_strings is harmless, because the
// function table's flag was already taken.
void ERR_load_PKCS11_strings() {
    ERR_load_PKCS11_function_strings();
    ERR_load_strings_once(g_reasons_loaded, {{ERR_LIB_PKCS11, kReasons}});
}

}  // namespace cadb
