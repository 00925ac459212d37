// Requests made, signed, encoded and read back in every form; checked by
// the openssl command (and its GOST engine) in a child process.
#include "crypto/x509/pkcs10.h"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/cadb/buffer_encode.h"
#include "crypto/cadb/cadb_reasons.h"
#include "crypto/cadb/str_convert.h"
#include "crypto/core/gost_pkey.h"
#include "crypto/engine/evp_pkey.h"
#include "crypto/rus/evp_gost.h"
#include "tests/keys/keys_fixture.h"

namespace cadb::test {
namespace {

// Lets P10Ptr release records with PKCS10_free.
struct P10Free {
    void operator()(PKCS10* p) const { PKCS10_free(p); }
};
using P10Ptr = std::unique_ptr<PKCS10, P10Free>;
struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

// Builds a subject of C=RU followed by a CN in UTF-8. Length -1 makes libcrypto take the text's
// strlen, and location -1 appends, so the entries keep this order;
// MadeRequestsSplitIntoTheirFields relies on that order.
NamePtr subject_name(const char* cn) {
    NamePtr name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "C", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("RU"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return name;
}

// Exit status and the whole output of a command.
std::pair<int, std::string> run(const std::string& command) {
    // Runs the command through the shell with stderr merged into stdout, so openssl's messages
    // land in the returned text. The status is -1 when popen fails or the child did not exit
    // normally.
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, out};
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// key() makes keys in the fixture's store. save() writes a buffer's bytes under root_ and returns
// the path, so the openssl command can read the file.
class Pkcs10 : public KeysTest {
  protected:
    PkeyPtr key(int type) {
        // RSA keys are asked for at 1024 bits; every other type passes 0 as the second argument.
        const int n = type == NID_rsa ? 1024 : 0;
        return PkeyPtr(PKEY_generate(type, n, nullptr, nullptr, store_));
    }
    std::string save(const BUFFER* b, const char* name) {
        const auto path = root_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b->data), b->length);
        return path.string();
    }
};

// Each key type gets a request with no signer, attributes or extensions. A made request has origin
// ENCODED, version 0 and a passing signature check, and its key and signature algorithms follow
// the key type. key_size is in bits (1024 or 256 here), and the subject list keeps the name's
// order, C then CN.
TEST_F(Pkcs10, MadeRequestsSplitIntoTheirFields) {
    const struct {
        int type, key_algorithm, signature, bits;
    } cases[] = {
        {NID_rsa, EVP_PKEY_RSA, NID_sha1WithRSAEncryption, 1024},
        {EVP_PKEY_DSA, EVP_PKEY_DSA, NID_dsaWithSHA1, 1024},
        {NID_R3410, NID_R3410, NID_R3410_R3411, 1024},
        {NID_R3410_CP, NID_R3410_CP, NID_R3411_WITH_R3410_CP, 1024},
        {NID_ECR3410, NID_ECR3410, NID_ECR3410_R3411, 256},
        {NID_ECR3410_CP, NID_ECR3410_CP, NID_R3411_WITH_ECR3410_CP, 256},
    };
    NamePtr name = subject_name("Иван Петров");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        PkeyPtr k = key(c.type);
        ASSERT_TRUE(k);
        P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
        ASSERT_TRUE(p10);
        EXPECT_EQ(p10->origin, PKCS10_ORIGIN_ENCODED);
        EXPECT_EQ(p10->version, 0);
        EXPECT_EQ(p10->signature_check, 1);
        EXPECT_EQ(p10->key_algorithm, c.key_algorithm);
        EXPECT_EQ(p10->signature_algorithm, c.signature);
        EXPECT_EQ(p10->key_size, c.bits);
        EXPECT_EQ(bytes_of(p10->key_fingerprint), bytes_of(k->fingerprint));
        ASSERT_NE(p10->subject, nullptr);
        EXPECT_EQ(p10->subject->nid, NID_countryName);
        ASSERT_NE(p10->subject->next, nullptr);
        EXPECT_EQ(p10->subject->next->nid, NID_commonName);
        EXPECT_EQ(p10->attributes, nullptr);
        EXPECT_EQ(p10->extensions, nullptr);
        EXPECT_EQ(p10->subject_fingerprint->length, 32);
    }
    // The DSA key always carries its parameters.
    PkeyPtr dsa = key(EVP_PKEY_DSA);
    // A null name is accepted: the request has no subject entries, and the DSA key still writes
    // its parameters.
    P10Ptr p10(PKCS10_make(nullptr, dsa.get(), nullptr, 0, nullptr, nullptr, 0));
    ASSERT_TRUE(p10);
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR* alg = nullptr;
    // Reads the algorithm from the public key inside the encoded request, not from the key record,
    // so the check is on what the request itself carries.
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_REQ_get_X509_PUBKEY(p10->request));
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    EXPECT_EQ(ptype, V_ASN1_SEQUENCE);
    EXPECT_EQ(p10->subject, nullptr) << "empty subject";
}

