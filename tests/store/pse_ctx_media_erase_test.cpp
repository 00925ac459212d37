// Erasing a store on a token medium: an erase that the medium cannot confirm
// is reported as failed, never as done while a pending commit's mark stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto/bio/media_prefix.h"
#include "crypto/core/err.h"
#include "crypto/core/objects.h"
#include "crypto/store/pse_ctx.h"
#include "tests/media/memory_driver.h"
#include "tests/store/store_util.h"
#include "tests/support/kernel_random.h"

namespace cadb {
namespace {

namespace fs = std::filesystem;

using testing::CtxPtr;
using testing::MemoryDriverGuard;
using testing::MemoryMedium;

// The store's path is on the token medium that medium_ names, so the tests reach its files through
// MemoryMedium::get() and key them as kPath plus a backslash and a file name, such as a001.
constexpr const char* kPath = "ruToken:\\3f00";

class PseMediaErase : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(OBJ_init(), 1);
        // mkdtemp fills in the XXXXXX in place, so after this call tmpl holds the new directory's
        // real name.
        char tmpl[] = "/tmp/psemedia-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // XDG_DATA_HOME is pointed inside root_, so anything written under it during a test stays
        // in the temporary tree that TearDown removes.
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ERR_clear_error();
    }
    void TearDown() override {
        ERR_clear_error();
        fs::remove_all(root_);
    }

    static int make_store() {
        // Only creation passes PSE_CTX_FLAG_NEW_STORE; erase_store and the reads use a context
        // without it.
        CtxPtr ctx = testing::store_context(kPath, "pw", PSE_CTX_FLAG_NEW_STORE);
        // The && stops at the first failure, so write is skipped when create fails, and the result
        // is 1 only when both steps return 1.
        return PSE_CTX_create(ctx.get()) == 1 && PSE_CTX_write(ctx.get()) == 1 ? 1 : 0;
    }
    static int erase_store() {
        CtxPtr ctx = testing::store_context(kPath, "pw");
        return PSE_CTX_erase(ctx.get());
    }

    fs::path root_;
    testing::KernelRandom random_;
    // The guard lives as long as the fixture, so the driver for this medium is in place from SetUp
    // to TearDown.
    MemoryDriverGuard medium_{BIO_MEDIUM_RUTOKEN};
};

TEST_F(PseMediaErase, AnEraseTheMediumCannotConfirmFailsAndARetryFreesThePath) {
    ASSERT_EQ(make_store(), 1);
    // A commit stopped after its mark: reserves of the store's files and
    // the mark naming them.
    auto& m = MemoryMedium::get();
    for (const char* kind : {"a", "b", "c"}) {
        const std::string file = std::string(kPath) + "\\" + kind;
        m.files[file + "002"] = m.files[file + "001"];
    }
    m.files[std::string(kPath) + "\\f002"] = "commit 3";

    // With tells off, the medium does not confirm what it did, so the erase has to report 0 even
    // though the mark f002 is still on the medium.
    m.tells = false;
    EXPECT_EQ(erase_store(), 0);

    m.tells = true;
    // After the retry the mark is gone, so make_store below can make a fresh store at the same
    // path.
    EXPECT_EQ(erase_store(), 1);
    EXPECT_EQ(m.files.count(std::string(kPath) + "\\f002"), 0u);
    EXPECT_EQ(make_store(), 1);
}

TEST_F(PseMediaErase, AFileTheMediumKeepsFailsTheErase) {
    ASSERT_EQ(make_store(), 1);
    auto& m = MemoryMedium::get();
    // With deletes failing, a001 stays on the medium, so the erase cannot report success.
    m.fail_delete = true;
    EXPECT_EQ(erase_store(), 0);
    EXPECT_EQ(m.files.count(std::string(kPath) + "\\a001"), 1u);
}

TEST_F(PseMediaErase, AnOpenWhoseSettleCannotRemoveTheMarkFails) {
    ASSERT_EQ(make_store(), 1);
    auto& m = MemoryMedium::get();
    for (const char* kind : {"a", "b", "c"}) {
        const std::string file = std::string(kPath) + "\\" + kind;
        m.files[file + "002"] = m.files[file + "001"];
    }
    m.files[std::string(kPath) + "\\f002"] = "commit 3";

    // The read finds the mark and must settle the stopped commit first; when the medium cannot
    // confirm that the mark was removed, the whole read fails.
    m.tells = false;
    CtxPtr ctx = testing::store_context(kPath, "pw");
    EXPECT_EQ(PSE_CTX_read(ctx.get()), 0);

    m.tells = true;
    // The same context is read again once the medium confirms, and this time the settle removes
    // the mark.
    EXPECT_EQ(PSE_CTX_read(ctx.get()), 1);
    EXPECT_EQ(m.files.count(std::string(kPath) + "\\f002"), 0u);
}

}  // namespace
}  // namespace cadb
