// Both error queues, libcrypto's and the library's, say only what happened:
// operations that succeed leave nothing on either, and a failure leaves its
// own reason and nothing from a call that only looked.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "crypto/cadb/buffer_encode.h"
#include "crypto/core/err.h"
#include "crypto/pkcs7/p7_recip.h"
#include "crypto/x509/cert.h"
#include "crypto/x509/crl.h"
#include "crypto/x509/pkcs10.h"
#include "tests/cms/cms_util.h"
#include "tests/store/store_util.h"

namespace cadb {
namespace {

using test::Bytes;

// Fixture whose tests each start with both queues empty: the unqualified error calls act on the
// library's queue, the ones with a leading :: on libcrypto's.
class QuietQueues : public test::CmsTest {
  protected:
    // Whatever earlier tests in the same process left on either queue is dropped here, so it
    // cannot be blamed on this test.
    void SetUp() override {
        ERR_clear_error();
        ::ERR_clear_error();
    }
    // Checks both queues, then clears both, so one stage that leaves an entry fails only its own
    // check and not every later stage's check.
    static void expect_empty(const char* what) {
        EXPECT_EQ(ERR_peek_error(), 0UL) << what;
        EXPECT_EQ(::ERR_peek_error(), 0UL) << what;
        ERR_clear_error();
        ::ERR_clear_error();
    }
};

TEST_F(QuietQueues, GoodInputLeavesBothEmptyAndAFailureOnlyItsReason) {
    const Bytes content = test::text("content whose queues stay quiet");
    test::StorePtr store = pki().chain.store();
    // SCOPED_TRACE labels any failure inside the loop with the signer's subject, since the same
    // checks run for all three parties.
    for (const test::Party* p : {&pki().gost2001, &pki().gost94, &pki().rsa}) {
        SCOPED_TRACE(test::text_of(p->cert->subject_text));
        const Bytes msg = test::sign(pki(), {p}, content);
        expect_empty("signing");
        CmsPtr c = test::reader(msg);
        ASSERT_EQ(CMS_get_type(c.get()), 22);
        EXPECT_EQ(CMS_verify(c.get(), store.get(), nullptr, 0), 1);
        EXPECT_EQ(test::take(CMS_get_content(c.get())), content);
        expect_empty("reading and verifying");
    }
    // The signed message is thrown away; this call is here only so expect_empty can check the
    // queues for the detached two-signer case.
    test::sign(pki(), {&pki().gost2001, &pki().second}, content,
               CMS_OPT_DETACHED | CMS_OPT_SIGNING_TIME);
    expect_empty("two signers, detached");

    // Every other message type, written and opened.
    unsigned char password_key[32];
    int password_len = 0;
    ASSERT_EQ(CMS_passwd2key(174, "quiet", -1, password_key, &password_len, 0), 1);
    // One row per message type: setup configures the writer before any data is added, and open
    // prepares the reader and returns 1 on success.
    struct Kind {
        int type;
        std::function<void(CMS*)> setup;
        std::function<int(CMS*)> open;
    };
    const Kind kinds[] = {
        {23,
         [&](CMS* w) {
             EXPECT_EQ(CMS_set_cipher(w, 174), 1);
             EXPECT_EQ(CMS_add_recipient(w, pki().gost2001.cert.get(), -1), 1);
         },
         [&](CMS* r) {
             // && stops before CMS_decrypt if the key is refused, and its bool result becomes 1 or
             // 0 through the int-returning std::function, which is what ASSERT_EQ(k.open(...), 1)
             // compares against.
             return CMS_set_recipient_key(r, pki().gost2001.pkey.get(),
                                          pki().gost2001.cert.get()) &&
                    CMS_decrypt(r);
         }},
        {25, [](CMS* w) { EXPECT_EQ(CMS_digested_set_md(w, 176), 1); },
         [](CMS* r) { return CMS_digested_verify(r); }},
        {26,
         [&](CMS* w) {
             EXPECT_EQ(CMS_set_cipher(w, 174), 1);
             EXPECT_EQ(CMS_encrypted_set_password(w, password_key, password_len), 1);
         },
         [&](CMS* r) {
             return CMS_encrypted_set_password(r, password_key, password_len) && CMS_decrypt(r);
         }},
        {261, [](CMS*) {}, [](CMS* r) { return CMS_uncompress(r); }},
    };
    // Each kind is written, finalized and read back, with the queues checked after writing and
    // again after opening, so a stray entry shows which side left it.
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.type);
        CmsPtr w(CMS_new());
        ASSERT_EQ(CMS_set_type(w.get(), k.type, 0), 1);
        k.setup(w.get());
        ASSERT_EQ(CMS_update_data(w.get(), content.data(), static_cast<int>(content.size())), 1);
        ASSERT_EQ(CMS_final(w.get()), 1);
        const Bytes msg = test::take(CMS_get(w.get(), 1));
        expect_empty("writing");
        CmsPtr r = test::reader(msg);
        ASSERT_EQ(CMS_get_type(r.get()), k.type);
        ASSERT_EQ(k.open(r.get()), 1);
        EXPECT_EQ(test::take(CMS_get_content(r.get())), content);
        expect_empty("opening");
    }

