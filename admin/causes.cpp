#include "admin/causes.h"

#include <vector>

#include "admin/tasset.h"
#include "crypto/core/err.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/pkcs11/pkcs11_obj.h"

namespace cadb {
namespace {

// The reasons of library 81 on the error queue, oldest first; the queue is
// left as it is, for -verbose to print after.
std::vector<int> queued_reasons() {
    std::vector<int> reasons;
    for (const unsigned long code : ERR_peek_all())
        if (ERR_code_lib(code) == ERR_LIB_PKCS11) reasons.push_back(ERR_code_reason(code));
    return reasons;
}

struct PinLengths {
    CK_ULONG min = 0;
    CK_ULONG max = 0;
};

// The PIN lengths in bytes the token of root takes, from the slot's token
// information, which a token not yet initialised gives too; zeros when the
// token cannot be asked. What the asking queues is dropped.
PinLengths pin_lengths(const char* root) {
    PinLengths out;
    ERR_set_mark();
    std::string name;
    CK_SLOT_ID slot = 0;
    if (PKCS11_path_parse(root, &name, nullptr)) {
        const PKCS11_MODULE_ptr module(PKCS11_MODULE_get_by_name(name.c_str()));
        CK_TOKEN_INFO info{};
        if (module && PKCS11_get_slot(root, &slot) &&
            module->functions->C_GetTokenInfo(slot, &info) == CKR_OK) {
            out.min = info.ulMinPinLen;
            out.max = info.ulMaxPinLen == 0 ? PKCS11_DEFAULT_MAX_PIN : info.ulMaxPinLen;
        }
    }
    ERR_pop_to_mark();
    return out;
}

std::string at_least(const char* root) {
    const CK_ULONG min = pin_lengths(root).min;
    return min > 0 ? ": the token takes at least " + std::to_string(min) + " characters" : "";
}

std::string at_most(const char* root) {
    const CK_ULONG max = pin_lengths(root).max;
    return max > 0 ? ": the token takes at most " + std::to_string(max) + " bytes in UTF-8" : "";
}

// The line for one reason; empty for a reason that needs none.
std::string line_for(int reason, const char* root) {
    // An empty answer or none at all may be the prompt's doing (Escape), and
    // only the prompt can tell.
    const char* trouble = Tasset_pin_trouble();
    switch (reason) {
        case PKCS11_R_PIN_NOT_READ:
            return trouble != nullptr ? trouble : "";
        case PKCS11_R_PIN_EMPTY:
            return trouble != nullptr ? trouble : "the PIN is empty" + at_least(root);
        case PKCS11_R_SO_PIN_EMPTY:
            return trouble != nullptr ? trouble : "the SO PIN is empty" + at_least(root);
        case PKCS11_R_PIN_TOO_SHORT:
            return "the PIN is too short" + at_least(root);
        case PKCS11_R_SO_PIN_TOO_SHORT:
            return "the SO PIN is too short" + at_least(root);
        case PKCS11_R_PIN_TOO_LONG:
            return "the PIN is too long" + at_most(root);
        case PKCS11_R_SO_PIN_REFUSED:
            return "it was the SO PIN that the token refused";
        case PKCS11_R_TOKEN_NOT_INITIALIZED:
            return "the token is not initialised: 'Tasset -init' initialises it";
        case PKCS11_R_NAME_EMPTY:
            return "the name is empty";
        case PKCS11_R_NAME_HAS_COLON:
            return "a name on the token cannot contain ':'";
        case PKCS11_R_NOT_A_CERTIFICATE:
            return "not a certificate (PEM or DER expected)";
        default:
            return "";
    }
}

}  // namespace

std::string Tasset_failure_cause(const char* root) {
    for (const int reason : queued_reasons()) {
        if (std::string line = line_for(reason, root); !line.empty()) return line;
    }
    return {};
}

}  // namespace cadb
