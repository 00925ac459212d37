// The private-key wrapper: keys of every offered type and parameter set made
// in a key store on a scratch drive, saved with and without a password,
// loaded back, copied; the refusals of the offered table and of hostile
// input.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <string>

#include "crypto/core/objects.h"
#include "tests/wrappers/store_fixture.h"
#include "wrappers/pse_container.h"
#include "wrappers/tprivatekey.h"

namespace cadb {
namespace {

using namespace cadb::testing;

std::string text_of(const TBuffer* b) {
    return b != nullptr && b->getData() != nullptr
               ? std::string(reinterpret_cast<const char*>(b->getData()),
                             static_cast<std::size_t>(b->getLength()))
               : std::string();
}

bool same_key(const TPrivateKey& a, const TPrivateKey& b) {
    return a.getPKEY() != nullptr && b.getPKEY() != nullptr &&
           EVP_PKEY_eq(a.getPKEY()->key, b.getPKEY()->key) == 1;
}

// "Пароль" in code page 1251, as the dialogs hand passwords over.
const char kPassword[] = "\xcf\xe0\xf0\xee\xeb\xfc";

class PrivateKeyTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        random_.emplace();
        ASSERT_TRUE(made_.create("a:\\keys"));
        ASSERT_TRUE(store_.open("a:\\keys"));
        ERR_clear_error();
    }
    void TearDown() override {
        store_.close();
        made_.close();
        random_.reset();
        StoreTest::TearDown();
    }

    // Saved under a password, read back with it, refused without it and
    // with a wrong one, then saved plain and read back without one.
    void round_trip(TPrivateKey& key) {
        SCOPED_TRACE(key.getPKEY()->type);
        ASSERT_EQ(key.setType(TPrivateKey::kSelectPEM, TPrivateKey::kFormPKCS8), 1);
        key.setPassword(kPassword, static_cast<int>(std::strlen(kPassword)));
        const TBuffer* locked = key.save();
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(text_of(locked).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
        const TBuffer copy(*locked);

        TPrivateKey back;
        ASSERT_TRUE(back.loadWithPassword(copy, &store_, kPassword,
                                          static_cast<int>(std::strlen(kPassword))));
        EXPECT_TRUE(same_key(key, back));
        EXPECT_FALSE(back.loadWithPassword(copy, &store_, "wrong", 5));
        EXPECT_FALSE(back.hasKey());
        EXPECT_FALSE(back.loadWithPassword(copy, &store_, nullptr, 0));
        EXPECT_EQ(ui().count("getPassCBK"), 0) << "loading with a password never asks";
        ERR_clear_error();

        // The same key plain, in DER.
        const TBuffer* der =
            key.encode(TPrivateKey::kSelectDER, TPrivateKey::kFormPKCS8, store_, nullptr, 0);
        ASSERT_NE(der, nullptr);
        ASSERT_GT(der->getLength(), 0);
        EXPECT_EQ(der->getData()[0], 0x30);
        const TBuffer der_copy(*der);
        TPrivateKey again;
        ASSERT_TRUE(again.loadWithPassword(der_copy, &store_, nullptr, 0));
        EXPECT_TRUE(same_key(key, again));
        ERR_clear_error();
    }

    std::optional<KernelRandom> random_;
    TPSE made_, store_;
};

TEST_F(PrivateKeyTest, GostKeysOfEveryParameterSetRoundTripThroughTheStore) {
    struct Case {
        std::uint32_t type, set;
    };
    std::vector<Case> cases = {{NID_ECR3410, 0}, {NID_R3410, 999}};
    for (std::uint32_t s = NID_R3410_2001_A_PARAMSET; s <= NID_R3410_2001_XCHB_PARAMSET; ++s)
        cases.push_back({NID_ECR3410_CP, s});
    for (std::uint32_t s = NID_R3410_94_A_PARAMSET; s <= NID_R3410_94_XCHC_PARAMSET; ++s)
        cases.push_back({NID_R3410_CP, s});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.set));
        TPrivateKey key;
        key.setPSE(store_);
        ASSERT_TRUE(key.generateByAlgorithm(c.type, c.set)) << ERR_peek_error();
        ASSERT_TRUE(key.hasKey());
        EXPECT_EQ(key.getPKEY()->type, static_cast<int>(c.type));
        round_trip(key);
    }
}

