// Every command of Tasset run as a user runs it, against SoftHSM2 posing as
// one of the token modules the program looks for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/admin/program.h"
#include "tests/support/process_race.h"

namespace cadb::testing {
namespace {

const std::string kUsage =
    "Version: 1.0.0.8\n"
    "usage: Tasset <command> [options]\n"
    "Commands: -impcert infile outfile\n"
    "          -impca infile outfile\n"
    "          -info\n"
    "Options:  -verbose\n";

const std::string kPinLine = std::string(kUserPin) + "\n";

// Builds the path of a certificate in the gost3410-2001-keys folder of the test vectors, whose
// root CADB_VECTORS_DIR is defined at build time.
std::filesystem::path vector_cert(const char* name) {
    return std::filesystem::path(CADB_VECTORS_DIR) / "gost3410-2001-keys" / name;
}

// The part of -info's output between a heading and the next blank line.
std::string section(const std::string& out, const std::string& heading) {
    // The heading must be a whole line preceded by a newline, so "\nUser certificates:\n" matches
    // but a heading at the very start of the output does not.
    const auto at = out.find("\n" + heading + "\n");
    // A missing heading gives a marker that no real section can equal: for "Public keys:" it is
    // "<no Public keys:>", which the plain -info check below expects.
    if (at == std::string::npos) return "<no " + heading + ">";
    // This skips the newline before the heading, the heading itself and the newline after it, so
    // start is the first character of the section's first line.
    const auto start = at + heading.size() + 2;
    // The search starts one character early so that an empty section is found too. For "Public
    // keys:\n\nUser…" the heading's own newline and the blank line form "\n\n" at start-1, so
    // end+1-start is 0 and the result is "". For "alice\n\n" end is the newline after alice, so
    // the result keeps that newline: "alice\n".
    const auto end = out.find("\n\n", start - 1);
    return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// What the terminal shows after a prompt, up to the end of its line.
std::string answer_after(const std::string& out, const std::string& prompt) {
    // A prompt that never appears gives a marker in place of the answer, so the comparison fails
    // and shows which prompt was missing.
    const auto at = out.find(prompt);
    if (at == std::string::npos) return "<no " + prompt + ">";
    const auto start = at + prompt.size();
    // When no CR or LF follows, find_first_of gives npos and npos - start is still huge, so substr
    // takes everything to the end. On a terminal the answer holds the echoed stars and erase
    // sequences, for example "***\b \b**".
    return out.substr(start, out.find_first_of("\r\n", start) - start);
}

// Each test of this fixture gets a fresh TokenHome with SoftHSM2 installed under the jcPKCS11
// name. No token is initialised in it: tests that need a token call init_token, and the
// uninitialised-token test depends on there being none.
class Tasset : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SOFTHSM();
        home_.install_module("libjcPKCS11.so");
    }
    TokenHome home_;
};

// Each of these command lines must print only the usage text, on the error stream, and exit 1.
// They cover no command, an unknown switch, two commands, a command short of its files, a bare
// option and an unknown first word. Compare UnknownWordEndsTheCommandLine, where an unknown word
// after a command is accepted.
TEST(TassetCommandLine, UsageForMissingRepeatedOrIncompleteCommands) {
    TokenHome home;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {"-help"},
             {"-info", "-init"},
             {"-impcert", "only-infile"},
             {"-impca"},
             {"-remcert"},
             {"-remkey"},
             {"-verbose"},
             {"unknown", "-info"},
         }) {
        const Outcome o = home.run(args);
        std::string joined;
        // The arguments joined into one string label whichever case fails.
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(o.err, kUsage) << joined;
        EXPECT_EQ(o.out, "") << joined;
        EXPECT_EQ(o.code, 1) << joined;
    }
}

// The search's own lines come first; one more says where it looked.
TEST(TassetCommandLine, TokenNotFoundAfterOneMoreTry) {
    // The "x" on standard input answers the "press any key" prompt that comes before the second
    // search.
    TokenHome home;  // no module under any of the names
    const Outcome o = home.run({"-info"}, "x");
    // rfind with position 0 can only match at the start, so comparing its result with 0 checks
    // that the output begins with these lines. The module names appear in the order they are
    // searched.
    EXPECT_EQ(o.out.rfind("Insert token and press any key to continue...\nError: token not found.\n"
                          "looked for the PKCS#11 modules mskey-pkcs11, rtPKCS11ECP and jcPKCS11 ",
                          0),
              0u)
        << o.out;
    // With no file found under any name, the line that says where the program looked ends with
    // "none found".
    EXPECT_TRUE(o.out.ends_with(": none found\n")) << o.out;
    EXPECT_EQ(o.code, 1);
}

