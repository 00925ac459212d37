// Scripts both suites play: on the models through the driver, and on real
// windows under Xvfb, where they must give the same results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "ui/driver.h"
#include "ui/exports.h"
#include "ui/model.h"

namespace gorget::test::scripts {

inline Script type_and_press(int field, std::string text, int button = IDOK) {
    return [=](DialogHandle& h) {
        EXPECT_TRUE(h.type(field, text));
        h.screenshot("typed-" + std::to_string(h.template_id()));
        EXPECT_TRUE(h.press(button));
    };
}

// Leaves "abcdef" in both fields and presses OK.
inline Script new_password_rules() {
    return [](DialogHandle& h) {
        EXPECT_EQ(h.template_id(), 1004);
        EXPECT_EQ(h.caption(), "Задать пароль");
        EXPECT_FALSE(h.enabled(IDOK));
        h.type(1413, "abcde");
        h.type(1414, "abcde");
        EXPECT_FALSE(h.enabled(IDOK)) << "five characters";
        h.type(1413, "f");
        EXPECT_FALSE(h.enabled(IDOK)) << "confirmation no longer matches";
        h.type(1414, "f");
        EXPECT_TRUE(h.enabled(IDOK));
        h.type(1413, "g");
        EXPECT_FALSE(h.enabled(IDOK)) << "an edit of the first field after a match";
        h.replace(1413, "abcdef");
        EXPECT_TRUE(h.enabled(IDOK));
        h.press(IDOK);
    };
}

inline Script type_and_enter(int field, std::string text) {
    return [=](DialogHandle& h) {
        EXPECT_TRUE(h.type(field, text));
        h.enter(field);
        EXPECT_TRUE(h.finished()) << "Enter in field " << field;
    };
}

inline Script type_and_escape(int field, std::string text) {
    return [=](DialogHandle& h) {
        EXPECT_TRUE(h.type(field, text));
        h.escape();
        EXPECT_TRUE(h.finished()) << "Escape";
    };
}

// Enter does nothing while OK is greyed; once OK is enabled it confirms with
// "abcdef".
inline Script new_password_by_enter() {
    return [](DialogHandle& h) {
        h.type(1413, "abcdef");
        h.type(1414, "abcde");
        h.enter(1414);
        EXPECT_FALSE(h.finished()) << "Enter while OK is greyed";
        h.type(1414, "f");
        h.enter(1413);
        EXPECT_TRUE(h.finished());
    };
}

// The text under the new password's fields says, as the user types, why OK
// is greyed, and nothing once it is enabled.
inline Script new_password_reasons() {
    return [](DialogHandle& h) {
        EXPECT_EQ(h.text(1415), "");
        h.type(1413, "abc");
        EXPECT_EQ(h.text(1415), "Пароль короче 6 символов");
        h.type(1413, "de ");
        EXPECT_EQ(h.text(1415), "Пароль короче 6 символов: пробелы в конце не считаются");
        h.replace(1413, "abcdef");
        EXPECT_EQ(h.text(1415), "Пароли не совпадают");
        h.type(1414, "abcdef");
        EXPECT_TRUE(h.enabled(IDOK));
        EXPECT_EQ(h.text(1415), "");
        h.type(1414, "g");
        EXPECT_EQ(h.text(1415), "Пароли не совпадают");
        h.screenshot("new-password-reason");
        h.press(IDCANCEL);
    };
}

inline Script share_five_of_three_then_cancel() {
    return [](DialogHandle& h) {
        EXPECT_EQ(h.template_id(), 576);
        EXPECT_EQ(h.value(1659), 2);
        EXPECT_EQ(h.value(1657), 2);
        EXPECT_TRUE(h.enabled(IDOK));
        h.set_value(1659, 5);
        h.set_value(1657, 3);
        EXPECT_FALSE(h.enabled(IDOK));
        EXPECT_FALSE(h.press(IDOK));
        h.press(IDCANCEL);
    };
}

// The token PIN exports and their fields.
using PinExport = std::int32_t (*)(char*, std::int32_t, std::int32_t, void*);
inline constexpr std::pair<PinExport, int> kPinDialogs[] = {
    {getPass_eTokenCBK, 1595}, {getPass_ruTokenCBK, 1007}, {getPass_pkcs11CBK, 1008}};

// Enter in a field of the store password, new password and every PIN dialog
// gives what OK would.
inline void enter_confirms_every_password_and_pin_dialog() {
    char buf[16] = {};
    driver::expect(type_and_enter(218, "secret"));
    EXPECT_EQ(getPassCBK(buf, sizeof buf, 0, nullptr), 6);
    driver::expect(new_password_by_enter());
    EXPECT_EQ(putPassCBK(buf, sizeof buf, 0, nullptr), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    for (const auto& [fn, field] : kPinDialogs) {
        driver::expect(type_and_enter(field, "1234"));
        EXPECT_EQ(fn(buf, sizeof buf, 0, nullptr), 4) << field;
    }
}

}  // namespace gorget::test::scripts
