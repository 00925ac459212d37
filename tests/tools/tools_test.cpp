// The tools as a user meets them in a shell: their help, and what a script
// that fails prints.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class Tools : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cadb-tools-XXXXXX";
        dir_ = mkdtemp(tmpl);
        registry_ = dir_ + "/registry";
        setenv("CADB_REGISTRY", registry_.c_str(), 1);
        // Scripts run headless: every dialog gives its Cancel answer.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        unsetenv("CADB_REGISTRY");
        std::filesystem::remove_all(dir_);
    }

    // Runs the command line; its standard output and error apart.
    Outcome run(const std::string& command) const {
        const std::string err = dir_ + "/stderr";
        FILE* pipe = popen((command + " 2>'" + err + "'").c_str(), "r");
        Outcome o;
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) o.out.append(buf, n);
        const int status = pclose(pipe);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ostringstream e;
        e << std::ifstream(err).rdbuf();
        o.err = e.str();
        return o;
    }

    // Runs the script text with the script host; the script's path in script_.
    Outcome run_script(const std::string& source) {
        script_ = dir_ + "/enrol.js";
        std::ofstream(script_) << source;
        return run(std::string(SCRIPT_HOST) + " '" + script_ + "'");
    }

    std::string dir_;
    std::string registry_;
    std::string script_;
};

TEST_F(Tools, HelpIsUsageOnStandardOutput) {
    for (const std::string& command :
         {std::string(SCRIPT_HOST) + " --help", std::string(SCRIPT_HOST) + " -h",
          std::string(REGSVR) + " --help", std::string(REGSVR) + " -h",
          std::string(TEST_CA) + " --help"}) {
        const Outcome o = run(command);
        EXPECT_EQ(o.status, 0) << command << "\n" << o.err;
        EXPECT_EQ(o.err, "") << command;
        EXPECT_EQ(o.out.rfind("usage: cadb-", 0), 0U) << command << "\n" << o.out;
    }
    // The registry the host and the registration command name is the one
    // they use.
    EXPECT_NE(run(std::string(SCRIPT_HOST) + " --help").out.find(registry_), std::string::npos);
    EXPECT_NE(run(std::string(REGSVR) + " --help").out.find(registry_), std::string::npos);
}

TEST_F(Tools, UnknownProgIdNamesTheRegistryAndTheRegistration) {
    const Outcome o = run_script(
        "try { new ActiveXObject('No.Such.Class'); } catch (e) { WScript.Echo(e.description); }\n"
        "new ActiveXObject('No.Such.Class');\n");
    EXPECT_EQ(o.status, 1);
    const std::string cause = "\"No.Such.Class\" is not registered in " + registry_ +
                              " (CADB_REGISTRY); register the module that provides it with: "
                              "cadb-regsvr <module>";
    EXPECT_EQ(o.out, "Automation server can't create object\n" + cause + "\n");
    EXPECT_EQ(o.err, script_ + ":2: Automation server can't create object (HRESULT 0x800A01AD)\n" +
                         cause + "\n");

    // A registry that is no file is named as such.
    std::filesystem::create_directory(registry_);
    EXPECT_EQ(run_script("new ActiveXObject('Quillon.Quillon');\n").err,
              script_ + ":1: Automation server can't create object (HRESULT 0x800A01AD)\n" +
                  "the registry " + registry_ + " (CADB_REGISTRY) cannot be read\n");
}

TEST_F(Tools, UncaughtErrorShowsTheScriptLineAndTheHresult) {
    ASSERT_EQ(run(std::string(REGSVR) + " " QUILLON_MODULE).status, 0);
    const std::string prelude =
        "var q = new ActiveXObject('Quillon.Quillon');\n"
        "\n";
    Outcome o = run_script(prelude + "q.ProviderName = 'SHA1';\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, script_ + ":3: Bad Object Name (HRESULT 0x80043A9C)\n");

    // A script that catches the error finds its own line in it.
    o = run_script(prelude +
                   "try { q.GetKeyLen(1, 0); q.ProviderType = 1; }\n"
                   "catch (e) { WScript.Echo(e.lineNumber, e.description); }\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "3 Extra Object Index\n");

    // The host's own errors and the script's are placed alike.
    o = run_script(prelude + "function f() {\n  return WScript.Arguments(4);\n}\nf();\n");
    EXPECT_EQ(o.err, script_ + ":4: RangeError: Subscript out of range\n");
    o = run_script(prelude + "throw new Error('broken');\n");
    EXPECT_EQ(o.err, script_ + ":3: Error: broken\n");
}

}  // namespace