// The line after a failed search names the folders, and each file found
// there that is no working module with what is wrong with it.
TEST(TassetModules, NotFoundSaysWhereItLookedAndWhatItFound) {
    TokenHome home;
    const auto modules = home.root() / "modules";
    // A file under a module's name that is no shared object at all, so it fails to load.
    std::ofstream(modules / "libmskey-pkcs11.so") << "not a library\n";
    // A library, but none of PKCS#11.
    home.install_module("librtPKCS11ECP.so", std::string(CADB_TEST_MODULES_DIR) + "/libiKeyAPI.so");
    const Outcome o = home.run({"-info"}, "x");
    const std::string lines =
        "Insert token and press any key to continue...\nError: token not found.\n";
    // ASSERT rather than EXPECT, because the substr below assumes the output begins with these
    // lines.
    ASSERT_EQ(o.out.rfind(lines, 0), 0u) << o.out;
    const std::string cause = o.out.substr(lines.size());
    // The whole diagnosis after the program's two lines is a single line.
    EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << cause;
    const std::string program_folder = std::filesystem::path(TASSET_PROGRAM).parent_path().string();
    // The line must name the module names and the two file forms, the three places searched (the
    // program's folder, CADB_MODULE_PATH and the system loader), and for each file found what is
    // wrong with it.
    for (const std::string& part : std::vector<std::string>{
             "mskey-pkcs11, rtPKCS11ECP and jcPKCS11 (lib<name>.so or <name>.so)",
             "in the program's folder " + program_folder,
             "in CADB_MODULE_PATH " + modules.string(),
             "through the system loader",
             (modules / "libmskey-pkcs11.so").string() + " cannot be loaded: ",
             (modules / "librtPKCS11ECP.so").string() +
                 " is not a PKCS#11 module (no C_GetFunctionList)",
         })
        EXPECT_NE(cause.find(part), std::string::npos) << part << "\n" << cause;
    // Files were found, so "none found" must not appear.
    EXPECT_EQ(cause.find("none found"), std::string::npos) << cause;
    EXPECT_EQ(o.code, 1);
}

// SoftHSM2 without its configuration refuses to start: the line after the
// program's own names the module's answer.
TEST(TassetModules, AModuleThatDoesNotStartSaysWhatItAnswered) {
    REQUIRE_SOFTHSM();
    TokenHome home;
    home.install_module("libjcPKCS11.so");
    // Without its configuration file the module loads but fails to start, so the program gets past
    // the search and then reports the module's own answer.
    std::filesystem::remove(home.root() / "softhsm2.conf");
    const Outcome o = home.run({"-info"}, "x");
    const std::string lines =
        "Insert token and press any key to continue...\nError: token not found.\n"
        "Token error 0x5.\n";
    ASSERT_EQ(o.out.rfind(lines, 0), 0u) << o.out;
    const std::string cause = o.out.substr(lines.size());
    EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << cause;
    // The cause names the module file that was found and the return value it gave when it was
    // started.
    EXPECT_TRUE(cause.ends_with((home.root() / "modules" / "libjcPKCS11.so").string() +
                                " failed to start: CKR_GENERAL_ERROR\n"))
        << cause;
    EXPECT_EQ(o.code, 1);
}

// One case per name in the search order. jcPKCS11.so has no "lib" prefix, so both file forms are
// exercised. The root path that -info prints names the module that was picked.
TEST(TassetModules, EachProbedNameIsFoundInItsOrder) {
    REQUIRE_SOFTHSM();
    const struct {
        const char* file;
        const char* root;
    } cases[] = {
        {"libmskey-pkcs11.so", "pkcs11:\\mskey-pkcs11"},
        {"librtPKCS11ECP.so", "pkcs11:\\rtPKCS11ECP"},
        {"jcPKCS11.so", "pkcs11:\\jcPKCS11"},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh home, so modules installed by earlier cases are not also present.
        TokenHome home;
        home.install_module(c.file);
        home.init_token("cadb");
        const Outcome o = home.run({"-info"}, kPinLine);
        EXPECT_NE(o.out.find(std::string("Root path:      ") + c.root + "\n"), std::string::npos)
            << o.out;
        EXPECT_EQ(o.code, 0) << o.out;
    }
    // With two present, the first name of the order wins.
    TokenHome home;
    // jcPKCS11 comes last in the search order, so rtPKCS11ECP wins even though jcPKCS11 was
    // installed first.
    home.install_module("libjcPKCS11.so");
    home.install_module("librtPKCS11ECP.so");
    home.init_token("cadb");
    const Outcome o = home.run({"-info"}, kPinLine);
    EXPECT_NE(o.out.find("Root path:      pkcs11:\\rtPKCS11ECP\n"), std::string::npos) << o.out;
}

