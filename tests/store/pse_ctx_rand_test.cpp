// The store's random generator: started from the store's saved state, or
// through the seed callback when there is none, and its next state saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "crypto/core/err.h"
#include "crypto/core/objects.h"
#include "crypto/pse/pse_secrets.h"
#include "crypto/rand/grand.h"
#include "crypto/rand/pse_rand.h"
#include "crypto/rand/rand.h"
#include "crypto/store/pse_ctx.h"
#include "tests/support/balanced_clock.h"
#include "tests/support/kernel_random.h"
#include "tests/support/process_race.h"
#include "tests/store/store_util.h"

namespace cadb {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CtxPtr;
using testing::load;
using testing::save;


// Counts calls to the seed routine, so a test can tell a start through the routine from a start
// from the saved state, which leaves it at 0.
int g_routine_calls = 0;
// Fires event_cb once for each needed unit right away and returns 1, so seeding never waits for
// typed input.
int instant_routine(GRAND_SEED* record, int needed, GRAND_CHAR_CB, void*, GRAND_EVENT_CB event_cb) {
    ++g_routine_calls;
    for (int i = 0; i < needed; ++i) event_cb(record);
    return 1;
}
// Returns each character unchanged; what the tests change is only whether this callback is set on
// the context.
int seed_char(int ch, int, int, void*) { return ch; }

// Events from the notify callback, kept in the order they arrive.
std::vector<int> g_events;
void record_event(int event) { g_events.push_back(event); }

class PseCtxRandom : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(OBJ_init(), 1);
        root_ = testing::make_drive_a("psectx-rand");
        GRAND_set_time_source(&cadb::testing::kBalancedClock);
        // Replaces the keyboard seed so seeding needs no input; TearDown puts GRAND_keyboard_seed
        // back.
        GRAND_set_seed_routine(instant_routine);
        g_routine_calls = 0;
        g_events.clear();
        // The store is made with the kernel's source; the generator starts
        // from nothing afterwards.
        CtxPtr ctx(PSE_CTX_new());
        PSE_CTX_set_path(ctx.get(), kPath, 0);
        ASSERT_EQ(PSE_CTX_create(ctx.get()), 1);
        ASSERT_EQ(PSE_CTX_write(ctx.get()), 1);
        RAND_set_rand_method(nullptr);
        ERR_clear_error();
    }
    void TearDown() override {
        // Drops the generator state this test started, so the next test starts without it.
        PSE_rand_cleanup();
        GRAND_set_seed_routine(GRAND_keyboard_seed);
        GRAND_set_time_source(nullptr);
        ERR_clear_error();
        fs::remove_all(root_);
    }

    CtxPtr context(bool seed_cb) {
        CtxPtr ctx(PSE_CTX_new());
        PSE_CTX_set_path(ctx.get(), kPath, 0);
        PSE_CTX_set_notify_cb(ctx.get(), record_event);
        if (seed_cb) PSE_CTX_set_rand_cb(ctx.get(), seed_char);
        return ctx;
    }
    fs::path rand_file() const { return root_ / "store" / "rand.opq"; }

    static constexpr const char* kPath = "a:\\store";
    fs::path root_;
    testing::KernelRandom random_;
};

TEST_F(PseCtxRandom, SavedStateStartsTheGeneratorOnce) {
    const Bytes first = load(rand_file());
    // A whole saved state is 36 bytes; the tests below try 35, 37 and 40.
    ASSERT_EQ(first.size(), 36u);
    CtxPtr ctx = context(false);
    ASSERT_EQ(PSE_CTX_read(ctx.get()), 1);
    EXPECT_EQ(g_routine_calls, 0);
    EXPECT_EQ(RAND_get_rand_method(), GRAND_get_method());
    EXPECT_EQ(CADB_rand_status(), 1);
    const Bytes next = load(rand_file());
    ASSERT_EQ(next.size(), 36u);
    EXPECT_NE(next, first);
    EXPECT_EQ(g_events, (std::vector<int>{13, 14, 13, 14}));
    unsigned char clear[32];
    // The new state has to decode under the store's own PSE into a 32-byte clear buffer, so what
    // was saved is a usable state and not just different bytes.
    EXPECT_NE(PSE_read_opaque(PSE_CTX_get_pse(ctx.get()), next.data(), clear), nullptr);
}

