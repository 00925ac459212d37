// Whose a key pair generated on a token and not yet named is. Between its
// generation and its naming an enrolment's pair bears only the generation
// labels, and a process that ends in between leaves it behind; the labels
// therefore carry an owner mark, so that a generation removes only the pairs
// no running enrolment holds. The mark names one process for good, whatever
// reboots and process ids used again: the boot, the pid namespace, the
// process id and the process's start time; a number of the process's own
// tells its pairs apart. Processes of one user share a token across pid
// namespaces (a Flatpak or a container beside the desktop), and a process
// id means something only in its own namespace: a pair of another namespace
// is therefore left alone until the next boot, which ends every process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cadb {

// A mark for a pair this process is about to generate, one no other pair
// bears: "<boot id> <pid namespace> <process id> <start time> <number>",
// the namespace as its inode number, or "-" when this process cannot tell
// it or reads no /proc of its own namespace; the process id is the one the
// /proc it reads gives it. Nothing when the system does not tell who this
// process is (no boot id, no /proc/self).
std::optional<std::string> pair_mark_new();

// A key of this process holds the pair with this mark from now on (false
// when that cannot be kept), or no longer (the key is gone).
bool pair_mark_hold(const std::string& mark);
void pair_mark_release(const std::string& mark);

// Whether the pair with this mark is left over: the mark is of another
// boot; or it is of this boot and of the reader's namespace, and its
// process has ended (its id is gone, or belongs to a process started at
// another time or to one that has died), or it is this process's and no
// key holds it. A mark of another namespace is left over only once the
// boot has changed; so is one that names no namespace, but for the process
// that made it, which judges its own. Marks written before the namespace
// was named ("<boot id> <process id> <start time> <number>") are judged in
// the reader's namespace. A mark that cannot be read, or a process that
// cannot be looked at, leaves the pair alone.
bool pair_mark_left_over(std::string_view mark);

}  // namespace cadb