    // Keys written and read back in every form, clear and under a password.
    for (const test::Party* p : {&pki().gost2001, &pki().gost94, &pki().rsa}) {
        for (int format : {FORM_DER, FORM_PEM}) {
            for (int form : {PKEY_FORM_TRADITIONAL, PKEY_FORM_PKCS8}) {
                for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
                    SCOPED_TRACE(std::to_string(format) + " " + std::to_string(form) + " " +
                                 (password ? "password" : "clear"));
                    // Password-protected DER in the traditional form is left out of this matrix;
                    // the other seven combinations of format, form and password run for every
                    // party.
                    if (password && format == FORM_DER && form == PKEY_FORM_TRADITIONAL) continue;
                    BUFFER* file =
                        password
                            ? PKEY_get_passwd(p->pkey.get(), format, form, nullptr, password, 2)
                            : PKEY_get(p->pkey.get(), format, form, nullptr, nullptr, nullptr);
                    ASSERT_NE(file, nullptr);
                    const Bytes bytes = test::take(file);
                    // The reader gets 2 exactly when the writer was given a password, so both
                    // sides of each round trip use the same setting.
                    test::PkeyRecPtr read(
                        PKEY_read_buffer_passwd(bytes.data(), static_cast<int>(bytes.size()),
                                                nullptr, password, password ? 2 : 0));
                    EXPECT_NE(read, nullptr);
                    expect_empty("a key written and read");
                }
            }
        }
    }

    // A key store on a disk, made and opened.
    const auto drive = testing::make_drive_a("cadb-quiet");
    {
        // The inner scope releases both contexts before the drive directory is removed, and the
        // queues are checked only after removal, so the cleanup is covered too.
        testing::CtxPtr made = testing::store_context("a:\\quiet", "pw");
        ASSERT_EQ(PSE_CTX_create(made.get()), 1);
        ASSERT_EQ(PSE_CTX_write(made.get()), 1);
        testing::CtxPtr opened = testing::store_context("a:\\quiet", "pw");
        EXPECT_EQ(PSE_CTX_read(opened.get()), 1);
    }
    std::filesystem::remove_all(drive);
    expect_empty("a store made and opened");

    // A traditional PEM key read without a password callback.
    BIO* bio = BIO_new(BIO_s_mem());
    // libcrypto writes this key itself, without encryption, so the library's reader is handed a
    // PEM it did not produce and must not ask for a password.
    ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(bio, pki().rsa.key.get(), nullptr, nullptr, 0,
                                                   nullptr, nullptr),
              1);
    char* pem = nullptr;
    // pem points into the BIO's own memory, so it has to be read before BIO_free below.
    const long pem_len = BIO_get_mem_data(bio, &pem);
    test::PkeyRecPtr back(PKEY_read_buffer(reinterpret_cast<const unsigned char*>(pem),
                                           static_cast<int>(pem_len), nullptr, nullptr, nullptr));
    BIO_free(bio);
    EXPECT_NE(back, nullptr);
    expect_empty("a traditional PEM key");

    // A flipped content byte fails the signature: no complaint of a search
    // through the digest filters stands beside it.
    Bytes msg = test::sign(pki(), {&pki().gost2001}, content);
    // Signing leaves nothing, so after this clear only entries from the verify below can be on the
    // queues.
    ERR_clear_error();
    // The content sits in the message as plain bytes; at[3] flips one bit of its fourth byte,
    // inside the signed content.
    auto at = std::search(msg.begin(), msg.end(), content.begin(), content.end());
    ASSERT_NE(at, msg.end());
    at[3] ^= 0x01;
    CmsPtr c = test::reader(msg);
    ASSERT_EQ(CMS_get_type(c.get()), 22);
    // The return value is not checked; the per-signer results and the queue entries are what the
    // test looks at.
    CMS_verify(c.get(), store.get(), nullptr, 0);
    EXPECT_EQ(test::results(c.get()), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(::ERR_peek_error(), 0UL);
    // Drains the library's queue entry by entry, failing on any entry that has the OpenSSL library
    // code together with ERR_LIB_BIO in its function field; the queue is empty afterwards.
    while (const unsigned long e = ERR_get_error()) {
        EXPECT_FALSE(ERR_code_lib(e) == ERR_LIB_OPENSSL && ERR_code_func(e) == ERR_LIB_BIO)
            << std::hex << e;
    }

    // A recipient record whose version is longer than any number is
    // refused with the library's reason, not taken with libcrypto's "too
    // large" left behind.
    ERR_clear_error();
    PKCS7_RECIP_INFO* ri = PKCS7_RECIP_INFO_new();
    ASSERT_NE(ri, nullptr);
    ASSERT_EQ(PKCS7_RECIP_INFO_set(ri, pki().gost2001.x509.get()), 1);
    // {1} zero-fills the other eight bytes, giving 0x01 followed by eight zero bytes, the value
    // 2^64, one more than the largest 64-bit unsigned number.
    const unsigned char nine[9] = {1};
    ASSERT_EQ(ASN1_STRING_set(ri->version, nine, sizeof nine), 1);
    unsigned char* der = nullptr;
    // With der null, i2d allocates the output itself; that buffer is released with OPENSSL_free
    // once decoding is done.
    const int der_len = i2d_PKCS7_RECIP_INFO(ri, &der);
    PKCS7_RECIP_INFO_free(ri);
    ASSERT_GT(der_len, 0);
    ::ERR_clear_error();  // the writer's own look at the version
    // d2i moves the pointer it is given past what it reads, so it gets a copy and der stays free
    // to release.
    const unsigned char* p = der;
    ri = d2i_PKCS7_RECIP_INFO(nullptr, &p, der_len);
    OPENSSL_free(der);
    EXPECT_EQ(ri, nullptr);
    PKCS7_RECIP_INFO_free(ri);
    EXPECT_EQ(::ERR_peek_error(), 0UL);
    // The refusal is expected to be the library's last entry, coded under its ASN.1 library.
    EXPECT_EQ(ERR_code_lib(ERR_peek_last_error()), ERR_LIB_ASN1_);
    ERR_clear_error();
}

