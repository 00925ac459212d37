// The program's front end: start-up, the command line, the search for the
// token's module, the messages and the exit code.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "admin/causes.h"
#include "admin/console.h"
#include "admin/err_tables.h"
#include "admin/module_search.h"
#include "admin/signtool.h"
#include "admin/tasset.h"
#include "crypto/bio/ikey.h"
#include "crypto/core/err.h"
#include "crypto/core/err_str.h"
#include "crypto/init/init.h"
#include "crypto/pkcs11/pkcs11_module.h"
#include "crypto/pkcs11/pkcs11_obj.h"
#include "crypto/store/media_io.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace cadb {
namespace {

// The modules of the tokens the program serves, in the order they are
// tried.
constexpr const char* kModules[] = {
    "pkcs11:\\mskey-pkcs11",
    "pkcs11:\\rtPKCS11ECP",
    "pkcs11:\\jcPKCS11",
};

// none means no command word was seen, and parse then asks for the usage.
enum class Kind { none, impcert, impca, info, init, remcert, remkey };

struct Command {
    Kind kind = Kind::none;
    const char* infile = nullptr;
    const char* name = nullptr;
    bool verbose = false;
};

struct Word {
    const char* text;
    Kind kind;
    // How many of the following arguments the word consumes.
    int operands;
};

constexpr Word kWords[] = {
    {"-impcert", Kind::impcert, 2}, {"-impca", Kind::impca, 2},     {"-info", Kind::info, 0},
    {"-init", Kind::init, 0},       {"-remcert", Kind::remcert, 1}, {"-remkey", Kind::remkey, 1},
};

// Writes to stderr and returns 1, the exit code for a bad command line.
int usage() {
    std::fputs("Version: 1.0.0.8\n", stderr);
    std::fputs("usage: Tasset <command> [options]\n", stderr);
    std::fputs("Commands: -impcert infile outfile\n", stderr);
    std::fputs("          -impca infile outfile\n", stderr);
    std::fputs("          -info\n", stderr);
    std::fprintf(stderr, "Options:  %s\n", "-verbose");
    return 1;
}

// false when the command line asks for the usage.
bool parse(int argc, char** argv, Command& cmd) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const Word* word = nullptr;
        for (const Word& w : kWords)
            if (std::strcmp(arg, w.text) == 0) word = &w;
        if (word != nullptr) {
            // A second command word on the same line makes parse ask for the usage.
            if (cmd.kind != Kind::none) return false;
            // Example: argv "Tasset -impcert a" has argc 3; at i 1, 3-1-1 = 1 is fewer than 2, so
            // the usage is shown.
            if (argc - 1 - i < word->operands) return false;
            cmd.kind = word->kind;
            if (word->operands == 2) {
                cmd.infile = argv[++i];
                cmd.name = argv[++i];
            } else if (word->operands == 1) {
                cmd.name = argv[++i];
            }
        } else if (std::strcmp(arg, "-verbose") == 0) {
            cmd.verbose = true;
        } else if (std::strcmp(arg, "-help") == 0) {
            return false;
        } else {
            // Arguments after an unknown word are ignored; if no command has been seen yet, the
            // result is the usage.
            break;  // any other word ends the command line
        }
    }
    return cmd.kind != Kind::none;
}

// A name typed on the command line, in the system's narrow code page that
// the library turns into the token's name encoding.
bool narrow_name(const char* typed, std::string& out) {
    // Fails when a typed character has no place in kLocalCodePage.
    return console::convert(console::codeset(), kLocalCodePage, typed, out);
}

void print_field(const char* heading, const char* field, std::size_t size) {
    std::fputs(heading, stdout);
    // The whole fixed-size field is printed, not just the bytes up to a zero.
    console::print_utf8(stdout, std::string_view(field, size));
    std::fputs("\n", stdout);
}

// Runs a command; false after its one error line.
bool run(const Command& cmd, const char* root) {
    switch (cmd.kind) {
        case Kind::impcert:
        case Kind::impca: {
            // The file is named on the command line as the file system names
            // it; the library takes the system's text.
            const std::optional<std::string> infile = path_from_os(cmd.infile);
            // An empty result is reported as a name the code page cannot hold.
            if (!infile) {
                std::printf("Error: can't import the certificate from file '%s'.\n", cmd.infile);
                std::fputs("The file's name has a character code page 1251 cannot hold.\n", stdout);
                return false;
            }
            // Checked first so that a missing file gets its own message rather than the generic
            // import failure.
            if (!IsMediaPathPresent(infile->c_str())) {
                std::printf("Error: file '%s' not found.\n", cmd.infile);
                return false;
            }
            std::string name;
            // -impcert stores a user certificate; -impca stores an authority certificate.
            const int kind = cmd.kind == Kind::impcert ? TASSET_CERT_USER : TASSET_CERT_AUTHORITY;
            if (!narrow_name(cmd.name, name) ||
                !Tasset_import_certificate(infile->c_str(), root, name.c_str(), kind)) {
                std::printf("Error: can't import the certificate from file '%s'.\n", cmd.infile);
                return false;
            }
            return true;
        }
        case Kind::info: {
            std::printf("Root path:      %s\n", root);
            // These buffers are passed without their sizes, so the callee relies on these lengths.
            char manufacturer[32];
            char model[16];
            char serial[16];
            if (!Tasset_get_token_info(root, manufacturer, model, serial)) {
                std::printf("Error: can't get token '%s' information.\n", root);
                return false;
            }
            print_field("ManufacturerID: ", manufacturer, sizeof manufacturer);
            print_field("Model:          ", model, sizeof model);
            print_field("SerialNumber:   ", serial, sizeof serial);
            std::fputs("\n", stdout);
            // Verbose output lists the objects in more detail.
            if (!Tasset_list_objects(root, cmd.verbose ? 1 : 0, stdout)) {
                std::printf("Error: can't print token '%s' information.\n", root);
                return false;
            }
            return true;
        }
        case Kind::init: {
            // The extra byte holds the zero that Tasset_get_label writes after up to
            // TASSET_LABEL_SIZE bytes.
            char label[TASSET_LABEL_SIZE + 1];
            if (!Tasset_get_label(label)) {
                std::printf("Error: can't get token '%s' label.\n", root);
                return false;
            }
            if (!Tasset_init_token(root, label)) {
                std::printf("Error: can't initialize token '%s'.\n", root);
                return false;
            }
            return true;
        }
        case Kind::remcert:
        case Kind::remkey: {
            // One branch serves both commands; key picks the call and the message.
            const bool key = cmd.kind == Kind::remkey;
            std::string name;
            if (!narrow_name(cmd.name, name) ||
                !(key ? Tasset_remove_key(root, name.c_str())
                      : Tasset_remove_certificate(root, name.c_str()))) {
                // The message shows the name as typed, not as converted.
                std::printf(key ? "Error: can't remove private key '%s'.\n"
                                : "Error: can't remove certificate '%s'.\n",
                            cmd.name);
                return false;
            }
            return true;
        }
        // parse never returns true with none, so this only falls through to false.
        case Kind::none:
            break;
    }
    return false;
}

