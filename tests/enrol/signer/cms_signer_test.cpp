// The CMS signer of signed CMC requests in-process, with a user-interface
// object of the test answering the password questions: what each caller's
// choice does with a refused key-store password, the prompts the questions
// carry, and a signature made once store, certificate and key are right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enrol/cms_signer.h"
#include "enrol/identities.h"
#include "enrol/quillon_iface.h"
#include "enrol/strings.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "wrappers/ui_binding.h"

extern "C" cadb::com::HRESULT DllGetClassObject(const cadb::com::CLSID& rclsid,
                                                const cadb::com::IID& riid, void** ppv);

namespace cadb::enrol::test {
namespace {

namespace fs = std::filesystem;
using namespace cadb::com;

// Answers every key-store and key password with `answer` and the new store's
// password with "right"; keeps the prompts it was shown.
class PasswordUI : public TLibraryUI {
  public:
    int getPassCBK(char* buf, int size, int, const char* prompt) override {
        prompts.emplace_back(prompt ? prompt : "");
        return copy(answer, buf, size);
    }
    int putPassCBK(char* buf, int size, int, const char*) override { return copy("right", buf, size); }
    std::string answer = "right";
    std::vector<std::string> prompts;

  private:
    static int copy(const std::string& s, char* buf, int size) {
        if (static_cast<int>(s.size()) > size) return 0;
        s.copy(buf, s.size());
        return static_cast<int>(s.size());
    }
};

class CmsSigner : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cadb-signer-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("CADB_DRIVE_B", dir_.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(DllGetClassObject(CLSID_Quillon, IID_IClassFactory, factory.put_void()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQuillon, q_.put_void()), S_OK);
        scope_ = std::make_unique<TCurrentUIScope>(&ui_);

        // A password-protected key store, a key and its certificate.
        set(&IQuillon::put_ProviderName, "ГОСТ Р 34.10-2001 CP");
        set(&IQuillon::put_ContainerName, "b:\\signer");
        set(&IQuillon::put_DefaultPKeyPath, "b:\\keys");
        ASSERT_EQ(q_->put_PassOnContainer(1), S_OK);
        Bstr dn(bstr_from_utf8("CN=Signer;")), usage(bstr_from_utf8(""));
        BSTR pem = nullptr;
        ASSERT_EQ(q_->createPKCS10(dn.get(), usage.get(), &pem), S_OK);
        std::ofstream(dir_ + "/req.pem") << bstr_to_utf8(pem);
        SysFreeString(pem);
        const std::string cmd = std::string(TEST_CA) + " -cert '" + dir_ + "/cert.pem' '" + dir_ +
                                "/req.pem' '" + dir_ + "/resp.pem'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ui_.prompts.clear();
    }
    void TearDown() override {
        scope_.reset();
        q_.reset();
        unsetenv("CADB_DRIVE_B");
        fs::remove_all(dir_);
    }
    void set(HRESULT (IQuillon::*put)(BSTR), const char* text) {
        Bstr b(bstr_from_utf8(text));
        ASSERT_EQ((q_.get()->*put)(b.get()), S_OK);
    }
    // prepare over the signer's store, certificate and key.
    TCmsSigner::Outcome prepare(TCmsSigner& signer, HRESULT* hr,
                                const char* key = "b:\\keys\\00000001.key") {
        Bstr store(bstr_from_utf8("b:\\signer")), cert(bstr_from_utf8(dir_ + "/cert.pem")),
            key_path(bstr_from_utf8(key));
        return signer.prepare(store.get(), cert.get(), key_path.get(), true, hr);
    }

    std::string dir_;
    ComPtr<IQuillon> q_;
    PasswordUI ui_;
    std::unique_ptr<TCurrentUIScope> scope_;
};

constexpr HRESULT kContainerBad = static_cast<HRESULT>(0x80040000u | 15006u);
constexpr HRESULT kKeyLoadError = static_cast<HRESULT>(0x80040000u | 15022u);

TEST_F(CmsSigner, TheRightStorePasswordSignsUnderPrompt102) {
    TCmsSigner signer({"CQuillon::test()", RefusedStorePassword::kShowAndStop,
                       kPrivateKeyFileReadError});
    HRESULT hr = E_FAIL;
    ASSERT_EQ(prepare(signer, &hr), TCmsSigner::Outcome::kReady);
    EXPECT_EQ(hr, S_OK);
    ASSERT_FALSE(ui_.prompts.empty());
    EXPECT_EQ(ui_.prompts.front(), QuillonString(IDS_SIGNER_PSE_PASSWORD));
    EXPECT_EQ(QuillonStringUtf8(IDS_SIGNER_PSE_PASSWORD), std::string("Пароль хранилища ключей подписи"));

    TBuffer content;
    ASSERT_TRUE(content.assign("\x30\x03\x02\x01\x05", 5));
    std::string pem;
    ASSERT_EQ(signer.sign(content, pem), S_OK);
    EXPECT_EQ(pem.rfind("-----BEGIN PKCS7-----", 0), 0u) << pem;

    TBuffer empty;
    EXPECT_EQ(signer.sign(empty, pem), static_cast<HRESULT>(0x80040000u | 15027u));
}

// The project's key-store container does not open a store whose password
// is refused or wrong (it never opens one without a handle), so every caller
// fails 15006 there, whatever it chose for a store opened without a handle.
TEST_F(CmsSigner, ARefusedOrWrongStorePasswordFailsTheStore) {
    for (const char* answer : {"", "wrong"}) {
        ui_.answer = answer;
        for (RefusedStorePassword choice : {RefusedStorePassword::kShowAndStop,
                                            RefusedStorePassword::kShowAndFail,
                                            RefusedStorePassword::kGoOn}) {
            TCmsSigner signer({"CQuillon::test()", choice, kPrivateKeyLoadError});
            HRESULT hr = E_FAIL;
            EXPECT_EQ(prepare(signer, &hr), TCmsSigner::Outcome::kFailed) << answer;
            EXPECT_EQ(hr, kContainerBad) << answer;
            EXPECT_EQ(signer.store().getPSE(), nullptr);
        }
    }
}

TEST_F(CmsSigner, KeyFilesThatAreMissingOrHoldNoKey) {
    HRESULT hr = E_FAIL;
    TCmsSigner missing({"CQuillon::test()", RefusedStorePassword::kShowAndStop,
                        kPrivateKeyFileReadError});
    EXPECT_EQ(prepare(missing, &hr, "b:\\keys\\00000099.key"), TCmsSigner::Outcome::kFailed);
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80040000u | 15030u));
    // A file that holds no key.
    std::ofstream(dir_ + "/keys/junk.key") << "-----BEGIN PRIVATE KEY-----\nAAAA\n";
    TCmsSigner junk({"CQuillon::test()", RefusedStorePassword::kShowAndStop,
                     kPrivateKeyFileReadError});
    EXPECT_EQ(prepare(junk, &hr, "b:\\keys\\junk.key"), TCmsSigner::Outcome::kFailed);
    EXPECT_EQ(hr, kKeyLoadError);
}

}  // namespace
}  // namespace cadb::enrol::test