// Text that is no request, certificate or CRL in any form: each reader
// tries DER, PEM and (requests, certificates) bare base64 on it and says
// only that it failed, under its own library.
TEST_F(QuietQueues, AFailedReadOfAnyFormLeavesNothingOfLibcryptos) {
    const std::string junk = "not a request at all";
    const auto* bytes = reinterpret_cast<const unsigned char*>(junk.data());
    const int len = static_cast<int>(junk.size());
    // A read that fails must leave libcrypto's queue empty and end the library's queue with an
    // entry coded ERR_LIB_CADB; both queues are then cleared so each reader is judged alone.
    const auto expect_only_its_reason = [](const char* what) {
        EXPECT_EQ(::ERR_peek_error(), 0UL) << what;
        EXPECT_EQ(ERR_code_lib(ERR_peek_last_error()), ERR_LIB_CADB) << what;
        ERR_clear_error();
        ::ERR_clear_error();
    };
    EXPECT_EQ(PKCS10_read_buffer(FORM_ANY, bytes, len), nullptr);
    expect_only_its_reason("request");
    EXPECT_EQ(CERT_read_buffer(FORM_ANY, bytes, len), nullptr);
    expect_only_its_reason("certificate");
    EXPECT_EQ(CRL_read_buffer(FORM_ANY, bytes, len), nullptr);
    expect_only_its_reason("CRL");
}

}  // namespace
}  // namespace cadb
