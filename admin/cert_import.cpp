// Import of a certificate from a file on any medium onto the token.

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>

#include "admin/cert_path.h"
#include "admin/tasset.h"
#include "crypto/cadb/buffer.h"
#include "crypto/pkcs11/pkcs11_files.h"
#include "crypto/pkcs11/pkcs11_local.h"
#include "crypto/pkcs11/pkcs11_obj.h"
#include "crypto/x509/cert_ctx.h"

namespace cadb {
namespace {

struct CertCtxFree {
    void operator()(CERT_CTX* c) const { CERT_CTX_free(c); }
};
using CertCtxPtr = std::unique_ptr<CERT_CTX, CertCtxFree>;

struct Label {
    char* text = nullptr;
    ~Label() { OPENSSL_free(text); }
};

// Why a name cannot name a certificate on the token (a plain name with a
// ":" or without a root, an empty one), or 0.
int name_refusal(const char* root, const char* name) {
    if (!PKCS11_path_parse(name, nullptr, nullptr)) {
        if (std::strchr(name, ':') != nullptr) return PKCS11_R_NAME_HAS_COLON;
        if (root == nullptr || *root == '\0') return ERR_R_NULL_PARAMETER;
    }
    std::string module_part;
    Label label{PKCS11_path_get_label(certificate_path(root, name).c_str(), &module_part)};
    return label.text == nullptr ? PKCS11_R_NAME_EMPTY : 0;
}

// Reads the certificate from a file on any medium, in any form, or from a
// token path through the token's method. A file that was read but holds no
// certificate is told apart from one that could not be read.
bool read_certificate(CERT_CTX* ctx, const char* infile) {
    if (!CERT_CTX_set_path(ctx, infile)) return false;
    if (ctx->method != CERT_CTX_default_method()) return CERT_CTX_read(ctx) != 0;
    BufferPtr bytes(BUFFER_load_file(infile));
    if (!bytes) return false;
    if (bytes->length > 0 && !CERT_CTX_set_buffer(ctx, bytes->data, bytes->length)) return false;
    if (bytes->length == 0 || !CERT_CTX_read(ctx)) {
        PKCS11_ERR(PKCS11_F_PKCS11_OBJ_CREATE, PKCS11_R_NOT_A_CERTIFICATE);
        return false;
    }
    return true;
}

// Stores the certificate through the token certificate method under the
// target's name (replacing certificates of that name) and reads it back from
// the token.
bool import_to_token(const char* infile, const std::string& target, int kind) {
    CertCtxPtr ctx(CERT_CTX_new());
    if (!ctx || !read_certificate(ctx.get(), infile) ||
        !CERT_CTX_set_path(ctx.get(), target.c_str()) ||
        !CERT_CTX_set_category(ctx.get(), static_cast<unsigned long>(kind)) ||
        !CERT_CTX_write(ctx.get(), 1))
        return false;
    CertCtxPtr back(CERT_CTX_new());
    return back && CERT_CTX_set_path(back.get(), target.c_str()) && CERT_CTX_read(back.get()) &&
           CERT_CTX_get_CERT(back.get()) != nullptr;
}

}  // namespace

int Tasset_import_certificate(const char* infile, const char* root, const char* name, int kind) {
    if (infile == nullptr || name == nullptr) {
        PKCS11_ERR(PKCS11_F_PKCS11_OBJ_CREATE, ERR_R_NULL_PARAMETER);
        return 0;
    }
    if (const int refusal = name_refusal(root, name); refusal != 0) {
        PKCS11_ERR(PKCS11_F_PKCS11_OBJ_CREATE, refusal);
        return 0;
    }
    return import_to_token(infile, certificate_path(root, name), kind) ? 1 : 0;
}

}  // namespace cadb