TEST_F(Tasset, InitThenInfoShowsTheToken) {
    // -init asks three questions, one line each: label, SO PIN and user PIN. The label is echoed
    // as typed, each PIN as stars.
    const Outcome init = home_.run({"-init"}, "my token\n" + std::string(kSoPin) + "\n" + kPinLine);
    EXPECT_EQ(init.out, "Enter token label: my token\nEnter SO PIN: ********\nEnter user PIN: ****\nOK.\n");
    EXPECT_EQ(init.code, 0);
    // The label is checked through the slot listing as well, independently of the program's own
    // output. It is stored blank-padded to 32 characters.
    const std::string slots = home_.show_slots();
    EXPECT_NE(slots.find("Label:            my token                        \n"),
              std::string::npos)
        << slots;

    const Outcome info = home_.run({"-info"}, kPinLine);
    EXPECT_EQ(info.code, 0) << info.out;
    // The blank-padded fields as the token gives them.
    EXPECT_NE(info.out.find("Root path:      pkcs11:\\jcPKCS11\n"
                            "ManufacturerID: SoftHSM project                 \n"
                            "Model:          SoftHSM v2      \n"
                            "SerialNumber:   "),
              std::string::npos)
        << info.out;
    // The "SerialNumber:   " label is 16 characters long, and the serial field is exactly 16 more,
    // blank-padded like the other fields. After it comes the line's end and a blank line.
    const auto serial = info.out.find("SerialNumber:   ");
    ASSERT_NE(serial, std::string::npos);
    EXPECT_EQ(info.out.substr(serial + 16 + 16, 2), "\n\n");
    // A freshly initialised token has every section present but empty: each heading is followed
    // directly by a blank line.
    EXPECT_NE(info.out.find("Enter user PIN: ****\n\nPrivate keys:\n\nUser certificates:\n\n"
                            "CA certificates:\n\nOK.\n"),
              std::string::npos)
        << info.out;
    // The user PIN set by -init opens the token; another does not.
    const Outcome wrong = home_.run({"-info"}, "9999\n");
    EXPECT_NE(wrong.out.find("Error: can't print token 'pkcs11:\\jcPKCS11' information.\n"
                             "User PIN is incorrect.\n"),
              std::string::npos)
        << wrong.out;
    EXPECT_EQ(wrong.code, 1);
}

// An answer longer than its field is refused with the rest of its line: the
// tail of a long label never becomes the SO PIN, nor a long SO PIN's tail the
// user PIN.
TEST_F(Tasset, InitRefusesALongLabelOrPin) {
    // The label is 36 characters long. Only the first 32 are echoed before the refusal, and the
    // slot listing shows that no part of it reached the token.
    const std::string label = "0123456789abcdefghijklmnopqrstuvwxyz";
    const Outcome long_label = home_.run({"-init"}, label + "\n" + kSoPin + "\n" + kPinLine);
    EXPECT_EQ(long_label.out, "Enter token label: " + label.substr(0, 32) +
                                  "\nToo long: at most 32 characters.\n"
                                  "Error: can't get token 'pkcs11:\\jcPKCS11' label.\n");
    EXPECT_EQ(long_label.code, 1);
    EXPECT_EQ(home_.show_slots().find("Label:            0123456789"), std::string::npos);

    // SoftHSM2 takes PINs of up to 255 characters.
    const std::string long_pin(300, '7');
    const Outcome pin = home_.run({"-init"}, "mine\n" + long_pin + "\n" + kPinLine);
    EXPECT_NE(pin.out.find("Enter SO PIN: " + std::string(255, '*') +
                           "\nToo long: at most 255 characters.\n"),
              std::string::npos)
        << pin.out;
    EXPECT_NE(pin.out.find("Error: can't initialize token 'pkcs11:\\jcPKCS11'.\n"),
              std::string::npos)
        << pin.out;
    EXPECT_EQ(pin.out.find("OK."), std::string::npos) << pin.out;
    EXPECT_EQ(pin.code, 1);

    // Exactly 32 characters fit.
    const Outcome full = home_.run({"-init"}, label.substr(0, 32) + "\n" + kSoPin + "\n" + kPinLine);
    EXPECT_EQ(full.code, 0) << full.out;
    EXPECT_NE(home_.show_slots().find("Label:            " + label.substr(0, 32) + "\n"),
              std::string::npos);
}

