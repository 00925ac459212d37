#include "crypto/engine/evp_pkey.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "crypto/core/err.h"
#include "crypto/ecgost/ecgost.h"
#include "crypto/pse/pse.h"
#include "tests/engine/pkey_util.h"

namespace cadb {
namespace {

using test::Bytes;
using test::PkeyPtr;

using EvpPkey = test::KeyTest;

Bytes pkcs8_der(EVP_PKEY* k) {
    test::P8Ptr p8(EVP_PKEY2PKCS8(k));
    unsigned char* der = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_clear_free(der, static_cast<size_t>(len > 0 ? len : 0));
    return out;
}

Bytes encrypted_pkcs8_der(EVP_PKEY* k, const char* pass) {
    test::P8Ptr p8(EVP_PKEY2PKCS8(k));
    X509_SIG* sig = PKCS8_encrypt(-1, EVP_aes_256_cbc(), pass, static_cast<int>(strlen(pass)),
                                  nullptr, 0, 1000, p8.get());
    EXPECT_NE(sig, nullptr);
    unsigned char* der = nullptr;
    const int len = i2d_X509_SIG(sig, &der);
    X509_SIG_free(sig);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

int give_password(char* buf, int size, int, void* arg) {
    const char* pass = static_cast<const char*>(arg);
    const int n = static_cast<int>(strlen(pass));
    if (n > size) return -1;
    memcpy(buf, pass, static_cast<size_t>(n));
    return n;
}

int bad_length(char*, int size, int, void*) { return size + 1; }

PkeyPtr load(const Bytes& b, pem_password_cb* cb = nullptr, void* arg = nullptr,
             PSE* store = nullptr) {
    return PkeyPtr(EVP_PKEY_load_private(b.data(), static_cast<long>(b.size()), store, cb, arg));
}

TEST_F(EvpPkey, VectorKeysLoadFromPemAndMatchTheirCertificates) {
    for (const char* set : {"A", "B", "C", "XA", "XB"}) {
        SCOPED_TRACE(set);
        const Bytes pem = test::read_file(std::string("gost3410-2001-keys/key-") + set + ".pem");
        PkeyPtr key = load(pem);
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_load_form(key.get()), EVP_LOAD_FORM_PKCS8);
        const Bytes cert_pem =
            test::read_file(std::string("gost3410-2001-keys/cert-") + set + ".pem");
        BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), X509_get0_pubkey(cert)), 1);
        X509_free(cert);
    }
}

TEST_F(EvpPkey, EveryFormIsRecognisedAndNoted) {
    PkeyPtr ec = test::generate(NID_ECR3410_CP);
    const Bytes p8 = pkcs8_der(ec.get());
    PkeyPtr from_p8 = load(p8);
    ASSERT_TRUE(from_p8);
    EXPECT_EQ(EVP_PKEY_get_load_form(from_p8.get()), EVP_LOAD_FORM_PKCS8);
    EXPECT_EQ(EVP_PKEY_eq(from_p8.get(), ec.get()), 1);

    const Bytes enc = encrypted_pkcs8_der(ec.get(), "secret");
    char pass[] = "secret";
    PkeyPtr from_enc = load(enc, give_password, pass);
    ASSERT_TRUE(from_enc);
    EXPECT_EQ(EVP_PKEY_get_load_form(from_enc.get()), EVP_LOAD_FORM_ENCRYPTED_PKCS8);
    EXPECT_EQ(EVP_PKEY_eq(from_enc.get(), ec.get()), 1);

    // The bare private-key DER of each type.
    unsigned char* der = nullptr;
    int len = i2d_ECGOSTPrivateKey(static_cast<ECGOST*>(EVP_PKEY_get0(ec.get())), &der);
    PkeyPtr bare_ec = load(Bytes(der, der + len));
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    ASSERT_TRUE(bare_ec);
    EXPECT_EQ(EVP_PKEY_get_load_form(bare_ec.get()), EVP_LOAD_FORM_BARE_DER);
    EXPECT_EQ(EVP_PKEY_nid(bare_ec.get()), NID_ECR3410);

    PkeyPtr rsa(EVP_RSA_gen(1024));
    der = nullptr;
    len = i2d_RSAPrivateKey(EVP_PKEY_get0_RSA(rsa.get()), &der);
    PkeyPtr bare_rsa = load(Bytes(der, der + len));
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    ASSERT_TRUE(bare_rsa);
    EXPECT_EQ(EVP_PKEY_get_base_id(bare_rsa.get()), EVP_PKEY_RSA);

    // PEM, clear and encrypted.
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(
        PEM_write_bio_PKCS8PrivateKey(bio, ec.get(), EVP_aes_128_cbc(), pass, 6, nullptr, nullptr),
        1);
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    const Bytes pem(text, text + n);
    BIO_free(bio);
    PkeyPtr from_pem = load(pem, give_password, pass);
    ASSERT_TRUE(from_pem);
    EXPECT_EQ(EVP_PKEY_get_load_form(from_pem.get()), EVP_LOAD_FORM_ENCRYPTED_PKCS8);
    EXPECT_EQ(EVP_PKEY_eq(from_pem.get(), ec.get()), 1);
}