TEST_F(PseCtxRandom, MissingStateIsSeededAndCreated) {
    fs::remove(rand_file());
    CtxPtr ctx = context(true);
    ASSERT_EQ(PSE_CTX_read(ctx.get()), 1);
    EXPECT_EQ(g_routine_calls, 1);
    EXPECT_EQ(load(rand_file()).size(), 36u);
}

TEST_F(PseCtxRandom, UnusableStateFallsBackToTheSeedCallback) {
    Bytes state = load(rand_file());
    // Flipping one bit leaves the size at 36 but makes the state unusable: without a seed callback
    // the read fails and installs no method, and with one the routine runs once.
    state[5] ^= 1;
    save(rand_file(), state);
    CtxPtr without = context(false);
    EXPECT_EQ(PSE_CTX_read(without.get()), 0);
    EXPECT_EQ(RAND_get_rand_method(), nullptr);
    CtxPtr with = context(true);
    ASSERT_EQ(PSE_CTX_read(with.get()), 1);
    EXPECT_EQ(g_routine_calls, 1);
}

// A state one byte short is what a write stopped before its last byte
// leaves: it starts nothing, the generator is seeded afresh, and the state
// written after the start is whole and starts the next open by itself.
TEST_F(PseCtxRandom, AStateOneByteShortIsSeededAfreshAndWrittenWhole) {
    Bytes shorter = load(rand_file());
    shorter.resize(35);
    save(rand_file(), shorter);
    CtxPtr ctx = context(true);
    ASSERT_EQ(PSE_CTX_read(ctx.get()), 1);
    EXPECT_EQ(g_routine_calls, 1);
    EXPECT_EQ(CADB_rand_status(), 1);
    const Bytes next = load(rand_file());
    ASSERT_EQ(next.size(), 36u);
    unsigned char clear[32];
    EXPECT_NE(PSE_read_opaque(PSE_CTX_get_pse(ctx.get()), next.data(), clear), nullptr);

    // The generator is reset so the next read has to start from the file; the call count staying
    // at 1 shows that the state written above started it without seeding.
    PSE_rand_cleanup();
    CtxPtr again = context(false);
    ASSERT_EQ(PSE_CTX_read(again.get()), 1);
    EXPECT_EQ(g_routine_calls, 1);
    EXPECT_NE(load(rand_file()), next);
}

TEST_F(PseCtxRandom, StateOfTheWrongSizeFailsTheRead) {
    // Each pass resizes what the previous pass saved, 36 to 37 and then 37 to 40. Unlike 35 bytes,
    // these sizes fail the read even though a seed callback is set, and the routine is never
    // called.
    for (std::size_t size : {37u, 40u}) {
        Bytes state = load(rand_file());
        state.resize(size);
        save(rand_file(), state);
        CtxPtr ctx = context(true);
        EXPECT_EQ(PSE_CTX_read(ctx.get()), 0) << size;
        EXPECT_EQ(g_routine_calls, 0);
        EXPECT_EQ(RAND_get_rand_method(), nullptr);
        EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_RANDOM_GENERATOR);
        // Clears the error queue so that the next pass checks only its own error.
        ERR_clear_error();
    }
}

