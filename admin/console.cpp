/*
 * Implements the console helpers: the terminal's encoding from the locale, raw key reading, and
 * conversions between encodings. KeyReader's constructor copies the terminal settings into an
 * opaque byte buffer, turns off canonical mode and echo, and marks them for restore only when that
 * change took. next() shares one carriage-return flag across all readers, and rest_of_character
 * relies on it. convert goes through codepage_convert into a scratch buffer that is wiped
 * afterwards. print_utf8 first tries the whole text at once, then falls back to converting one
 * character at a time.
 */
#include "admin/console.h"

#include <langinfo.h>
#include <openssl/crypto.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/codepage.h"

namespace cadb::console {

// saved_ holds 64 bytes and the constructor copies sizeof(termios) into it, so a larger struct
// would overrun it.
static_assert(sizeof(termios) <= 64, "the saved terminal settings must fit");

const char* codeset() {
    const char* name = nl_langinfo(CODESET);
    // The C locale reports ASCII under that long name; it, a null name and an empty name all
    // become "ASCII".
    if (name == nullptr || *name == '\0' || std::strcmp(name, "ANSI_X3.4-1968") == 0)
        return "ASCII";
    return name;
}

bool codeset_is_utf8() {
    const char* name = codeset();
    return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

KeyReader::KeyReader() {
    // Off a terminal nothing is saved and restore_ stays false, so the destructor leaves the
    // terminal alone.
    if (isatty(STDIN_FILENO) == 0) return;
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    // Saved before any change, so the destructor puts back the user's own settings.
    std::memcpy(saved_, &t, sizeof t);
    // Keys one at a time, no echo; signals stay, so Ctrl-C still ends the
    // program.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 1 with VTIME 0 makes each read block until a single byte arrives.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // restore_ is set only when the new settings took, so a failed change is never undone with
    // stale bytes.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0) restore_ = true;
}

KeyReader::~KeyReader() {
    if (!restore_) return;
    termios t{};
    std::memcpy(&t, saved_, sizeof t);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
}

int KeyReader::next() {
    // Standard input is one for the process, so is the byte read before.
    static bool after_carriage_return = false;
    unsigned char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            // For input "a\r\nb" this yields 'a', '\r', 'b': the '\n' is swallowed even if a later
            // reader reads it.
            const bool line_feed_of_last_line = after_carriage_return && c == '\n';
            after_carriage_return = c == '\r';
            if (line_feed_of_last_line) continue;
            return c;
        }
        if (n < 0 && errno == EINTR) continue;
        // End of input or an error clears the flag, so a later read does not skip a line feed.
        after_carriage_return = false;
        return -1;
    }
}

bool KeyReader::rest_of_character(unsigned char lead, std::string& out) {
    // ASCII or a stray continuation byte (below 0xC0) is already a whole character.
    if (!codeset_is_utf8() || lead < 0xC0) return true;
    // Lead 0xD0 needs 1 more byte, 0xE2 needs 2, 0xF0 needs 3.
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    for (int i = 0; i < more; ++i) {
        const int c = next();
        if (c < 0) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

int columns(std::string_view character) {
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t n = std::mbrtowc(&wide, character.data(), character.size(), &state);
    // An invalid (-1) or incomplete (-2) sequence counts as one column.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return 1;
    const int width = wcwidth(wide);
    // wcwidth gives -1 for unprintable characters, which count as 1; a width of 0 is kept.
    return width < 0 ? 1 : width;
}

void wipe(std::string& s) {
    // Cleansed before clear, since clear alone leaves the bytes in the buffer.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

bool convert(const char* from, const char* to, std::string_view in, std::string& out) {
    // out is emptied first, so it stays empty when the conversion fails.
    wipe(out);
    if (in.empty()) return true;
    // Four bytes a character covers every encoding the program meets.
    std::vector<unsigned char> room(in.size() * 4 + 4);
    const long n = codepage_convert(from, to, {reinterpret_cast<const unsigned char*>(in.data()), in.size()},
                                    {room.data(), room.size()});
    bool ok = n >= 0;
    if (ok) out.assign(reinterpret_cast<const char*>(room.data()), static_cast<std::size_t>(n));
    // Wiped whether or not the conversion succeeded, since the text may be a PIN.
    OPENSSL_cleanse(room.data(), room.size());
    return ok;
}

void print_utf8(FILE* out, std::string_view text) {
    if (codeset_is_utf8()) {
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    std::string shown;
    if (convert(kUtf8, codeset(), text, shown)) {
        std::fwrite(shown.data(), 1, shown.size(), out);
        return;
    }
    // Character by character, so one that the terminal lacks spoils nothing
    // else.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // 0x41 takes 1 byte, 0xC3 takes 2 and 0xE2 takes 3; a stray continuation byte is taken
        // alone.
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off at the end is clipped to the bytes that remain.
        if (i + len > text.size()) len = text.size() - i;
        std::string one;
        if (convert(kUtf8, codeset(), text.substr(i, len), one))
            std::fwrite(one.data(), 1, one.size(), out);
        else
            std::fputc('?', out);
        i += len;
    }
}

}  // namespace cadb::console
