/*
 * Tests the password, PIN, share and medium prompts that the exports open, through scripted
 * dialogs. Each test queues a script with driver::expect, calls the export, then checks its return
 * value and the caller's buffer. The typed text is copied in code page 1251 with no terminating
 * zero, and its length is returned. Entry stops at the caller's length and at 1024 characters. On
 * cancel, getPassCBK and the PIN exports return 0, putPassCBK returns -1, and the buffer is left
 * as it was.
 */
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/scripts.h"
#include "tests/ui/ui_test_support.h"
#include "ui/exports.h"
#include "ui/password_dialogs.h"

namespace gorget::test {
namespace {

using Passwords = Scripted;

// The buffer is filled with 'X', so any byte written past the six typed ones, a zero included,
// would show up.
TEST_F(Passwords, EnteredPasswordIsCopiedWithoutTerminatingZero) {
    driver::expect([](DialogHandle& h) {
        EXPECT_EQ(h.template_id(), 176);
        EXPECT_EQ(h.caption(), "Проверка прав доступа");
        EXPECT_TRUE(h.type(218, "secret"));
        EXPECT_TRUE(h.press(IDOK));
    });
    std::vector<char> buf(64, 'X');
    EXPECT_EQ(getPassCBK(buf.data(), 64, 0, nullptr), 6);
    EXPECT_EQ(std::string(buf.data(), 6), "secret");
    for (std::size_t i = 6; i < buf.size(); ++i) ASSERT_EQ(buf[i], 'X') << i;
    EXPECT_EQ(driver::failures(), 0);
}

// The prompt, given in code page 1251, is shown decoded as the caption. The password comes back
// encoded, so six Cyrillic letters are six bytes.
TEST_F(Passwords, PromptBecomesTheCaptionAndTextsCrossInCodePage1251) {
    driver::expect([](DialogHandle& h) {
        EXPECT_EQ(h.caption(), "Пароль ключа [x]");
        EXPECT_TRUE(h.type(218, "пароль"));
        EXPECT_FALSE(h.type(218, "中"));  // no place for it in the code page
        h.press(IDOK);
    });
    char buf[32] = {};
    const std::string prompt = cp1251("Пароль ключа [x]");
    ASSERT_EQ(getPassCBK(buf, sizeof buf, 0, prompt.c_str()), 6);
    EXPECT_EQ(std::string(buf, 6), cp1251("пароль"));
}

// Cancel and closing the window both end without a byte written: getPassCBK returns 0 and
// putPassCBK returns -1.
TEST_F(Passwords, CancelLeavesTheBufferAlone) {
    driver::expect([](DialogHandle& h) {
        h.type(218, "typed");
        h.press(IDCANCEL);
    });
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(getPassCBK(buf, sizeof buf, 0, ""), 0);
    EXPECT_EQ(std::string(buf, 8), "ZZZZZZZZ");
    driver::expect([](DialogHandle& h) { h.close(); });
    EXPECT_EQ(putPassCBK(buf, sizeof buf, 0, nullptr), -1);
    EXPECT_EQ(std::string(buf, 8), "ZZZZZZZZ");
}

// The 2048-byte buffer is bigger than the limit, so the field's own cap of 1024 is what stops
// entry, and byte 1024 keeps its 'X'.
TEST_F(Passwords, ThousandTwentyFourCharactersAndNotOneMore) {
    driver::expect([](DialogHandle& h) {
        EXPECT_TRUE(h.type(218, std::string(1024, 'a')));
        EXPECT_FALSE(h.type(218, "b"));
        EXPECT_EQ(h.text(218).size(), 1024u);
        h.press(IDOK);
    });
    std::vector<char> buf(2048, 'X');
    EXPECT_EQ(getPassCBK(buf.data(), 2048, 0, nullptr), 1024);
    EXPECT_EQ(buf[1023], 'a');
    EXPECT_EQ(buf[1024], 'X');
}

// A length of 8 on a 12-byte buffer: the field takes eight of the nine digits, and the last four
// bytes stay 'X'.
TEST_F(Passwords, EntryIsBoundedByTheCallersBuffer) {
    driver::expect([](DialogHandle& h) {
        EXPECT_FALSE(h.type(218, "123456789"));
        EXPECT_EQ(h.text(218), "12345678");
        h.press(IDOK);
    });
    char buf[12];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(getPassCBK(buf, 8, 0, nullptr), 8);
    EXPECT_EQ(std::string(buf, 12), "12345678XXXX");
}

// A null buffer, or a length of zero or below, returns at once with the same codes as a cancel,
// and no dialog opens.
TEST_F(Passwords, NoBufferAsksNothing) {
    EXPECT_EQ(getPassCBK(nullptr, 10, 0, nullptr), 0);
    char c = 'X';
    EXPECT_EQ(putPassCBK(&c, 0, 0, nullptr), -1);
    EXPECT_EQ(getPass_ruTokenCBK(&c, -5, 0, nullptr), 0);
    EXPECT_TRUE(driver::dialogs_seen().empty());
}

// The buffer is zeroed, so the six copied bytes read back as a string.
TEST_F(Passwords, NewPasswordNeedsSixCharactersAndAMatchingConfirmation) {
    driver::expect(scripts::new_password_rules());
    char buf[16] = {};
    EXPECT_EQ(putPassCBK(buf, sizeof buf, 1, nullptr), 6);
    EXPECT_EQ(std::string(buf), "abcdef");
}

TEST_F(Passwords, NewPasswordSaysWhyOKIsGreyed) {
    driver::expect(scripts::new_password_reasons());
    char buf[16] = {};
    EXPECT_EQ(putPassCBK(buf, sizeof buf, 0, nullptr), -1);
    EXPECT_EQ(driver::failures(), 0);
}

// Five letters and two blanks count as five, so OK stays greyed. "abc def " counts seven with its
// inner blank, and all eight bytes, the trailing blank included, are returned.
TEST_F(Passwords, TrailingBlanksDoNotCountTowardsTheMinimum) {
    driver::expect([](DialogHandle& h) {
        h.type(1413, "abcde  ");
        h.type(1414, "abcde  ");
        EXPECT_FALSE(h.enabled(IDOK));
        h.replace(1413, "abc def ");
        h.replace(1414, "abc def ");
        EXPECT_TRUE(h.enabled(IDOK));
        h.press(IDOK);
    });
    char buf[16] = {};
    EXPECT_EQ(putPassCBK(buf, sizeof buf, 1, cp1251("Новый").c_str()), 8);
    EXPECT_EQ(std::string(buf), "abc def ");
}

// Describes one token PIN export: its function, the dialog template it opens, the field that takes
// the PIN, and the caption it shows.
struct TokenCase {
    std::int32_t (*fn)(char*, std::int32_t, std::int32_t, void*);
    int template_id;
    int field;
    const char* caption;
};

// Each export gets a length of 6 on an 8-byte buffer, so the seventh digit is refused and
// "123456X" keeps the original terminator at index 7. Closing the dialog afterwards returns 0.
TEST_F(Passwords, TokenPinDialogs) {
    const TokenCase cases[] = {
        {getPass_eTokenCBK, 527, 1595, "Введите пароль для доступа к eToken"},
        {getPass_ruTokenCBK, 1008, 1007, "Введите пароль для доступа к ruToken"},
        {getPass_pkcs11CBK, 1009, 1008, "Пароль для доступа к устройству PKCS#11"},
    };
    for (const TokenCase& c : cases) {
        driver::expect([&](DialogHandle& h) {
            EXPECT_EQ(h.template_id(), c.template_id);
            EXPECT_EQ(h.caption(), c.caption);
            EXPECT_FALSE(h.type(c.field, "1234567"));  // the caller's buffer holds 6
            h.press(IDOK);
        });
        char buf[8] = "XXXXXXX";
        EXPECT_EQ(c.fn(buf, 6, 0, nullptr), 6) << c.caption;
        EXPECT_EQ(std::string(buf), "123456X");
        driver::expect([](DialogHandle& h) { h.close(); });
        EXPECT_EQ(c.fn(buf, 6, 0, nullptr), 0);
    }
    EXPECT_EQ(driver::failures(), 0);
}

TEST_F(Passwords, EnterInAFieldConfirmsAsOKWould) {
    // The shared script checks that Enter in each field returns what OK would.
    scripts::enter_confirms_every_password_and_pin_dialog();
    EXPECT_EQ(driver::failures(), 0);
}

TEST_F(Passwords, EscapeCancels) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // Every dialog is escaped after typing, so the 'Z' fill checked at the end shows that none of
    // them wrote into buf.
    driver::expect(scripts::type_and_escape(218, "secret"));
    EXPECT_EQ(getPassCBK(buf, sizeof buf, 0, nullptr), 0);
    driver::expect(scripts::type_and_escape(1413, "abcdef"));
    EXPECT_EQ(putPassCBK(buf, sizeof buf, 0, nullptr), -1);
    for (const auto& [fn, field] : scripts::kPinDialogs) {
        driver::expect(scripts::type_and_escape(field, "1234"));
        EXPECT_EQ(fn(buf, sizeof buf, 0, nullptr), 0) << field;
    }
    EXPECT_EQ(std::string(buf, 8), "ZZZZZZZZ");
    EXPECT_EQ(driver::failures(), 0);
}

// The labels are compared character for character, as the two dialogs hold them.
TEST_F(Passwords, RuTokenFieldKeepsItsLabel) {
    TokenPinDialog d(TokenPinDialog::Token::rutoken, 16);
    EXPECT_EQ(d.find(1007)->label, "Пороль:");
    TokenPinDialog e(TokenPinDialog::Token::etoken, 16);
    EXPECT_EQ(e.find(1595)->label, "Пароль:");
}

// The script sets a threshold of 5 over a number of 3, finds OK greyed, and cancels. k and n keep
// their sentinel values, and no confirmation box is shown.
TEST_F(Passwords, ShareParametersRefuseAThresholdAboveTheNumber) {
    driver::expect(scripts::share_five_of_three_then_cancel());
    std::int32_t k = -7, n = -9;
    EXPECT_EQ(getSShareCBK(0, &k, &n), 0);
    EXPECT_EQ(k, -7);
    EXPECT_EQ(n, -9);
    EXPECT_TRUE(driver::boxes_seen().empty());
}

// Field 1659 gives k and field 1657 gives n. Two box answers are queued: the first OK meets No and
// the dialog stays open, and the second meets Yes, so the values are stored.
TEST_F(Passwords, ShareParametersAreConfirmedBeforeTheyAreKept) {
    driver::expect([](DialogHandle& h) {
        h.set_value(1659, 40);  // above the range: held at 32
        EXPECT_EQ(h.value(1659), 32);
        h.set_value(1659, 3);
        h.set_value(1657, 5);
        h.press(IDOK);  // answered No: the dialog stays
        EXPECT_FALSE(h.finished());
        h.press(IDOK);
    });
    driver::answer_box(IDNO);
    driver::answer_box(IDYES);
    std::int32_t k = 0, n = 0;
    EXPECT_EQ(getSShareCBK(0, &k, &n), 0);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(n, 5);
    const auto boxes = driver::boxes_seen();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Предупреждение");
    // The box warns with Yes and No buttons. Only its opening text is compared, by rfind at
    // position 0.
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONSTOP);
    EXPECT_EQ(boxes[0].text.rfind("Вы выбрали параметры '3/5':\n- общее количество носителей - 5\n"
                                  "- необходимое для запуска Bascinet количество носителей - 3 "
                                  "(любые из 5).\nПожалуйста, подготовьте чистые ключевые "
                                  "носители (5 шт.).",
                                  0),
              0u);
}

