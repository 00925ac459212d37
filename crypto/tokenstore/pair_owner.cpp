#include "crypto/tokenstore/pair_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace cadb {
namespace {

// The text of a small file of the kernel's; nothing when it cannot be read.
// errno tells why.
std::optional<std::string> read_small(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 1024> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The running boot, alike for every process; empty when the kernel does
// not tell.
const std::string& boot_id() {
    static const std::string id = [] {
        try {
            std::string text = read_small("/proc/sys/kernel/random/boot_id").value_or("");
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            return text.find_first_of(" \n") == std::string::npos ? text : std::string();
        } catch (const std::exception&) {
            return std::string();
        }
    }();
    return id;
}

enum class Process { running, ended, unknown };

bool to_number(std::string_view text, unsigned long long* out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Whether the process of that /proc entry (a process id, or "self") runs,
// and when it was started (clock ticks after the boot, field 22 of its stat
// line). A process that has died and waits to be reaped has ended; a
// process that may not be looked at is unknown.
Process process_state(const std::string& entry, unsigned long long* start) {
    std::optional<std::string> stat = read_small("/proc/" + entry + "/stat");
    if (!stat) return errno == ENOENT || errno == ESRCH ? Process::ended : Process::unknown;
    // The command name in parentheses may hold anything: the fields are
    // counted from its last ")".
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return Process::unknown;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    while (!rest.empty() && fields.size() < 20) {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // fields[0] is the state (field 3), fields[19] the start time.
    if (fields.size() < 20 || !to_number(fields[19], start)) return Process::unknown;
    return fields[0] == "Z" || fields[0] == "X" ? Process::ended : Process::running;
}

// Whether the /proc this process reads is its own pid namespace's, so that
// the process ids it looks up there are those of its namespace. The NSpid
// line of a process's status lists its id in every namespace from the one
// of that /proc down to its own: a single id, its own, says they are one.
bool proc_is_own() {
    const std::optional<std::string> status = read_small("/proc/self/status");
    if (!status) return false;
    std::string_view line(*status);
    const std::string_view key = "\nNSpid:";
    const auto at = line.find(key);
    if (at == std::string_view::npos) return false;
    line.remove_prefix(at + key.size());
    line = line.substr(0, line.find('\n'));
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return false;
    line.remove_prefix(begin);
    line = line.substr(0, line.find_last_not_of(" \t") + 1);
    unsigned long long pid = 0;
    return to_number(line, &pid) && pid == static_cast<unsigned long long>(::getpid());
}

// The pid namespace of this process as the kernel numbers it (the inode
// that /proc/self/ns/pid names "pid:[N]"), when this process's /proc is its
// namespace's; empty when it is not or the namespace cannot be read. Read
// afresh each time: a child forked into a namespace of its own keeps what
// its parent read.
std::string own_namespace() {
    try {
        if (!proc_is_own()) return std::string();
        std::array<char, 64> link;
        const ssize_t n = ::readlink("/proc/self/ns/pid", link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return std::string();
        const std::string_view text(link.data(), static_cast<std::size_t>(n));
        const std::string_view prefix = "pid:[";
        unsigned long long inode = 0;
        if (!text.starts_with(prefix) || !text.ends_with(']') ||
            !to_number(text.substr(prefix.size(), text.size() - prefix.size() - 1), &inode))
            return std::string();
        return std::to_string(inode);
    } catch (const std::exception&) {
        return std::string();
    }
}

// This process as the /proc it reads names it: its id there and its start
// time. A process in a namespace of its own that reads another
// namespace's /proc is named there by another id than getpid() gives.
bool this_process(unsigned long long* pid, unsigned long long* start) {
    std::array<char, 32> link;
    const ssize_t n = ::readlink("/proc/self", link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return false;
    const std::string id(link.data(), static_cast<std::size_t>(n));
    return to_number(id, pid) && process_state(id, start) == Process::running;
}

// What a mark says of its owner. Marks written before they named the
// owner's namespace hold no namespace field: their process ids are judged
// in the reader's namespace.
struct Owner {
    std::string_view boot;
    std::optional<std::string_view> pid_namespace;  // "-": none the owner could tell
    unsigned long long pid = 0;
    unsigned long long start = 0;
};

std::optional<Owner> parse_mark(std::string_view mark) {
    std::array<std::string_view, 5> fields;
    std::size_t count = 0;
    std::string_view rest = mark;
    for (bool more = true; more; ++count) {
        if (count == fields.size()) return std::nullopt;
        const auto end = rest.find(' ');
        more = end != std::string_view::npos;
        fields[count] = rest.substr(0, end);
        rest.remove_prefix(more ? end + 1 : rest.size());
    }
    if (count < 4) return std::nullopt;
    Owner owner;
    owner.boot = fields[0];
    std::size_t next = 1;
    if (count == 5) {
        unsigned long long inode = 0;
        if (fields[1] != "-" && !to_number(fields[1], &inode)) return std::nullopt;
        owner.pid_namespace = fields[1];
        next = 2;
    }
    unsigned long long number = 0;
    if (owner.boot.empty() || !to_number(fields[next], &owner.pid) || owner.pid == 0 ||
        !to_number(fields[next + 1], &owner.start) || !to_number(fields[next + 2], &number))
        return std::nullopt;
    return owner;
}

// The marks of the pairs this process's keys hold.
std::mutex g_held_mutex;
std::set<std::string, std::less<>> g_held;

bool held(std::string_view mark) {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    return g_held.find(mark) != g_held.end();
}

}  // namespace

std::optional<std::string> pair_mark_new() {
    static std::atomic<unsigned long> made{0};
    try {
        unsigned long long pid = 0, start = 0;
        if (boot_id().empty() || !this_process(&pid, &start)) return std::nullopt;
        const std::string pid_namespace = own_namespace();
        return boot_id() + " " + (pid_namespace.empty() ? "-" : pid_namespace) + " " +
               std::to_string(pid) + " " + std::to_string(start) + " " + std::to_string(++made);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool pair_mark_hold(const std::string& mark) {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    try {
        g_held.insert(mark);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void pair_mark_release(const std::string& mark) {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    g_held.erase(mark);
}

bool pair_mark_left_over(std::string_view mark) {
    const std::optional<Owner> owner = parse_mark(mark);
    if (!owner || boot_id().empty()) return false;
    // No process outlives its boot: a pair of another boot is left over,
    // whoever made it.
    if (owner->boot != boot_id()) return true;
    // A process id of another namespace, or of one the owner could not
    // tell, names no process this one can look at: its pair waits for the
    // next boot.
    if (owner->pid_namespace) {
        const std::string own = own_namespace();
        if (*owner->pid_namespace != (own.empty() ? "-" : own)) return false;
        // One that names no namespace is judged by its own process alone.
        if (own.empty()) {
            unsigned long long pid = 0, start = 0;
            return this_process(&pid, &start) && pid == owner->pid && start == owner->start &&
                   !held(mark);
        }
    }
    unsigned long long running_since = 0;
    switch (process_state(std::to_string(owner->pid), &running_since)) {
        case Process::ended:
            return true;
        case Process::unknown:
            return false;
        case Process::running:
            break;
    }
    if (running_since != owner->start) return true;
    // This process's own pair is left over once no key of it holds it.
    return owner->pid == static_cast<unsigned long long>(::getpid()) && !held(mark);
}

}  // namespace cadb