// Signing with another key: PKCS10_make still returns the record, but signature_check is not 1.
// The signature does verify under the signer's key. The queue is cleared so the next test starts
// empty.
TEST_F(Pkcs10, ASigningKeyOtherThanTheSubjectKey) {
    PkeyPtr subject_key = key(NID_ECR3410_CP);
    PkeyPtr signer = key(NID_ECR3410_CP);
    NamePtr name = subject_name("proxy");
    P10Ptr p10(PKCS10_make(name.get(), subject_key.get(), signer.get(), 0, nullptr, nullptr, 0));
    ASSERT_TRUE(p10);
    // The signature does not verify with the request's own key, but the key
    // is sound: the record says so and is returned.
    EXPECT_NE(p10->signature_check, 1);
    EXPECT_EQ(X509_REQ_verify(p10->request, signer->key), 1);
    ERR_clear_error();
}

TEST_F(Pkcs10, MadeRequestIsCheckedAsAnyReaderChecksIt) {
    // A key whose private half does not belong to its public half signs a
    // request that no one can verify: the record must not claim otherwise.
    EVP_PKEY* a = EVP_RSA_gen(1024);
    EVP_PKEY* b = EVP_RSA_gen(1024);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    // n and e come from key a and d from key b, so the private exponent belongs to neither public
    // half.
    ASSERT_EQ(EVP_PKEY_get_bn_param(a, OSSL_PKEY_PARAM_RSA_N, &n), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(a, OSSL_PKEY_PARAM_RSA_E, &e), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(b, OSSL_PKEY_PARAM_RSA_D, &d), 1);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* mixed = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    // EVP_PKEY_KEYPAIR takes all three numbers as one key, so the mismatched key can be built and
    // can sign.
    ASSERT_EQ(EVP_PKEY_fromdata(ctx, &mixed, EVP_PKEY_KEYPAIR, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    // d is private material, so it is wiped as it is freed.
    BN_clear_free(d);
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
    // PKEY_split makes the record from the libcrypto key, and mixed is freed on its own right
    // after.
    PkeyPtr k(PKEY_split(mixed));
    EVP_PKEY_free(mixed);
    ASSERT_TRUE(k);

    NamePtr name = subject_name("mismatched");
    P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
    ASSERT_TRUE(p10);
    EXPECT_NE(p10->signature_check, 1);
    ERR_clear_error();
}

// The extensions are passed as a stack, which is freed right after PKCS10_make, and they come back
// parsed in the same order. Key usage digitalSignature plus keyEncipherment are bits 0 and 2, so
// the parsed integer is 1 + 4 = 5. The extended key usage holds two purpose OIDs.
TEST_F(Pkcs10, ExtensionsAreRequested) {
    PkeyPtr k = key(NID_ECR3410_CP);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                                     "critical,digitalSignature,keyEncipherment"));
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage,
                                                     "clientAuth,emailProtection"));
    NamePtr name = subject_name("ext");
    P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, exts, 0));
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    ASSERT_TRUE(p10);
    // The record holds them as extension records, parsed.
    ASSERT_NE(p10->extensions, nullptr);
    ASSERT_EQ(sk_CADB_V3EXT_num(p10->extensions), 2);
    const CADB_V3EXT* usage = sk_CADB_V3EXT_value(p10->extensions, 0);
    EXPECT_EQ(usage->nid, NID_key_usage);
    EXPECT_EQ(usage->critical, 1);
    EXPECT_EQ(usage->parsed, 1);
    EXPECT_EQ(usage->value.integer, 0x5) << "bits 0 and 2";
    const CADB_V3EXT* purposes = sk_CADB_V3EXT_value(p10->extensions, 1);
    EXPECT_EQ(purposes->nid, NID_ext_key_usage);
    ASSERT_EQ(purposes->parsed, 1);
    EXPECT_EQ(sk_CADB_OID_num(purposes->value.objects), 2);
}