// Every answer is asked and checked before the token is touched: a refused
// one leaves the token as it was, its label, its objects and its user PIN.
TEST_F(Tasset, ARefusedInitAnswerLeavesTheTokenAsItWas) {
    // Takes a snapshot of a token that holds one user certificate, "alice". Each refused answer
    // below must leave both the slot listing and the full -info output exactly as they are here.
    home_.init_token("cadb");
    ASSERT_EQ(home_.run({"-impcert", vector_cert("cert-A.pem").string(), "alice"}, kPinLine).code,
              0);
    const std::string slots = home_.show_slots();
    const Outcome info = home_.run({"-info"}, kPinLine);
    ASSERT_EQ(info.code, 0) << info.out;
    ASSERT_EQ(section(info.out, "User certificates:"), "alice\n");

    const std::string so = std::string(kSoPin) + "\n";
    const std::string refused = "Error: can't initialize token 'pkcs11:\\jcPKCS11'.\n";
    const std::string at_least = ": the token takes at least 4 characters\n";
    // Each case is a bad answer at one prompt: too long, below the 4-character minimum, empty,
    // Escape, input ending early, bytes that are no UTF-8, or a NUL inside the label. Each is
    // followed by the exact output it must give.
    const struct {
        const char* what;
        std::string input;
        std::string out;
    } cases[] = {
        // SoftHSM2 takes PINs of 4 to 255 characters.
        {"long user PIN", "new\n" + so + std::string(300, '7') + "\n",
         "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: " +
             std::string(255, '*') + "\nToo long: at most 255 characters.\n" + refused},
        {"short user PIN", "new\n" + so + "123\n",
         "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: ***\n" + refused +
             "the PIN is too short" + at_least},
        {"short SO PIN", "new\n123\n" + kPinLine,
         "Enter token label: new\nEnter SO PIN: ***\n" + refused + "the SO PIN is too short" +
             at_least},
        {"empty line", "new\n" + so + "\n",
         "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: \n" + refused +
             "the PIN is empty" + at_least},
        {"Escape", "new\n" + so + "12\x1b",
         "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: **\n" + refused +
             "PIN entry cancelled\n"},
        {"end of input", "new\n" + so,
         "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: \n" + refused +
             "the PIN is empty" + at_least},
        // "été" in Latin-1 on a UTF-8 terminal.
        {"not UTF-8", "new\n" + so + "\xE9t\xE9\n",
         "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: *\n" + refused +
             "the PIN holds characters that do not convert to code page 1251\n"},
        {"NUL in label", std::string("New\0Label\n", 10) + so + kPinLine,
         std::string("Enter token label: New\0Label\n", 29) +
             "Error: can't get token 'pkcs11:\\jcPKCS11' label.\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = home_.run({"-init"}, c.input);
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.code, 1) << c.what;
        // Comparing both snapshots after each case shows that the refusal came before anything was
        // written: the label, the certificate and the user PIN are all unchanged.
        EXPECT_EQ(home_.show_slots(), slots) << c.what;
        EXPECT_EQ(home_.run({"-info"}, kPinLine).out, info.out) << c.what;
    }
}

// A token never initialised: after the program's line, how to mend it.
TEST_F(Tasset, AnUninitialisedTokenSaysHowToInitialiseIt) {
    // The fixture installed the module but never initialised the token. Both commands fail with
    // the same two-line cause, and -info prints the root path before it fails.
    const std::string cause =
        "Token error 0xE1.\nthe token is not initialised: 'Tasset -init' initialises it\n";
    Outcome o = home_.run({"-info"}, kPinLine);
    EXPECT_EQ(o.out,
              "Root path:      pkcs11:\\jcPKCS11\n"
              "Error: can't get token 'pkcs11:\\jcPKCS11' information.\n" +
                  cause);
    EXPECT_EQ(o.code, 1);
    // -remcert fails before its PIN prompt, so the output has no "Enter user PIN" line.
    o = home_.run({"-remcert", "x"}, kPinLine);
    EXPECT_EQ(o.out, "Error: can't remove certificate 'x'.\n" + cause);
    EXPECT_EQ(o.code, 1);
}

// A wrong SO PIN keeps the program's line for the code, and the next says whose
// PIN it was.
TEST_F(Tasset, AWrongSoPinIsNamed) {
    home_.init_token("cadb");
    const std::string slots = home_.show_slots();
    // "11111111" has the same length as the right SO PIN, so the echoed stars look the same. The
    // token answers with the generic PIN line, and the next line says it was the SO PIN that
    // failed.
    const Outcome o = home_.run({"-init"}, "new\n11111111\n" + kPinLine);
    EXPECT_EQ(o.out,
              "Enter token label: new\nEnter SO PIN: ********\nEnter user PIN: ****\n"
              "Error: can't initialize token 'pkcs11:\\jcPKCS11'.\nUser PIN is incorrect.\n"
              "it was the SO PIN that the token refused\n");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(home_.show_slots(), slots);
}

// A login PIN that cannot be right is not sent, and the line after the
// program's says why: no try of the token is spent on it.
TEST_F(Tasset, ALoginPinThatCannotBeSentSaysWhy) {
    // In every case here the PIN is rejected before login, so the output has the program's line
    // and the reason, with no token error line.
    home_.init_token("cadb");
    const std::string failed = "Error: can't remove certificate 'x'.\n";
    const struct {
        const char* what;
        std::string input;
        std::string out;
    } cases[] = {
        {"empty", "\n",
         "Enter user PIN: \n" + failed +
             "the PIN is empty: the token takes at least 4 characters\n"},
        {"Escape", "12\x1b", "Enter user PIN: **\n" + failed + "PIN entry cancelled\n"},
        {"short", "123\n",
         "Enter user PIN: ***\n" + failed +
             "the PIN is too short: the token takes at least 4 characters\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = home_.run({"-remcert", "x"}, c.input);
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.code, 1) << c.what;
    }
}

