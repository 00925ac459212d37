/*
 * Tests the media file layer: drive paths such as "a:\keys\f" land in folders under the fixture's
 * root_ and drive_a_, token paths go through a registered medium driver, and pkcs11 paths reach
 * objects on a token. Each test calls the plain read, write, size, erase, mkdir and walk functions
 * and checks return values, file bytes and modes, and the function, class and reason codes left on
 * the error queue. MemoryDriverGuard installs an in-memory driver for one medium, and
 * MemoryMedium::get() exposes its stored files, recorded opens and deletions. Process-wide
 * settings changed by a test are put back before its expectations run.
 */
#include "crypto/store/media_io.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/bio/media_file.h"
#include "crypto/bio/media_prefix.h"
#include "crypto/cadb/buffer.h"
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

using MediaFiles = MediaTest;

// Sizes the buffer to max_len (65536 by default), reads into it, then shrinks it to the count
// returned; a negative count becomes "<failed>" so a failed read never equals expected contents.
std::string read_whole(const char* path, int max_len = 1 << 16) {
    std::string buf(static_cast<std::size_t>(max_len), '\0');
    const int n = CADB_read_file_plain(path, buf.data(), max_len);
    if (n < 0) return "<failed>";
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

TEST_F(MediaFiles, DrivePathRoundTripMakesPrivateFoldersAndFiles) {
    // 1234 bytes of one value, so both the size and the byte comparison must match exactly.
    const std::string key(1234, '\x5a');
    EXPECT_EQ(CADB_write_file_plain("a:/keys/00000001.key", key.data(), 1234), 1234);
    const fs::path file = drive_a_ / "keys" / "00000001.key";
    EXPECT_EQ(slurp(file), key);
    // Writing creates the file as 0600 and each missing folder as 0700.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(drive_a_ / "keys"), 0700u);
    // Upper-case drive letter and a ".." that cancels KEYS still inside the drive must reach the
    // same file.
    EXPECT_EQ(read_whole("A:\\KEYS\\..\\keys\\00000001.key"), key);
    EXPECT_EQ(CADB_file_size("a:\\keys\\00000001.key"), 1234);
    EXPECT_EQ(IsMediaPathPresent("a:\\keys\\00000001.key"), 1);
    EXPECT_EQ(IsMediaDirectory("a:\\keys"), 1);
    EXPECT_EQ(IsMediaDirectory("a:\\keys\\00000001.key"), 0);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive_a_ / "keys"), fs::directory_iterator()),
              1);
}

TEST_F(MediaFiles, PosixPathRoundTripAndDefaultDrive) {
    const fs::path file = root_ / "x" / "y" / "z.bin";
    EXPECT_EQ(CADB_write_file_plain(file.c_str(), "abc", 3), 3);
    EXPECT_EQ(read_whole(file.c_str()), "abc");
    // path_from_os turns the host path back into a media path that reads the same bytes.
    EXPECT_EQ(read_whole(path_from_os(file.string())->c_str()), "abc");
    EXPECT_EQ(mode_of(root_ / "x" / "y"), 0700u);

    EXPECT_EQ(CADB_write_file_plain("c:\\pse\\mk.db3", "mk", 2), 2);
    // Drive "c:" maps to data/cadb/drives/c under root_.
    EXPECT_EQ(slurp(root_ / "data/cadb/drives/c/pse/mk.db3"), "mk");
}

TEST_F(MediaFiles, AnEmptyFileIsWrittenAndCountsZero) {
    ASSERT_EQ(CADB_write_file_plain("a:\\f", "old", 3), 3);
    // A zero-length write returns 0 yet succeeds: the old "old" contents are replaced by an empty
    // file.
    EXPECT_EQ(CADB_write_file_plain("a:\\f", "", 0), 0);
    EXPECT_EQ(CADB_file_size("a:\\f"), 0);
    char buf[4];
    // Reading an empty file returns 0, not the -1 of a failure.
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, 4), 0);
}