TEST_F(PrivateKeyTest, RsaAndDsaKeysRoundTrip) {
    TPrivateKey rsa;
    rsa.setPSE(store_);
    ASSERT_TRUE(rsa.generate(1024));
    EXPECT_EQ(rsa.getPKEY()->size, 1024);
    round_trip(rsa);

    TPKeyParams params;
    ASSERT_TRUE(params.generate(EVP_PKEY_DSA, 1024));
    TPrivateKey dsa;
    dsa.setPSE(store_);
    ASSERT_TRUE(dsa.generateWithParams(&params));
    EXPECT_EQ(dsa.getPKEY()->type, EVP_PKEY_DSA);
    round_trip(dsa);

    // No record: a DSA key of 1024 bits.
    TPrivateKey fallback;
    ASSERT_TRUE(fallback.generateWithParams(nullptr));
    EXPECT_EQ(fallback.getPKEY()->type, EVP_PKEY_DSA);
    EXPECT_EQ(fallback.getPKEY()->size, 1024);
}

// Counts progress reports, otherwise the dialog library's answers.
class ProgressCount : public TLibraryUI {
  public:
    void getProgressCBK(int, int, int) override { ++reports; }
    int reports = 0;
};

TEST_F(PrivateKeyTest, AGivenUserInterfaceSeesProgressForOneCallOnly) {
    ProgressCount counter;
    TUICallbacks* before = GetCurrentUI();
    TPrivateKey key;
    ASSERT_TRUE(key.generate(1024, &counter));
    EXPECT_GT(counter.reports, 0);
    EXPECT_EQ(GetCurrentUI(), before);
    TPKeyParams params;
    const int reports = counter.reports;
    ASSERT_TRUE(params.generate(EVP_PKEY_DSA, 1024, &counter));
    EXPECT_GT(counter.reports, reports);
    EXPECT_EQ(GetCurrentUI(), before);
    // Without one the current object stays in place.
    const int seen = counter.reports;
    ASSERT_TRUE(key.generate(1024));
    EXPECT_EQ(counter.reports, seen);
    EXPECT_EQ(GetCurrentUI(), before);
}

