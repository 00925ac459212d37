// The whole disk road with Cyrillic names, as a Russian user walks it on a
// UTF-8 desktop: a key store, a key folder and a request file named in
// Russian, an answer named so, a certificate of CN=Пётр Иванов saved under
// its name, its key found, a revocation and a renewal made from the saved
// file. Every file must bear on disk the UTF-8 name the script gave it, so
// that the name a user sees in a file manager is the name a script passes.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/enrol/script_fixture.h"

namespace cadb::enrol::test {
namespace {

namespace fs = std::filesystem;

class CyrillicRoad : public ScriptDrive {
  protected:
    void SetUp() override {
        ScriptDrive::SetUp();
        for (const char* name : {"LC_ALL", kSaveDir})
            if (const char* value = std::getenv(name)) saved_env_.emplace_back(name, value);
        setenv("LC_ALL", "C.UTF-8", 1);
        fs::create_directories(drive_ + "/сертификаты");
        setenv(kSaveDir, (drive_ + "/сертификаты").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LC_ALL");
        unsetenv(kSaveDir);
        for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
        ScriptDrive::TearDown();
    }
    // What the test authority prints of a request file on the drive.
    std::string read_back(const std::string& file) {
        const std::string cmd = std::string(TEST_CA) + " -read '" + drive_ + "/" + file + "' 2>&1";
        FILE* pipe = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        pclose(pipe);
        return out;
    }

    static constexpr const char* kSaveDir = "CADB_SAVE_DIR";
    std::vector<std::pair<std::string, std::string>> saved_env_;
};

TEST_F(CyrillicRoad, EveryFileOfTheRoadBearsItsUtf8Name) {
    ASSERT_EQ(run(R"(
var q = new ActiveXObject('Quillon.Quillon');
q.ProviderName = 'ГОСТ Р 34.10-2001 CP';
q.ContainerName = 'b:\\хранилище';
q.DefaultPKeyPath = 'b:\\ключи';
q.createFilePKCS10('C=RU;CN=Пётр Иванов;', '1.3.6.1.5.5.7.3.2', 'b:\\запрос.pem');
WScript.Echo(q.IsPSEExists('b:\\хранилище'), q.IsFileExists('b:\\запрос.pem'));
)"),
              0)
        << err_;
    EXPECT_EQ(out_, "1 1\n");
    EXPECT_EQ(files(),
              (std::set<std::string>{"хранилище/mk.db3", "хранилище/masks.db3", "хранилище/kek.opq",
                                     "хранилище/rand.opq", "ключи/00000001.key",
                                     "ключи/00000002.key", "запрос.pem"}));

    const std::string issue = std::string(TEST_CA) + " -cert '" + dir_ + "/issued.pem' '" + drive_ +
                              "/запрос.pem' '" + drive_ + "/ответ.p7b' >/dev/null 2>&1";
    ASSERT_EQ(std::system(issue.c_str()), 0) << issue;

    ASSERT_EQ(run(R"(
function attempt(f) {
  try { return f(); } catch (e) { return (e.number >>> 0).toString(16) + ' ' + e.description; }
}
var q = new ActiveXObject('Quillon.Quillon');
WScript.Echo(attempt(function () { return q.acceptFilePKCS7('b:\\ответ.p7b'); }), q.CertPathLen());
WScript.Echo(attempt(function () { return q.SaveCert(0, 2); }));
var cert = 'b:\\сертификаты\\Пётр Иванов.cer';
WScript.Echo(q.IsFileExists(cert));
WScript.Echo(attempt(function () { return q.GetCertFileXML(cert).indexOf('<') >= 0; }));
var key = q.FindPairPKeyByCert(cert, 'b:\\хранилище', 'b:\\ключи', 0);
WScript.Echo(key);
var rvc = new ActiveXObject('Quillon.Quillon');
WScript.Echo(attempt(function () {
  return rvc.createRvcBegin(cert, 1, 'Аварийный пароль', 'Ключ скомпрометирован',
                            'b:\\хранилище');
}));
WScript.Echo(attempt(function () { return rvc.createFileRvcEnd('b:\\отзыв.b64'); }));
var renew = new ActiveXObject('Quillon.Quillon');
renew.ProviderName = 'ГОСТ Р 34.10-2001 CP';
renew.DefaultPKeyPath = 'b:\\новые ключи';
WScript.Echo(attempt(function () {
  return renew.createFileRequestBegin(33, 'C=RU;CN=Пётр Иванов;', '1.3.6.1.5.5.7.3.2',
                                      'b:\\продление.pem', 1);
}));
WScript.Echo(attempt(function () {
  return renew.createFileRequestEnd('b:\\хранилище', cert, key);
}));
)"),
              0)
        << err_;
    EXPECT_EQ(out_,
              "0 2\n"
              "0\n"
              "1\n"
              "true\n"
              "b:\\ключи\\00000001.key\n"
              "0\n"
              "0\n"
              "0\n"
              "0\n")
        << err_;
    const std::set<std::string> on_disk = files();
    for (const char* name : {"ответ.p7b", "сертификаты/Пётр Иванов.cer", "отзыв.b64",
                             "продление.pem", "новые ключи/00000001.key"})
        EXPECT_EQ(on_disk.count(name), 1u) << name;
    EXPECT_NE(read_back("отзыв.b64").find("Revoke serial"), std::string::npos);
    EXPECT_NE(read_back("продление.pem").find("request signature valid"), std::string::npos);
}

// A path with a character code page 1251 has no place for names no file the
// library could reach: it is refused, neither handed on raw nor read as
// code-page bytes, which would name another file (here made to be there).
TEST_F(CyrillicRoad, APathTheCodePageCannotHoldIsRefused) {
    const std::string cmd =
        "cd '" + drive_ +
        "' && openssl req -engine gost -new -newkey gost2001 -pkeyopt "
        "paramset:A -nodes -subj '/CN=Loaded' -keyout ../loaded.key -out 密钥.pem >/dev/null "
        "2>&1 && cp 密钥.pem \"$(printf 密钥.pem | iconv -f CP1251 -t UTF-8)\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(files().size(), 2u);
    ASSERT_EQ(run(R"(
var q = new ActiveXObject('Quillon.Quillon');
try { q.LoadPKCS10File('b:\\密钥.pem'); WScript.Echo('loaded'); }
catch (e) { WScript.Echo((e.number >>> 0).toString(16), e.description); }
WScript.Echo(q.P10_PrintableText().length);
)"),
              0)
        << err_;
    EXPECT_EQ(out_, "80043acf PKCS#10 Request Reading Error\n0\n");
}

}  // namespace
}  // namespace cadb::enrol::test
