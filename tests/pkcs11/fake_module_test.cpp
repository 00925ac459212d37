/*
 * Runs the PKCS11 layer against a fake module loaded by name. Each test sets the module's
 * behaviour through an exported configure function and watches it through exported counters. The
 * fixture frees the module registry before and after every test, so each test loads, initialises
 * and finalises the module anew, starting from zeroed counters, a default configuration, and a
 * cleared error queue and last return value. The tests cover initialisation and sharing, slot and
 * attribute lengths the module reports, PIN checks made before any login reaches the token, search
 * loops and failures, session closing, and mechanism queries.
 */
#include "tests/pkcs11/fake_module.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "crypto/core/err.h"
#include "crypto/pkcs11/pkcs11_files.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/pkcs11/pkcs11_obj.h"
#include "platform/module.h"
#include "tests/pkcs11/token_support.h"

namespace cadb {
namespace {

using testing::FakeConfig;
using testing::make_context;
using testing::PinSource;

constexpr const char* kFakePath = "pkcs11:\\cadbfakep11";

// Each test starts the module afresh with its own answers.
class FakeModule : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry is freed first, so a module record left by another test is not reused and
        // the counters can start from zero.
        PKCS11_registry_free_all();
        // A separate handle on the library of the same name gives access to the configure and
        // counter entry points.
        control_ = module_load("cadbfakep11");
        ASSERT_TRUE(control_);
        ASSERT_TRUE(module_entry(control_, kFakeConfigure, configure_));
        ASSERT_TRUE(module_entry(control_, kFakeCounters, counters_));
        *counters_() = {};
        configure(FakeConfig{});
        ERR_clear_error();
        ERR_reset_last_rv(0, TOKEN_CODE_PKCS11);
    }
    // Freeing the registry here finalises whatever this test started, so the next test begins
    // unloaded.
    void TearDown() override {
        PKCS11_registry_free_all();
        ERR_clear_error();
    }
    void configure(const FakeConfig& config) { configure_(&config); }
    testing::FakeCounters& counters() { return *counters_(); }

  private:
    Module control_;
    FakeConfigureFn configure_ = nullptr;
    FakeCountersFn counters_ = nullptr;
};

TEST_F(FakeModule, InitialisedElsewhereIsAcceptedAndLeftRunning) {
    FakeConfig config;
    // An "already initialised" answer is accepted as success.
    config.initialize_rv = CKR_CRYPTOKI_ALREADY_INITIALIZED;
    configure(config);
    PKCS11_MODULE_ptr m(PKCS11_MODULE_get_by_name("cadbfakep11"));
    ASSERT_TRUE(m);
    m.reset();
    PKCS11_registry_free_all();
    EXPECT_EQ(counters().initialize, 1);
    EXPECT_EQ(counters().finalize, 0);  // another user started it

    // After a normal initialisation the module is finalised once. The counters add up over both
    // loads, giving 2 initialisations and 1 finalisation.
    configure(FakeConfig{});
    m.reset(PKCS11_MODULE_get_by_name("cadbfakep11"));
    ASSERT_TRUE(m);
    m.reset();
    PKCS11_registry_free_all();
    EXPECT_EQ(counters().initialize, 2);
    EXPECT_EQ(counters().finalize, 1);
}

TEST_F(FakeModule, OneModuleUnderTwoNames) {
    // "libcadbfakep11" reaches the same file as "cadbfakep11": one record,
    // started once, finalised once.
    PKCS11_MODULE_ptr first(PKCS11_MODULE_get_by_name("cadbfakep11"));
    PKCS11_MODULE_ptr second(PKCS11_MODULE_get_by_name("libcadbfakep11"));
    ASSERT_TRUE(first);
    EXPECT_EQ(second.get(), first.get());
    // Two holders make a count of 3, so one reference is held apart from them.
    EXPECT_EQ(first->references, 3);
    EXPECT_EQ(counters().initialize, 1);
    PKCS11_MODULE_ptr third(PKCS11_MODULE_get_by_name("libcadbfakep11"));
    EXPECT_EQ(third.get(), first.get());
    first.reset();
    second.reset();
    third.reset();
    PKCS11_registry_free_all();
    EXPECT_EQ(counters().finalize, 1);
}

TEST_F(FakeModule, RefusedInitialisation) {
    FakeConfig config;
    config.initialize_rv = CKR_GENERAL_ERROR;
    configure(config);
    // A failed initialisation returns null and records the return value with reason
    // PKCS11_R_INITIALIZE_ERROR. There is no finalisation, since nothing was started.
    EXPECT_EQ(PKCS11_MODULE_get_by_name("cadbfakep11"), nullptr);
    EXPECT_EQ(ERR_get_last_rv(), CKR_GENERAL_ERROR);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), PKCS11_R_INITIALIZE_ERROR);
    EXPECT_EQ(counters().finalize, 0);
}