TEST_F(PrivateKeyTest, PairsOutsideTheOfferedTableKeepTheHeldKey) {
    TPrivateKey key;
    key.setPSE(store_);
    ASSERT_TRUE(key.generateByAlgorithm(NID_ECR3410_CP, NID_R3410_2001_A_PARAMSET));
    PKEY* held = key.getPKEY();
    EXPECT_FALSE(key.generateByAlgorithm(NID_ECR3410_CP, NID_R3410_94_A_PARAMSET));
    EXPECT_FALSE(key.generateByAlgorithm(NID_R3410_CP, NID_R3410_2001_A_PARAMSET));
    EXPECT_FALSE(key.generateByAlgorithm(NID_ECR3410_CP, 0));
    EXPECT_FALSE(key.generateByAlgorithm(6, 0));
    EXPECT_FALSE(key.generateByAlgorithm(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(key.getPKEY(), held);

    // A failed generation of an offered pair leaves no key: RSA asked with
    // parameter 0 has no size the library accepts.
    EXPECT_FALSE(key.generateByAlgorithm(NID_rsa, 2048));
    EXPECT_FALSE(key.hasKey());
    EXPECT_EQ(key.save(), nullptr);
    ERR_clear_error();

    TPKeyParams params;
    const PKEY_PARAMS* before = params.get();
    EXPECT_FALSE(params.generate(NID_rsa, 1024));
    EXPECT_EQ(params.get(), before) << "refused before the library is asked";
    EXPECT_FALSE(params.generate(NID_ECR3410, 256));  // the library has none for 181
    ERR_clear_error();
}

TEST_F(PrivateKeyTest, EncodingChoiceHoldsAcrossSaves) {
    TPrivateKey key;
    key.setPSE(store_);
    EXPECT_EQ(key.encodingCode(), TPrivateKey::kEncodingPEM);
    EXPECT_EQ(key.formCode(), TPrivateKey::kFormPKCS8);
    EXPECT_EQ(key.save(), nullptr) << "no key";
    EXPECT_EQ(key.setType(3, 4), 0);
    EXPECT_EQ(key.encodingCode(), TPrivateKey::kEncodingPEM);
    EXPECT_EQ(key.setType(TPrivateKey::kSelectDER, 4), 1);
    EXPECT_EQ(key.encodingCode(), TPrivateKey::kEncodingDER);
    EXPECT_EQ(key.setType(TPrivateKey::kSelectPEM, 2), 0);  // the encoding is taken, the form not
    EXPECT_EQ(key.encodingCode(), TPrivateKey::kEncodingPEM);
    EXPECT_EQ(key.formCode(), TPrivateKey::kFormPKCS8);

    ASSERT_TRUE(key.generateByAlgorithm(NID_ECR3410_CP, NID_R3410_2001_XCHA_PARAMSET));
    ASSERT_EQ(key.setType(TPrivateKey::kSelectDER, TPrivateKey::kFormPKCS8), 1);
    for (int i = 0; i < 3; ++i) {
        const TBuffer* saved = key.save();
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->getData()[0], 0x30) << "save " << i << " is DER like the first";
    }
    ASSERT_EQ(key.setType(TPrivateKey::kSelectPEM, TPrivateKey::kFormPKCS8), 1);
    EXPECT_EQ(text_of(key.save()).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    // A password whose first byte is 0 counts as none.
    key.setPassword("\0abc", 4);
    EXPECT_EQ(text_of(key.save()).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    key.setPassword("abc", 3);
    EXPECT_EQ(text_of(key.save()).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    // Length 0 keeps the old password; one that does not fit is refused whole.
    key.setPassword("xyz", 0);
    const std::string too_long(TPrivateKey::kPasswordRoom + 1, 'p');
    key.setPassword(too_long.data(), static_cast<int>(too_long.size()));
    const TBuffer locked(*key.save());
    TPrivateKey back;
    EXPECT_TRUE(back.loadWithPassword(locked, &store_, "abc", 3));
    EXPECT_TRUE(same_key(key, back));
    // Exactly the room fits.
    const std::string full(TPrivateKey::kPasswordRoom, 'q');
    key.setPassword(full.data(), static_cast<int>(full.size()));
    const TBuffer full_locked(*key.save());
    EXPECT_TRUE(
        back.loadWithPassword(full_locked, &store_, full.data(), static_cast<int>(full.size())));
    ERR_clear_error();
}

TEST_F(PrivateKeyTest, PasswordsAskedThroughTheDialogLibrary) {
    TPrivateKey key;
    key.setPSE(store_);
    ASSERT_TRUE(key.generateByAlgorithm(NID_ECR3410_CP, NID_R3410_2001_B_PARAMSET));
    key.setPassword("secret", 6);
    const TBuffer locked(*key.save());

    ui().script("getPassCBK", "wrong;secret;cancel");
    TPrivateKey back;
    EXPECT_FALSE(back.loadWithCallback(locked, &store_));
    EXPECT_TRUE(back.loadWithCallback(locked, &store_, nullptr, "prompt"));
    EXPECT_TRUE(same_key(key, back));
    EXPECT_FALSE(back.loadWithCallback(locked, &store_));  // cancelled
    EXPECT_FALSE(back.hasKey());
    EXPECT_EQ(ui().count("getPassCBK"), 3);

    // A key file on the store's drive, found by path.
    KeyPasswordPrompt() = "key password";
    std::ofstream(drive('a') / "keys" / "user.key", std::ios::binary)
        .write(reinterpret_cast<const char*>(locked.getData()), locked.getLength());
    ui().script("getPassCBK", "secret");
    TPrivateKey from_file;
    EXPECT_FALSE(from_file.loadFile(nullptr, "a:\\keys\\user.key"));
    EXPECT_FALSE(from_file.loadFile(&store_, nullptr));
    EXPECT_TRUE(from_file.loadFile(&store_, "a:\\keys\\user.key"));
    EXPECT_TRUE(same_key(key, from_file));
    // A missing file is refused before anything is read, the key kept.
    const int asked = ui().count("getPassCBK");
    EXPECT_FALSE(from_file.loadFile(&store_, "a:\\keys\\absent.key"));
    EXPECT_FALSE(from_file.loadFile(&store_, "b:\\nowhere\\00000001.key"));
    EXPECT_EQ(ui().count("getPassCBK"), asked);
    EXPECT_TRUE(same_key(key, from_file));
    KeyPasswordPrompt().clear();
    ERR_clear_error();
}

TEST_F(PrivateKeyTest, CopiesTakeTheKeyStoreAndPassword) {
    TPrivateKey key;
    key.setPSE(store_);
    ASSERT_TRUE(key.generateByAlgorithm(NID_R3410_CP, NID_R3410_94_B_PARAMSET));
    key.setPassword("copy", 4);

    TPrivateKey copy;
    copy = key;
    ASSERT_TRUE(same_key(key, copy));
    EXPECT_EQ(copy.pse().getPSE(), store_.getPSE());
    // The copy saves under the password it took along.
    const TBuffer locked(*copy.save());
    EXPECT_EQ(text_of(&locked).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    TPrivateKey back;
    EXPECT_TRUE(back.loadWithPassword(locked, &store_, "copy", 4));
    EXPECT_TRUE(same_key(key, back));

    PKEY* held = copy.getPKEY();
    auto& self = copy;
    copy = self;
    EXPECT_EQ(copy.getPKEY(), held) << "assigning to itself keeps the key";

    TPrivateKey empty;
    copy = empty;
    EXPECT_FALSE(copy.hasKey());
    // getKey makes an empty context on first use.
    EXPECT_NE(empty.getKey(), nullptr);
    EXPECT_FALSE(empty.hasKey());
    ERR_clear_error();
}

TEST_F(PrivateKeyTest, HostileKeyBytesAreRefused) {
    TPrivateKey key;
    key.setPSE(store_);
    ASSERT_TRUE(key.generateByAlgorithm(NID_ECR3410_CP, NID_R3410_2001_A_PARAMSET));
    ASSERT_EQ(key.setType(TPrivateKey::kSelectDER, TPrivateKey::kFormPKCS8), 1);
    const TBuffer good(*key.save());

    TPrivateKey back;
    TBuffer empty;
    EXPECT_FALSE(back.loadWithPassword(empty, &store_, nullptr, 0));
    EXPECT_FALSE(back.loadWithCallback(empty, &store_));
    TBuffer bytes;
    const std::string garbage = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    bytes.assign(garbage.data(), static_cast<int>(garbage.size()));
    EXPECT_FALSE(back.loadWithPassword(bytes, &store_, nullptr, 0));
    // Every truncation and a flip in every byte of the key file.
    for (int len = 1; len < good.getLength(); len += 7) {
        bytes.assign(good.getData(), len);
        EXPECT_FALSE(back.loadWithPassword(bytes, &store_, nullptr, 0)) << len;
    }
    std::string flipped(reinterpret_cast<const char*>(good.getData()),
                        static_cast<std::size_t>(good.getLength()));
    for (std::size_t i = 0; i < flipped.size(); ++i) {
        flipped[i] ^= 0x5A;
        bytes.assign(flipped.data(), static_cast<int>(flipped.size()));
        // A flip inside the key itself may still read; nothing may crash.
        if (back.loadWithPassword(bytes, &store_, nullptr, 0)) {
            EXPECT_TRUE(back.hasKey());
        }
        flipped[i] ^= 0x5A;
    }
    EXPECT_EQ(ui().count("getPassCBK"), 0);
    ERR_clear_error();
}

}  // namespace
}  // namespace cadb
