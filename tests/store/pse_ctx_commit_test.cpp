// A key store on a disk changes whole: writers killed at any instant,
// writers in two processes at once, stopped commits finished, leftovers of
// stopped writers wiped, erase leaving nothing, pipes in key paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/core/err.h"
#include "crypto/core/objects.h"
#include "crypto/store/pse_commit.h"
#include "crypto/store/pse_ctx.h"
#include "tests/support/kernel_random.h"
#include "tests/store/store_util.h"

namespace cadb {
namespace {

namespace fs = std::filesystem;

using testing::CtxPtr;
using testing::fingerprint_of;
using testing::Fingerprint;

constexpr const char* kPath = "a:\\store";
constexpr const char* kPassword = "pw";
const std::set<std::string> kStoreFiles = {"mk.db3", "masks.db3", "kek.opq", "rand.opq"};

#if defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 60;
#else
constexpr int kKills = 200;
#endif

CtxPtr context() { return testing::store_context(kPath, kPassword); }

// A new store (create) or the old one rewritten (read), announced on fd
// before it is written; the child's exit status tells which step failed.
[[noreturn]] void write_forever(int fd, int rounds) {
    for (int i = 0; rounds < 0 || i < rounds; ++i) {
        CtxPtr ctx = context();
        if (!(i % 3 == 2 ? PSE_CTX_read(ctx.get()) : PSE_CTX_create(ctx.get()))) _exit(2);
        const Fingerprint f = fingerprint_of(ctx.get());
        if (fd >= 0 && ::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) _exit(3);
        if (!PSE_CTX_write(ctx.get())) _exit(4);
    }
    _exit(0);
}

class PseStoreCommit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(OBJ_init(), 1);
        root_ = testing::make_drive_a("psecommit");
        ERR_clear_error();
    }
    void TearDown() override {
        pse_set_lock_wait(kPseLockWaitMs);
        ERR_clear_error();
        fs::remove_all(root_);
    }

    fs::path folder() const { return root_ / "store"; }

    std::set<std::string> names() const {
        std::set<std::string> out;
        if (!fs::exists(folder())) return out;
        for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename());
        return out;
    }

    Fingerprint make_store() {
        CtxPtr ctx = context();
        EXPECT_EQ(PSE_CTX_create(ctx.get()), 1);
        EXPECT_EQ(PSE_CTX_write(ctx.get()), 1);
        return fingerprint_of(ctx.get());
    }

    // The store's fingerprint when it opens with its password.
    std::optional<Fingerprint> open_store() {
        CtxPtr ctx = context();
        if (!PSE_CTX_read(ctx.get())) return std::nullopt;
        return fingerprint_of(ctx.get());
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void spit(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path root_;
    testing::KernelRandom random_;
};

// The kill lands at a random point of a write (or just after it): the
// child announces each store just before writing it, and the parent waits
// a random part of what a write takes on this machine.
TEST_F(PseStoreCommit, AWriterKilledAtAnyInstantLeavesTheOldOrTheNewStore) {
    using Clock = std::chrono::steady_clock;
    auto timed_write = [](PSE_CTX* ctx) {
        const auto start = Clock::now();
        EXPECT_EQ(PSE_CTX_write(ctx), 1);
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    };
    CtxPtr first = context();
    ASSERT_EQ(PSE_CTX_create(first.get()), 1);
    double write_us = static_cast<double>(timed_write(first.get()));
    Fingerprint before = fingerprint_of(first.get());
    std::mt19937 pick(std::random_device{}());
    int landed_mid_write = 0;
    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            write_forever(fds[1], -1);
        }
        ::close(fds[1]);
        std::vector<Fingerprint> announced;
        Fingerprint f{};
        if (::read(fds[0], f.data(), f.size()) == static_cast<ssize_t>(f.size()))
            announced.push_back(f);
        std::uniform_real_distribution<double> delay(0, 1.3 * write_us);
        ::usleep(static_cast<useconds_t>(delay(pick)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
        while (::read(fds[0], f.data(), f.size()) == static_cast<ssize_t>(f.size()))
            announced.push_back(f);
        ::close(fds[0]);
        // Whatever the child wrote last, or the one before, or (before its
        // first write was done) the store it started from.
        std::vector<Fingerprint> allowed = {before};
        if (!announced.empty()) allowed.push_back(announced.back());
        if (announced.size() >= 2) allowed.push_back(announced[announced.size() - 2]);

        if (names() != kStoreFiles) ++landed_mid_write;
        CtxPtr ctx = context();
        ASSERT_EQ(PSE_CTX_read(ctx.get()), 1)
            << "kill " << kill_no << " left a store that does not open";
        const Fingerprint now = fingerprint_of(ctx.get());
        ASSERT_NE(std::find(allowed.begin(), allowed.end(), now), allowed.end())
            << "kill " << kill_no << " left keys the writer never wrote";
        // The open has finished or dropped what the writer left.
        ASSERT_EQ(names(), kStoreFiles) << "kill " << kill_no;
        if (kill_no % 8 == 0) {
            write_us = 0.7 * write_us + 0.3 * static_cast<double>(timed_write(ctx.get()));
            ASSERT_EQ(names(), kStoreFiles) << "kill " << kill_no;
        }
        before = now;
    }
    // Not asserted (it depends on the machine), but worth seeing.
    std::printf("%d of %d kills left temporary files or a commit behind\n", landed_mid_write,
                kKills);
}

TEST_F(PseStoreCommit, TwoProcessesWritingOneStoreLeaveItWhole) {
    make_store();
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) write_forever(-1, 25);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(open_store());
    EXPECT_EQ(names(), kStoreFiles);
}

