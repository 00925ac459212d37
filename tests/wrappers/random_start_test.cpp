// The random start: an existing store opens and starts the generator from its
// saved state without a dialogue; a missing state asks for seed events once;
// missing files fail silently; token paths seed through the dialog library;
// a new store is made where the user chooses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "crypto/init/init.h"
#include "crypto/store/media_io.h"
#include "tests/wrappers/store_fixture.h"
#include "wrappers/initializer.h"
#include "wrappers/log.h"

namespace cadb {
namespace {

using namespace cadb::testing;

class RandomStart : public StoreTest {
  protected:
    fs::path store_file(const char* name) const { return drive('a') / "store" / name; }
};

TEST_F(RandomStart, AStoreWithAllFourFilesStartsFromItsStateWithoutADialogue) {
    make_store("a:\\store");
    const std::string state = slurp(store_file("rand.opq"));
    ASSERT_EQ(state.size(), 36u);
    CN2kGlobalParams params;
    params.SetPSEPath("a:\\store");
    EXPECT_EQ(params.InitRandomizer(1), 1);
    EXPECT_EQ(params.LastRandomResult(), 1);
    EXPECT_EQ(CADB_rand_status(), 1);
    EXPECT_NE(params.pse().getPSE(), nullptr);
    EXPECT_TRUE(ui().calls().empty());
    const std::string next = slurp(store_file("rand.opq"));
    EXPECT_EQ(next.size(), 36u);
    EXPECT_NE(next, state);

    // Once started, the medium is not touched again.
    fs::remove_all(drive('a') / "store");
    EXPECT_EQ(params.InitRandomizer(1), 1);
    EXPECT_TRUE(ui().calls().empty());
}

// Clocks that tell every process the same: whatever a start draws comes
// from the saved state alone.
void frozen_stamp(GRAND_TIME_STAMP* out) {
    *out = GRAND_TIME_STAMP{1700000000, 1700000000, 5, 0, 0, 9, 1};
}
std::uint32_t frozen_cycles() { return 0x5A5A5A5A; }
const GRAND_TIME_SOURCE kFrozenClock{frozen_stamp, frozen_cycles, no_sleep};

// 64 bytes drawn by a process of its own that starts the generator from the
// store at path; empty when the start failed or went through the dialog
// library (the dialogs the child asks for are recorded in the child only).
std::string first_draw_of_a_new_process(const char* path, StandIn& ui) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        GRAND_set_time_source(&kFrozenClock);
        CN2kGlobalParams params;
        params.SetPSEPath(path);
        std::array<unsigned char, 64> drawn{};
        const bool ok = params.InitRandomizer(1) == 1 && ui.calls().empty() &&
                        RAND_bytes(drawn.data(), 64) == 64 &&
                        ::write(out[1], drawn.data(), drawn.size()) == 64;
        ::_exit(ok ? 0 : 1);
    }
    ::close(out[1]);
    std::string drawn(64, '\0');
    const ssize_t n = child > 0 ? ::read(out[0], drawn.data(), drawn.size()) : -1;
    ::close(out[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return n == 64 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? drawn : std::string();
}

TEST_F(RandomStart, StartsInARowDrawDifferentBytesThoughTheClocksTellTheSame) {
    make_store("a:\\store");
    const std::string first = first_draw_of_a_new_process("a:\\store", ui());
    const std::string second = first_draw_of_a_new_process("a:\\store", ui());
    ASSERT_EQ(first.size(), 64u);
    ASSERT_EQ(second.size(), 64u);
    EXPECT_NE(first, second);
}

TEST_F(RandomStart, AMissingOrEmptyStateAsksForSeedEventsOnce) {
    make_store("a:\\store");
    fs::remove(store_file("rand.opq"));
    {
        CN2kGlobalParams params;
        params.SetPSEPath("a:\\store");
        EXPECT_EQ(params.InitRandomizer(1), 1);
        EXPECT_EQ(CADB_rand_status(), 1);
        EXPECT_EQ(ui().count("rndInitCBK_Vambrace32"), 1);
        EXPECT_FALSE(fs::exists(store_file("rand.opq")));
    }
    PSE_rand_cleanup();
    std::ofstream(store_file("rand.opq"), std::ios::trunc);
    CN2kGlobalParams params;
    params.SetPSEPath("a:\\store");
    EXPECT_EQ(params.InitRandomizer(1), 1);
    EXPECT_EQ(ui().count("rndInitCBK_Vambrace32"), 2);
    EXPECT_EQ(fs::file_size(store_file("rand.opq")), 0u);
}

// A state file of another size than a state starts nothing: the store
// opens all the same and the generator is seeded through the dialog
// library, the file left as it was.
TEST_F(RandomStart, AStateOfAnotherSizeIsSeededOverAndTheStoreOpens) {
    make_store("a:\\store");
    std::ofstream(store_file("rand.opq"), std::ios::binary | std::ios::trunc)
        << std::string(40, 'r');
    CN2kGlobalParams params;
    params.SetPSEPath("a:\\store");
    EXPECT_EQ(params.InitRandomizer(1), 1);
    EXPECT_EQ(CADB_rand_status(), 1);
    EXPECT_NE(params.pse().getPSE(), nullptr);
    EXPECT_EQ(ui().count("rndInitCBK_Vambrace32"), 1);
    EXPECT_EQ(slurp(store_file("rand.opq")), std::string(40, 'r'));
}

TEST_F(RandomStart, ARefusedSeedingShowsTheWarningAndFails) {
    make_store("a:\\store");
    fs::remove(store_file("rand.opq"));
    ui().script("rndInitCBK_Vambrace32", "0");
    CN2kGlobalParams params;
    params.SetPSEPath("a:\\store");
    EXPECT_EQ(params.InitRandomizer(1), 0);
    EXPECT_EQ(CADB_rand_status(), 0);
    EXPECT_EQ(ui().calls().back(), "MessageBoxA|S16|S38|48");
}

TEST_F(RandomStart, AMissingMasterKeyMasksOrKekFileFailsWithoutABox) {
    for (const char* name : {"mk.db3", "masks.db3", "kek.opq"}) {
        make_store("a:\\store");
        fs::remove(store_file(name));
        CN2kGlobalParams params;
        params.SetPSEPath("a:\\store");
        EXPECT_EQ(params.InitRandomizer(1), 0) << name;
        EXPECT_EQ(params.LastRandomResult(), 0);
        fs::remove_all(drive('a') / "store");
    }
    EXPECT_TRUE(ui().calls().empty());
    EXPECT_EQ(CADB_rand_status(), 0);
}

TEST_F(RandomStart, AnEmptyMasksFileIsNoSuccess) {
    make_store("a:\\store");
    std::ofstream(store_file("masks.db3"), std::ios::trunc);
    CN2kGlobalParams params;
    params.SetPSEPath("a:\\store");
    EXPECT_EQ(params.InitRandomizer(1), 0);
    EXPECT_EQ(CADB_rand_status(), 0);
    EXPECT_EQ(params.pse().getPSE(), nullptr);
}

TEST_F(RandomStart, ATokenPathSeedsThroughTheDialogLibraryOnly) {
    CN2kGlobalParams params;
    params.SetPSEPath("pkcs11:\\softhsm\\store");
    EXPECT_EQ(params.InitRandomizer(1), 1);
    EXPECT_EQ(CADB_rand_status(), 1);
    EXPECT_EQ(ui().calls(), std::vector<std::string>{"rndInitCBK_Vambrace32"});
    EXPECT_EQ(params.pse().getPSE(), nullptr);
}

TEST_F(RandomStart, CreationWithoutAPathAsksForTheDirectoryOnce) {
    ui().script("dirOperationCBK", "cancel;a:\\made,0");
    CN2kGlobalParams params;
    params.SetPSEPath("");
    params.SetCreating(true);
    EXPECT_EQ(params.InitRandomizer(1), 0);
    EXPECT_EQ(ui().count("dirOperationCBK"), 1);
    EXPECT_EQ(ui().calls().front(), "rndInitCBK_Vambrace32");

    EXPECT_EQ(params.InitRandomizer(1), 1);
    EXPECT_EQ(ui().count("dirOperationCBK"), 2);
    EXPECT_EQ(ui().calls().back(), "dirOperationCBK|S79");
    EXPECT_EQ(params.GetPSEPath(), "a:\\made");
    for (const char* name : {"mk.db3", "masks.db3", "kek.opq"})
        EXPECT_TRUE(fs::exists(drive('a') / "made" / name)) << name;
    EXPECT_EQ(fs::file_size(drive('a') / "made" / "rand.opq"), 36u);
    ASSERT_NE(params.pse().getPSE(), nullptr);

    // The store made opens again, from the state written.
    PSE_rand_cleanup();
    CN2kGlobalParams again;
    again.SetPSEPath("a:\\made");
    EXPECT_EQ(again.InitRandomizer(1), 1);
    EXPECT_EQ(ui().count("rndInitCBK_Vambrace32"), 1);  // the first seeding only
    ASSERT_NE(again.pse().getPSE(), nullptr);
    EXPECT_EQ(
        0, std::memcmp(again.pse().getPSE()->fingerprint, params.pse().getPSE()->fingerprint, 32));
}

TEST_F(RandomStart, ASharingOfFewerThanTwoOrMoreThanTheMediaIsACancel) {
    for (const char* answer : {"1,3", "3,2", "cancel", "fail", "0,0"}) {
        StandIn fresh(dir_);
        fresh.script("getSShareCBK", answer);
        CN2kGlobalParams params;
        params.SetCreating(true);
        params.SetSharedStore(true);
        EXPECT_EQ(params.InitRandomizer(1), 0) << answer;
        EXPECT_EQ(fresh.count("dirOperationCBK"), 0) << answer;
        EXPECT_EQ(fresh.calls().back(), "MessageBoxA|S39|S83|48") << answer;
    }
}

TEST_F(RandomStart, TheInitialiserStartsTheLibraryTheLogAndTheMediumCallback) {
    fs::create_directories(dir_ / "state");
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    SetCurrentUI(nullptr);
    {
        TCADBInitializer init;
        EXPECT_EQ(GetCurrentUI(), &GlobalUI());
        EXPECT_EQ(LogIsStarted(), 1);
        EXPECT_EQ(init.loadUILibrary(), 1);
        init.freeUILibrary();
        EXPECT_EQ(ui().calls(), (std::vector<std::string>{"Init", "Free"}));
        ui().script("devReqReady", "0");
        setenv("CADB_DRIVE_F", (dir_ / "absent").c_str(), 1);
        EXPECT_EQ(CADB_wait_media("f:\\x", nullptr, nullptr), 0);
        unsetenv("CADB_DRIVE_F");
        EXPECT_EQ(ui().count("devReqReady"), 1);
    }
    EXPECT_EQ(LogIsStarted(), 0);
    EXPECT_EQ(CADB_use_count(), 1);  // the test environment's own
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace cadb