TEST_F(EvpPkey, PasswordsAreAskedForAndRefusedCleanly) {
    PkeyPtr ec = test::generate(NID_ECR3410_CP);
    const Bytes enc = encrypted_pkcs8_der(ec.get(), "secret");
    ERR_clear_error();
    EXPECT_FALSE(load(enc));
    bool saw_no_callback = false;
    while (unsigned long e = ERR_get_error())
        saw_no_callback |= ERR_code_reason(e) == EVP_PKEY_R_NO_PASSWORD_CALLBACK;
    EXPECT_TRUE(saw_no_callback);
    char wrong[] = "wrong";
    EXPECT_FALSE(load(enc, give_password, wrong));
    EXPECT_FALSE(load(enc, bad_length, nullptr));
    char empty[] = "";
    EXPECT_FALSE(load(enc, give_password, empty));
}

TEST_F(EvpPkey, HostileBytesNeverCrash) {
    PkeyPtr ec = test::generate(NID_ECR3410_CP);
    for (const Bytes& der : {pkcs8_der(ec.get()), encrypted_pkcs8_der(ec.get(), "pw")}) {
        char pass[] = "pw";
        for (size_t len = 1; len < der.size(); len += 3)
            EXPECT_FALSE(load(Bytes(der.begin(), der.begin() + len), give_password, pass)) << len;
        Bytes trailing = der;
        trailing.push_back(0);
        EXPECT_FALSE(load(trailing, give_password, pass));
        for (size_t i = 0; i < der.size(); ++i) {
            Bytes m = der;
            m[i] ^= 0x40;
            PkeyPtr k = load(m, give_password, pass);  // decodes or not; never crashes
        }
    }
    EXPECT_FALSE(load(Bytes(100, 0x30)));
    EXPECT_FALSE(PkeyPtr(EVP_PKEY_load_private(nullptr, 10, nullptr, nullptr, nullptr)));
    const char junk[] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_FALSE(load(Bytes(junk, junk + sizeof junk - 1)));
    ERR_clear_error();
}

TEST_F(EvpPkey, LoadedKeysGetTheKeyStore) {
    PkeyPtr ec = test::generate(NID_ECR3410_CP);
    PSE* store = PSE_new();
    ASSERT_NE(store, nullptr);
    PkeyPtr k = load(pkcs8_der(ec.get()), nullptr, nullptr, store);
    ASSERT_TRUE(k);
    EXPECT_EQ(static_cast<ECGOST*>(EVP_PKEY_get0(k.get()))->pse, store);
    k.reset();
    EXPECT_EQ(PSE_free(store), 0);
}