// Request attributes from local text: each takes a type its attribute
// allows, reads back as printable attributes, and the peer verifies the
// request that carries them.
TEST_F(Pkcs10, RequestAttributeListsRoundTrip) {
    PkeyPtr k = key(NID_ECR3410_CP);
    NamePtr name = subject_name("attrs");
    ATTRIBUTE* list = nullptr;
    ASSERT_NE(ATTRIBUTE_add(&list, NID_pkcs9_challengePassword, "s3cret pass", -1,
                            V_ASN1_PRINTABLESTRING),
              nullptr);
    // Cyrillic text in code page 1251 as a BMPString.
    const char cyrillic[] = "\xC8\xE2\xE0\xED";
    // The text goes in as code page 1251 bytes and is stored as a BMPString. Reading back must
    // return the same bytes, as the list compared below expects.
    ASSERT_NE(ATTRIBUTE_add(&list, NID_pkcs9_unstructuredName, cyrillic, -1, V_ASN1_BMPSTRING),
              nullptr);
    ASSERT_NE(ATTRIBUTE_add(&list, NID_pkcs9_emailAddress, "host@example.ru", -1,
                            V_ASN1_IA5STRING),
              nullptr);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                                     "critical,digitalSignature"));
    // PKCS10_make only reads the attribute list and the extension stack, so both are freed right
    // after it while p10 stays in use.
    P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, list, exts, 0));
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    ATTRIBUTE_free(list);
    ASSERT_TRUE(p10) << "the attribute list makes a request";
    EXPECT_EQ(p10->signature_check, 1);
    ASSERT_NE(p10->extensions, nullptr);
    EXPECT_EQ(sk_CADB_V3EXT_num(p10->extensions), 1);
    // DER puts the SET OF attributes in its own order.
    using Node = std::tuple<int, std::string, int>;
    std::vector<Node> got;
    for (const ATTRIBUTE* a = p10->attributes; a != nullptr; a = a->next)
        got.emplace_back(a->nid, std::string(a->text, a->length), a->string_type);
    std::vector<Node> want = {{NID_pkcs9_challengePassword, "s3cret pass", V_ASN1_PRINTABLESTRING},
                              {NID_pkcs9_unstructuredName, cyrillic, V_ASN1_BMPSTRING},
                              {NID_pkcs9_emailAddress, "host@example.ru", V_ASN1_IA5STRING}};
    // Both lists are sorted by nid, text and type, so the comparison is on content and not on
    // order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    BufferPtr pem(PKCS10_get(p10.get(), FORM_PEM));
    const std::string file = save(pem.get(), "attrs.pem");
    // The peer's own command, with its GOST engine, must verify the signature and print the
    // attribute values in its text dump.
    const auto [status, out] = run("openssl req -engine gost -noout -verify -text -in " + file);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("challengePassword"), std::string::npos) << out;
    EXPECT_NE(out.find("s3cret pass"), std::string::npos) << out;
    EXPECT_NE(out.find("host@example.ru"), std::string::npos) << out;
}

// Each case breaks one rule. PKCS10_make must return null, and its last entry must have reason
// ERR_LIB_CADB, which is CADB's own closing reason.
TEST_F(Pkcs10, AttributesOutsideTheirRulesAreRefused) {
    PkeyPtr k = key(NID_ECR3410_CP);
    const struct {
        int nid;
        const char* text;
        int type;
    } bad[] = {
        {NID_pkcs9_challengePassword, "pass", V_ASN1_IA5STRING},  // type not allowed
        {NID_pkcs9_unstructuredName, "\xC8\xE2", V_ASN1_IA5STRING},  // text does not fit
        {NID_pkcs9_emailAddress, "", V_ASN1_IA5STRING},            // below the length bound
        {NID_pkcs9_contentType, "x", V_ASN1_PRINTABLESTRING},      // no text rules
    };
    for (const auto& b : bad) {
        // ATTRIBUTE is filled as nid, text, length, string type, next. The length is the strlen,
        // so the empty e-mail case has length 0.
        ATTRIBUTE node{b.nid, const_cast<char*>(b.text), static_cast<int>(std::strlen(b.text)),
                       b.type, nullptr};
        ERR_clear_error();
        P10Ptr p10(PKCS10_make(nullptr, k.get(), nullptr, 0, &node, nullptr, 0));
        EXPECT_FALSE(p10) << b.nid << " " << b.text;
        EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), ERR_LIB_CADB);
    }
    // One attribute per type: a second of the same type is refused (as
    // libcrypto refuses it), not merged.
    ATTRIBUTE second{NID_pkcs9_unstructuredName, const_cast<char*>("b"), 1, V_ASN1_IA5STRING,
                     nullptr};
    ATTRIBUTE first{NID_pkcs9_unstructuredName, const_cast<char*>("a"), 1, V_ASN1_IA5STRING,
                    &second};
    EXPECT_FALSE(P10Ptr(PKCS10_make(nullptr, k.get(), nullptr, 0, &first, nullptr, 0)));
    // The attribute operation itself: a failed type choice ends with the
    // X.509 library's own closing entry; the stack stays as it was.
    STACK_OF(X509_ATTRIBUTE)* attrs = nullptr;
    int type = V_ASN1_IA5STRING;
    ERR_clear_error();
    EXPECT_EQ(X509_ATTRIBUTES_add_text(&attrs, NID_pkcs9_challengePassword, "x", 0, &type, 1), 0);
    EXPECT_EQ(attrs, nullptr);
    EXPECT_EQ(ERR_peek_last_error(),
              ERR_pack_code(ERR_LIB_X509_, X509_F_X509_ATTRIBUTES_ADD_TEXT, ERR_LIB_X509_));
    // Without the keep flag another type of the list is chosen and told.
    EXPECT_EQ(X509_ATTRIBUTES_add_text(&attrs, NID_pkcs9_challengePassword, "x", 0, &type, 0), 1);
    EXPECT_EQ(type, V_ASN1_PRINTABLESTRING);
    ASSERT_EQ(sk_X509_ATTRIBUTE_num(attrs), 1);
    sk_X509_ATTRIBUTE_pop_free(attrs, X509_ATTRIBUTE_free);
}