TEST_F(MediaFiles, AFileLongerThanTheRoomIsRefusedNotCut) {
    ASSERT_EQ(CADB_write_file_plain("a:\\f", "0123456789", 10), 10);
    char buf[16];
    std::fill(std::begin(buf), std::end(buf), '#');
    ERR_clear_error();
    // A room of 4 for a 10-byte file fails whole instead of returning the first 4 bytes.
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, 4), -1);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_READ);
    EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), CADB_F_CADB_READ_FILE);
    // The four bytes of room are cleared to zero while the fifth byte, outside the room, keeps its
    // '#'.
    EXPECT_EQ(std::string(buf, 5), std::string(4, '\0') + "#");  // nothing of it is left
    // Nine is still one short, so the read still fails.
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, 9), -1);
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, 0), -1);
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // A room larger than the file returns the file's real length, 10.
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, 16), 10);
    EXPECT_EQ(CADB_read_file_plain("a:\\f", buf, -1), -1);
    EXPECT_EQ(CADB_read_file_plain("a:\\f", nullptr, 4), -1);
}

// Nothing in these tests may block on a pipe: every open of one must come
// back at once with a failure (a hang shows as the test timing out).
TEST_F(MediaFiles, ANamedPipeInAKeyPathIsRefusedWithoutBlocking) {
    const fs::path fifo = drive_a_ / "store" / "mk.db3";
    fs::create_directories(fifo.parent_path());
    // A FIFO stands where a key file would be; opening it blocking would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    char buf[16];
    ERR_clear_error();
    EXPECT_EQ(CADB_read_file_plain("a:\\store\\mk.db3", buf, 16), -1);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_READ);
    EXPECT_EQ(CADB_file_size("a:\\store\\mk.db3"), -1);
    // Read-only and read-write opens of the FIFO both must fail with a null stream.
    BIO* bio = BIO_new_media_file("a:\\store\\mk.db3", "rb");
    EXPECT_EQ(bio, nullptr);
    BIO_free(bio);
    bio = BIO_new_media_file("a:\\store\\mk.db3", "r+b");
    EXPECT_EQ(bio, nullptr);
    BIO_free(bio);
    // The write is refused with the write error class rather than replacing the FIFO.
    EXPECT_EQ(CADB_write_file_plain("a:\\store\\mk.db3", "x", 1), 0);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_WRITE);
    EXPECT_EQ(CADB_erase_file_plain("a:\\store\\mk.db3"), 0);
    BufferPtr whole(BUFFER_load_file("a:\\store\\mk.db3"));
    EXPECT_FALSE(whole);
    // Neither the write nor the erase removed or replaced the FIFO.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(MediaFiles, FailuresReportTheirFunctionAndClass) {
    char buf[4];
    ERR_clear_error();
    EXPECT_EQ(CADB_read_file_plain("a:\\missing", buf, 4), -1);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_READ);
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(ERR_code_lib(e), ERR_LIB_CADB);
    EXPECT_EQ(ERR_code_func(e), CADB_F_CADB_READ_FILE);
    // A missing file reports the generic internal reason.
    EXPECT_EQ(ERR_code_reason(e), ERR_R_INTERNAL);

    // Null path, null data and a negative length each make the write return 0.
    EXPECT_EQ(CADB_write_file_plain(nullptr, "x", 1), 0);
    EXPECT_EQ(CADB_write_file_plain("a:\\x", nullptr, 1), 0);
    EXPECT_EQ(CADB_write_file_plain("a:\\x", "x", -1), 0);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_WRITE);
    EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), CADB_F_CADB_WRITE_FILE);
    EXPECT_EQ(CADB_erase_file_plain(nullptr), 0);
    EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), CADB_F_CADB_ERASE_FILE);
    EXPECT_EQ(CADB_mkdir(nullptr), 0);
    EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), CADB_F_CADB_MKDIR);
    EXPECT_EQ(CADB_file_size(nullptr), -1);
    EXPECT_EQ(CADB_file_size("a:\\missing"), -1);
    // The drive root exists but is a folder, so its size is -1.
    EXPECT_EQ(CADB_file_size("a:\\"), -1);  // a folder has no file size
}

