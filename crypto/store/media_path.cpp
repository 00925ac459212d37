// Path text of the file layer: building, splitting and comparing paths, and
// what a path names on its medium.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bio/media_driver.h"
#include "crypto/bio/media_prefix.h"
#include "crypto/pkcs11/pkcs11_files.h"
#include "crypto/store/media_io.h"
#include "platform/paths.h"

namespace cadb {
namespace {

// The text of a caller's string, read no further than one byte past what a
// path may hold: a longer string is refused without being scanned to its end.
std::string_view bounded(const char* s) { return {s, strnlen(s, kMaxPath)}; }

// Copies text with its terminator into a path buffer; text of kMaxPath bytes or more leaves out
// empty and returns false, so no caller ever sees a cut path.
bool copy_out(char* out, std::string_view text) {
    if (text.size() >= kMaxPath) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// The media handled here through their own driver; disk and PKCS#11 paths are dealt with apart by
// the callers.
bool is_token_medium(int kind) {
    return kind == BIO_MEDIUM_IBUTTON || kind == BIO_MEDIUM_ETR2 || kind == BIO_MEDIUM_ETOKEN ||
           kind == BIO_MEDIUM_RUTOKEN || kind == BIO_MEDIUM_IKEY;
}

}  // namespace

char* BuildFilePath(char* out, const char* dir, const char* name, const char* ext) {
    if (out == nullptr) return nullptr;
    std::string text;
    // With all three parts null, the text already in out is the input, so out is normalised in
    // place.
    if (dir == nullptr && name == nullptr && ext == nullptr) {
        text = bounded(out);
    } else {
        if (dir != nullptr) {
            text = bounded(dir);
            // An empty directory adds no separator: "" and "x" make "x", not
            // the root's "\x".
            if (!text.empty() && text.back() != '\\' && text.back() != '/') text += '/';
        }
        if (name != nullptr) text += bounded(name);
        if (ext != nullptr) {
            // An extension given with its own dot gets no second one: "key" and ".key" both turn
            // "x" into "x.key".
            if (ext[0] != '.') text += '.';
            text += bounded(ext);
        }
    }
    text = path_normalise(text);
    // Only one trailing '\' goes, and a lone "\" stays, so the root keeps its name: "a:\keys\"
    // becomes "a:\keys".
    if (text.size() > 1 && text.back() == '\\') text.pop_back();
    return copy_out(out, text) ? out : nullptr;
}

int CADB_split_path(char* path, char* dir, char* name) {
    if (path == nullptr || dir == nullptr || name == nullptr) return 0;
    const std::string_view given = bounded(path);
    // given is bounded, so a length of kMaxPath means a longer string; it is refused before the
    // caller's buffer is changed.
    if (given.size() >= kMaxPath) return 0;
    std::replace(path, path + given.size(), '/', '\\');
    const auto slash = given.rfind('\\');
    if (slash != std::string_view::npos)
        return copy_out(dir, given.substr(0, slash)) && copy_out(name, given.substr(slash + 1));
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return 0;
    // The working directory must convert back to the system's text, or the split fails.
    const std::optional<std::string> here = path_from_os(cwd.data());
    return here && copy_out(dir, *here) && copy_out(name, given);
}

int CADB_is_media_path(const char* path) { return BIO_media_kind(path) != BIO_MEDIUM_DISK ? 1 : 0; }

int CADB_paths_overlap(const char* a, const char* b) {
    // A null or empty path overlaps nothing.
    if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0') return 0;
    auto full = [](const char* p) -> std::optional<std::string> {
        // Media paths are only normalised; disk paths are made full by path_full, and a failure on
        // either side gives 0.
        if (CADB_is_media_path(p)) {
            const std::string_view text = bounded(p);
            if (text.size() >= kMaxPath) return std::nullopt;
            return path_normalise(text);
        }
        return path_full(bounded(p));
    };
    const auto fa = full(a);
    const auto fb = full(b);
    if (!fa || !fb) return 0;
    const std::string& shorter = fa->size() <= fb->size() ? *fa : *fb;
    const std::string& longer = fa->size() <= fb->size() ? *fb : *fa;
    // The shorter path must be a case-blind prefix of the longer; the return that follows then
    // checks that the prefix ends on a component boundary.
    if (strncasecmp(shorter.c_str(), longer.c_str(), shorter.size()) != 0) return 0;
    // "a:\key" lies beside "a:\keys", not above it.
    return longer.size() == shorter.size() || shorter.back() == '\\' ||
                   longer[shorter.size()] == '\\'
               ? 1
               : 0;
}

int media_path_state(const char* path) {
    if (path == nullptr) return 0;
    // The PKCS#11 layer's answer is passed through unchanged.
    if (BIO_media_is_pkcs11(path)) return PKCS11_file_exists(path);
    if (CADB_is_media_path(path)) {
        const BIO_MEDIA_DRIVER* driver = BIO_media_driver_of(path);
        if (driver == nullptr || driver->exists == nullptr) return -1;
        const int state = driver->exists(path);
        // Any driver answer other than 1 or 0 is reported as -1, "cannot tell".
        return state == 1 || state == 0 ? state : -1;
    }
    const auto os = path_to_os(bounded(path));
    // A disk path whose names do not convert counts as absent (0), not as -1.
    return os && ::access(os->path.c_str(), F_OK) == 0 ? 1 : 0;
}

int IsMediaPathPresent(const char* path) { return media_path_state(path) == 1 ? 1 : 0; }

int IsMediaDirectory(const char* path) {
    if (path == nullptr) return 0;
    const int kind = BIO_media_kind(path);
    if (is_token_medium(kind)) {
        const BIO_MEDIA_DRIVER* driver = BIO_media_driver(kind);
        return driver != nullptr && driver->is_directory != nullptr &&
                       driver->is_directory(path) == 1
                   ? 1
                   : 0;
    }
    // Any non-disk medium outside the five token media, PKCS#11 included, is never a directory
    // here.
    if (kind != BIO_MEDIUM_DISK) return 0;
    const auto os = path_to_os(bounded(path));
    struct stat st {};
    return os && ::stat(os->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

bool media_name_unconverted(const char* path) {
    if (path == nullptr || BIO_media_kind(path) != BIO_MEDIUM_DISK) return false;
    PathRefusal why = PathRefusal::none;
    // True only when conversion failed for the unconverted-name reason; other refusals and
    // successes give false.
    return !path_to_os(bounded(path), PathIntent::look, &why) && why == PathRefusal::unconverted;
}

int SetMediaFileWritable(const char* path, int mode) {
    if (path == nullptr) return 0;
    // Media paths are left as they are and reported as done.
    if (CADB_is_media_path(path)) return 1;
    const auto os = path_to_os(bounded(path));
    struct stat st {};
    if (!os || ::stat(os->path.c_str(), &st) != 0) return 0;
    // Permission and special bits are kept; the file-type bits are dropped before chmod.
    mode_t bits = st.st_mode & 07777;
    if ((mode & CADB_FILE_WRITABLE) != 0) {
        // Writable adds only the owner's write bit, while read-only clears all three: 0644 becomes
        // 0444, and 0444 made writable becomes 0644.
        bits |= S_IWUSR;
    } else {
        bits &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    }
    return ::chmod(os->path.c_str(), bits) == 0 ? 1 : 0;
}

}  // namespace cadb
