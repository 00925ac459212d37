#include "enrol/failure_causes.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "crypto/core/objects.h"
#include "crypto/store/media_io.h"
#include "crypto/store/pse_ctx.h"
#include "platform/paths.h"

namespace cadb::enrol {

namespace {

bool on_disk(const std::string& path) { return CADB_is_media_path(path.c_str()) != 1; }

// "drive q: has no medium (folder /x/y missing)" for a drive whose folder
// is named but not there, else empty.
std::string drive_fault(const std::string& path) {
    const char letter = path_drive(path);
    if (letter == 0 || drive_present(letter)) return {};
    return std::string("drive ") + letter + ": has no medium (folder " + drive_directory(letter) +
           " missing)";
}

std::string parent_of(const std::string& os_path) {
    const std::size_t slash = os_path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : os_path.substr(0, slash);
}

// What keeps files from being made in a folder: the nearest part of it that
// is there must be a folder this user may write in. Parts still missing are
// made by the write, the drive's own folder among them.
std::string folder_fault(const OsPath& folder) {
    std::string at = folder.path;
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return at + " is a file, not a folder";
            if (::access(at.c_str(), W_OK | X_OK) != 0)
                return "no permission to write in folder " + at;
            return {};
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return "folder " + at + " cannot be looked at (" + std::strerror(errno) + ")";
        const std::string up = parent_of(at);
        if (at.size() <= folder.root_len || up == at) return {};
        at = up;
    }
}

// The words for a hash the object may be set to: the algorithm table's
// hash rows by their English names, other digests by the library's name.
std::string hash_name(std::int32_t hashAlgId) {
    switch (hashAlgId) {
        case NID_RUS_HASH:
            return "GOST R 34.11-94";
        case NID_RUS_HASH_CP:
            return "GOST R 34.11-94 with CryptoPro parameters";
        case NID_md5:
            return "MD5";
        case NID_sha1:
            return "SHA1";
        default:
            break;
    }
    const char* name = hashAlgId > 0 ? cadb::OBJ_nid2sn(hashAlgId) : nullptr;
    return name != nullptr ? std::string(name) : std::string("an unknown hash");
}

// Whether libcrypto has a signature algorithm for an RSA key and the
// digest the library signs requests with for that hash (SHA-1 for 0).
bool rsa_signs_with(std::int32_t hashAlgId) {
    if (hashAlgId == 0) return true;
    const char* name = cadb::OBJ_nid2sn(hashAlgId);
    const EVP_MD* md = name != nullptr ? EVP_get_digestbyname(name) : nullptr;
    return md != nullptr &&
           OBJ_find_sigid_by_algs(nullptr, EVP_MD_get_type(md), NID_rsaEncryption) == 1;
}

}  // namespace

std::string FileWriteFault(const std::string& path) {
    if (path.empty()) return "it has no name";
    if (!on_disk(path)) return {};
    if (std::string drive = drive_fault(path); !drive.empty()) return drive;
    const std::optional<OsPath> os = path_to_os(path);
    if (!os) return "it is no path the file system can take";
    struct stat st {};
    if (::stat(os->path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it names a folder";
    std::string folder = parent_of(os->path);
    if (folder.size() < os->root_len) folder = os->path.substr(0, os->root_len);
    return folder_fault(OsPath{folder, os->root_len});
}

std::string FolderWriteFault(const std::string& folder) {
    if (folder.empty()) return "it has no name";
    if (!on_disk(folder)) return {};
    if (std::string drive = drive_fault(folder); !drive.empty()) return drive;
    const std::optional<OsPath> os = path_to_os(folder);
    if (!os) return "it is no path the file system can take";
    return folder_fault(*os);
}

std::string FileReadFault(const std::string& path) {
    if (path.empty()) return "has no name";
    if (!on_disk(path)) return {};
    if (std::string drive = drive_fault(path); !drive.empty()) return "cannot be read: " + drive;
    const std::optional<OsPath> os = path_to_os(path);
    if (!os) return "is no path the file system can take";
    struct stat st {};
    if (::stat(os->path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "not found";
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a plain file";
    if (st.st_size == 0) return "is empty";
    if (::access(os->path.c_str(), R_OK) != 0) return "cannot be read: no permission";
    return {};
}

std::string SigningHashFault(std::int32_t keyNid, std::int32_t hashAlgId) {
    // The algorithm table names RSA keys NID_rsa; a key read back has type
    // EVP_PKEY_RSA.
    if (keyNid != NID_rsa && keyNid != EVP_PKEY_RSA) return {};
    if (rsa_signs_with(hashAlgId)) return {};
    return "RSA cannot sign with " + hash_name(hashAlgId) + " (hash " + std::to_string(hashAlgId) +
           ")";
}

std::string RandomStartFault(const std::string& storePath, bool creating) {
    // A shared store lives on the media its parts were given to.
    if (!storePath.empty() && storePath != "SHARED") {
        if (creating) {
            if (std::string fault = FolderWriteFault(storePath); !fault.empty())
                return "key store " + storePath + " cannot be made: " + fault;
        } else if (std::string drive = drive_fault(storePath); !drive.empty()) {
            return "key store " + storePath + " cannot be opened: " + drive;
        }
    }
    if (CADB_rand_status() != 1)
        return "the random generator is not seeded: no random source answered and no seed was "
               "given";
    return {};
}

}  // namespace cadb::enrol