TEST_F(PseStoreCommit, ASecondWriterWaitsThenFailsClearly) {
    make_store();
    PseFolderLock held;
    ASSERT_TRUE(held.acquire(folder().string(), 0));
    pse_set_lock_wait(50);
    CtxPtr ctx = context();
    ASSERT_EQ(PSE_CTX_create(ctx.get()), 1);
    ERR_clear_error();
    EXPECT_EQ(PSE_CTX_write(ctx.get()), 0);
    bool busy = false;
    for (unsigned long e; (e = ERR_get_error()) != 0;)
        busy = busy || ERR_code_reason(e) == CADB_R_KEY_STORE_BUSY;
    EXPECT_TRUE(busy);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_KEY_STORE_IO);
    EXPECT_FALSE(open_store());
    EXPECT_EQ(PSE_CTX_erase(ctx.get()), 0);
    held.release();
    EXPECT_EQ(PSE_CTX_write(ctx.get()), 1);
    EXPECT_EQ(open_store(), fingerprint_of(ctx.get()));
}

// A commit stopped after its record was written is finished by the next
// reader, whichever files it had already put in place.
TEST_F(PseStoreCommit, AStoppedCommitIsFinishedByTheNextOpen) {
    make_store();
    // The new store is made elsewhere; its files become the temporaries.
    CtxPtr other(PSE_CTX_new());
    PSE_CTX_set_path(other.get(), "a:\\other", 0);
    PSE_CTX_set_password(other.get(), kPassword, 0);
    ASSERT_EQ(PSE_CTX_create(other.get()), 1);
    ASSERT_EQ(PSE_CTX_write(other.get()), 1);
    const Fingerprint wanted = fingerprint_of(other.get());
    for (int already_renamed = 0; already_renamed <= 4; ++already_renamed) {
        std::string record = "cadb key store commit 1\n";
        int n = 0;
        for (const char* name : {"mk.db3", "masks.db3", "kek.opq", "rand.opq"}) {
            const std::string temp = std::string(".") + name + ".Ab12Cd";
            const std::string contents = slurp(root_ / "other" / name);
            spit(folder() / (n++ < already_renamed ? std::string(name) : temp), contents);
            record += temp + '\0' + name + '\0';
        }
        record += std::string("end") + '\0';
        spit(folder() / "pse.commit", record);
        EXPECT_EQ(open_store(), wanted) << already_renamed;
        EXPECT_EQ(names(), kStoreFiles);
        make_store();
    }
}

TEST_F(PseStoreCommit, LeftoversOfAStoppedWriterAreWipedByTheNextWrite) {
    const Fingerprint old = make_store();
    const std::string secret(230, 'S');
    for (const char* name : {".mk.db3.x1Y2z3", ".masks.db3.QQQQQQ", ".kek.opq.000000",
                             ".rand.opq.abcdef", ".pse.commit.a1b2c3"})
        spit(folder() / name, secret);
    spit(folder() / ".mk.db3.notours", "kept");  // not a name a writer makes
    EXPECT_EQ(open_store(), old);                // no record: the old store stands
    CtxPtr ctx = context();
    ASSERT_EQ(PSE_CTX_read(ctx.get()), 1);
    ASSERT_EQ(PSE_CTX_write(ctx.get()), 1);
    std::set<std::string> expected = kStoreFiles;
    expected.insert(".mk.db3.notours");
    EXPECT_EQ(names(), expected);
}

TEST_F(PseStoreCommit, EraseLeavesNoFileOfTheStore) {
    make_store();
    for (const char* name : {".mk.db3.x1Y2z3", ".kek.opq.000000", ".pse.commit.a1b2c3"})
        spit(folder() / name, std::string(64, 'S'));
    spit(folder() / "pse.commit", "cadb key store commit 1\n");
    CtxPtr ctx = context();
    EXPECT_EQ(PSE_CTX_erase(ctx.get()), 1);
    EXPECT_EQ(names(), std::set<std::string>{});
    EXPECT_FALSE(open_store());
}

TEST_F(PseStoreCommit, ACommitRecordThatStaysFailsTheErase) {
    make_store();
    fs::create_directories(folder() / "pse.commit" / "inside");
    CtxPtr ctx = context();
    EXPECT_EQ(PSE_CTX_erase(ctx.get()), 0);
}

TEST_F(PseStoreCommit, ADamagedCommitRecordFailsTheOpenAndIsKept) {
    make_store();
    spit(folder() / "pse.commit", "something else");
    EXPECT_FALSE(open_store());
    EXPECT_TRUE(fs::exists(folder() / "pse.commit"));
}

TEST_F(PseStoreCommit, APipeInAKeyPathGivesAnError) {
    fs::create_directories(folder());
    ASSERT_EQ(::mkfifo((folder() / "mk.db3").c_str(), 0600), 0);
    // A hang here shows as the test timing out.
    EXPECT_FALSE(open_store());
    EXPECT_NE(ERR_peek_last_error(), 0u);
    CtxPtr ctx = context();
    ASSERT_EQ(PSE_CTX_create(ctx.get()), 1);
    EXPECT_EQ(PSE_CTX_write(ctx.get()), 0);  // a pipe is not replaced
    EXPECT_TRUE(fs::is_fifo(folder() / "mk.db3"));
    EXPECT_EQ(names(), std::set<std::string>{"mk.db3"});
}

}  // namespace
}  // namespace cadb
