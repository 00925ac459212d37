// The owner marks of token pairs not yet named, judged by a process of this
// boot and pid namespace: which marks name a process that has ended.
#include "crypto/tokenstore/pair_owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace cadb {
namespace {

std::string boot_id() {
    std::string id;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
    return id;
}

// This process's pid namespace, the inode /proc/self/ns/pid names.
std::string pid_namespace() {
    std::array<char, 64> link{};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link.data(), link.size() - 1);
    if (n <= 0) return std::string();
    const std::string text(link.data(), static_cast<std::size_t>(n));
    return text.substr(5, text.size() - 6);  // "pid:[N]"
}

// The id of a process that has ended and been reaped.
std::string ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

// A process that runs until it is let go: its id and start time as its
// stat line gives them.
class RunningProcess {
  public:
    RunningProcess() {
        int go_on[2];
        if (::pipe(go_on) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go_on[1]);
            char c;
            while (::read(go_on[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(go_on[0]);
        go_on_ = go_on[1];
    }
    ~RunningProcess() {
        ::close(go_on_);
        ::waitpid(pid_, nullptr, 0);
    }

    std::string pid_and_start() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        std::string rest = line.substr(line.rfind(')') + 2);
        for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
        return std::to_string(pid_) + " " + rest.substr(0, rest.find(' '));
    }

  private:
    pid_t pid_ = -1;
    int go_on_ = -1;
};

class PairOwner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (boot_id().empty() || pid_namespace().empty())
            GTEST_SKIP() << "the kernel tells no boot id or pid namespace";
        if (std::filesystem::read_symlink("/proc/self") != std::to_string(::getpid()))
            GTEST_SKIP() << "the /proc here is another pid namespace's";
    }
};

TEST_F(PairOwner, AMarkOfThisNamespaceIsLeftOverOnceItsProcessEnded) {
    const std::string mark = pair_mark_new().value_or("");
    EXPECT_EQ(
        mark.rfind(boot_id() + " " + pid_namespace() + " " + std::to_string(::getpid()) + " ", 0),
        0u)
        << mark;
    EXPECT_LE(mark.size(), 80u) << mark;
    const std::string here = boot_id() + " " + pid_namespace() + " ";
    EXPECT_TRUE(pair_mark_left_over(here + ended_pid() + " 1 1"));
    EXPECT_FALSE(pair_mark_left_over(here + RunningProcess().pid_and_start() + " 1"));
}

// A process id of another namespace names no process here: its pair is
// left alone whatever runs here under that id, until the boot changes.
TEST_F(PairOwner, AMarkOfAnotherNamespaceIsLeftOverOnlyOnceTheBootChanged) {
    const std::string other = pid_namespace() == "1" ? "2" : "1";
    EXPECT_FALSE(pair_mark_left_over(boot_id() + " " + other + " " + ended_pid() + " 1 1"));
    EXPECT_FALSE(pair_mark_left_over(boot_id() + " " + other + " " +
                                     RunningProcess().pid_and_start() + " 1"));
    EXPECT_FALSE(pair_mark_left_over(boot_id() + " - " + ended_pid() + " 1 1"));
    EXPECT_TRUE(pair_mark_left_over("0-another-boot " + other + " 1 1 1"));
    EXPECT_TRUE(pair_mark_left_over("0-another-boot - 1 1 1"));
}

// Pairs made before the marks named a namespace are judged here, as then.
TEST_F(PairOwner, AMarkWithoutANamespaceIsJudgedInThisOne) {
    EXPECT_TRUE(pair_mark_left_over(boot_id() + " " + ended_pid() + " 1 1"));
    EXPECT_FALSE(pair_mark_left_over(boot_id() + " " + RunningProcess().pid_and_start() + " 1"));
    EXPECT_TRUE(pair_mark_left_over("0-another-boot 1 1 1"));
    EXPECT_FALSE(pair_mark_left_over(boot_id() + " x " + ended_pid() + " 1 1"));
    EXPECT_FALSE(pair_mark_left_over(boot_id() + " 1 " + ended_pid() + " 1 1 1"));
}

}  // namespace
}  // namespace cadb
