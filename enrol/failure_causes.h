// The causes the enrolment road writes to its log beside the object's own
// error texts, in English, so that a failure the script sees only as
// "PKCS#10 File Creation Error" or "Randomizer Initialization is Bad" can be
// told apart in the log: a drive without its medium, a folder on the way
// that is a file or cannot be written, a hash a key cannot sign with, a
// generator nobody seeded. Each is empty when no cause is seen. Only disk
// paths are looked at: a token medium is not asked before it is used.
#pragma once

#include <cstdint>
#include <string>

namespace cadb::enrol {

// What keeps a file from being written at path, as the log gives it after
// "cannot be written: " ("drive q: has no medium (folder /x/y missing)",
// "/x/y is a file, not a folder"). Folders still missing on the way are no
// cause: the write makes them.
std::string FileWriteFault(const std::string& path);

// The same for a folder that files are to be written into.
std::string FolderWriteFault(const std::string& folder);

// Why the file at path could not be read, as the log says it after the
// file's name ("not found", "is empty", "cannot be read: drive q: has no
// medium (folder /x/y missing)").
std::string FileReadFault(const std::string& path);

// Why a key of the algorithm (a row's NID, or a key's type) cannot sign a
// request with the hash the object is set to, as "RSA cannot sign with
// GOST R 34.11-94 (hash 176)". GOST and DSA keys sign with their own hash
// whatever is set, and an RSA key with SHA-1 for 0.
std::string SigningHashFault(std::int32_t keyNid, std::int32_t hashAlgId);

// Why the random start for the key store at storePath failed: the store's
// medium or folder, when a new store was to be made there, or a generator
// that no random source and no person seeded.
std::string RandomStartFault(const std::string& storePath, bool creating);

}  // namespace cadb::enrol