TEST_F(MediaFiles, LongAndHostilePathsAreRefused) {
    // Folders of 50 characters: no single name passes the file system's own
    // limit.
    std::string longest = "a:";
    while (longest.size() + 51 < kMaxPath) longest += "\\" + std::string(50, 'k');
    // Pads with one last name so the total is kMaxPath - 1: size + 1 + (kMaxPath - 2 - size).
    longest += "\\" + std::string(kMaxPath - 2 - longest.size(), 'f');
    ASSERT_EQ(longest.size(), kMaxPath - 1);
    // The longest allowed path, kMaxPath - 1 characters, is written.
    EXPECT_EQ(CADB_write_file_plain(longest.c_str(), "x", 1), 1);
    // One more character, kMaxPath in all, must be refused by every call below.
    const std::string too_long = longest + "k";
    EXPECT_EQ(CADB_write_file_plain(too_long.c_str(), "x", 1), 0);
    char buf[2];
    EXPECT_EQ(CADB_read_file_plain(too_long.c_str(), buf, 2), -1);
    EXPECT_EQ(CADB_erase_file_plain(too_long.c_str()), 0);
    EXPECT_EQ(CADB_file_size(too_long.c_str()), -1);
    EXPECT_EQ(CADB_mkdir(too_long.c_str()), 0);
    EXPECT_EQ(CADB_walk_dir(
                  too_long.c_str(), 0, [](const char*, void*) { return 1; }, nullptr),
              0);

    // Nothing above the drive's folder is reached, whatever the dots say.
    spit(root_ / "outside", "secret");
    // Dots that climb above the drive folder are refused whether written with backslashes or
    // slashes.
    EXPECT_EQ(CADB_read_file_plain("a:\\..\\outside", buf, 2), -1);
    EXPECT_EQ(CADB_write_file_plain("a:\\keys\\..\\..\\outside", "x", 1), 0);
    EXPECT_EQ(CADB_erase_file_plain("a:/../outside"), 0);
    EXPECT_EQ(IsMediaPathPresent("a:\\..\\outside"), 0);
    // The file outside the drive keeps its contents after all those attempts.
    EXPECT_EQ(slurp(root_ / "outside"), "secret");
    // A colon in a name after the drive prefix is refused.
    EXPECT_EQ(CADB_write_file_plain("a:\\x:y", "x", 1), 0);
}

TEST_F(MediaFiles, AFailedWriteLeavesTheOldFile) {
    ASSERT_EQ(CADB_write_file_plain("a:\\kek.opq", "old contents", 12), 12);
    // The file-size limit makes the kernel refuse the write part way.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, going past the size limit makes the write fail instead of killing the
    // process.
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Soft limit of 4096 bytes, far below the 100000 written; the hard limit is kept so the old
    // value can be set again.
    const rlimit small{4096, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(100000, 'n');
    const int written = CADB_write_file_plain("a:\\kek.opq", big.data(), 100000);
    // Limit and signal handling are restored right after the call, before any expectation.
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_EQ(written, 0);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_WRITE);
    // The old contents survive the failed write.
    EXPECT_EQ(slurp(drive_a_ / "kek.opq"), "old contents");
    // Only the original file is in the drive: nothing from the failed attempt stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive_a_), fs::directory_iterator()), 1);
}

TEST_F(MediaFiles, AReadOnlyFileIsNotReplaced) {
    ASSERT_EQ(CADB_write_file_plain("a:\\ro", "keep", 4), 4);
    // Flag 0 clears the write permission, leaving 0400.
    EXPECT_EQ(SetMediaFileWritable("a:\\ro", 0), 1);
    EXPECT_EQ(mode_of(drive_a_ / "ro"), 0400u);
    // A read-only file is not replaced by a new write.
    EXPECT_EQ(CADB_write_file_plain("a:\\ro", "lost", 4), 0);
    EXPECT_EQ(slurp(drive_a_ / "ro"), "keep");
    EXPECT_EQ(SetMediaFileWritable("a:\\ro", CADB_FILE_WRITABLE), 1);
    EXPECT_EQ(mode_of(drive_a_ / "ro"), 0600u);
    EXPECT_EQ(CADB_write_file_plain("a:\\ro", "new!", 4), 4);
    // A missing file cannot have its permission changed, so 0 is returned.
    EXPECT_EQ(SetMediaFileWritable("a:\\missing", CADB_FILE_WRITABLE), 0);
    // For an eToken path the call is expected to report 1.
    EXPECT_EQ(SetMediaFileWritable("eToken:\\x", 0), 1);
}

