/*
 * Tests the media path entry points: BuildFilePath, CADB_split_path, CADB_paths_overlap,
 * CADB_walk_dir and CADB_wait_media, with the readiness checks behind the wait. BuildFilePath
 * joins parts and writes separators as backslashes. Disk cases run in the MediaTest fixture, where
 * "a:" resolves to the drive_a_ folder under root_. Token cases install MemoryDriverGuard, so
 * eToken and iButton paths reach the in-memory medium only while the guard lives. The Names and
 * Inserter callbacks keep their state behind the void* user argument, and each return value
 * decides whether the walk or the wait goes on.
 */
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/bio/media_prefix.h"
#include "crypto/pkcs11/pkcs11_files.h"
#include "crypto/store/media_io.h"
#include "platform/paths.h"
#include "tests/media/media_env.h"
#include "tests/media/memory_driver.h"
#include "tests/media/token_objects.h"

namespace cadb {
namespace {

using testing::MediaTest;
using testing::MemoryDriverGuard;
using testing::MemoryMedium;
namespace fs = std::filesystem;

// The buffer is filled with '#' rather than zeros, so a result that leans on bytes BuildFilePath
// never wrote would show up in the comparison. A null return becomes "<null>", so failures compare
// as plain strings.
std::string build(const char* dir, const char* name, const char* ext) {
    char out[kMaxPath];
    std::fill(std::begin(out), std::end(out), '#');
    const char* r = BuildFilePath(out, dir, name, ext);
    return r == nullptr ? "<null>" : std::string(r);
}

TEST(BuildFilePath, JoinsAndNormalises) {
    EXPECT_EQ(build("a:", "keys", nullptr), "a:\\keys");
    EXPECT_EQ(build("a:\\keys\\", "00000001", "key"), "a:\\keys\\00000001.key");
    // A leading dot on the extension is not doubled, and forward slashes become backslashes, so
    // this gives the same path as the line above.
    EXPECT_EQ(build("a:/keys/", "00000001", ".key"), "a:\\keys\\00000001.key");
    EXPECT_EQ(build("a:/keys", nullptr, nullptr), "a:\\keys");
    EXPECT_EQ(build("a:\\keys\\", nullptr, nullptr), "a:\\keys");  // one trailing '\' goes
    // Only one trailing separator is stripped. "keys" followed by two backslashes keeps one of
    // them.
    EXPECT_EQ(build("a:\\keys\\\\", nullptr, nullptr), "a:\\keys\\");
    EXPECT_EQ(build(nullptr, "mk", "db3"), "mk.db3");
    EXPECT_EQ(build("", "mk.db3", nullptr), "mk.db3");  // no root out of nothing
    // The root "/" joined with "tmp" gives one backslash, not two. On its own, the root keeps its
    // lone backslash instead of losing it as a trailing separator.
    EXPECT_EQ(build("/", "tmp", nullptr), "\\tmp");
    EXPECT_EQ(build("/", nullptr, nullptr), "\\");

    // With a null directory and a null name, the buffer is normalised in place and returned:
    // slashes become backslashes and the trailing one goes.
    char out[kMaxPath] = "a:/keys/k1/";
    EXPECT_EQ(BuildFilePath(out, nullptr, nullptr, nullptr), out);
    EXPECT_STREQ(out, "a:\\keys\\k1");
    // The output may be its own directory argument.
    std::strcpy(out, "a:\\keys");
    EXPECT_STREQ(BuildFilePath(out, out, "k2", "key"), "a:\\keys\\k2.key");
    // A null output buffer is refused with nullptr.
    EXPECT_EQ(BuildFilePath(nullptr, "a:", "x", nullptr), nullptr);
}

// 200 directory characters, one separator and 58 name characters make 259. The test expects that
// to be exactly kMaxPath - 1, the longest result that fits. One more name character, or a ".k"
// extension, gives null rather than a truncated path.
TEST(BuildFilePath, NeverCutsAPathShort) {
    const std::string dir(200, 'd');
    const std::string name(58, 'n');
    EXPECT_EQ(build(dir.c_str(), name.c_str(), nullptr).size(), kMaxPath - 1);
    EXPECT_EQ(build(dir.c_str(), (name + "n").c_str(), nullptr), "<null>");
    EXPECT_EQ(build(dir.c_str(), name.c_str(), "k"), "<null>");
    const std::string huge(100000, 'h');
    EXPECT_EQ(build(huge.c_str(), nullptr, nullptr), "<null>");
    // On failure the output is set to the empty string, so neither a partial path nor the old "x"
    // is left in it.
    char out[kMaxPath] = "x";
    EXPECT_EQ(BuildFilePath(out, dir.c_str(), name.c_str(), "key"), nullptr);
    EXPECT_STREQ(out, "");
}

TEST(SplitPath, AtTheLastSeparator) {
    // The input is normalised in place before splitting. The directory part is everything before
    // the last separator, without that separator, and the name is the rest.
    char path[kMaxPath] = "a:/keys/sub/00000001.key";
    char dir[kMaxPath];
    char name[kMaxPath];
    ASSERT_EQ(CADB_split_path(path, dir, name), 1);
    EXPECT_STREQ(path, "a:\\keys\\sub\\00000001.key");
    EXPECT_STREQ(dir, "a:\\keys\\sub");
    EXPECT_STREQ(name, "00000001.key");

    std::strcpy(path, "a:\\keys\\");
    // A trailing separator splits into the folder and an empty name.
    ASSERT_EQ(CADB_split_path(path, dir, name), 1);
    EXPECT_STREQ(dir, "a:\\keys");
    EXPECT_STREQ(name, "");

    // With no separator at all, the directory comes back as the current working directory, in the
    // form path_from_os gives it.
    std::strcpy(path, "mk.db3");
    ASSERT_EQ(CADB_split_path(path, dir, name), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(dir, path_from_os(cwd));
    EXPECT_STREQ(name, "mk.db3");

    // A null path, a null output, or a path far past kMaxPath makes the call return 0.
    EXPECT_EQ(CADB_split_path(nullptr, dir, name), 0);
    EXPECT_EQ(CADB_split_path(path, nullptr, name), 0);
    std::string huge(4000, 'x');
    EXPECT_EQ(CADB_split_path(huge.data(), dir, name), 0);
}

TEST(PathsOverlap, OnWholeComponentsWithoutCase) {
    // Two paths overlap when one contains the other on whole components. The comparison ignores
    // case and works in either order.
    EXPECT_EQ(CADB_paths_overlap("a:\\keys", "A:\\KEYS\\k1"), 1);
    EXPECT_EQ(CADB_paths_overlap("A:\\KEYS\\k1", "a:/keys"), 1);
    EXPECT_EQ(CADB_paths_overlap("a:\\keys", "a:\\keys"), 1);
    EXPECT_EQ(CADB_paths_overlap("a:\\", "a:\\keys"), 1);
    // "key" is a string prefix of "keys" but not the same component, so these do not overlap.
    EXPECT_EQ(CADB_paths_overlap("a:\\key", "a:\\keys"), 0);
    EXPECT_EQ(CADB_paths_overlap("a:\\keys", "b:\\keys"), 0);
    // ".." is resolved before comparing: a:\keys\..\pse is a:\pse, which holds mk.db3.
    EXPECT_EQ(CADB_paths_overlap("a:\\keys\\..\\pse", "a:\\pse\\mk.db3"), 1);
    EXPECT_EQ(CADB_paths_overlap("eToken:/3f00", "ETOKEN:\\3F00\\0001"), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is resolved against the current directory before the comparison.
    EXPECT_EQ(CADB_paths_overlap("sub", (std::string(cwd) + "/sub/x").c_str()), 1);
    // An empty or null path overlaps nothing.
    EXPECT_EQ(CADB_paths_overlap("", "a:\\"), 0);
    EXPECT_EQ(CADB_paths_overlap(nullptr, "a:\\"), 0);
}

using MediaWalk = MediaTest;

// Collects each reported name. The callback returns 0 once the count reaches stop_after. With the
// default of -1 the count never matches, so the walk is never stopped.
struct Names {
    std::vector<std::string> seen;
    int stop_after = -1;
    static int add(const char* name, void* user) {
        auto* self = static_cast<Names*>(user);
        self->seen.emplace_back(name);
        return static_cast<int>(self->seen.size()) != self->stop_after;
    }
};

// Requires the walk to return 1, with the path in the failure message. The names come back in the
// order the callback saw them.
std::vector<std::string> walk(const char* path, int flags) {
    Names names;
    EXPECT_EQ(CADB_walk_dir(path, flags, Names::add, &names), 1) << path;
    return names.seen;
}

TEST_F(MediaWalk, DiskFoldersFlatRecursiveAndWithDirectories) {
    spit(drive_a_ / "keys/00000001.key", "1");
    spit(drive_a_ / "keys/00000002.KEY", "2");
    spit(drive_a_ / "keys/notes.txt", "n");
    spit(drive_a_ / "keys/sub/00000003.key", "3");
    fs::create_directory(drive_a_ / "keys/empty");
    // The link points back at the drive root, so a recursive walk that followed links would loop.
    fs::create_directory_symlink(drive_a_, drive_a_ / "keys/loop");

    using V = std::vector<std::string>;
    // With no flags, only the files directly in the folder are listed, in name order. With
    // CADB_WALK_DIRECTORIES, subfolders and the link are interleaved with the files by name.
    EXPECT_EQ(walk("a:\\keys", 0),
              (V{"a:\\keys\\00000001.key", "a:\\keys\\00000002.KEY", "a:\\keys\\notes.txt"}));
    EXPECT_EQ(walk("a:/keys/", CADB_WALK_DIRECTORIES),
              (V{"a:\\keys\\00000001.key", "a:\\keys\\00000002.KEY", "a:\\keys\\empty",
                 "a:\\keys\\loop", "a:\\keys\\notes.txt", "a:\\keys\\sub"}));
    // Subfolders first; a link to a folder is not walked into.
    EXPECT_EQ(walk("a:\\keys", CADB_WALK_RECURSE),
              (V{"a:\\keys\\sub\\00000003.key", "a:\\keys\\00000001.key", "a:\\keys\\00000002.KEY",
                 "a:\\keys\\notes.txt"}));
    // A pattern in the last component filters names without regard to case, so 00000002.KEY
    // matches "*.key". It also applies inside subfolders.
    EXPECT_EQ(
        walk("a:\\keys\\*.key", CADB_WALK_RECURSE),
        (V{"a:\\keys\\sub\\00000003.key", "a:\\keys\\00000001.key", "a:\\keys\\00000002.KEY"}));
    // '?' stands for exactly one character, so notes.txt fails "0000000?" whatever its extension.
    EXPECT_EQ(walk("a:\\keys\\0000000?.*", 0),
              (V{"a:\\keys\\00000001.key", "a:\\keys\\00000002.KEY"}));
    EXPECT_EQ(walk("a:\\keys\\*.*", 0).size(), 3u);
    // A path naming one file lists just that file.
    EXPECT_EQ(walk("a:\\keys\\notes.txt", 0), (V{"a:\\keys\\notes.txt"}));
    // A bare drive lists the drive's root, and its only entry is the keys folder.
    EXPECT_EQ(walk("a:", CADB_WALK_DIRECTORIES), (V{"a:\\keys"}));
    EXPECT_EQ(walk("a:\\*", CADB_WALK_DIRECTORIES), (V{"a:\\keys"}));
    // A pattern that matches nothing still succeeds, with no names.
    EXPECT_TRUE(walk("a:\\keys\\*.none", 0).empty());
    // A POSIX path is accepted too. Names come back converted by path_from_os, with backslashes.
    const std::string posix = (root_ / "drive-a/keys/sub").string();
    EXPECT_EQ(walk(posix.c_str(), 0), (V{*path_from_os(posix) + "\\00000003.key"}));
}

TEST_F(MediaWalk, StopsWhenTheCallbackSaysSoAndFailsOnMissingFolders) {
    spit(drive_a_ / "k/1", "1");
    spit(drive_a_ / "k/2", "2");
    Names names;
    names.stop_after = 1;
    // The callback returns 0 after the first name, so the walk stops there and itself returns 0.
    EXPECT_EQ(CADB_walk_dir("a:\\k", 0, Names::add, &names), 0);
    EXPECT_EQ(names.seen.size(), 1u);
    // A missing folder, a null path, a null callback or a climb above the drive root each make the
    // walk fail.
    EXPECT_EQ(CADB_walk_dir("a:\\nowhere\\*", 0, Names::add, &names), 0);
    EXPECT_EQ(CADB_walk_dir(nullptr, 0, Names::add, &names), 0);
    EXPECT_EQ(CADB_walk_dir("a:\\k", 0, nullptr, nullptr), 0);
    EXPECT_EQ(CADB_walk_dir("a:\\..", 0, Names::add, &names), 0);
}

TEST_F(MediaWalk, TokenListingsThroughTheDriver) {
    MemoryDriverGuard guard(BIO_MEDIUM_ETOKEN);
    auto& m = MemoryMedium::get();
    // The memory driver lists only the direct children of a folder registered in dirs, so
    // recursion has to go through the walk itself.
    m.dirs = {"eToken:\\3f00", "eToken:\\3f00\\1234"};
    m.files["eToken:\\3f00\\0001"] = "a";
    m.files["eToken:\\3f00\\1234\\0002"] = "b";
    using V = std::vector<std::string>;
    // Slashes and the trailing separator are normalised before the driver is asked. Only the file
    // at this level is listed.
    EXPECT_EQ(walk("eToken:/3f00/", 0), (V{"eToken:\\3f00\\0001"}));
    // The subfolder's contents come first, then the folder's own file, and the subfolder itself
    // last.
    EXPECT_EQ(walk("eToken:\\3f00", CADB_WALK_RECURSE | CADB_WALK_DIRECTORIES),
              (V{"eToken:\\3f00\\1234\\0002", "eToken:\\3f00\\0001", "eToken:\\3f00\\1234"}));
    EXPECT_EQ(IsMediaDirectory("eToken:\\3f00\\1234"), 1);
    Names names;
    // The driver's listing returns 0 for a folder not in dirs, and the walk returns 0 as well.
    EXPECT_EQ(CADB_walk_dir("eToken:\\none", 0, Names::add, &names), 0);
}

TEST_F(MediaWalk, TouchMemoryNamesCarryTheirExtension) {
    MemoryDriverGuard guard(BIO_MEDIUM_IBUTTON);
    auto& m = MemoryMedium::get();
    m.dirs = {"iButton:\\keys", "iButton:\\keys\\SUB"};
    // The medium stores names as "base .ext" with a numeric extension. The driver reports "key "
    // with extension 1 and "rand" with extension 5. The walk turns these into "key.001" and
    // "rand.005": the padding space goes and the extension gets three digits.
    m.files["iButton:\\keys\\key .001"] = "k";
    m.files["iButton:\\keys\\rand.5"] = "r";
    m.files["iButton:\\keys\\SUB\\key .002"] = "k";
    using V = std::vector<std::string>;
    // No recursion on a button; the folder by its bare name.
    EXPECT_EQ(walk("iButton:\\keys", CADB_WALK_RECURSE | CADB_WALK_DIRECTORIES),
              (V{"iButton:\\keys\\key.001", "iButton:\\keys\\rand.005", "iButton:\\keys\\SUB"}));
    // Without CADB_WALK_DIRECTORIES the SUB folder is left out, and only the two files remain.
    EXPECT_EQ(walk("iButton:\\keys", 0),
              (V{"iButton:\\keys\\key.001", "iButton:\\keys\\rand.005"}));
}

TEST_F(MediaWalk, PkcsElevenWalksTheTokensObjects) {
    REQUIRE_SOFTHSM();
    PKCS11_OBJ_ptr ctx = testing::logged_in();
    testing::create_certificate(ctx.get(), "media\\walk\\c1");
    testing::create_certificate(ctx.get(), "media\\walk\\deeper\\c2");
    // Labels holding backslashes act as folders. Without PKCS11_WALK_ALL, only c1, directly under
    // media\walk, is listed. With it, the deeper c2 is counted too.
    EXPECT_EQ(walk("pkcs11:\\softhsm2\\media\\walk", PKCS11_WALK_CERTIFICATES),
              std::vector<std::string>{"pkcs11:\\softhsm2\\media\\walk\\c1"});
    EXPECT_EQ(
        walk("pkcs11:\\softhsm2\\media\\walk", PKCS11_WALK_CERTIFICATES | PKCS11_WALK_ALL).size(),
        2u);
}

using MediaWait = MediaTest;

// The callback counts its calls. On the give_up_after-th call it returns 0 and ends the wait. On
// any other call it runs insert, if one is set, and returns 1 so the medium is checked again.
struct Inserter {
    int calls = 0;
    int give_up_after = 3;
    std::function<void()> insert;
    static int cb(const char*, void* arg) {
        auto* self = static_cast<Inserter*>(arg);
        if (++self->calls == self->give_up_after) return 0;
        if (self->insert) self->insert();
        return 1;
    }
};

TEST_F(MediaWait, DrivesWaitForTheirFolder) {
    // Drive b: is mapped to a folder that does not exist yet, so the medium counts as absent.
    setenv("CADB_DRIVE_B", (root_ / "floppy").c_str(), 1);
    EXPECT_EQ(CADB_wait_media("b:\\keys", nullptr, nullptr), 1);  // no callback at all
    Inserter gives_up;
    // Calls 1 and 2 return 1 with nothing inserted. Call 3 returns 0, so the wait gives up with 0
    // after exactly three calls.
    EXPECT_EQ(CADB_wait_media("b:\\keys", Inserter::cb, &gives_up), 0);
    EXPECT_EQ(gives_up.calls, 3);

    Inserter inserts;
    // The first call creates the folder and returns 1. The next check finds it, so one call is
    // enough.
    inserts.insert = [&] { fs::create_directory(root_ / "floppy"); };
    EXPECT_EQ(CADB_wait_media("b:\\keys", Inserter::cb, &inserts), 1);
    EXPECT_EQ(inserts.calls, 1);

    Inserter never;
    // Drive a: is present, and an absolute or relative POSIX path is not waited for, so the
    // callback is never called.
    EXPECT_EQ(CADB_wait_media("a:\\keys", Inserter::cb, &never), 1);
    EXPECT_EQ(CADB_wait_media("\\tmp\\x", Inserter::cb, &never), 1);
    EXPECT_EQ(CADB_wait_media("relative", Inserter::cb, &never), 1);
    EXPECT_EQ(never.calls, 0);
    EXPECT_EQ(CADB_wait_media(nullptr, Inserter::cb, &never), 0);
}

TEST_F(MediaWait, TheDefaultCallbackServesWhenNoneIsGiven) {
    setenv("CADB_DRIVE_B", (root_ / "floppy").c_str(), 1);
    // The counter is static so that a lambda without captures can reach it, which lets the lambda
    // convert to a plain function pointer. It is reset because a static keeps its value across
    // runs.
    static int calls = 0;
    calls = 0;
    auto counting = [](const char*, void*) { return ++calls < 2 ? 1 : 0; };
    // The test expects the setter to return the callback it was given.
    EXPECT_EQ(CADB_set_insert_media_cb(counting), counting);
    // With no callback passed, the default one is used. Call 1 returns 1, since 1 is below 2. Call
    // 2 returns 0, so the wait fails after two calls.
    EXPECT_EQ(CADB_wait_media("b:\\", nullptr, nullptr), 0);
    EXPECT_EQ(calls, 2);
    // The default is cleared so later waits do not pick up this counting callback.
    CADB_set_insert_media_cb(nullptr);
}

TEST_F(MediaWait, TokensWaitForTheirDriverAndToken) {
    Inserter cb;
    // With no eToken driver registered, the driver is not ready and no token counts as inserted.
    // The wait fails at once, without calling the callback.
    EXPECT_EQ(CADB_media_driver_ready("eToken:\\x"), 0);
    EXPECT_EQ(CADB_token_inserted("eToken:\\x"), 0);
    EXPECT_EQ(CADB_wait_media("eToken:\\x", Inserter::cb, &cb), 0);
    EXPECT_EQ(cb.calls, 0);

    MemoryDriverGuard guard(BIO_MEDIUM_ETOKEN);
    auto& m = MemoryMedium::get();
    // The driver is loaded but the token is absent. The first callback call inserts it, so the
    // wait succeeds after one call.
    m.present = false;
    Inserter inserts;
    inserts.insert = [&] { m.present = true; };
    EXPECT_EQ(CADB_media_driver_ready("eToken:\\x"), 1);
    EXPECT_EQ(CADB_token_inserted("eToken:\\x"), 0);
    EXPECT_EQ(CADB_wait_media("eToken:\\x", Inserter::cb, &inserts), 1);
    EXPECT_EQ(inserts.calls, 1);
    // Once the driver reports it is not loaded, the wait fails.
    m.loaded = false;
    EXPECT_EQ(CADB_wait_media("eToken:\\x", Inserter::cb, &inserts), 0);

    // Disk and button paths are always there as far as this test goes.
    for (const char* p : {"a:\\x", "iButton:\\x", "/tmp"}) {
        EXPECT_EQ(CADB_token_inserted(p), 1) << p;
        EXPECT_EQ(CADB_media_driver_ready(p), 1) << p;
    }
    // Null paths are neither ready nor inserted.
    EXPECT_EQ(CADB_token_inserted(nullptr), 0);
    EXPECT_EQ(CADB_media_driver_ready(nullptr), 0);
}

TEST_F(MediaWait, PkcsElevenPathsAskTheModuleRegistry) {
    // A module the registry cannot load gives not ready and not inserted, and the wait fails
    // without a callback call.
    EXPECT_EQ(CADB_media_driver_ready("pkcs11:\\no-such-module\\k1"), 0);
    EXPECT_EQ(CADB_token_inserted("pkcs11:\\no-such-module\\k1"), 0);
    Inserter cb;
    EXPECT_EQ(CADB_wait_media("pkcs11:\\no-such-module\\k1", Inserter::cb, &cb), 0);
    EXPECT_EQ(cb.calls, 0);

    REQUIRE_SOFTHSM();
    EXPECT_EQ(CADB_media_driver_ready("pkcs11:\\softhsm2\\k1"), 1);
    EXPECT_EQ(CADB_token_inserted("pkcs11:\\softhsm2\\k1"), 1);
    // The scheme is matched without regard to case, and forward slashes are accepted.
    EXPECT_EQ(CADB_token_inserted("PKCS11:/softhsm2"), 1);
    // A present token is not waited for, so the callback is not called.
    EXPECT_EQ(CADB_wait_media("pkcs11:\\softhsm2\\k1", Inserter::cb, &cb), 1);
    EXPECT_EQ(cb.calls, 0);
    // A slot index without a token behind it.
    EXPECT_EQ(CADB_token_inserted("pkcs11 7:\\softhsm2"), 0);
}

}  // namespace
}  // namespace cadb