TEST_F(EvpPkey, PublicKeyChecksOfEveryFamily) {
    for (int type : {NID_ECR3410_CP, NID_ECR3410, NID_R3410_CP, NID_R3410}) {
        PkeyPtr k = test::generate(type);
        EXPECT_EQ(EVP_PKEY_check_pubkey(k.get(), 0), 1) << type;
        EXPECT_EQ(EVP_PKEY_check_pubkey(k.get(), 1), 1) << type;
    }
    PkeyPtr rsa(EVP_RSA_gen(1024));
    EXPECT_EQ(EVP_PKEY_check_pubkey(rsa.get(), 1), 1);

    PkeyPtr dsa_params(EVP_PKEY_Q_keygen(nullptr, nullptr, "DSA", static_cast<size_t>(1024)));
    if (dsa_params) {
        EXPECT_EQ(EVP_PKEY_check_pubkey(dsa_params.get(), 1), 1);
    }

    PkeyPtr x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    ASSERT_TRUE(x25519);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_check_pubkey(x25519.get(), 0), 0);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), EVP_PKEY_R_UNSUPPORTED_TYPE);
    EXPECT_EQ(EVP_PKEY_check_pubkey(nullptr, 0), 0);

    // A point moved off the curve fails.
    PkeyPtr ec = test::generate(NID_ECR3410_CP);
    ECGOST* key = static_cast<ECGOST*>(EVP_PKEY_get0(ec.get()));
    BN_add_word(key->Q->y.get(), 1);
    EXPECT_EQ(EVP_PKEY_check_pubkey(ec.get(), 0), 0);
    ERR_clear_error();
}

