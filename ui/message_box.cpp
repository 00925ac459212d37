/*
 * Builds a message box dialog from a platform message box type: a text label, then one button per
 * entry that the type selects, with exactly one button marked default.
 */
#include "ui/message_box.h"

#include <utility>
#include <vector>

namespace gorget {
namespace {

std::vector<std::pair<int, const char*>> buttons_of(unsigned type) {
    // Only the low four bits pick the buttons, and any value not listed, MB_OK included, gives a
    // single OK button.
    switch (type & 0xF) {
        case MB_YESNO:
            return {{IDYES, "Да"}, {IDNO, "Нет"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, "Повтор"}, {IDCANCEL, "Отмена"}};
        case MB_OKCANCEL:
            return {{IDOK, "OK"}, {IDCANCEL, "Отмена"}};
        case MB_YESNOCANCEL:
            return {{IDYES, "Да"}, {IDNO, "Нет"}, {IDCANCEL, "Отмена"}};
        default:
            return {{IDOK, "OK"}};
    }
}

}  // namespace

MessageBoxDialog::MessageBoxDialog(const std::string& text, const std::string& caption,
                                   unsigned type)
    : Dialog(kTemplate, caption), type_(type) {
    add(Control{.id = kText, .kind = Kind::label, .text = text, .row = 0});
    const auto buttons = buttons_of(type);
    // The second button is the default only if MB_DEFBUTTON2 is set and a second button exists;
    // otherwise the first is, so a lone OK stays default.
    const std::size_t preferred = (type & MB_DEFBUTTON2) != 0 && buttons.size() > 1 ? 1 : 0;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        add(Control{.id = buttons[i].first,
                    .kind = Kind::button,
                    .text = buttons[i].second,
                    .row = -1,
                    .is_default = i == preferred});
}

}  // namespace gorget