TEST_F(PseCtxRandom, FlagLeavesTheGeneratorAlone) {
    CtxPtr ctx = context(true);
    ASSERT_EQ(PSE_CTX_set_flags(ctx.get(), PSE_CTX_FLAG_NO_RAND_INIT), 1);
    const Bytes before = load(rand_file());
    ASSERT_EQ(PSE_CTX_read(ctx.get()), 1);
    EXPECT_EQ(RAND_get_rand_method(), nullptr);
    // With the flag set, the read leaves rand.opq byte for byte as it was and sends no events.
    EXPECT_EQ(load(rand_file()), before);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PseCtxRandom, WriteWithoutGeneratorWritesThreeFiles) {
    CtxPtr ctx = context(false);
    ASSERT_EQ(PSE_CTX_set_flags(ctx.get(), PSE_CTX_FLAG_NO_RAND_INIT), 1);
    ASSERT_EQ(PSE_CTX_read(ctx.get()), 1);
    // With no generator started, the write does not bring back the removed rand.opq, but it still
    // writes the other files.
    fs::remove(rand_file());
    ASSERT_EQ(PSE_CTX_write(ctx.get()), 1);
    EXPECT_FALSE(fs::exists(rand_file()));
    EXPECT_TRUE(fs::exists(root_ / "store" / "kek.opq"));
}

TEST_F(PseCtxRandom, CreateWithoutMethodNeedsTheSeedCallback) {
    CtxPtr without = context(false);
    // There is no method and no seed callback, so create has nothing to draw randomness from and
    // fails with an error of the random generator class.
    EXPECT_EQ(PSE_CTX_create(without.get()), 0);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_RANDOM_GENERATOR);
    CtxPtr with = context(true);
    ASSERT_EQ(PSE_CTX_create(with.get()), 1);
    EXPECT_EQ(g_routine_calls, 1);
    EXPECT_EQ(RAND_get_rand_method(), GRAND_get_method());
}

// Processes opening one store at once, each asking its user for the
// password: each starts its generator from a state no other process
// started from. The state a process starts from is the file as it stands
// when its read of the state ends.
int typed_password(char* buf, int size, int, void*) {
    static constexpr char kTyped[] = "secret";
    ::usleep(20000);  // the user types
    // "secret" takes 7 bytes with its terminator, so a buffer smaller than 7 gets -1.
    if (size < static_cast<int>(sizeof kTyped)) return -1;
    std::memcpy(buf, kTyped, sizeof kTyped);
    // Returns 6, the length without the terminator.
    return static_cast<int>(sizeof kTyped) - 1;
}

fs::path g_rand_file;
std::string g_started_from;
void note_state_read(int event) {
    // Only the first RAND_END is used, so later events cannot replace the state this process
    // started from.
    if (event == PSE_CTX_EVENT_RAND_END && g_started_from.empty()) {
        const Bytes state = load(g_rand_file);
        g_started_from.assign(state.begin(), state.end());
    }
}

TEST_F(PseCtxRandom, ProcessesOpeningOneStoreAtOnceStartFromStatesOfTheirOwn) {
    // The store is made with the kernel source so that making it needs no seeding; the method is
    // then cleared, so each racing process starts its generator through the store.
    RAND_set_rand_method(&testing::kKernelSource);
    CtxPtr made = context(false);
    PSE_CTX_set_password(made.get(), "secret", 0);
    ASSERT_EQ(PSE_CTX_create(made.get()), 1);
    ASSERT_EQ(PSE_CTX_write(made.get()), 1);
    RAND_set_rand_method(nullptr);
    g_rand_file = rand_file();
    constexpr int kProcesses = 4;
    constexpr std::size_t kState = 36;
    const testing::Race race = testing::race_processes(kProcesses, kState, [&](int, int fd) {
        CtxPtr ctx = context(false);
        PSE_CTX_set_passwd_cb(ctx.get(), typed_password, nullptr);
        PSE_CTX_set_notify_cb(ctx.get(), note_state_read);
        // Exit code 1 means the read failed or no whole 36-byte state was noted; 2 means the state
        // could not be sent back.
        if (PSE_CTX_read(ctx.get()) != 1 || g_started_from.size() != kState) return 1;
        return testing::tell(fd, g_started_from.data(), kState) ? 0 : 2;
    });
    EXPECT_TRUE(race.all_exited_zero);
    ASSERT_EQ(race.records.size(), static_cast<std::size_t>(kProcesses));
    // The set drops duplicates, so its size equals the record count only when no two processes
    // started from the same state.
    const std::set<std::string> distinct(race.records.begin(), race.records.end());
    EXPECT_EQ(distinct.size(), race.records.size());
}

}  // namespace
}  // namespace cadb