// What the token said last, after a failure.
void print_token_code() {
    // Zero means no token return value was recorded since execute reset it.
    const unsigned long rv = ERR_get_last_rv();
    if (rv == 0) return;
    switch (rv) {
        case CKR_PIN_INCORRECT:
            std::fputs("User PIN is incorrect.\n", stdout);
            break;
        case CKR_PIN_LOCKED:
            std::fputs("User PIN is locked.\n", stdout);
            break;
        case CKR_TOKEN_NOT_PRESENT:
            std::fputs("Token not present.\n", stdout);
            break;
        default:
            std::printf("Token error 0x%lX.\n", rv);
            break;
    }
}

// After the lines of a failure, one more that says its cause, when it is
// known.
void print_cause(const std::string& cause) {
    if (cause.empty()) return;
    std::printf("%s\n", cause.c_str());
}

int execute(const Command& cmd) {
    // Zero-filled so root is a valid empty string even when no module is found.
    char root[TASSET_ROOT_SIZE] = {};
    const bool found = Tasset_find_module(root) != 0;
    bool ok = found;
    if (ok) {
        // Clearing the error queue and the last return value here means the token code and the
        // cause describe only this command.
        ERR_clear_error();
        ERR_reset_last_rv(0, TOKEN_CODE_PKCS11);
        ok = run(cmd, root);
    }
    // Flushed so stdout's lines come before anything that follows.
    std::fflush(stdout);
    if (ok) {
        std::fputs("OK.\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    print_token_code();
    // With no module, the cause comes from the module search over kModules; otherwise from the
    // reasons this command queued.
    print_cause(found ? Tasset_failure_cause(root) : Tasset_module_search_cause(kModules));
    std::fflush(stdout);
    // Tasset_failure_cause leaves the queue intact, so verbose mode can still print it here.
    if (cmd.verbose) Tasset_print_errors(nullptr);
    return 1;
}

}  // namespace

int Tasset_find_module(char* root) {
    if (root == nullptr) return 0;
    // Two rounds; the second comes after asking for the token and waiting for a key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            std::fputs("Insert token and press any key to continue...\n", stdout);
            std::fflush(stdout);
            Tasset_wait_key();
        }
        for (const char* module : kModules) {
            // The first module that answers the probe wins, in kModules order.
            if (PKCS11_module_probe(module)) {
                // snprintf cuts the name at TASSET_ROOT_SIZE and always ends it with a zero.
                std::snprintf(root, TASSET_ROOT_SIZE, "%s", module);
                return 1;
            }
        }
    }
    std::fputs("Error: token not found.\n", stdout);
    return 0;
}

void Tasset_print_errors(const char* file) {
    FILE* out = stderr;
    if (file != nullptr) {
        out = std::fopen(file, "a");
        // If the file cannot be opened for appending, the errors go to stderr instead.
        if (out == nullptr) out = stderr;
    }
    cadb::ERR_print_errors_fp(out);
    std::fflush(out);
    // Only a file opened here is closed; stderr stays open.
    if (out != stderr) std::fclose(out);
}

int Tasset_main(int argc, char** argv) {
    // Must come before any console use: codeset, mbrtowc and wcwidth all follow LC_CTYPE.
    std::setlocale(LC_CTYPE, "");
    if (!CADB_init()) {
        // Init failed, so the queue is printed and nothing is torn down.
        Tasset_print_errors(nullptr);
        return 1;
    }
    Tasset_load_error_strings();
    // The program knows iKey keys too; without their library it runs on.
    ERR_set_mark();
    IKEY_load();
    ERR_pop_to_mark();
    SIGNTOOL_add_extensions();
    // The library prompts for PINs through Tasset_get_pin; the callback is removed again before
    // unloading.
    PKCS11_set_passwd_cb(Tasset_get_pin);
    Command cmd;
    // A bad command line gives usage's exit code 1; otherwise the command's own.
    const int code = parse(argc, argv, cmd) ? execute(cmd) : usage();
    PKCS11_set_passwd_cb(nullptr);
    IKEY_unload();
    CADB_cleanup();
    return code;
}

}  // namespace cadb
