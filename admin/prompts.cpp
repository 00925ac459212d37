// The console prompts for PINs and the token label.

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/console.h"
#include "admin/tasset.h"
#include "platform/codepage.h"

namespace cadb {
namespace {

constexpr int kEnter = 13;
constexpr int kNewLine = 10;
constexpr int kEscape = 27;
// The keys that take back what was typed: the terminal's line editing is off
// while a prompt reads, so the prompt does the erasing itself.
constexpr int kDelete = 0x7F;
constexpr int kBackspace = 0x08;
constexpr int kKillLine = 0x15;  // Ctrl-U

enum class Ended { enter, escape, input_closed, too_long };

// Keys up to the end of the line, dropped: the rest of an answer that was too
// long must not become the next answer.
void drop_rest_of_line(console::KeyReader& keys) {
    for (int c = keys.next(); c >= 0 && c != kEnter && c != kNewLine; c = keys.next()) {
    }
}

// What has been typed so far: the bytes and, so that an erase takes back a
// whole character as it was read, the length of each character. Room for
// max characters is taken at once, so no copy is left behind by growth.
class Answer {
  public:
    Answer(std::string& typed, int max) : typed_(typed) {
        typed_.reserve(static_cast<std::size_t>(max) * 4 + 4);
        sizes_.reserve(static_cast<std::size_t>(max) + 1);
    }
    ~Answer() {
        if (!sizes_.empty()) OPENSSL_cleanse(sizes_.data(), sizes_.size());
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    int count() const { return static_cast<int>(sizes_.size()); }
    void add(const std::string& character) {
        typed_ += character;
        sizes_.push_back(static_cast<unsigned char>(character.size()));
    }
    std::string_view last() const {
        return std::string_view(typed_).substr(typed_.size() - sizes_.back());
    }
    // Wipes the last character's bytes and forgets them.
    void erase_last() {
        const std::size_t size = sizes_.back();
        sizes_.pop_back();
        OPENSSL_cleanse(typed_.data() + typed_.size() - size, size);
        typed_.resize(typed_.size() - size);
    }

  private:
    std::string& typed_;
    std::vector<unsigned char> sizes_;
};

// Reads characters up to Enter, Escape or the end of input, each whole
// character appended to typed and answered by echo(character); Backspace
// takes back the last character and Ctrl-U all of them, each answered by
// unecho(character). An answer of more than max characters is too long: the
// rest of its line is read and dropped, and it ends too_long.
template <class Echo, class Unecho>
Ended read_characters(console::KeyReader& keys, std::string& typed, int max, Echo echo,
                      Unecho unecho) {
    Answer answer(typed, max);
    const auto erase = [&] {
        unecho(answer.last());
        answer.erase_last();
    };
    for (;;) {
        const int c = keys.next();
        if (c < 0) return Ended::input_closed;
        if (c == kEnter || c == kNewLine) return Ended::enter;
        if (c == kEscape) return Ended::escape;
        if (c == kDelete || c == kBackspace) {
            if (answer.count() > 0) erase();
            continue;
        }
        if (c == kKillLine) {
            while (answer.count() > 0) erase();
            continue;
        }
        if (answer.count() == max) {
            drop_rest_of_line(keys);
            return Ended::too_long;
        }
        std::string one(1, static_cast<char>(c));
        const bool whole = keys.rest_of_character(static_cast<unsigned char>(c), one);
        answer.add(one);
        console::wipe(one);
        if (!whole) return Ended::input_closed;
        echo(answer.last());
    }
}

// Takes back n columns of what the terminal shows.
void unecho_columns(int n) {
    for (int i = 0; i < n; ++i) std::fputs("\b \b", stdout);
    std::fflush(stdout);
}

// Tells the user why the answer was refused.
void say_too_long(const char* what) {
    std::printf("Too long: at most %s.\n", what);
    std::fflush(stdout);
}

// What the last PIN prompt knows of an answer that is no PIN and the answer
// itself cannot show; null when there is nothing to tell. The program is
// single-threaded.
const char* g_pin_trouble = nullptr;

}  // namespace

const char* Tasset_pin_trouble() { return g_pin_trouble; }

int Tasset_get_pin(char* buf, int size, int rwflag, void* /*arg*/) {
    g_pin_trouble = nullptr;
    if (buf == nullptr || size < 0) return -1;
    // Echo goes off before the prompt shows, so no key typed ahead is seen.
    console::KeyReader keys;
    std::fputs(rwflag == 1 ? "Enter SO PIN: " : "Enter user PIN: ", stdout);
    std::fflush(stdout);
    std::string typed;
    const Ended ended = read_characters(
        keys, typed, size,
        [](std::string_view) {
            std::fputc('*', stdout);
            std::fflush(stdout);
        },
        [](std::string_view) { unecho_columns(1); });
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (ended == Ended::escape) {
        console::wipe(typed);
        g_pin_trouble = "PIN entry cancelled";
        return 0;
    }
    if (ended == Ended::too_long) {
        console::wipe(typed);
        say_too_long((std::to_string(size) + " characters").c_str());
        return -1;
    }
    // The PIN goes on in the system's narrow code page; the library encodes
    // it for the token from there.
    std::string narrow;
    const bool ok = console::convert(console::codeset(), kLocalCodePage, typed, narrow);
    console::wipe(typed);
    if (!ok || narrow.size() > static_cast<std::size_t>(size)) {
        console::wipe(narrow);
        g_pin_trouble = "the PIN holds characters that do not convert to code page 1251";
        return -1;
    }
    std::memcpy(buf, narrow.data(), narrow.size());
    const int n = static_cast<int>(narrow.size());
    console::wipe(narrow);
    return n;
}

int Tasset_get_label(char* label) {
    if (label == nullptr) return 0;
    label[0] = '\0';
    console::KeyReader keys;
    std::fputs("Enter token label: ", stdout);
    std::fflush(stdout);
    std::string typed;
    const Ended ended = read_characters(
        keys, typed, TASSET_LABEL_SIZE,
        [](std::string_view character) {
            std::fwrite(character.data(), 1, character.size(), stdout);
            std::fflush(stdout);
        },
        [](std::string_view character) { unecho_columns(console::columns(character)); });
    if (ended == Ended::escape) {
        std::fputs("\n", stdout);
        return 0;
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (ended == Ended::too_long) {
        say_too_long("32 characters");
        return 0;
    }
    // Token labels are UTF-8 (PKCS#11) in a field of 32 bytes: a label that
    // takes more is refused, not cut.
    std::string utf8;
    if (!console::convert(console::codeset(), kUtf8, typed, utf8)) return 0;
    // The label goes on as a C string: a zero byte in it would cut it short
    // without a word.
    if (utf8.find('\0') != std::string::npos) return 0;
    if (utf8.size() > TASSET_LABEL_SIZE) {
        say_too_long("32 bytes in UTF-8");
        return 0;
    }
    std::memcpy(label, utf8.data(), utf8.size());
    label[utf8.size()] = '\0';
    return 1;
}

void Tasset_wait_key() {
    console::KeyReader keys;
    keys.next();
}

}  // namespace cadb