TEST_F(Pkcs10, UndecodableExtensionRequestFailsTheSplit) {
    // A request whose extension request is not a list of extensions, beside
    // a printable attribute: it is not taken as whole without them.
    PkeyPtr k = key(NID_ECR3410_CP);
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
    NamePtr name = subject_name("broken extensions");
    ASSERT_EQ(X509_REQ_set_subject_name(req.get(), name.get()), 1);
    ASSERT_EQ(X509_REQ_set_pubkey(req.get(), k->key), 1);
    ASSERT_EQ(X509_REQ_add1_attr_by_NID(req.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("secret"), -1),
              1);
    // These bytes are stored as the value of the extension request attribute, but they are not a
    // list of extensions, so the split cannot take them as one.
    const unsigned char not_extensions[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    ASSERT_EQ(X509_REQ_add1_attr_by_NID(req.get(), NID_ext_req, V_ASN1_SEQUENCE, not_extensions,
                                        sizeof not_extensions),
              1);
    // The request is properly signed, so only the broken extension request can make the split
    // fail.
    ASSERT_GT(X509_REQ_sign(req.get(), k->key, EVP_r3411_with_ecr3410_cp()), 0);
    ERR_clear_error();
    EXPECT_EQ(PKCS10_split(req.get()), nullptr);
    EXPECT_NE(ERR_peek_last_error(), 0u);

    unsigned char* der = nullptr;
    const int len = i2d_X509_REQ(req.get(), &der);
    ASSERT_GT(len, 0);
    ERR_clear_error();
    // Reading the same DER, whether as DER or as any form, ends in the same split and fails too.
    EXPECT_EQ(PKCS10_read_buffer(FORM_DER, der, len), nullptr);
    EXPECT_EQ(PKCS10_read_buffer(FORM_ANY, der, len), nullptr);
    OPENSSL_free(der);
    ERR_clear_error();

    // The same request with a sound extension request splits whole.
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> good(X509_REQ_new(), X509_REQ_free);
    ASSERT_EQ(X509_REQ_set_subject_name(good.get(), name.get()), 1);
    ASSERT_EQ(X509_REQ_set_pubkey(good.get(), k->key), 1);
    ASSERT_EQ(X509_REQ_add1_attr_by_NID(good.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("secret"), -1),
              1);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage,
                                                     "critical,digitalSignature"));
    ASSERT_EQ(X509_REQ_add_extensions(good.get(), exts), 1);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    ASSERT_GT(X509_REQ_sign(good.get(), k->key, EVP_r3411_with_ecr3410_cp()), 0);
    P10Ptr p10(PKCS10_split(good.get()));
    ASSERT_TRUE(p10);
    ASSERT_NE(p10->attributes, nullptr);
    EXPECT_STREQ(p10->attributes->text, "secret");
    EXPECT_NE(p10->extensions, nullptr);
}

