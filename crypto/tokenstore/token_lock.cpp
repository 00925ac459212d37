#include "crypto/tokenstore/token_lock.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "crypto/core/err.h"
#include "crypto/pkcs11/pkcs11_local.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/store/pse_ctx.h"

namespace cadb {
namespace {

template <std::size_t N>
std::string_view field_of(const unsigned char (&f)[N]) {
    return {reinterpret_cast<const char*>(f), N};
}

bool blank(std::string_view field) {
    return field.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos;
}

// How often a blank serial number is asked for again, and the pause
// between the asks.
constexpr int kSerialReads = 5;
constexpr auto kSerialPause = std::chrono::milliseconds(20);

// The token's description as the context holds it, into out, with its
// serial number asked for again while it is blank: a module may answer with
// a blank serial now and then (SoftHSM2 does while other processes log in),
// and a lock named by anything else would let one process write beside
// another. The copy is taken in the same hold of the context's mutex, since
// an open of the context on another thread reads the description afresh.
// False when the serial stays blank: such a token names no lock.
bool token_with_serial(PKCS11_OBJ* ctx, CK_TOKEN_INFO* out) {
    std::lock_guard guard(ctx->mutex);
    for (int read = 0; blank(field_of(ctx->token_info.serialNumber)); ++read) {
        if (read == kSerialReads) return false;
        if (read > 0) std::this_thread::sleep_for(kSerialPause);
        CK_TOKEN_INFO info{};
        if (ctx->module->functions->C_GetTokenInfo(ctx->slot, &info) == CKR_OK)
            std::memcpy(ctx->token_info.serialNumber, info.serialNumber, sizeof info.serialNumber);
    }
    *out = ctx->token_info;
    return true;
}

// The token, not the module file that reached it: a copy of the module or a
// proxy in front of it must meet the same lock.
std::string lock_name(const CK_TOKEN_INFO& info) {
    std::string name = "token";
    device_lock_name_add(name, field_of(info.manufacturerID));
    device_lock_name_add(name, field_of(info.model));
    device_lock_name_add(name, field_of(info.serialNumber));
    return name;
}

}  // namespace

bool TokenLock::acquire(PKCS11_OBJ* ctx, int func) {
    if (ctx == nullptr || !ctx->module) {
        ERR_set_last_error(ERR_CLASS_KEY_STORE_IO);
        CADB_ERR(ERR_LIB_CADB, func, ERR_R_INTERNAL);
        return false;
    }
    CK_TOKEN_INFO token{};
    if (!token_with_serial(ctx, &token)) {
        ERR_set_last_error(ERR_CLASS_KEY_STORE_IO);
        CADB_ERR(ERR_LIB_CADB, func, CADB_R_TOKEN_NO_SERIAL);
        return false;
    }
    std::string name;
    try {
        name = lock_name(token);
    } catch (const std::bad_alloc&) {
        ERR_set_last_error(ERR_CLASS_KEY_STORE_IO);
        CADB_ERR(ERR_LIB_CADB, func, ERR_R_MALLOC);
        return false;
    }
    if (!lock_.acquire(name, func)) return false;
    if (pkcs11::refresh_view(ctx)) return true;
    lock_.release();
    ERR_set_last_error(ERR_CLASS_KEY_STORE_IO);
    CADB_ERR(ERR_LIB_CADB, func, ERR_R_INTERNAL);
    return false;
}

}  // namespace cadb