TEST_F(MediaFiles, ReplacementIsInvisibleUntilCommitted) {
    ASSERT_EQ(CADB_write_file_plain("a:\\f", "first", 5), 5);
    BIO* out = BIO_new_media_file("a:\\f", "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(BIO_write(out, "second", 6), 6);
    // Bytes written to a "wb" stream stay unseen by readers until the flush.
    EXPECT_EQ(read_whole("a:\\f"), "first");
    // The flush commits the new contents, and freeing the stream afterwards keeps them.
    EXPECT_EQ(BIO_flush(out), 1);
    EXPECT_EQ(read_whole("a:\\f"), "second");
    BIO_free(out);
    EXPECT_EQ(read_whole("a:\\f"), "second");
}

TEST_F(MediaFiles, ReadersNeverSeeHalfAFile) {
    const std::string a(50000, 'a');
    const std::string b(70000, 'b');
    ASSERT_EQ(CADB_write_file_plain("a:\\store", a.data(), 50000), 50000);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // Reads the file over and over while the main thread replaces it.
    std::thread reader([&] {
        std::string buf(100000, '\0');
        while (!stop) {
            const int n = CADB_read_file_plain("a:\\store", buf.data(), 100000);
            // A failed read (n = -1) yields an empty string, which matches neither version and
            // counts as torn.
            const std::string got = buf.substr(0, static_cast<std::size_t>(std::max(n, 0)));
            if (got != a && got != b) ++torn;
        }
    });
    // 200 replacements alternating between 70000 'b' and 50000 'a' bytes, so a partial file would
    // show a wrong length or mix.
    for (int i = 0; i < 200; ++i) {
        const std::string& next = i % 2 ? a : b;
        ASSERT_EQ(CADB_write_file_plain("a:\\store", next.data(), static_cast<int>(next.size())),
                  static_cast<int>(next.size()));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(MediaFiles, EraseOverwritesWithZerosThenDeletes) {
    ASSERT_EQ(CADB_write_file_plain("a:\\mk.db3", "master key!", 11), 11);
    // A second name for the same bytes shows what the erase left in them.
    fs::create_hard_link(drive_a_ / "mk.db3", root_ / "witness");
    // Erase accepts forward slashes as well.
    EXPECT_EQ(CADB_erase_file_plain("a:/mk.db3"), 1);
    EXPECT_FALSE(fs::exists(drive_a_ / "mk.db3"));
    // The second name reads eleven zero bytes: the data was overwritten in place before the name
    // went.
    EXPECT_EQ(slurp(root_ / "witness"), std::string(11, '\0'));

    // Erasing a file that was never there counts as success.
    EXPECT_EQ(CADB_erase_file_plain("a:\\never-there"), 1);

    ASSERT_EQ(CADB_write_file_plain("a:\\ro", "x", 1), 1);
    ASSERT_EQ(SetMediaFileWritable("a:\\ro", 0), 1);
    // A read-only file is still erased.
    EXPECT_EQ(CADB_erase_file_plain("a:\\ro"), 1);
    EXPECT_FALSE(fs::exists(drive_a_ / "ro"));

    // A link goes, the file it names is not zeroed.
    spit(root_ / "target", "precious");
    fs::permissions(root_ / "target", fs::perms::owner_read);
    fs::create_symlink(root_ / "target", drive_a_ / "link");
    // The link is removed, while its read-only target keeps its bytes and its 0400 mode.
    EXPECT_EQ(CADB_erase_file_plain("a:\\link"), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive_a_ / "link")));
    EXPECT_EQ(slurp(root_ / "target"), "precious");
    EXPECT_EQ(mode_of(root_ / "target"), 0400u);

    // A folder is not a file to erase.
    fs::create_directory(drive_a_ / "dir");
    // A folder is refused and left in place.
    EXPECT_EQ(CADB_erase_file_plain("a:\\dir"), 0);
    EXPECT_TRUE(fs::exists(drive_a_ / "dir"));
}

TEST_F(MediaFiles, MkdirMakesEveryFolderOfTheDirectoryPart) {
    // The last part is taken as a file name: folders p, q and r are made, "file" is not.
    EXPECT_EQ(CADB_mkdir("a:\\p\\q\\r\\file"), 1);
    EXPECT_TRUE(fs::is_directory(drive_a_ / "p/q/r"));
    EXPECT_FALSE(fs::exists(drive_a_ / "p/q/r/file"));
    // Repeating it over existing folders still succeeds.
    EXPECT_EQ(CADB_mkdir("a:\\p\\q\\r\\file"), 1);
    EXPECT_EQ(CADB_mkdir("a:\\file"), 1);
    // A path with no folder part needs nothing and succeeds.
    EXPECT_EQ(CADB_mkdir("file"), 1);
    spit(drive_a_ / "plain", "x");
    // "plain" is a regular file, so no folder can be made beneath it.
    EXPECT_EQ(CADB_mkdir("a:\\plain\\sub\\f"), 0);
    // Media without folders of their own need none.
    for (const char* p : {"eToken:\\3f00\\1234\\0001", "iButton:\\keys\\key .001",
                          "ruToken:\\0001\\0002", "eTR2:\\x\\y"})
        EXPECT_EQ(CADB_mkdir(p), 1) << p;
}

TEST_F(MediaFiles, TokenPathsFailCleanlyWithoutADriver) {
    char buf[4];
    for (const char* p : {"eToken:\\3f00\\0001", "ruToken:\\0001", "iButton:\\keys\\key .001",
                          "eTR2:\\0001", "pkcs11:\\cadb-no-such-module\\key"}) {
        SCOPED_TRACE(p);
        ERR_clear_error();
        EXPECT_EQ(CADB_write_file_plain(p, "x", 1), 0);
        EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), CADB_F_CADB_WRITE_FILE);
        EXPECT_EQ(CADB_read_file_plain(p, buf, 4), -1);
        EXPECT_EQ(CADB_file_size(p), -1);
        EXPECT_EQ(IsMediaPathPresent(p), 0);
        EXPECT_EQ(IsMediaDirectory(p), 0);
        EXPECT_EQ(CADB_erase_file_plain(p), 0);  // no driver tells whether it is there
        EXPECT_EQ(CADB_walk_dir(
                      p, 0, [](const char*, void*) { return 1; }, nullptr),
                  0);
        // The path is still recognized as a media path, even though every call on it fails.
        EXPECT_EQ(CADB_is_media_path(p), 1);
    }
}