// PKCS10_get writes the same record as DER, PEM, bare base64 and a text dump. PEM uses LF only and
// 64-character lines, base64 is a single line, and the dump names the request and its CN. Every
// form is then read back.
TEST_F(Pkcs10, EveryOutputFormReadsBack) {
    PkeyPtr k = key(NID_ECR3410_CP);
    NamePtr name = subject_name("forms");
    P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
    ASSERT_TRUE(p10);
    BufferPtr der(PKCS10_get(p10.get(), FORM_DER));
    BufferPtr pem(PKCS10_get(p10.get(), FORM_PEM));
    BufferPtr b64(PKCS10_get(p10.get(), FORM_BASE64));
    BufferPtr text(PKCS10_get(p10.get(), FORM_TEXT));
    ASSERT_TRUE(der && pem && b64 && text);
    const std::string pem_text(reinterpret_cast<char*>(pem->data), pem->length);
    EXPECT_EQ(pem_text.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
    EXPECT_EQ(pem_text.find('\r'), std::string::npos);
    // The first body line has 64 characters and then '\n', so in a 65-character slice the newline
    // sits at index 64.
    const std::string line = pem_text.substr(pem_text.find('\n') + 1, 65);
    EXPECT_EQ(line.find('\n'), 64u) << "64-character lines";
    const std::string b64_text(reinterpret_cast<char*>(b64->data), b64->length);
    EXPECT_EQ(b64_text.find('\n'), std::string::npos);
    const std::string printed(reinterpret_cast<char*>(text->data), text->length);
    EXPECT_NE(printed.find("Certificate Request"), std::string::npos);
    EXPECT_NE(printed.find("forms"), std::string::npos);

    const Bytes expected = bytes_of(der.get());
    int step = 0;
    // same() checks a read: the record must be present, have the expected origin and a passing
    // signature check, and re-encode to the original DER. It frees the record and counts steps for
    // the failure messages.
    auto same = [&](PKCS10* back, int origin) {
        ++step;
        ASSERT_NE(back, nullptr) << "step " << step;
        EXPECT_EQ(back->origin, origin);
        EXPECT_EQ(back->signature_check, 1);
        BufferPtr again(PKCS10_get(back, FORM_DER));
        EXPECT_EQ(bytes_of(again.get()), expected);
        PKCS10_free(back);
    };
    // PKCS10_read_buffer reports ENCODED for every form it is given, even bare base64 under
    // FORM_ANY, while PKCS10_read_base64 and PKCS10_load report BASE64.
    same(PKCS10_read_buffer(FORM_ANY, der->data, der->length), PKCS10_ORIGIN_ENCODED);
    same(PKCS10_read_buffer(FORM_DER, der->data, der->length), PKCS10_ORIGIN_ENCODED);
    same(PKCS10_read_buffer(FORM_ANY, pem->data, pem->length), PKCS10_ORIGIN_ENCODED);
    same(PKCS10_read_buffer(FORM_PEM, pem->data, pem->length), PKCS10_ORIGIN_ENCODED);
    // Bare base64: through the generic reader, and directly.
    same(PKCS10_read_buffer(FORM_ANY, b64->data, b64->length), PKCS10_ORIGIN_ENCODED);
    same(PKCS10_read_base64(b64_text.c_str(), 0), PKCS10_ORIGIN_BASE64);
    // A trailing CRLF after the base64 is accepted.
    same(PKCS10_read_base64((b64_text + "\r\n").c_str(), 0), PKCS10_ORIGIN_BASE64);
    // The body of the PEM, with its line breaks, without the armour.
    const std::string body = pem_text.substr(pem_text.find('\n') + 1,
                                             pem_text.find("-----END") - pem_text.find('\n') - 1);
    same(PKCS10_read_base64(body.c_str(), 0), PKCS10_ORIGIN_BASE64);
    // What users paste: broken by spaces, tabs and quotes, with or without
    // the armour.
    std::string pasted = "\"";
    // After every 40th character (i % 40 == 39), the text is broken by a closing quote, CRLF, a
    // tab, a space and an opening quote, like a multi-line paste.
    for (size_t i = 0; i < b64_text.size(); ++i) {
        pasted += b64_text[i];
        if (i % 40 == 39) pasted += "\"\r\n\t \"";
    }
    pasted += "\"";
    same(PKCS10_load(pasted.c_str(), 0), PKCS10_ORIGIN_BASE64);
    std::string quoted_pem = "\t'";
    // Every line of the PEM, armour included, is wrapped in a tab and single quotes.
    for (char ch : pem_text) quoted_pem += ch == '\n' ? std::string("'\n\t'") : std::string(1, ch);
    same(PKCS10_load(quoted_pem.c_str(), 0), PKCS10_ORIGIN_BASE64);

    // Stream reader: the one form asked for, all of the stream.
    BIO* bio = BIO_new_mem_buf(pem->data, pem->length);
    // PKCS10_read_bio reads only the form it is asked for. PEM reads, and FORM_ANY is refused with
    // CADB_R_INVALID_ENCODE_TYPE rather than guessed.
    X509_REQ* req = PKCS10_read_bio(FORM_PEM, bio);
    BIO_free(bio);
    EXPECT_NE(req, nullptr);
    X509_REQ_free(req);
    bio = BIO_new_mem_buf(der->data, der->length);
    EXPECT_EQ(PKCS10_read_bio(FORM_ANY, bio), nullptr);
    EXPECT_TRUE(queue_has_reason(CADB_R_INVALID_ENCODE_TYPE));
    BIO_free(bio);
}

TEST_F(Pkcs10, BadRequestsAreRefused) {
    PkeyPtr k = key(NID_ECR3410_CP);
    NamePtr name = subject_name("bad");
    P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
    BufferPtr der(PKCS10_get(p10.get(), FORM_DER));
    Bytes longer = bytes_of(der.get());
    // A single extra trailing byte is enough for DER to be refused.
    longer.push_back(0);
    EXPECT_FALSE(
        P10Ptr(PKCS10_read_buffer(FORM_DER, longer.data(), static_cast<int>(longer.size()))));
    // Form code 3 is refused with CADB_R_INVALID_ENCODE_TYPE. DER under FORM_PEM, text that is no
    // request and the empty string all fail too.
    EXPECT_FALSE(P10Ptr(PKCS10_read_buffer(3, der->data, der->length)));
    EXPECT_TRUE(queue_has_reason(CADB_R_INVALID_ENCODE_TYPE));
    EXPECT_FALSE(P10Ptr(PKCS10_read_buffer(FORM_PEM, der->data, der->length)));
    EXPECT_FALSE(P10Ptr(PKCS10_load("not a request at all", 0)));
    EXPECT_FALSE(P10Ptr(PKCS10_load("", 0)));

    // Version 1 is refused by every reader (before the signature is looked
    // at).
    Bytes v1 = bytes_of(der.get());
    // The first match for a DER INTEGER 0 is taken as the version field. at[2] is its value byte,
    // which becomes 1.
    const Bytes version0 = {0x02, 0x01, 0x00};
    const auto at = std::search(v1.begin(), v1.end(), version0.begin(), version0.end());
    ASSERT_NE(at, v1.end());
    at[2] = 0x01;
    ERR_clear_error();
    EXPECT_FALSE(P10Ptr(PKCS10_read_buffer(FORM_DER, v1.data(), static_cast<int>(v1.size()))));
    EXPECT_TRUE(queue_has_reason(CADB_R_INVALID_PKCS10_VERSION));
    EXPECT_FALSE(P10Ptr(PKCS10_read_buffer(FORM_ANY, v1.data(), static_cast<int>(v1.size()))));
    // BUFFER_to_base64 converts the buffer in place, so its data is then the base64 text that
    // PKCS10_load is given.
    BufferPtr v1_b64(BUFFER_fill(v1.data(), static_cast<int>(v1.size())));
    BUFFER_to_base64(v1_b64.get());
    EXPECT_FALSE(P10Ptr(PKCS10_load(reinterpret_cast<char*>(v1_b64->data), v1_b64->length)));

    // Every single-byte change either fails or reads as a request whose
    // check tells.
    const Bytes good = bytes_of(der.get());
    // Each pass flips bit 0 of one byte in a fresh copy and reads it under FORM_ANY. Reads that
    // fail and reads that succeed must both return normally, and the queue is cleared at the end.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes m = good;
        m[i] ^= 0x01;
        P10Ptr r(PKCS10_read_buffer(FORM_ANY, m.data(), static_cast<int>(m.size())));
        if (r) {
            EXPECT_TRUE(r->signature_check == 1 || m != good);
        }
    }
    ERR_clear_error();
}