// Both fields start at 2, so raising 1657 to 4 and pressing Enter there asks the same confirmation
// as OK. On Yes it gives k 2 and n 4.
TEST_F(Passwords, EnterInAShareParameterAsksForTheConfirmation) {
    driver::expect([](DialogHandle& h) {
        h.set_value(1657, 4);
        h.enter(1657);
    });
    driver::answer_box(IDYES);
    std::int32_t k = 0, n = 0;
    EXPECT_EQ(getSShareCBK(0, &k, &n), 0);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(driver::boxes_seen().size(), 1u);
}

// devReqReady returns 1 when the box is answered Yes and 0 on No. The path comes in as code page
// 1251 and is shown decoded in the message.
TEST_F(Passwords, InsertTheMediumAsksYesOrNo) {
    driver::answer_box(IDYES);
    driver::answer_box(IDNO);
    const std::string path = cp1251("a:\\ключи");
    EXPECT_EQ(devReqReady(path.c_str(), 0), 1);
    EXPECT_EQ(devReqReady(path.c_str(), 0), 0);
    const auto boxes = driver::boxes_seen();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "Ключевой носитель для пути a:\\ключи не обнаружен. Установите ключевой носитель.");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION);
}

// GorgetLoadString returns the bytes written and ends them with a zero. An id with no text gives 0
// and an empty string, a 4-byte buffer takes 3 bytes plus the zero, and a null buffer gives 0. Id
// 4 is 25 single bytes in code page 1251.
TEST(StringTable, ServedByIdInCodePage1251) {
    char buf[256];
    const std::int32_t n = GorgetLoadString(38, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), cp1251("Ошибка инициализации ГСЧ"));
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(GorgetLoadString(21, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(GorgetLoadString(16, buf, 4), 3);
    EXPECT_EQ(std::string(buf), cp1251("Ошибка").substr(0, 3));
    EXPECT_EQ(GorgetLoadString(16, nullptr, 4), 0);
    EXPECT_EQ(GorgetLoadString(4, buf, sizeof buf), 25);
    EXPECT_EQ(from_cp1251(buf), "Контейнер СКЗИ \"Vambrace\"");
}

}  // namespace
}  // namespace gorget::test