// Names the token cannot hold are refused with their reason.
TEST_F(Tasset, AnEmptyNameIsRefusedWithItsReason) {
    // Four commands whose name part is empty. One is a token path ending in '\', whose name after
    // the root is empty. Each must give the program's own line followed by "the name is empty".
    home_.init_token("cadb");
    const std::string cert = vector_cert("cert-A.pem").string();
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-impcert", cert, ""}, "Error: can't import the certificate from file '" + cert + "'.\n"},
        {{"-impca", cert, "pkcs11:\\jcPKCS11\\"},
         "Error: can't import the certificate from file '" + cert + "'.\n"},
        {{"-remcert", ""}, "Error: can't remove certificate ''.\n"},
        {{"-remkey", ""}, "Error: can't remove private key ''.\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = home_.run(c.args, kPinLine);
        EXPECT_EQ(o.out, c.line + "the name is empty\n") << c.line;
        EXPECT_EQ(o.code, 1);
    }
}

TEST_F(Tasset, EscapeAtTheLabelPromptInitialisesNothing) {
    // The label is echoed up to the Escape and then refused. No PIN prompt follows.
    const Outcome o = home_.run({"-init"}, "abc\x1b");
    EXPECT_EQ(o.out, "Enter token label: abc\nError: can't get token 'pkcs11:\\jcPKCS11' label.\n");
    EXPECT_EQ(o.code, 1);
}