TEST_F(FakeModule, NoSlotsIsNoTokenWithoutError) {
    FakeConfig config;
    config.slot_count = 0;
    configure(config);
    // Zero slots simply means no token. No error is queued and the last return value stays 0.
    EXPECT_EQ(PKCS11_token_present(kFakePath), 0);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    EXPECT_EQ(ERR_get_last_rv(), 0UL);
}

TEST_F(FakeModule, SlotCounts) {
    FakeConfig config;
    config.slot_count = 2;
    // The slot list changes between the count and the fetch, and the layer still ends up with the
    // 2 slots.
    config.grow_slots_once = 1;
    configure(config);
    PKCS11_MODULE_ptr m(PKCS11_MODULE_get_by_name("cadbfakep11"));
    ASSERT_TRUE(m);  // asked again after the list changed under it
    EXPECT_EQ(m->slots.size(), 2U);
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(PKCS11_get_slot("pkcs111:\\cadbfakep11", &slot), 1);
    EXPECT_EQ(slot, 101UL);
    m.reset();
    PKCS11_registry_free_all();

    // A count past the array the module was handed is refused.
    config.grow_slots_once = 0;
    // A module claiming more slots than the array it was given is refused, and then no token is
    // present.
    config.overstate_slots = 1;
    configure(config);
    EXPECT_EQ(PKCS11_MODULE_get_by_name("cadbfakep11"), nullptr);
    EXPECT_EQ(PKCS11_token_present(kFakePath), 0);
}

TEST_F(FakeModule, AttributeLengthsAreNotTrusted) {
    FakeConfig config;
    // The module reports a value longer than the caller's buffer. The call fails with
    // PKCS11_R_BUFFER_TOO_SMALL, len stays at 4, and every byte still holds 0xEE.
    config.overstate_attribute = 1;
    configure(config);
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, nullptr);
    PKCS11_TEMPLATE_ptr search(PKCS11_TEMPLATE_data());
    ASSERT_EQ(PKCS11_OBJ_find_first(ctx.get(), search.get()), 1);
    std::array<unsigned char, 16> buf;
    buf.fill(0xEE);
    CK_ULONG len = 4;
    EXPECT_EQ(PKCS11_OBJ_get_attribute(ctx.get(), CKA_VALUE, buf.data(), &len), 0);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), PKCS11_R_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4UL);
    for (unsigned char b : buf) EXPECT_EQ(b, 0xEE);

    config.overstate_attribute = 0;
    // An unavailable attribute fails the length query and leaves len at 0. A null len pointer also
    // fails.
    config.unavailable_attribute = 1;
    configure(config);
    len = 0;
    EXPECT_EQ(PKCS11_OBJ_get_attribute(ctx.get(), CKA_VALUE, nullptr, &len), 0);
    EXPECT_EQ(len, 0UL);
    EXPECT_EQ(PKCS11_OBJ_get_attribute(ctx.get(), CKA_VALUE, nullptr, nullptr), 0);
}

TEST_F(FakeModule, TokenWithoutLoginAsksNoPin) {
    PinSource pins;
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, &pins);
    // Without CKF_LOGIN_REQUIRED the login succeeds without asking the PIN source or calling the
    // token.
    EXPECT_EQ(PKCS11_OBJ_login(ctx.get(), 1), 1);
    EXPECT_EQ(pins.calls, 0);
    EXPECT_EQ(counters().login, 0);
}

TEST_F(FakeModule, MaximumPinLengthZeroMeansSixteen) {
    FakeConfig config;
    config.token_flags = CKF_LOGIN_REQUIRED;
    config.max_pin_len = 0;
    configure(config);
    PinSource pins;
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, &pins);
    // A reported maximum of 0 becomes PKCS11_DEFAULT_MAX_PIN, so the PIN source is offered 16
    // bytes.
    EXPECT_EQ(ctx->token_info.ulMaxPinLen, PKCS11_DEFAULT_MAX_PIN);
    ASSERT_EQ(PKCS11_OBJ_login(ctx.get(), 0), 1);
    EXPECT_EQ(pins.last_size, 16);
    EXPECT_EQ(counters().last_pin_len, 4UL);  // exactly the characters typed

    // A token claiming an absurd maximum still gets a bounded buffer.
    config.max_pin_len = ~0UL >> 1;
    configure(config);
    PKCS11_OBJ_ptr huge = make_context(kFakePath, &pins);
    ASSERT_EQ(PKCS11_OBJ_login(huge.get(), 1), 1);
    EXPECT_GT(pins.last_size, 16);
    EXPECT_LE(pins.last_size, 4096);
}

