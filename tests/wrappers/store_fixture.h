// Key stores on scratch drives, a generator that seeds from the stand-in's
// events, and the stand-in dialog library.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include "crypto/core/err.h"
#include "crypto/rand/grand.h"
#include "crypto/rand/pse_rand.h"
#include "crypto/rand/rand.h"
#include "crypto/store/pse_ctx.h"
#include "tests/support/balanced_clock.h"
#include "tests/support/kernel_random.h"
#include "tests/wrappers/standin.h"
#include "wrappers/ui_binding.h"

namespace cadb::testing {


// Each test gets a scratch directory whose subdirectories a to e stand in for drives, named to the
// code under test through CADB_DRIVE_* variables. TearDown undoes SetUp's process-wide settings so
// no test sees another's generator, clock or UI binding.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_dir("store");
        for (char d : std::string("abcde")) {
            fs::create_directories(dir_ / std::string(1, d));
            // Subtracting 32 turns the ASCII lowercase letter into uppercase, so directory "a" is
            // exported as CADB_DRIVE_A.
            const std::string var = std::string("CADB_DRIVE_") + static_cast<char>(d - 32);
            setenv(var.c_str(), (dir_ / std::string(1, d)).c_str(), 1);
        }
        fs::create_directories(dir_ / "modules-none");
        GRAND_set_time_source(&cadb::testing::kBalancedClock);
        // Stops any generator left running so each test starts unseeded.
        PSE_rand_cleanup();
        // The binding in place before is kept in previous_ so TearDown can put it back.
        previous_ = SetCurrentUI(&GlobalUI());
        ui_.emplace(dir_);
    }
    void TearDown() override {
        ui_.reset();
        SetCurrentUI(previous_);
        PSE_rand_cleanup();
        // Puts back the seed routine and clock that tests such as the forking one replace.
        GRAND_set_seed_routine(GRAND_keyboard_seed);
        GRAND_set_time_source(nullptr);
        LoadUIString(nullptr, -1);
        ERR_clear_error();
        for (char d : std::string("ABCDE")) unsetenv((std::string("CADB_DRIVE_") + d).c_str());
        fs::remove_all(dir_);
    }
    // A complete store made with the kernel's source; the generator is
    // stopped again afterwards.
    void make_store(const char* path) {
        {
            // KernelRandom lives only inside this block, so the context is written and freed while
            // it is in scope.
            KernelRandom random;
            PSE_CTX* ctx = PSE_CTX_new();
            ASSERT_EQ(PSE_CTX_set_path(ctx, path, 0), 1);
            ASSERT_EQ(PSE_CTX_create(ctx), 1);
            ASSERT_EQ(PSE_CTX_write(ctx), 1);
            PSE_CTX_free(ctx);
        }
        PSE_rand_cleanup();
        ERR_clear_error();
    }
    fs::path drive(char d) const { return dir_ / std::string(1, d); }
    StandIn& ui() { return *ui_; }

    fs::path dir_;
    std::optional<StandIn> ui_;
    TUICallbacks* previous_ = nullptr;
};

}  // namespace cadb::testing