TEST_F(Tasset, ImportListAndRemoveCertificates) {
    home_.init_token("cadb");
    const auto user = vector_cert("cert-A.pem");
    const auto ca = vector_cert("cert-C.pem");
    Outcome o = home_.run({"-impcert", user.string(), "alice"}, kPinLine);
    EXPECT_EQ(o.out, "Enter user PIN: ****\nOK.\n");
    EXPECT_EQ(o.code, 0);
    o = home_.run({"-impca", ca.string(), "root ca"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    // Importing again under the same name replaces the object.
    o = home_.run({"-impcert", user.string(), "alice"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;

    o = home_.run({"-info"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(section(o.out, "User certificates:"), "alice\n");
    EXPECT_EQ(section(o.out, "CA certificates:"), "root ca\n");
    // Without -verbose there is no "Public keys:" heading at all, and no values are printed.
    EXPECT_EQ(section(o.out, "Public keys:"), "<no Public keys:>");
    EXPECT_EQ(o.out.find("value"), std::string::npos);

    // Verbose: public keys and the values of what can be read.
    o = home_.run({"-info", "-verbose"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    // With -verbose the "Public keys:" heading is present, but the section is empty because
    // nothing was put there.
    EXPECT_EQ(section(o.out, "Public keys:"), "");
    const std::string users = section(o.out, "User certificates:");
    EXPECT_EQ(users.rfind("alice\nvalue (", 0), 0u) << users;
    // A DER certificate begins with 30 82 (a SEQUENCE with a two-byte length). Finding those bytes
    // on an indented line shows that the certificate's value is dumped in hex.
    EXPECT_NE(users.find("\n    30 82 "), std::string::npos) << users;

    o = home_.run({"-remcert", "alice"}, kPinLine);
    EXPECT_EQ(o.out, "Enter user PIN: ****\nOK.\n");
    EXPECT_EQ(o.code, 0);
    o = home_.run({"-info"}, kPinLine);
    EXPECT_EQ(section(o.out, "User certificates:"), "");
    EXPECT_EQ(section(o.out, "CA certificates:"), "root ca\n");

    // Nothing to remove is no failure.
    o = home_.run({"-remcert", "alice"}, kPinLine);
    EXPECT_EQ(o.out, "Enter user PIN: ****\nOK.\n");
    EXPECT_EQ(o.code, 0);
}

// A "/" in a name is a "\" in the token path the certificate goes to, and
// the removal reads the name alike.
TEST_F(Tasset, RemovalFindsANameWithASlashAsImportStoredIt) {
    home_.init_token("cadb");
    Outcome o = home_.run({"-impcert", vector_cert("cert-A.pem").string(), "x/alice"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    o = home_.run({"-info"}, kPinLine);
    // The certificate imported as "x/alice" is listed as "x\alice".
    EXPECT_EQ(section(o.out, "User certificates:"), "x\\alice\n");
    o = home_.run({"-remcert", "x/alice"}, kPinLine);
    EXPECT_EQ(o.out, "Enter user PIN: ****\nOK.\n");
    EXPECT_EQ(o.code, 0);
    o = home_.run({"-info"}, kPinLine);
    EXPECT_EQ(section(o.out, "User certificates:"), "");
}

TEST_F(Tasset, ImportReadsEveryFormAndTokenPaths) {
    home_.init_token("cadb");
    // The same certificate as DER and as bare base64.
    const std::string pem = read_file(vector_cert("cert-B.pem"));
    std::string body;
    // Keeps only the base64 lines of the PEM file, dropping the "-----" armour lines. A last line
    // with no newline is taken whole, because substr clamps npos - at, and the loop then stops.
    for (std::size_t at = 0; at < pem.size();) {
        const auto eol = pem.find('\n', at);
        const std::string line = pem.substr(at, eol - at);
        if (line.rfind("-----", 0) != 0) body += line + "\n";
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    const auto b64 = home_.root() / "cert-b.b64";
    std::ofstream(b64) << body;
    const auto der = home_.root() / "cert-b.der";
    // openssl decodes the bare base64 into the same certificate in DER form.
    ASSERT_EQ(std::system(("openssl base64 -d -in '" + b64.string() + "' -out '" + der.string() +
                           "'")
                              .c_str()),
              0);
    Outcome o = home_.run({"-impcert", der.string(), "bob-der"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    o = home_.run({"-impcert", b64.string(), "bob-b64"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    // A name that is a token path itself.
    o = home_.run({"-impca", der.string(), "pkcs11:\\jcPKCS11\\bob-path"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    o = home_.run({"-info"}, kPinLine);
    // The token lists objects in an order of its own.
    const std::string users = section(o.out, "User certificates:");
    EXPECT_TRUE(users == "bob-der\nbob-b64\n" || users == "bob-b64\nbob-der\n") << users;
    EXPECT_EQ(section(o.out, "CA certificates:"), "bob-path\n");
}

TEST_F(Tasset, ImportFailures) {
    home_.init_token("cadb");
    // A missing file is reported before any PIN prompt.
    Outcome o = home_.run({"-impcert", (home_.root() / "missing.pem").string(), "x"}, kPinLine);
    EXPECT_EQ(o.out, "Error: file '" + (home_.root() / "missing.pem").string() + "' not found.\n");
    EXPECT_EQ(o.code, 1);

    const std::string cert = vector_cert("cert-A.pem").string();
    // A ':' in the name is refused before login, so no PIN prompt is shown.
    o = home_.run({"-impcert", cert, "bad:name"}, kPinLine);
    EXPECT_EQ(o.out, "Error: can't import the certificate from file '" + cert +
                         "'.\na name on the token cannot contain ':'\n");
    EXPECT_EQ(o.code, 1);

    const auto junk = home_.root() / "junk.pem";
    std::ofstream(junk) << "not a certificate\n";
    o = home_.run({"-impca", junk.string(), "junk"}, kPinLine);
    EXPECT_EQ(o.out, "Error: can't import the certificate from file '" + junk.string() +
                         "'.\nnot a certificate (PEM or DER expected)\n");
    EXPECT_EQ(o.code, 1);

    // "4321" is not the user PIN, so the token rejects the login and the program's line is
    // followed by the token's reason.
    o = home_.run({"-impcert", cert, "alice"}, "4321\n");
    EXPECT_EQ(o.out, "Enter user PIN: ****\nError: can't import the certificate from file '" +
                         cert + "'.\nUser PIN is incorrect.\n");
    EXPECT_EQ(o.code, 1);
}

TEST_F(Tasset, RemoveKeyPair) {
    home_.init_token("cadb");
    const auto key = home_.root() / "key.pem";
    // The key is generated fresh with openssl, since only the id it is imported under matters
    // here.
    ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
                           key.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    home_.import_key(key, "6b657931");  // "key1"
    Outcome o = home_.run({"-info", "-verbose"}, kPinLine);
    EXPECT_EQ(section(o.out, "Private keys:"), "key1\n") << o.out;

    // A wrong PIN removes nothing and says why.
    o = home_.run({"-remkey", "key1"}, "1111\n");
    EXPECT_EQ(o.out,
              "Enter user PIN: ****\nError: can't remove private key 'key1'.\nUser PIN is "
              "incorrect.\n");
    // Without -verbose nothing is written to the error stream.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code, 1);
    // With -verbose the error queue follows on the standard error stream.
    o = home_.run({"-remkey", "key1", "-verbose"}, "1111\n");
    // With -verbose, the stream names the PKCS#11 routines, the failed login, and the function
    // where the failure was reported.
    EXPECT_NE(o.err.find("PKCS11 routines"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("login failed"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Tasset_remove_key"), std::string::npos) << o.err;
    EXPECT_EQ(o.code, 1);

    o = home_.run({"-remkey", "key1"}, kPinLine);
    EXPECT_EQ(o.out, "Enter user PIN: ****\nOK.\n");
    EXPECT_EQ(o.code, 0);
    o = home_.run({"-info", "-verbose"}, kPinLine);
    EXPECT_EQ(section(o.out, "Private keys:"), "");
    EXPECT_EQ(section(o.out, "Public keys:"), "");
    // Removing a key that is already gone exits 0.
    o = home_.run({"-remkey", "key1"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
}

// Imports of user and authority certificates and a removal, run as separate
// processes at once under one name on one token, leave the name with at
// most one certificate, written by an import that reported success; an
// empty name only after a removal that reported success.
TEST_F(Tasset, ImportsAndARemovalAtOnceLeaveOneCertificateUnderTheName) {
    // Eight processes share one name: five import user certificates, two import CA certificates,
    // and one removes. Each certificate is self-signed with its own CN, so whichever one is left
    // can be matched to the process that wrote it.
    constexpr int kUsers = 5, kAuthorities = 2, kImports = kUsers + kAuthorities;
    const auto key = home_.root() / "key.pem";
    ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" +
                           key.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    std::vector<std::string> certs, ders;  // file, DER as bare hex
    for (int i = 0; i < kImports; ++i) {
        const std::string pem = (home_.root() / ("c" + std::to_string(i) + ".pem")).string();
        const std::string der = pem + ".der";
        ASSERT_EQ(
            std::system(("openssl req -x509 -key '" + key.string() + "' -subj /CN=c" +
                         std::to_string(i) + " -days 2 -out '" + pem + "' && openssl x509 -in '" +
                         pem + "' -outform DER -out '" + der + "'")
                            .c_str()),
            0);
        std::string hex;
        // Each byte becomes two lowercase hex digits, and the whole DER becomes one unbroken
        // string. It can then be found in the -verbose dump once that dump's spaces and newlines
        // are stripped.
        for (unsigned char c : read_file(der)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        certs.push_back(pem);
        ders.push_back(hex);
    }
    // Strips the blanks and line breaks from the dump, so a value printed over several lines is
    // one hex string, and "value (" becomes "value(".
    const auto bare = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Five rounds, each on a fresh token. Removing and recreating the tokens folder drops what the
    // previous round left behind.
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove_all(home_.root() / "tokens");
        std::filesystem::create_directory(home_.root() / "tokens");
        home_.init_token("cadb");
        // Each child runs one command and writes two ints: its index and its exit code. A child
        // whose write fails returns 1, which makes all_exited_zero false.
        const Race race = race_processes(kImports + 1, 2 * sizeof(int), [&](int i, int fd) {
            const Outcome o = i < kUsers     ? home_.run({"-impcert", certs[i], "same"}, kPinLine)
                              : i < kImports ? home_.run({"-impca", certs[i], "same"}, kPinLine)
                                             : home_.run({"-remcert", "same"}, kPinLine);
            const int record[2] = {i, o.code};
            return tell(fd, record, sizeof record) ? 0 : 1;
        });
        ASSERT_TRUE(race.all_exited_zero);
        ASSERT_EQ(race.records.size(), static_cast<std::size_t>(kImports + 1));
        // Entries are indexed by process number, so each command's exit code can be looked up no
        // matter what order the records arrived in.
        std::vector<int> code(kImports + 1, -1);
        std::string codes;
        for (const std::string& r : race.records) {
            int record[2];
            std::memcpy(record, r.data(), sizeof record);
            code[record[0]] = record[1];
            codes += " " + std::to_string(record[0]) + ":" + std::to_string(record[1]);
        }
        const Outcome info = home_.run({"-info", "-verbose"}, kPinLine);
        ASSERT_EQ(info.code, 0) << info.out;
        const std::string users = bare(section(info.out, "User certificates:"));
        const std::string authorities = bare(section(info.out, "CA certificates:"));
        // Each certificate held under the name shows one "value(" in the stripped dump, so this
        // counts the certificates across both sections.
        const int held = count(users, "value(") + count(authorities, "value(");
        ASSERT_LE(held, 1) << "round " << round << ", exit codes" << codes << "\n" << info.out;
        // An empty name is allowed only when the removal reported success.
        if (held == 0) {
            EXPECT_EQ(code[kImports], 0) << "round " << round << ", exit codes" << codes;
            continue;
        }
        // Finds which import's DER is present, looking in the user section for user imports and in
        // the CA section for the others. That import must have exited 0.
        int found = -1;
        for (int i = 0; i < kImports; ++i)
            if ((i < kUsers ? users : authorities).find(ders[i]) != std::string::npos) found = i;
        ASSERT_NE(found, -1) << "round " << round << "\n" << info.out;
        EXPECT_EQ(code[found], 0) << "round " << round << ", exit codes" << codes;
    }
}

// A certificate on an iKey key that asks for a PIN: the program gives the
// driver none, and -verbose names the driver's reason.
TEST_F(Tasset, AnIKeyFileWithoutItsPinSaysWhy) {
    home_.init_token("cadb");
    // Installs the test modules for the iKey driver. The certificate is placed in the simulated
    // key's folder 0 as file 0001 and read through the path iKey:\0001.
    for (const char* lib : {"libiKeyAPI.so", "libWinSCard.so"})
        home_.install_module(lib, std::string(CADB_TEST_MODULES_DIR) + "/" + lib);
    const auto keys = home_.root() / "ikey";
    std::filesystem::create_directories(keys / "0");
    std::filesystem::copy_file(vector_cert("cert-A.pem"), keys / "0" / "0001");
    home_.set_env("IKEY_SIM_ROOT", keys.string());
    home_.set_env("IKEY_SIM_PIN", "ikeypin");
    // The program gives the driver no PIN, so the driver refuses even though IKEY_SIM_PIN is set.
    // The standard output has only the program's line, and -verbose adds the driver's reason on
    // the error stream.
    const Outcome o = home_.run({"-impcert", "iKey:\\0001", "alice", "-verbose"}, kPinLine);
    EXPECT_EQ(o.out, "Error: can't import the certificate from file 'iKey:\\0001'.\n");
    EXPECT_NE(o.err.find("IKSDK_login"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("phrase is too short or reading failed"), std::string::npos) << o.err;
    EXPECT_EQ(o.code, 1);
}

TEST_F(Tasset, UnknownWordEndsTheCommandLine) {
    home_.init_token("cadb");
    // "whatever" ends the command line, so "-init" after it is never seen and -info runs alone.
    const Outcome o = home_.run({"-info", "whatever", "-init"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("Root path:"), std::string::npos);
}

TEST_F(Tasset, EscapeAtThePinPromptGivesAnEmptyPin) {
    home_.init_token("cadb");
    // The two digits are echoed as stars and then the command fails. The output must begin with
    // these lines.
    const Outcome o = home_.run({"-remcert", "x"}, "12\x1b");
    EXPECT_EQ(o.out.rfind("Enter user PIN: **\nError: can't remove certificate 'x'.\n", 0), 0u)
        << o.out;
    EXPECT_EQ(o.code, 1);
}

TEST_F(Tasset, PromptsOnATerminalDoNotEcho) {
    home_.init_token("cadb");
    // On a terminal the answer line shows only stars, four of them for the user PIN.
    const Outcome o = home_.run_on_terminal({"-info"}, kPinLine);
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(answer_after(o.out, "Enter user PIN: "), "****") << o.out;
    EXPECT_NE(o.out.find("OK."), std::string::npos) << o.out;

    // The label is echoed as typed, the PINs are not.
    TokenHome fresh;
    fresh.install_module("libjcPKCS11.so");
    // A terminal sends CR for Enter, so each answer ends in "\r" here, not "\n".
    const Outcome init =
        fresh.run_on_terminal({"-init"}, "t1\r" + std::string(kSoPin) + "\r" + kUserPin + "\r");
    EXPECT_EQ(init.code, 0) << init.out;
    EXPECT_NE(init.out.find("Enter token label: t1"), std::string::npos) << init.out;
    EXPECT_EQ(answer_after(init.out, "Enter SO PIN: "), "********") << init.out;
    EXPECT_EQ(answer_after(init.out, "Enter user PIN: "), "****") << init.out;
    // The label's blank padding begins right after "t1" in the slot listing.
    EXPECT_NE(fresh.show_slots().find("Label:            t1 "), std::string::npos);
}

// On a terminal Backspace (DEL or BS) takes back the last character typed,
// a whole UTF-8 one, and Ctrl-U the whole answer; the stars follow. The
// token opens only with the PIN as corrected.
TEST_F(Tasset, ThePinPromptErasesOnATerminal) {
    home_.init_token("cadb");
    const std::string del = "\x7f", bs = "\b", kill = "\x15";
    const struct {
        const char* what;
        std::string keys;
        std::string shown;
    } cases[] = {
        {"DEL", "125" + del + "34\r", "***\b \b**"},
        {"BS after a Cyrillic letter", "12ж" + bs + "34\r", "***\b \b**"},
        {"Ctrl-U", "99" + kill + "1234\r", "**\b \b\b \b****"},
        {"Backspace on nothing", del + "1234\r", "****"},
    };
    for (const auto& c : cases) {
        const Outcome o = home_.run_on_terminal({"-info"}, c.keys);
        // Every case must exit 0, so the token opened only with the corrected answer 1234 in each
        // of them.
        EXPECT_EQ(o.code, 0) << c.what << "\n" << o.out;
        EXPECT_EQ(answer_after(o.out, "Enter user PIN: "), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace cadb::testing