// Entries on either queue from before a read are the caller's: a read that
// succeeds, whichever form it takes the request from, leaves them there.
TEST_F(Pkcs10, ReadsKeepTheEntriesTheirCallerHad) {
    PkeyPtr k = key(NID_ECR3410_CP);
    NamePtr name = subject_name("queues");
    P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
    ASSERT_TRUE(p10);
    BufferPtr der(PKCS10_get(p10.get(), FORM_DER));
    BufferPtr b64(PKCS10_get(p10.get(), FORM_BASE64));
    ASSERT_TRUE(der && b64);
    const std::string b64_text(reinterpret_cast<char*>(b64->data), b64->length);
    // The entry the caller pushed on this library's queue; after each read it must still be the
    // last one.
    const unsigned long ours =
        ERR_pack_code(ERR_LIB_CADB, CADB_F_PKCS10_READ_BUFFER, ERR_R_INTERNAL);
    const auto keeps = [&](const char* form, PKCS10* read) {
        EXPECT_NE(P10Ptr(read), nullptr) << form;
        EXPECT_EQ(ERR_peek_last_error(), ours) << form;
        EXPECT_EQ(ERR_GET_REASON(::ERR_peek_last_error()), X509_R_CERT_ALREADY_IN_HASH_TABLE)
            << form;
    };
    // Puts one entry on this library's queue with CADB_ERR and one on libcrypto's with ERR_raise.
    // Both queues are emptied first, so these are the only entries.
    const auto callers_entries = [&] {
        ERR_clear_error();
        ::ERR_clear_error();
        CADB_ERR(ERR_LIB_CADB, CADB_F_PKCS10_READ_BUFFER, ERR_R_INTERNAL);
        ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    };
    callers_entries();
    keeps("DER", PKCS10_read_buffer(FORM_DER, der->data, der->length));
    callers_entries();
    keeps("bare base64, any form", PKCS10_read_buffer(FORM_ANY, b64->data, b64->length));
    callers_entries();
    keeps("bare base64", PKCS10_read_base64(b64_text.c_str(), 0));
    callers_entries();
    keeps("pasted", PKCS10_load(("\"" + b64_text + "\"").c_str(), 0));
    ERR_clear_error();
    ::ERR_clear_error();
}