TEST_F(MediaFiles, TokenPathsGoThroughTheirDriverWithTheMediaWords) {
    // Registers the in-memory driver for ruToken for the length of this test.
    MemoryDriverGuard guard(BIO_MEDIUM_RUTOKEN);
    auto& m = MemoryMedium::get();
    int credential = 0;
    // Flags 2 and the credential pointer go with the write; forward slashes are stored as
    // backslashes.
    EXPECT_EQ(CADB_write_file("ruToken:/0001/0002", "secret", 6, 2, &credential), 6);
    EXPECT_EQ(m.files["ruToken:\\0001\\0002"], "secret");
    ASSERT_FALSE(m.opens.empty());
    // The driver's open receives exactly the caller's flags and credential pointer.
    EXPECT_EQ(m.opens.back().flags, 2u);
    EXPECT_EQ(m.opens.back().credential, &credential);
    EXPECT_EQ(CADB_file_size("ruToken:\\0001\\0002"), 6);
    char buf[16];
    EXPECT_EQ(CADB_read_file("ruToken:\\0001\\0002", buf, 16, 0, nullptr), 6);
    EXPECT_EQ(IsMediaPathPresent("ruToken:\\0001\\0002"), 1);

    // A refused commit makes the write return 0 with the write error class.
    m.fail_commit = true;
    EXPECT_EQ(CADB_write_file_plain("ruToken:\\0001\\0003", "x", 1), 0);
    EXPECT_EQ(ERR_get_last_error(), ERR_CLASS_WRITE);
    m.fail_commit = false;

    // Erase reads the file through, writes zeros over its length and deletes
    // through the open stream.
    EXPECT_EQ(CADB_erase_file_plain("ruToken:\\0001\\0002"), 1);
    ASSERT_EQ(m.deleted.size(), 1u);
    // The entry must hold the path, '=', the six bytes read, then the six zero bytes written over
    // them.
    EXPECT_EQ(m.deleted[0], "ruToken:\\0001\\0002=secret" + std::string(6, '\0'));
    EXPECT_EQ(m.files.count("ruToken:\\0001\\0002"), 0u);
}

