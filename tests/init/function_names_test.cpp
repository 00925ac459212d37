// Every function code the library pushes on its error queue has a name in
// its library's table once start-up has loaded the tables, so that no
// printed line falls back to "func(N)". The pairs are those
// scripts/error-function-codes finds by following every push in the sources.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "crypto/cadb/err_str.h"
#include "crypto/core/err_str.h"

namespace cadb {
namespace {

// The scanner's lines ("library function constant site") and its exit status.
std::string pushed_codes(int* status) {
    FILE* pipe = popen("python3 '" CADB_SOURCE_DIR "/scripts/error-function-codes'", "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    *status = pclose(pipe);
    return out;
}

TEST(FunctionNames, EveryCodeTheLibraryPushesIsNamed) {
    int status = -1;
    const std::string codes = pushed_codes(&status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "some pushes could not be followed to their codes (see the scanner's messages)";
    ERR_load_cadb_strings();
    std::istringstream lines(codes);
    std::string line;
    std::string unnamed;
    int count = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int lib = 0;
        int func = 0;
        ASSERT_TRUE(fields >> lib >> func) << line;
        ++count;
        // Code 0 is no function: its look-up finds the library's own name.
        if (func == 0 || ERR_func_error_string(ERR_pack_code(lib, func, 0)) == nullptr)
            unnamed += line + "\n";
    }
    // The library pushes several hundred codes: fewer means the scanner lost
    // its way.
    EXPECT_GT(count, 400);
    EXPECT_EQ(unnamed, "");
}

}  // namespace
}  // namespace cadb