// A DSA key of hostile sizes whose numbers pass every test that looks at
// them alone: y = 1 is of order one whatever p and q are, x = 1 is below
// any q.
PkeyPtr dsa_of_sizes(int p_bits, int q_bits) {
    BIGNUM* p = BN_new();
    BIGNUM* q = BN_new();
    BIGNUM* g = BN_new();
    EXPECT_TRUE(BN_rand(p, p_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    EXPECT_TRUE(BN_rand(q, q_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    EXPECT_TRUE(BN_set_word(g, 2));
    DSA* dsa = DSA_new();
    EXPECT_TRUE(DSA_set0_pqg(dsa, p, q, g));
    EXPECT_TRUE(DSA_set0_key(dsa, BN_dup(BN_value_one()), BN_dup(BN_value_one())));
    PkeyPtr k(EVP_PKEY_new());
    EXPECT_TRUE(EVP_PKEY_assign_DSA(k.get(), dsa));
    return k;
}

// The bare DER and the PKCS#8 forms of such a key.
Bytes dsa_bare_der(EVP_PKEY* k) {
    unsigned char* der = nullptr;
    const int len = i2d_DSAPrivateKey(EVP_PKEY_get0_DSA(k), &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}
Bytes dsa_pkcs8_der(EVP_PKEY* k) {
    const DSA* dsa = EVP_PKEY_get0_DSA(k);
    unsigned char* params = nullptr;
    const int params_len = i2d_DSAparams(dsa, &params);
    ASN1_STRING* params_string = ASN1_STRING_new();
    ASN1_STRING_set0(params_string, params, params_len);
    ASN1_INTEGER* x = BN_to_ASN1_INTEGER(DSA_get0_priv_key(dsa), nullptr);
    unsigned char* x_der = nullptr;
    const int x_len = i2d_ASN1_INTEGER(x, &x_der);
    ASN1_INTEGER_free(x);
    test::P8Ptr p8(PKCS8_PRIV_KEY_INFO_new());
    EXPECT_TRUE(PKCS8_pkey_set0(p8.get(), ::OBJ_nid2obj(NID_dsa), 0, V_ASN1_SEQUENCE,
                                params_string, x_der, x_len));
    unsigned char* der = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

bool queue_has_reason(int reason) {
    bool seen = false;
    while (unsigned long e = ERR_get_error()) seen |= ERR_code_reason(e) == reason;
    ::ERR_clear_error();
    return seen;
}

// DSA numbers of any size from outside would hold a check or a decoder for
// minutes: p over 3072 bits and q of a size other than 160, 224 or 256
// bits are refused, with the reason, before anything is computed with them.
TEST_F(EvpPkey, DsaKeysOfHostileSizesAreRefusedWithTheReason) {
    const struct {
        int p_bits, q_bits, reason;
    } cases[] = {
        {27 * 1024 * 8, 160, EVP_PKEY_R_DSA_P_TOO_LARGE},
        {3073, 256, EVP_PKEY_R_DSA_P_TOO_LARGE},
        {2048, 512, EVP_PKEY_R_DSA_BAD_Q_SIZE},
        {1024, 200, EVP_PKEY_R_DSA_BAD_Q_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p_bits) + "/" + std::to_string(c.q_bits));
        PkeyPtr hostile = dsa_of_sizes(c.p_bits, c.q_bits);
        ERR_clear_error();
        EXPECT_EQ(EVP_PKEY_check_pubkey(hostile.get(), 1), 0);
        EXPECT_TRUE(queue_has_reason(c.reason)) << "public key";
        EXPECT_FALSE(load(dsa_bare_der(hostile.get())));
        EXPECT_TRUE(queue_has_reason(c.reason)) << "bare DER";
        EXPECT_FALSE(load(dsa_pkcs8_der(hostile.get())));
        EXPECT_TRUE(queue_has_reason(c.reason)) << "PKCS#8";
    }
}

TEST_F(EvpPkey, PrivateKeysWrapUnderAKeyStoreAndBack) {
    PkeyPtr k = test::generate(NID_ECR3410_CP);
    ECGOST* key = static_cast<ECGOST*>(EVP_PKEY_get0(k.get()));
    const Bytes digest(32, 0x11);
    // No key store at all.
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_encrypt_opaque(k.get(), nullptr), 0);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), ERR_LIB_PSE);

    PSE* store = test::new_store();
    ASSERT_EQ(EVP_PKEY_encrypt_opaque(k.get(), store), 1);
    EXPECT_TRUE(key->check.has_value());
    EXPECT_EQ(key->pse, store);                               // attached, as the key had none
    EXPECT_EQ(EVP_PKEY_encrypt_opaque(k.get(), nullptr), 1);  // already wrapped

    // The public key is computed from the wrapped private key, which stays
    // wrapped.
    PkeyPtr pub = test::spki_key(test::spki_der(k.get()));
    ASSERT_EQ(ECPOINT_set_infinity(key->Q.get()), 1);
    ASSERT_EQ(EVP_PKEY_generate_pubkey(k.get(), nullptr), 1);
    EXPECT_TRUE(key->check.has_value());
    EXPECT_EQ(EVP_PKEY_eq(k.get(), pub.get()), 1);

    // PKCS#8 carries the wrapped form, which the store unwraps again.
    PkeyPtr copy = test::pkcs8_round_trip(k.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(static_cast<ECGOST*>(EVP_PKEY_get0(copy.get()))->check.has_value());
    ASSERT_EQ(EVP_PKEY_decrypt_opaque(copy.get(), store), 1);
    EXPECT_EQ(test::verify_digest(pub.get(), nullptr, digest,
                                  test::sign_digest(copy.get(), nullptr, digest)),
              1);
    copy.reset();

    // Another store cannot unwrap it.
    PSE* other = test::new_store();
    EXPECT_EQ(EVP_PKEY_decrypt_opaque(k.get(), other), 0);
    EXPECT_TRUE(key->check.has_value());

    ASSERT_EQ(EVP_PKEY_decrypt_opaque(k.get(), nullptr), 1);
    EXPECT_FALSE(key->check.has_value());
    EXPECT_EQ(EVP_PKEY_decrypt_opaque(k.get(), nullptr), 1);  // already clear
    const Bytes sig = test::sign_digest(k.get(), nullptr, digest);
    EXPECT_EQ(test::verify_digest(pub.get(), nullptr, digest, sig), 1);

    PkeyPtr rsa(EVP_RSA_gen(1024));
    EXPECT_EQ(EVP_PKEY_encrypt_opaque(rsa.get(), store), 0);
    k.reset();
    EXPECT_EQ(PSE_free(other), 0);
    EXPECT_EQ(PSE_free(store), 0);
    ERR_clear_error();
}

TEST_F(EvpPkey, MissingPublicKeysAreComputed) {
    PkeyPtr ec = test::generate(NID_ECR3410_CP);
    PkeyPtr copy = test::pkcs8_round_trip(ec.get());
    ECGOST* key = static_cast<ECGOST*>(EVP_PKEY_get0(copy.get()));
    ASSERT_EQ(ECPOINT_set_infinity(key->Q.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(copy.get(), ec.get()), 1);
    ASSERT_EQ(EVP_PKEY_generate_pubkey(copy.get(), nullptr), 1);
    EXPECT_EQ(EVP_PKEY_eq(copy.get(), ec.get()), 1);

    PkeyPtr rsa(EVP_RSA_gen(1024));
    EXPECT_EQ(EVP_PKEY_generate_pubkey(rsa.get(), nullptr), 0);
    ERR_clear_error();
}

}  // namespace
}  // namespace cadb