TEST_F(MediaFiles, AnEraseTheMediumCannotConfirmFails) {
    MemoryDriverGuard guard(BIO_MEDIUM_RUTOKEN);
    auto& m = MemoryMedium::get();
    ASSERT_EQ(CADB_write_file_plain("ruToken:\\0001\\0002", "secret", 6), 6);
    // With the medium unable to tell, erase refuses, gives CADB_R_MEDIUM_CANNOT_TELL and leaves
    // the file.
    m.tells = false;
    ERR_clear_error();
    EXPECT_EQ(CADB_erase_file_plain("ruToken:\\0001\\0002"), 0);
    EXPECT_EQ(ERR_code_func(ERR_peek_last_error()), CADB_F_CADB_ERASE_FILE);
    EXPECT_EQ(ERR_code_reason(ERR_peek_last_error()), CADB_R_MEDIUM_CANNOT_TELL);
    EXPECT_EQ(m.files["ruToken:\\0001\\0002"], "secret");
    m.tells = true;
    EXPECT_EQ(CADB_erase_file_plain("ruToken:\\0001\\0002"), 1);
    // Erasing the already removed file returns 1.
    EXPECT_EQ(CADB_erase_file_plain("ruToken:\\0001\\0002"), 1);  // gone already
}

TEST_F(MediaFiles, TouchMemoryErasesByPathAfterClosing) {
    MemoryDriverGuard guard(BIO_MEDIUM_IBUTTON);
    auto& m = MemoryMedium::get();
    ASSERT_EQ(CADB_write_file_plain("iButton:\\keys\\key .001", "k", 1), 1);
    EXPECT_EQ(CADB_erase_file_plain("iButton:\\keys\\key .001"), 1);
    ASSERT_EQ(m.deleted.size(), 1u);
    // The iButton deletion record holds the path alone, with no read or zeroed contents.
    EXPECT_EQ(m.deleted[0], "iButton:\\keys\\key .001");
}

TEST_F(MediaFiles, PkcsElevenObjectsAreTestedAndErasedOnTheToken) {
    REQUIRE_SOFTHSM();
    // Creates a certificate whose name is the folder-like path used below.
    testing::create_certificate(testing::logged_in().get(), "media\\erase\\cert1");
    EXPECT_EQ(IsMediaPathPresent("pkcs11:\\softhsm2\\media\\erase\\cert1"), 1);
    EXPECT_EQ(IsMediaPathPresent("pkcs11:\\softhsm2\\media\\erase\\other"), 0);
    // A shared prefix of object names does not make a folder.
    EXPECT_EQ(IsMediaDirectory("pkcs11:\\softhsm2\\media\\erase"), 0);
    // Erase removes the object itself, as the presence check that follows shows.
    EXPECT_EQ(CADB_erase_file_plain("pkcs11:/softhsm2/media/erase/cert1"), 1);
    EXPECT_EQ(IsMediaPathPresent("pkcs11:\\softhsm2\\media\\erase\\cert1"), 0);
    // Token objects are no files: not read, written or sized as such.
    char buf[4];
    EXPECT_EQ(CADB_write_file_plain("pkcs11:\\softhsm2\\media\\x", "x", 1), 0);
    EXPECT_EQ(CADB_read_file_plain("pkcs11:\\softhsm2\\media\\x", buf, 4), -1);
    EXPECT_EQ(CADB_file_size("pkcs11:\\softhsm2\\media\\x"), -1);
}

}  // namespace
}  // namespace cadb
