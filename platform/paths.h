// Paths. The library's paths keep the system's own form at every interface: a
// drive ("a:\keys\00000001.key") or medium prefix, '\' separators ('/' is
// accepted and turned into '\'). Only at the file-system boundary does a path
// become a Linux path:
// - a drive "x:" maps to the directory named by CADB_DRIVE_X (the letter in
//   upper case), or by default to <data dir>/cadb/drives/x, where the data
//   dir is $XDG_DATA_HOME or ~/.local/share; default drive folders are made
//   (0700) on first write, a directory named by the variable is used as it
//   stands and is absent like an empty drive when it does not exist;
// - a path beginning with '\' is an absolute file-system path;
// - any other path is relative to the current directory.
// Paths of kMaxPath characters or more, control characters, ':' anywhere but
// after a drive letter, and ".." above a drive's root are refused, so a path
// can never climb out of the folder its drive maps to.
//
// Names. Inside, a path is the system's narrow text (code page 1251); the
// file system names files in UTF-8. So the system part of a path is
// converted on its way to the file system and a name the file system gives
// (a listed entry, a chosen file, the current directory) on its way in, and
// the name a user sees in a file manager is the name a script passes. UTF-8
// whatever the locale says: every process of the user, a desktop session in
// a UTF-8 locale or a job run in the C locale, must find one file under one
// name, and GLib, whose file picker answers the save question and whose
// file managers show the names, takes file names as UTF-8 too. A name that
// does not convert is refused, never handed on as raw bytes. What the
// environment names (the drive folders, the data and state folders) is the
// file system's text already and is never converted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cadb {

// The system's path buffers hold 260 bytes: a path must be shorter.
inline constexpr std::size_t kMaxPath = 260;
inline constexpr const char* kDriveEnvPrefix = "CADB_DRIVE_";

// '/' turned into '\'.
std::string path_normalise(std::string_view path);

// The lower-case drive letter of a drive path ("a:", "A:\x"), else 0.
char path_drive(std::string_view path);

// The directory a drive letter maps to; empty when no home directory is known.
std::string drive_directory(char letter);

// Whether a drive's medium is in: a default drive folder always is (it is
// made on first write), a folder named by the variable when it exists.
bool drive_present(char letter);

// The drives of the machine, in letter order: every letter whose variable
// names a folder that exists, every other letter whose default folder
// exists, and "a:", the system's default key drive, unless its variable
// names a folder that is not there (its default folder is made on first
// write).
std::vector<char> drive_letters();

enum class PathIntent {
    look,    // nothing is created
    create,  // a default drive folder is created when missing
};

// Why path_to_os refused a path.
enum class PathRefusal {
    none,
    form,         // too long, a character no path may hold, ".." above a drive
    unconverted,  // a byte code page 1251 leaves undefined: no file-system name
    unmapped,     // its drive maps to no folder (no home directory is known)
};

// A name or path in the system's text as the file system names it (UTF-8),
// and back; nullopt when a byte or character has no counterpart (code page
// 1251 leaves a byte undefined, a file-system name holds a character the code
// page has no place for, or bytes that are no UTF-8). ASCII is the same
// either way.
std::optional<std::string> name_to_os(std::string_view system_text);
std::optional<std::string> name_from_os(std::string_view os_text);

struct OsPath {
    std::string path;      // the Linux path
    std::size_t root_len;  // leading part no directory walk creates: the
                           // drive folder, "/", or nothing for a relative path
};

// The Linux path of a system path, its "." and ".." resolved and its names
// converted; nullopt when the path is refused (see above) or its drive
// cannot be mapped, *why (when given) telling which.
std::optional<OsPath> path_to_os(std::string_view system_path, PathIntent intent = PathIntent::look,
                                 PathRefusal* why = nullptr);

// A folder of this user's alone for the lock files of devices, the same for
// every process of the user whatever its environment or session:
// <home>/.local/state/cadb-locks, the home taken from the password database,
// else, for a user it gives no home, /run/user/<uid>/cadb. Made with mode
// 0700 when missing; a folder that is not a directory the user owns with no
// access for others is refused. Empty when there is none.
std::string lock_directory();

// A Linux path in the system's form: its names converted, '/' become '\'.
// nullopt when a name does not convert.
std::optional<std::string> path_from_os(std::string_view os_path);

// The full system path, as GetFullPathName gives it: a relative path is put
// under the current directory, "." and ".." are resolved, drive letters
// keep their case. nullopt when the path is refused, or when it is relative
// and the current directory's name does not convert.
std::optional<std::string> path_full(std::string_view system_path);

}  // namespace cadb
