// A message box as a dialog of its own, so that the windows draw it as they
// draw every other dialog: centred, its caption in its own title bar, its
// default button taking Enter. Buttons, default button and the result of
// closing it otherwise follow from the type.
#pragma once

#include <string>

#include "ui/model.h"

namespace gorget {

class MessageBoxDialog : public Dialog {
  public:
    // A box has no template; its text is the platform's static text id.
    enum : int { kTemplate = 0, kText = 0xFFFF };
    MessageBoxDialog(const std::string& text, const std::string& caption, unsigned type);

  protected:
    void command(int id) override { finish(id); }
    void closing() override { finish(message_box_cancel_result(type_)); }

  private:
    unsigned type_;
};

}  // namespace gorget
