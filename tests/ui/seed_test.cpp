/*
 * Tests the seeding dialogs: the key dialog that rndInitCBK opens while a routine asks for keys
 * through a callback, the event dialog that rndInitCBK_Vambrace32 opens by registering a seed
 * routine, and the SeedEventsDialog model on its own. The Seed fixture gives each test the
 * balanced time source and the keyboard seed routine. Afterwards it cleans up the generator,
 * restores both, and clears the error queue. play_keys answers the key questions from the script
 * side while the routine runs.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypto/core/err.h"
#include "crypto/rand/grand.h"
#include "crypto/rand/pse_rand.h"
#include "crypto/rand/rand.h"
#include "crypto/store/pse_ctx.h"
#include "tests/support/balanced_clock.h"
#include "tests/ui/ui_test_support.h"
#include "ui/exports.h"
#include "ui/seed_dialogs.h"

namespace gorget::test {
namespace {


class Seed : public Scripted {
  protected:
    void SetUp() override {
        Scripted::SetUp();
        cadb::RAND_set_rand_method(nullptr);
        cadb::GRAND_set_time_source(&cadb::testing::kBalancedClock);
        cadb::GRAND_set_seed_routine(cadb::GRAND_keyboard_seed);
    }
    // Clears the error queue so errors left by one test's seeding do not reach the next test.
    void TearDown() override {
        cadb::PSE_rand_cleanup();
        cadb::GRAND_set_seed_routine(cadb::GRAND_keyboard_seed);
        cadb::GRAND_set_time_source(nullptr);
        cadb::ERR_clear_error();
        Scripted::TearDown();
    }
};

// Plays the key dialog: waits for each question and answers it with what
// answer gives, until the dialog closes.
void play_keys(DialogHandle& h, const std::function<std::string(const std::string&, int)>& answer) {
    // question counts the answers given, so answer can tell the first question from the one asked
    // again after a wrong key.
    int question = 0;
    while (!h.finished()) {
        // tick lets the dialog run. While the dialog is not active the routine has not asked yet,
        // so the loop waits a millisecond and looks again.
        h.tick();
        if (h.finished()) break;
        if (!h.active()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::string reply = answer(h.text(1589), question++);
        // An empty reply means the answer has ended the dialog itself, for example by pressing
        // 1005, so nothing is typed.
        if (reply.empty()) return;
        h.type(1588, reply);
    }
}

// Shared by the routines and the scripts: the callback's return values, and the progress value of
// 1590 seen at each question.
std::vector<int> g_answers;
std::vector<int> g_done_seen;

// A routine asking for "a", "b" and "c" as keys 0, 1 and 2 of 3.
int ask_abc(cadb::PSE*, unsigned char*, cadb::GRAND_CHAR_CB cb, void*) {
    // The callback returns the key on a right answer and 0 once the dialog is cancelled, which
    // ends the routine with 0.
    for (int i = 0; i < 3; ++i) {
        const int r = cb("abc"[i], i, 3, nullptr);
        g_answers.push_back(r);
        if (r == 0) return 0;
    }
    return 1;
}

TEST_F(Seed, KeyDialogAsksUntilTheRightKeyAndLowersTheCountOnAWrongOne) {
    g_answers.clear();
    g_done_seen.clear();
    driver::expect([](DialogHandle& h) {
        EXPECT_EQ(h.template_id(), 519);
        play_keys(h, [&](const std::string& key, int question) {
            // Read before answering, so it shows the count that each question started from.
            g_done_seen.push_back(h.value(1590));
            EXPECT_EQ(h.max(1590), 4);
            // A wrong key on the first and on the third question.
            if (question == 0 || question == 3) return std::string("z");
            return key;
        });
    });
    EXPECT_EQ(rndInitCBK(ask_abc), 1);
    EXPECT_EQ(g_answers, (std::vector<int>{'a', 'b', 'c'}));
    // a: at 0, wrong, stays 0; b: at 1; c: at 2, wrong, back to 1, then c.
    EXPECT_EQ(g_done_seen, (std::vector<int>{0, 0, 1, 2, 1}));
    EXPECT_EQ(driver::failures(), 0);
}

TEST_F(Seed, CancellingTheKeyDialogStopsTheRoutineAndStillReturnsOne) {
    g_answers.clear();
    driver::answer_box(IDOK);
    driver::expect([](DialogHandle& h) {
        play_keys(h, [&](const std::string& key, int question) {
            if (question == 1) {
                // Pressing 1005 cancels: the routine's next callback returns 0 and one OK box
                // reports the interruption, yet rndInitCBK still returns 1.
                h.press(1005);
                return std::string();
            }
            return key;
        });
    });
    EXPECT_EQ(rndInitCBK(ask_abc), 1);
    EXPECT_EQ(g_answers, (std::vector<int>{'a', 0}));
    const auto boxes = driver::boxes_seen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Инициализация прервана пользователем");
    EXPECT_EQ(boxes[0].caption, "Датчик случайных чисел");
    EXPECT_EQ(boxes[0].type, MB_OK);
}

// A routine that goes on after its dialog is gone, until the test lets it.
std::promise<void>* g_let_go = nullptr;
std::promise<void>* g_gone = nullptr;
// Answers once, then blocks on g_let_go after the dialog has gone, and sets g_gone when it ends.
// It returns 0.
int ask_then_linger(cadb::PSE*, unsigned char*, cadb::GRAND_CHAR_CB cb, void*) {
    g_answers.push_back(cb('a', 0, 1, nullptr));
    g_let_go->get_future().wait();
    g_gone->set_value();
    return 0;
}

// One seeding waits for the one before it to end whole, its worker thread
// included: a test that leaves a worker running would have it run on while
// the process exits.
void no_routine(cadb::GRAND_SEED_ROUTINE) {}
int seeds_nothing(cadb::PSE*, unsigned char*, int*, cadb::GRAND_CHAR_CB, void*) { return 0; }
// Starting an empty seeding blocks until the lingering one, worker thread included, has ended.
void wait_for_the_seeding_before() { rndInitCBK_Vambrace32(no_routine, seeds_nothing); }

TEST_F(Seed, KeyDialogReturnsWithoutWaitingForeverForItsRoutine) {
    g_answers.clear();
    std::promise<void> let_go, gone;
    g_let_go = &let_go;
    g_gone = &gone;
    driver::answer_box(IDOK);
    driver::expect([](DialogHandle& h) {
        play_keys(h, [&](const std::string&, int) {
            h.press(1005);
            return std::string();
        });
    });
    EXPECT_EQ(rndInitCBK(ask_then_linger), 1);
    // Returned while the routine still runs.
    std::future<void> ended = gone.get_future();
    // A zero-length wait that times out shows that the routine was still blocked after rndInitCBK
    // returned.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The single question met a cancelled dialog, so the callback gave 0.
    EXPECT_EQ(g_answers, std::vector<int>{0});
    let_go.set_value();
    ended.wait();
    wait_for_the_seeding_before();
}

TEST_F(Seed, KeyboardRoutineSeedsTheGeneratorThroughTheKeyDialog) {
    driver::expect(
        [](DialogHandle& h) { play_keys(h, [](const std::string& key, int) { return key; }); });
    // The generator is unseeded before the call. After the keyboard routine has answered through
    // the dialog, the PSE generator reports ready.
    ASSERT_EQ(cadb::RAND_status(), 0);
    EXPECT_EQ(rndInitCBK(cadb::CADB_rand_init_pse), 1);
    EXPECT_EQ(cadb::PSE_rand_is_ready(), 1);
}

TEST_F(Seed, EventDialogSeedsTheGeneratorAndUnregistersItsRoutine) {
    driver::expect([](DialogHandle& h) {
        EXPECT_EQ(h.template_id(), 101);
        EXPECT_EQ(h.max(1003), 40);
        std::uint32_t t = 1000;
        // Iterations cycle through a button press, a key and nine mouse moves, 150 ms apart, with
        // nine moves making one event. The limit of 200 iterations ends the loop if the bar never
        // reaches 40.
        for (int i = 0; !h.finished() && i < 200; ++i) {
            t += 150;
            if (i % 3 == 0)
                h.mouse_button(t);
            else if (i % 3 == 1)
                h.key("qwertyuiop"[i % 10], t);
            else
                for (int m = 0; m < 9; ++m) h.mouse_move(t);
        }
        EXPECT_EQ(h.value(1003), 40);
    });
    EXPECT_EQ(rndInitCBK_Vambrace32(cadb::GRAND_set_seed_routine, cadb::PSE_rand_init), 1);
    EXPECT_EQ(cadb::PSE_rand_is_ready(), 1);
    // Once the dialog has ended, the routine is unregistered again.
    EXPECT_EQ(cadb::GRAND_get_seed_routine(), nullptr);
}

TEST_F(Seed, CancelledEventDialogLeavesTheGeneratorUnseeded) {
    driver::expect([](DialogHandle& h) {
        h.key('a', 500);
        // Key 27 cancels, so the export returns 0, nothing is seeded, and the routine is still
        // unregistered.
        h.key(27, 900);
    });
    EXPECT_EQ(rndInitCBK_Vambrace32(cadb::GRAND_set_seed_routine, cadb::PSE_rand_init), 0);
    EXPECT_EQ(cadb::RAND_status(), 0);
    EXPECT_EQ(cadb::GRAND_get_seed_routine(), nullptr);
}

cadb::GRAND_SEED_ROUTINE g_registered = nullptr;
// Keeps only non-null registrations, so the later unregistration does not clear what
// call_without_event_fn needs.
void capture(cadb::GRAND_SEED_ROUTINE r) {
    if (r != nullptr) g_registered = r;
}
int call_without_event_fn(cadb::PSE*, unsigned char*, int*, cadb::GRAND_CHAR_CB, void*) {
    // Calls the registered event routine with 40 and with every pointer null.
    return g_registered(nullptr, 40, nullptr, nullptr, nullptr);
}

TEST_F(Seed, EventRoutineWithoutEventFunctionShowsNothing) {
    // Returns 0 with no dialog shown. A null registration function also returns 0.
    EXPECT_EQ(rndInitCBK_Vambrace32(capture, call_without_event_fn), 0);
    EXPECT_TRUE(driver::dialogs_seen().empty());
    EXPECT_EQ(rndInitCBK_Vambrace32(nullptr, cadb::PSE_rand_init), 0);
}

TEST(SeedEvents, ThreeHundredEventsMoveTheBarEveryThirdEvent) {
    int calls = 0;
    // 300 events on a bar of 100 steps move it one step per three events, so after events 1 to 6
    // it reads 0, 0, 1, 1, 1, 2. The events are 200 ms apart, and each one calls the callback.
    SeedEventsDialog d(300, [&] { ++calls; });
    EXPECT_EQ(d.find(SeedEventsDialog::kBar)->max, 100);
    std::vector<int> bar;
    for (int i = 0; i < 6; ++i) {
        d.mouse_button(1000 + 200 * std::uint32_t(i));
        bar.push_back(d.find(SeedEventsDialog::kBar)->value);
    }
    EXPECT_EQ(bar, (std::vector<int>{0, 0, 1, 1, 1, 2}));
    EXPECT_EQ(calls, 6);
}

TEST(SeedEvents, HeldKeysRapidEventsAndMouseMoves) {
    int calls = 0;
    SeedEventsDialog d(10, [&] { ++calls; });
    // A repeat of the held key is not counted, nor is an event at most 100 ms after the last
    // counted one. The 'a' at 1201 is counted, Tab is ignored, and mouse moves count once per
    // nine.
    d.key('a', 1000);
    d.key('a', 1500);  // auto-repeat
    EXPECT_EQ(d.accepted(), 1);
    d.key('b', 1100);  // not more than 100 ms later
    d.key('a', 1201);
    EXPECT_EQ(d.accepted(), 2);
    d.key('\t', 2000);
    EXPECT_EQ(d.accepted(), 2);
    for (int m = 0; m < 8; ++m) d.mouse_move(3000);
    EXPECT_EQ(d.accepted(), 2);
    d.mouse_move(3000);  // the ninth
    EXPECT_EQ(d.accepted(), 3);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(d.finished());
    // Escape ends the model with IDCANCEL.
    d.key(27, 4000);
    EXPECT_TRUE(d.finished());
    EXPECT_EQ(d.result(), IDCANCEL);
}

}  // namespace
}  // namespace gorget::test
