/*
 * Builds the password, token PIN and secret-sharing dialogs on the Dialog model. Each constructor
 * adds its controls through small builders. The changed rules enable or disable the default
 * button, and command maps the pressed button to a result, IDOK or IDCANCEL.
 */
#include "ui/password_dialogs.h"

#include <algorithm>

#include "ui/strings.h"
#include "ui/text.h"

namespace gorget {
namespace {

Control text_at(int row, std::string text) {
    return Control{.id = kStatic, .kind = Kind::label, .text = std::move(text), .row = row};
}

Control password_at(int row, int id, std::string label, std::size_t limit) {
    return Control{.id = id,
                   .kind = Kind::password,
                   .label = std::move(label),
                   .row = row,
                   .max_chars = limit};
}

// Buttons sit on row -1, which makes them part of the button bar.
Control button(int id, std::string text, bool enabled = true) {
    return Control{
        .id = id, .kind = Kind::button, .text = std::move(text), .row = -1, .enabled = enabled};
}

// The button Enter in a field presses.
Control default_button(int id, std::string text, bool enabled = true) {
    Control c = button(id, std::move(text), enabled);
    c.is_default = true;
    return c;
}

std::string_view without_trailing_blanks(std::string_view s) {
    const std::size_t end = s.find_last_not_of(' ');
    // Only spaces count as blanks, and a text of nothing but spaces gives an empty view.
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

}  // namespace

GetPasswordDialog::GetPasswordDialog(const std::string& prompt, std::size_t limit)
    : Dialog(kTemplate, prompt.empty() ? "Проверка прав доступа" : prompt) {
    add(text_at(0, "Введите пароль"));
    // A caller buffer of 4096 characters still gets an entry of at most 1024.
    add(password_at(1, kField, "", std::min(limit, kPasswordLimit)));
    add(default_button(IDOK, "OK"));
    add(button(IDCANCEL, "Отмена"));
}

void GetPasswordDialog::command(int id) { finish(id == IDOK ? IDOK : IDCANCEL); }

NewPasswordDialog::NewPasswordDialog(const std::string& prompt, std::size_t limit)
    : Dialog(kTemplate, prompt.empty() ? "Задать пароль" : prompt) {
    const std::size_t n = std::min(limit, kPasswordLimit);
    add(password_at(0, kFirst, "Введите пароль", n));
    add(password_at(1, kSecond, "Подтвердите ввод", n));
    add(Control{.id = kReason, .kind = Kind::label, .row = 2});
    // OK starts disabled, and only changed can enable it.
    add(default_button(IDOK, "OK", false));
    add(button(IDCANCEL, "Отмена"));
}

void NewPasswordDialog::changed(int) {
    // Both conditions at every change: deciding on one field alone would
    // let a confirmation that no longer matches through.
    const std::string& first = find(kFirst)->text;
    const bool long_enough = utf8_length(without_trailing_blanks(first)) >= kMinNewPassword;
    const bool confirmed = first == find(kSecond)->text;
    enable(IDOK, long_enough && confirmed);
    std::string reason;
    if (!long_enough) {
        // Picks why the first field falls short. "abc   " has six characters but only three once
        // trimmed, so the blanks-at-end text is shown, while "abc" gets the too-short text.
        const int id = utf8_length(first) >= kMinNewPassword ? IDS_PASSWORD_BLANKS_AT_END
                                                             : IDS_PASSWORD_TOO_SHORT;
        reason = format(ui_string(id).c_str(), static_cast<int>(kMinNewPassword));
    } else if (!confirmed) {
        reason = ui_string(IDS_PASSWORDS_DIFFER);
    }
    // Once both conditions hold, the empty reason clears the text under the fields.
    set_text(kReason, std::move(reason));
}

void NewPasswordDialog::command(int id) { finish(id == IDOK ? IDOK : IDCANCEL); }

namespace {

struct TokenTexts {
    int template_id;
    const char* caption;
    int field;
    const char* label;
};

// Token::pkcs11, and any value not handled in the switch, falls through to the PKCS#11 texts after
// it.
TokenTexts token_texts(TokenPinDialog::Token token) {
    switch (token) {
        case TokenPinDialog::Token::etoken:
            return {527, "Введите пароль для доступа к eToken", 1595, "Пароль:"};
        case TokenPinDialog::Token::rutoken:
            return {1008, "Введите пароль для доступа к ruToken", 1007, "Пороль:"};
        case TokenPinDialog::Token::pkcs11:
            break;
    }
    return {1009, "Пароль для доступа к устройству PKCS#11", 1008, "Пароль:"};
}

}  // namespace

TokenPinDialog::TokenPinDialog(Token token, std::size_t limit)
    : Dialog(token_texts(token).template_id, token_texts(token).caption),
      field_(token_texts(token).field) {
    // There is no Cancel button: closing the window runs the default closing, which finishes with
    // IDCANCEL.
    add(password_at(0, field_, token_texts(token).label, limit));
    add(default_button(IDOK, "OK"));
}

void TokenPinDialog::command(int id) { finish(id == IDOK ? IDOK : IDCANCEL); }

ShareParamsDialog::ShareParamsDialog() : Dialog(kTemplate, "Параметры разделения секрета") {
    add(Control{.id = kThreshold,
                .kind = Kind::spin,
                .label = "Пороговое значение ",
                .row = 0,
                .min = 2,
                .max = 32,
                .value = 2});
    add(Control{.id = kNumber,
                .kind = Kind::spin,
                .label = "Число ключевых носителей",
                .row = 1,
                .min = 2,
                .max = 64,
                .value = 2});
    add(default_button(kAccept, "Принять..."));
    add(button(IDCANCEL, "Отмена"));
}

// Accept stays enabled only while the number of media is at least the threshold, so threshold 5
// with number 3 greys it.
void ShareParamsDialog::changed(int) { enable(kAccept, number() >= threshold()); }

void ShareParamsDialog::command(int id) {
    if (id != kAccept) {
        finish(IDCANCEL);
        return;
    }
    const int k = threshold(), n = number();
    // Out-of-range values return without a result, and the dialog stays open.
    if (k < 2 || k > 32 || n < 2 || n > 64 || n < k) return;
    const std::string question = format(ui_string(IDS_SHARE_CONFIRM).c_str(), k, n, n, k, n, n);
    // Only Yes finishes with IDOK, and any other answer leaves the dialog open. With no host
    // attached, the refusing host answers IDNO, so this dialog then never finishes with IDOK.
    if (host().message_box(question, ui_string(IDS_WARNING), MB_YESNO | MB_ICONSTOP) == IDYES)
        finish(IDOK);
}

}  // namespace gorget
