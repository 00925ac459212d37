/*
 * Tests the platform path layer, which maps drive-letter paths with either separator onto POSIX
 * folders and maps system paths back. It covers drive lookup, path_to_os with its PathIntent and
 * refusal reason, resolution of dots confined to a drive, refusal of malformed text, and
 * path_full. Names are converted from code page 1251 to UTF-8 on the way in and back on the way
 * out. Conversion results carry the system path and root_len, the length of the drive folder
 * prefix. Conversion failures are also checked as they reach the CADB file calls and the directory
 * walk.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <set>

#include "crypto/store/media_io.h"
#include "tests/media/media_env.h"

namespace cadb {
namespace {

using testing::MediaTest;
namespace fs = std::filesystem;

using PathLayer = MediaTest;

TEST_F(PathLayer, DriveLettersMapToTheirFolders) {
    // The drive letter comes back lowercased. A digit before the colon, or no colon at all, gives
    // 0.
    EXPECT_EQ(path_drive("a:\\keys"), 'a');
    EXPECT_EQ(path_drive("A:"), 'a');
    EXPECT_EQ(path_drive("\\tmp"), 0);
    EXPECT_EQ(path_drive("1:\\x"), 0);
    EXPECT_EQ(path_drive("a"), 0);

    EXPECT_EQ(drive_directory('a'), drive_a_.string());
    EXPECT_EQ(drive_directory('A'), drive_a_.string());
    // Drive c resolves to a folder named by its letter under root_/data/cadb/drives.
    EXPECT_EQ(drive_directory('c'), (root_ / "data/cadb/drives/c").string());

    const auto os = path_to_os("A:/keys\\00000001.key");
    ASSERT_TRUE(os);
    EXPECT_EQ(os->path, (drive_a_ / "keys/00000001.key").string());
    // root_len covers only the drive folder, which marks where the drive part of the system path
    // ends.
    EXPECT_EQ(os->root_len, drive_a_.string().size());

    // "a:keys" has no relative form on a drive here: it is the drive's keys.
    EXPECT_EQ(path_to_os("a:keys")->path, (drive_a_ / "keys").string());
    EXPECT_EQ(path_to_os("a:")->path, drive_a_.string());
}

TEST_F(PathLayer, DefaultDriveFolderIsMadePrivateOnlyForWriting) {
    const fs::path c = root_ / "data/cadb/drives/c";
    // A plain lookup does not create the drive folder. A create intent makes it, and data/cadb
    // above it, with mode 0700.
    ASSERT_TRUE(path_to_os("c:\\x"));
    EXPECT_FALSE(fs::exists(c));
    ASSERT_TRUE(path_to_os("c:\\x", PathIntent::create));
    EXPECT_TRUE(fs::is_directory(c));
    EXPECT_EQ(mode_of(c), 0700u);
    EXPECT_EQ(mode_of(root_ / "data/cadb"), 0700u);

    // A folder named by the variable is never made: it is the medium.
    setenv("CADB_DRIVE_B", (root_ / "no-disk").c_str(), 1);
    ASSERT_TRUE(path_to_os("b:\\x", PathIntent::create));
    EXPECT_FALSE(fs::exists(root_ / "no-disk"));
    // A drive whose folder, named by the variable, does not exist is reported as not present.
    EXPECT_FALSE(drive_present('b'));
    EXPECT_TRUE(drive_present('a'));
    EXPECT_TRUE(drive_present('c'));
}

TEST_F(PathLayer, DotsResolveButNeverClimbOutOfADrive) {
    // "." and ".." are resolved inside the drive, so keys\..\x\.\y becomes x/y. Any climb above
    // the drive root is refused.
    EXPECT_EQ(path_to_os("a:\\keys\\..\\x\\.\\y")->path, (drive_a_ / "x/y").string());
    EXPECT_FALSE(path_to_os("a:\\..\\secret"));
    EXPECT_FALSE(path_to_os("a:\\keys\\..\\..\\etc\\passwd"));
    EXPECT_FALSE(path_to_os("a:/../../etc/passwd"));
    // Under the file-system root ".." stays at the root, as the kernel has it.
    EXPECT_EQ(path_to_os("\\..\\tmp\\x")->path, "/tmp/x");
    // In a relative path, a ".." that nothing cancels is kept. In "x\..\..\y", x cancels one ".."
    // and "../y" is left.
    EXPECT_EQ(path_to_os("..\\x")->path, "../x");
    EXPECT_EQ(path_to_os("x\\..\\..\\y")->path, "../y");
}

TEST_F(PathLayer, HostileTextIsRefused) {
    // Refused: empty text, a non-drive scheme, a colon after the drive, and control characters.
    // path_full also refuses token paths.
    EXPECT_FALSE(path_to_os(""));
    EXPECT_FALSE(path_to_os("pkcs11:\\module\\key"));
    EXPECT_FALSE(path_to_os("a:\\x:y"));
    EXPECT_FALSE(path_to_os("a:\\x\ny"));
    EXPECT_FALSE(path_to_os(std::string("a:\\x\x7fy")));
    EXPECT_FALSE(path_full("etoken:\\x"));

    // "a:\" is 3 characters, plus kMaxPath - 4 letters, makes kMaxPath - 1, which is accepted. One
    // more character is refused.
    std::string longest = "a:\\" + std::string(kMaxPath - 4, 'k');
    ASSERT_EQ(longest.size(), kMaxPath - 1);
    EXPECT_TRUE(path_to_os(longest));
    EXPECT_FALSE(path_to_os(longest + "k"));
    EXPECT_FALSE(path_to_os(std::string(10000, 'k')));
}

TEST_F(PathLayer, PosixPathsStandAsTheyAre) {
    EXPECT_EQ(path_to_os("/tmp/a/b")->path, "/tmp/a/b");
    // Doubled and trailing separators collapse.
    EXPECT_EQ(path_to_os("\\tmp\\a\\\\b\\")->path, "/tmp/a/b");
    EXPECT_EQ(path_to_os("\\")->path, "/");
    EXPECT_EQ(path_to_os("keys\\k1")->path, "keys/k1");
    EXPECT_EQ(path_to_os(".")->path, ".");
    EXPECT_EQ(path_from_os("/tmp/a"), "\\tmp\\a");
    EXPECT_EQ(path_normalise("a:/b/c\\d"), "a:\\b\\c\\d");
}

TEST_F(PathLayer, FullPathsAsTheSystemGivesThem) {
    // The drive letter keeps its case, ".." is resolved, and a bare drive gains its root
    // backslash.
    EXPECT_EQ(*path_full("A:/keys/../k1"), "A:\\k1");
    EXPECT_EQ(*path_full("a:"), "a:\\");
    EXPECT_EQ(*path_full("/tmp//x/."), "\\tmp\\x");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(*path_full("sub\\f"), *path_from_os(cwd) + "\\sub\\f");
    EXPECT_FALSE(path_full("a:\\..\\x"));
}

// "ключи" and "ключ" in code page 1251, the system's narrow text.
const std::string kKeysCp1251 = "\xEA\xEB\xFE\xF7\xE8";
const std::string kKeyCp1251 = "\xEA\xEB\xFE\xF7";

TEST_F(PathLayer, NamesGoToTheFileSystemInUtf8AndComeBackInTheCodePage) {
    const auto os = path_to_os("a:\\" + kKeysCp1251 + "\\" + kKeyCp1251 + ".key");
    ASSERT_TRUE(os);
    EXPECT_EQ(os->path, (drive_a_ / "ключи/ключ.key").string());
    EXPECT_EQ(os->root_len, drive_a_.string().size());
    EXPECT_EQ(path_to_os("\\tmp\\" + kKeysCp1251)->path, "/tmp/ключи");
    EXPECT_EQ(path_from_os("/tmp/ключи/ключ.key"),
              "\\tmp\\" + kKeysCp1251 + "\\" + kKeyCp1251 + ".key");
}

TEST_F(PathLayer, ANameThatDoesNotConvertIsRefusedNeverPassedRaw) {
    // 0x98 is no character of code page 1251: no file-system name.
    PathRefusal why = PathRefusal::none;
    // The reason is set to unconverted for a character with no system name, whatever the intent. A
    // path with a bad form reports form instead.
    EXPECT_FALSE(path_to_os("a:\\x\x98y", PathIntent::create, &why));
    EXPECT_EQ(why, PathRefusal::unconverted);
    why = PathRefusal::none;
    EXPECT_FALSE(path_to_os("\\tmp\\x\x98y", PathIntent::look, &why));
    EXPECT_EQ(why, PathRefusal::unconverted);
    EXPECT_FALSE(path_to_os("a:\\..\\x", PathIntent::look, &why));
    EXPECT_EQ(why, PathRefusal::form);
    // A character the code page has no place for, and bytes that are no
    // UTF-8, have no name in the system's text.
    EXPECT_FALSE(path_from_os("/tmp/密钥"));
    EXPECT_FALSE(path_from_os("/tmp/\xFF\xFE"));

    ERR_clear_error();
    // The CADB file calls refuse the same name. They push a CADB error with reason
    // CADB_R_NAME_NOT_CONVERTED, and nothing is created on drive a.
    EXPECT_EQ(CADB_write_file_plain("a:\\\x98.key", "k", 1), 0);
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(ERR_code_lib(e), ERR_LIB_CADB);
    EXPECT_EQ(ERR_code_func(e), CADB_F_CADB_WRITE_FILE);
    EXPECT_EQ(ERR_code_reason(e), CADB_R_NAME_NOT_CONVERTED);
    EXPECT_TRUE(fs::is_empty(drive_a_));
    char byte;
    EXPECT_EQ(CADB_read_file_plain("a:\\\x98.key", &byte, 1), -1);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), CADB_R_NAME_NOT_CONVERTED);
}

int collect(const char* name, void* user) {
    static_cast<std::set<std::string>*>(user)->insert(name);
    return 1;
}

TEST_F(PathLayer, ListingsGiveNamesInTheCodePage) {
    spit(drive_a_ / "ключи/ключ.key", "k");
    spit(drive_a_ / "ключи/ключи/1.key", "k");
    // No path of the system's can name this one: it is passed over.
    spit(drive_a_ / "ключи/密钥.key", "k");
    std::set<std::string> names;
    // The walk goes through the nested folder and still returns 1 although one entry was skipped.
    ASSERT_EQ(CADB_walk_dir(("a:\\" + kKeysCp1251).c_str(),
                            CADB_WALK_RECURSE | CADB_WALK_DIRECTORIES, collect, &names),
              1);
    const std::string keys = "a:\\" + kKeysCp1251;
    EXPECT_EQ(names,
              (std::set<std::string>{keys + "\\" + kKeyCp1251 + ".key", keys + "\\" + kKeysCp1251,
                                     keys + "\\" + kKeysCp1251 + "\\1.key"}));
}

}  // namespace
}  // namespace cadb