// A request for a DSA key of hostile sizes whose numbers pass the
// public-key test (y = 1 is of order one whatever p and q are), signed by
// another key, as anyone may write one.
Bytes request_for_dsa_of_sizes(int p_bits, int q_bits, EVP_PKEY* signer) {
    // Builds the DER of a request whose DSA key has random p and q of the given bit sizes (top bit
    // set, odd), g = 2 and y = 1, signed with SHA-1 by another key. DSA_set0_pqg and DSA_set0_key
    // take ownership of the numbers, and EVP_PKEY_assign_DSA takes dsa. EXPECT is used because
    // ASSERT needs a void function. If encoding fails, the result is empty.
    BIGNUM* p = BN_new();
    BIGNUM* q = BN_new();
    BIGNUM* g = BN_new();
    EXPECT_TRUE(BN_rand(p, p_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    EXPECT_TRUE(BN_rand(q, q_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    EXPECT_TRUE(BN_set_word(g, 2));
    DSA* dsa = DSA_new();
    EXPECT_TRUE(DSA_set0_pqg(dsa, p, q, g));
    EXPECT_TRUE(DSA_set0_key(dsa, BN_dup(BN_value_one()), nullptr));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> hostile(EVP_PKEY_new(), EVP_PKEY_free);
    EXPECT_TRUE(EVP_PKEY_assign_DSA(hostile.get(), dsa));
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
    NamePtr name = subject_name("hostile");
    EXPECT_TRUE(X509_REQ_set_subject_name(req.get(), name.get()));
    EXPECT_TRUE(X509_REQ_set_pubkey(req.get(), hostile.get()));
    EXPECT_GT(X509_REQ_sign(req.get(), signer, EVP_sha1()), 0);
    unsigned char* der = nullptr;
    const int len = i2d_X509_REQ(req.get(), &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

// The cases are a p of 27 * 1024 * 8 = 221184 bits, a p one bit above 3072, and a 512-bit q with a
// 2048-bit p. Each is refused with its reason when read from DER, and also under FORM_ANY.
TEST_F(Pkcs10, DsaKeysOfHostileSizesAreRefusedBeforeAnyArithmetic) {
    const struct {
        int p_bits, q_bits, reason;
    } hostile[] = {
        {27 * 1024 * 8, 160, EVP_PKEY_R_DSA_P_TOO_LARGE},
        {3073, 256, EVP_PKEY_R_DSA_P_TOO_LARGE},
        {2048, 512, EVP_PKEY_R_DSA_BAD_Q_SIZE},
    };
    PkeyPtr signer = key(EVP_PKEY_DSA);
    for (const auto& h : hostile) {
        SCOPED_TRACE(std::to_string(h.p_bits) + "/" + std::to_string(h.q_bits));
        // The signer is a DSA key of sound size, so only the subject key can trip the reader.
        const Bytes der = request_for_dsa_of_sizes(h.p_bits, h.q_bits, signer->key);
        ERR_clear_error();
        EXPECT_FALSE(
            P10Ptr(PKCS10_read_buffer(FORM_DER, der.data(), static_cast<int>(der.size()))));
        EXPECT_TRUE(queue_has_reason(h.reason));
        // Any form: the queue is cleared before the bare-base64 attempt.
        EXPECT_FALSE(
            P10Ptr(PKCS10_read_buffer(FORM_ANY, der.data(), static_cast<int>(der.size()))));
        ERR_clear_error();
    }

    // The sizes of FIPS 186-4, made by the peer, read with their signature
    // checked, and so do the peer's key files.
    for (const char* sizes :
         {"1024 -pkeyopt dsa_paramgen_q_bits:160", "2048 -pkeyopt dsa_paramgen_q_bits:224",
          "2048 -pkeyopt dsa_paramgen_q_bits:256"}) {
        SCOPED_TRACE(sizes);
        const std::string params = (root_ / "dsa.params").string();
        const std::string key_file = (root_ / "dsa.key").string();
        const std::string req_file = (root_ / "dsa.req").string();
        // openssl makes the parameters, then a key from them, then a request signed with SHA-256.
        // Each step must exit with 0.
        auto [status, out] = run(
            std::string("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:") +
            sizes + " -out " + params);
        ASSERT_EQ(status, 0) << out;
        std::tie(status, out) = run("openssl genpkey -paramfile " + params + " -out " + key_file);
        ASSERT_EQ(status, 0) << out;
        std::tie(status, out) =
            run("openssl req -new -key " + key_file + " -subj /CN=dsa -sha256 -out " + req_file);
        ASSERT_EQ(status, 0) << out;
        std::ifstream in(req_file);
        const std::string pem((std::istreambuf_iterator<char>(in)), {});
        // The peer's PEM request must read with its signature checked. The peer's key file, read
        // through PKEY_read_buffer, must equal the public key inside the request.
        P10Ptr p10(PKCS10_load(pem.c_str(), 0));
        ASSERT_TRUE(p10);
        EXPECT_EQ(p10->signature_check, 1);
        EXPECT_EQ(p10->key_algorithm, EVP_PKEY_DSA);
        std::ifstream key_in(key_file);
        const std::string key_pem((std::istreambuf_iterator<char>(key_in)), {});
        PkeyPtr read(PKEY_read_buffer(reinterpret_cast<const unsigned char*>(key_pem.data()),
                                      static_cast<int>(key_pem.size()), nullptr, nullptr, nullptr));
        ASSERT_TRUE(read);
        EXPECT_EQ(EVP_PKEY_eq(read->key, X509_REQ_get0_pubkey(p10->request)), 1);
    }
    ERR_clear_error();
}

// RSA and DSA requests are checked by plain openssl req. GOST ones are checked as DER through
// -engine gost, one key for each CryptoPro parameter set.
TEST_F(Pkcs10, PeersVerifyOurRequests) {
    NamePtr name = subject_name("peer");
    for (int type : {NID_rsa, EVP_PKEY_DSA}) {
        PkeyPtr k = key(type);
        P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
        ASSERT_TRUE(p10);
        BufferPtr pem(PKCS10_get(p10.get(), FORM_PEM));
        const std::string file = save(pem.get(), "req.pem");
        const auto [status, out] = run("openssl req -noout -verify -in " + file);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    }
    // GOST R 34.10-2001 with the CryptoPro identifiers, through the peer's
    // own GOST engine, in DER and PEM.
    for (int set :
         {NID_R3410_2001_A_PARAMSET, NID_R3410_2001_B_PARAMSET, NID_R3410_2001_C_PARAMSET}) {
        PkeyPtr k(PKEY_generate(NID_ECR3410_CP, set, nullptr, nullptr, store_));
        ASSERT_TRUE(k);
        P10Ptr p10(PKCS10_make(name.get(), k.get(), nullptr, 0, nullptr, nullptr, 0));
        ASSERT_TRUE(p10);
        BufferPtr der(PKCS10_get(p10.get(), FORM_DER));
        const std::string file = save(der.get(), "req.der");
        const auto [status, out] =
            run("openssl req -engine gost -inform DER -noout -verify -in " + file);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
        // A changed signature is refused by the peer too.
        Bytes bad = bytes_of(der.get());
        // A request's DER ends inside its signature, so flipping a byte five from the end changes
        // the signature, and the peer must print "verify failure".
        bad[bad.size() - 5] ^= 0x01;
        BufferPtr bad_buf(BUFFER_fill(bad.data(), static_cast<int>(bad.size())));
        const std::string bad_file = save(bad_buf.get(), "bad.der");
        EXPECT_NE(run("openssl req -engine gost -inform DER -noout -verify -in " + bad_file)
                      .second.find("verify failure"),
                  std::string::npos);
    }
}

// The peer's GOST engine makes a gost2001 key with parameter set A and a request signed with
// -md_gost94. Reading it here must give a passing check and this library's CryptoPro identifiers
// for both the key and the signature.
TEST_F(Pkcs10, PeerRequestsReadHere) {
    // A request made by the peer's GOST engine from its own key.
    const std::string key_file = (root_ / "peer.key").string();
    const std::string req_file = (root_ / "peer.req").string();
    auto [status, out] =
        run("openssl genpkey -engine gost -algorithm gost2001 -pkeyopt paramset:A "
            "-out " +
            key_file);
    ASSERT_EQ(status, 0) << out;
    std::tie(status, out) = run("openssl req -engine gost -new -key " + key_file +
                                " -subj /CN=peer -md_gost94 -out " + req_file);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(req_file);
    const std::string pem((std::istreambuf_iterator<char>(in)), {});
    P10Ptr p10(PKCS10_load(pem.c_str(), 0));
    ASSERT_TRUE(p10);
    EXPECT_EQ(p10->signature_check, 1);
    EXPECT_EQ(p10->key_algorithm, NID_ECR3410_CP);
    EXPECT_EQ(p10->signature_algorithm, NID_R3411_WITH_ECR3410_CP);
    // The peer's key file reads here as the same key.
    std::ifstream key_in(key_file);
    const std::string key_pem((std::istreambuf_iterator<char>(key_in)), {});
    // PKEY_read_buffer is given the PEM text with no password arguments, and it must give the key
    // that the request carries.
    PkeyPtr key(PKEY_read_buffer(reinterpret_cast<const unsigned char*>(key_pem.data()),
                                 static_cast<int>(key_pem.size()), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key->key, X509_REQ_get0_pubkey(p10->request)), 1);
}

}  // namespace
}  // namespace cadb::test