TEST_F(FakeModule, NoPinSpendsNoTryOfTheToken) {
    FakeConfig config;
    config.token_flags = CKF_LOGIN_REQUIRED;
    configure(config);
    PinSource pins;
    pins.pin.clear();  // the dialog was closed
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, &pins);
    // An empty answer fails with PKCS11_R_PIN_EMPTY before any login call reaches the token.
    EXPECT_EQ(PKCS11_OBJ_login(ctx.get(), 0), 0);
    EXPECT_EQ(pins.calls, 1);
    EXPECT_EQ(counters().login, 0);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), PKCS11_R_PIN_EMPTY);

    // The context stays usable: the next answer logs in.
    pins.pin = "1234";
    EXPECT_EQ(PKCS11_OBJ_login(ctx.get(), 0), 1);
    EXPECT_EQ(counters().login, 1);
}

// A PIN shorter than the token's minimum (4 here) is refused with its reason
// before the token could count it as a wrong try.
TEST_F(FakeModule, AShortPinSpendsNoTryOfTheToken) {
    FakeConfig config;
    config.token_flags = CKF_LOGIN_REQUIRED;
    configure(config);
    PinSource pins;
    pins.pin = "123";
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, &pins);
    EXPECT_EQ(PKCS11_OBJ_login(ctx.get(), 0), 0);
    EXPECT_EQ(pins.calls, 1);
    EXPECT_EQ(counters().login, 0);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), PKCS11_R_PIN_TOO_SHORT);
    // A last return value of 0 shows the token was never called.
    EXPECT_EQ(ERR_get_last_rv(), 0UL);
}

TEST_F(FakeModule, LoopingSearchEnds) {
    FakeConfig config;
    // The search keeps returning the same object, so loops over results have to end by some other
    // means.
    config.repeat_find = 1;
    configure(config);
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, nullptr);
    // The object never goes away: the destroy loop ends and says so.
    EXPECT_EQ(PKCS11_OBJ_destroy_keys(ctx.get(), "x"), 0);
    std::vector<std::string> names;
    // The walk over all public keys still ends, with the single repeated name.
    EXPECT_EQ(PKCS11_walk_dir(
                  "pkcs11:\\cadbfakep11", PKCS11_WALK_PUBLIC_KEYS | PKCS11_WALK_ALL,
                  [](const char* n, void* u) {
                      static_cast<std::vector<std::string>*>(u)->push_back(n);
                      return 1;
                  },
                  &names),
              1);
    EXPECT_EQ(names, std::vector<std::string>{"pkcs11:\\cadbfakep11\\fake value"});
}

TEST_F(FakeModule, FailedSearchIsNotNothingFound) {
    FakeConfig config;
    // The search itself fails, and the last return value records CKR_DEVICE_REMOVED.
    config.refuse_find = 1;
    configure(config);
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, nullptr);
    // Each caller reports the failure instead of treating it as "nothing found": key lookup,
    // destroy, erase and walk all return 0.
    EXPECT_EQ(PKCS11_OBJ_find_private_key(ctx.get(), "x", nullptr), 0);
    EXPECT_EQ(ERR_get_last_rv(), CKR_DEVICE_REMOVED);
    ERR_clear_error();
    EXPECT_EQ(PKCS11_OBJ_destroy_certificates(ctx.get(), "x"), 0);
    EXPECT_NE(ERR_peek_error(), 0UL);
    EXPECT_EQ(PKCS11_file_erase("pkcs11:\\cadbfakep11\\x"), 0);
    EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), PKCS11_F_PKCS11_FILE_ERASE);
    EXPECT_EQ(PKCS11_walk_dir(
                  "pkcs11:\\cadbfakep11", PKCS11_WALK_CERTIFICATES,
                  [](const char*, void*) { return 1; }, nullptr),
              0);
}

TEST_F(FakeModule, SessionsAreClosed) {
    {
        PKCS11_OBJ_ptr ctx = make_context(kFakePath, nullptr);
        // Making a context opens one session, and reopening closes the earlier one first, so the
        // count stays at 1. Leaving the scope closes it.
        EXPECT_EQ(counters().open_sessions, 1);
        ASSERT_EQ(PKCS11_OBJ_open(ctx.get()), 1);  // the earlier session is closed
        EXPECT_EQ(counters().open_sessions, 1);
    }
    EXPECT_EQ(counters().open_sessions, 0);
    // file_exists opens and closes its own session, so none stays open afterwards.
    EXPECT_EQ(PKCS11_file_exists("pkcs11:\\cadbfakep11\\fake"), 1);
    EXPECT_EQ(PKCS11_file_exists("pkcs11:\\cadbfakep11\\other"), 0);
    EXPECT_EQ(counters().open_sessions, 0);
}

TEST_F(FakeModule, MechanismList) {
    PKCS11_OBJ_ptr ctx = make_context(kFakePath, nullptr);
    // Queries go against the module's mechanism list, which holds CKM_GOSTR3410 but not
    // CKM_GOSTR3411.
    EXPECT_EQ(PKCS11_OBJ_has_mechanism(ctx.get(), CKM_GOSTR3410), 1);
    EXPECT_EQ(PKCS11_OBJ_has_mechanism(ctx.get(), CKM_GOSTR3411), 0);
}

}  // namespace
}  // namespace cadb
