/*
 * Tests reading zip archives from the lowest layer up: the I/O functions handed to minizip,
 * opening an archive, then whole paks loaded and read through FS::PakPath. The pak tests write an
 * archive into the package directory, call Init, load it by name and look at the file map, the
 * contents, the checksum and the log. Checksums are compared with a separate Python calculation.
 * The damaged archives are made by editing the bytes of a good one, and each must end in an error
 * while the undamaged members of a loaded pak stay readable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "FsTestSupport.h"
#include "core/core.h"
#include "filesystem/ZipArchive.h"
#include "filesystem/ZipIO.h"

namespace {

using FsTest::MakeZip;
using FsTest::ReadFileText;
using FsTest::WriteFile;
using FsTest::ZipEntry;

using FsTest::CentralRecord;
using FsTest::EndRecord;
using FsTest::Get32;
using FsTest::PatchMember;
using FsTest::Put16;
using FsTest::Put32;

TEST(ZipIO, ReadsNearTheEndAndSeeksFromIt) {
    FsTest::TempDir tmp;
    std::string data;
    for (int i = 0; i < 3000; i++) {
        // Neighbouring bytes differ, so a read that starts one byte off does not match.
        data += static_cast<char>('a' + i % 26);
    }
    WriteFile(tmp / "blob", data);
    Sys::UniqueFd fd(open((tmp / "blob").c_str(), O_RDONLY));
    zlib_filefunc64_def io = FS::ZipIOFunctions();
    auto state = std::make_unique<FS::ZipIOState>();
    state->fd = fd.Get();
    state->size = static_cast<int64_t>(data.size());
    void* stream = io.zopen64_file(nullptr, state.get(), 0);
    // The stream handle is the state object itself, which is why closing it at the end takes the
    // state pointer.
    ASSERT_EQ(stream, state.get());

    char buf[4096];
    // The offset type is unsigned, so -22 wraps around and must still act as a step back: 3000 -
    // 22 gives 2978. An end record without a comment is 22 bytes long, so this is a natural place
    // to start looking for one.
    EXPECT_EQ(io.zseek64_file(nullptr, stream, static_cast<ZPOS64_T>(-22), ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(io.ztell64_file(nullptr, stream), data.size() - 22);
    EXPECT_EQ(io.zseek64_file(nullptr, stream, data.size() - 5, ZLIB_FILEFUNC_SEEK_SET), 0);
    // Only 5 bytes remain at position 2995, so a request for 10 is cut short instead of failing.
    // The next read returns 0, and the error function then reports 1.
    EXPECT_EQ(io.zread_file(nullptr, stream, buf, 10), 5u);
    EXPECT_EQ(std::string(buf, 5), data.substr(data.size() - 5));
    EXPECT_EQ(io.zread_file(nullptr, stream, buf, 10), 0u);
    EXPECT_EQ(io.zerror_file(nullptr, stream), 1);

    // Small reads come from the cache, large ones directly.
    io.zseek64_file(nullptr, stream, 100, ZLIB_FILEFUNC_SEEK_SET);
    EXPECT_EQ(io.zread_file(nullptr, stream, buf, 4), 4u);
    EXPECT_EQ(io.zread_file(nullptr, stream, buf + 4, 4), 4u);
    EXPECT_EQ(std::string(buf, 8), data.substr(100, 8));
    // The two small reads moved the position from 100 to 108, so three back is 105. The step has
    // to count from what the caller has read, not from how far the cache was filled.
    io.zseek64_file(nullptr, stream, static_cast<ZPOS64_T>(-3), ZLIB_FILEFUNC_SEEK_CUR);
    EXPECT_EQ(io.zread_file(nullptr, stream, buf, 2000), 2000u);
    EXPECT_EQ(std::string(buf, 2000), data.substr(105, 2000));
    EXPECT_EQ(io.zerror_file(nullptr, stream), 0);
    // Cleared first so that an EINVAL left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(io.zseek64_file(nullptr, stream, 0, 7), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(io.zwrite_file(nullptr, stream, buf, 1), 0u);
    // Offsets from an archive can name any 64-bit position; reading there
    // finds nothing.
    for (uint64_t position : {uint64_t(INT64_MAX), uint64_t(INT64_MAX) - 3, uint64_t(1) << 63}) {
        // The seek itself succeeds and only the reads come back empty. Adding 4 to INT64_MAX - 3
        // leaves the signed 64-bit range, and 1 << 63 is negative when taken as signed, so the
        // bounds check must cope with both.
        EXPECT_EQ(io.zseek64_file(nullptr, stream, position, ZLIB_FILEFUNC_SEEK_SET), 0);
        EXPECT_EQ(io.zread_file(nullptr, stream, buf, 4), 0u);
        // The larger size repeats the check for reads that bypass the cache.
        EXPECT_EQ(io.zread_file(nullptr, stream, buf, 2000), 0u);
    }
    // The close function frees the state.
    EXPECT_EQ(io.zclose_file(nullptr, state.release()), 0);
}

TEST(ZipArchive, NotAZipIsBadZipFile) {
    FsTest::TempDir tmp;
    WriteFile(tmp / "x.kzp", std::string(4096, 'x'));
    Sys::UniqueFd fd(open((tmp / "x.kzp").c_str(), O_RDONLY));
    std::error_code err;
    FS::ZipArchive zip = FS::ZipArchive::Open(fd.Get(), err);
    EXPECT_FALSE(zip);
    EXPECT_EQ(err.value(), -103);
    EXPECT_EQ(err.message(), "Bad zip file");
}

class ZipPakTest : public FsTest::FsFixture {
protected:
    // The names in the file map, sorted so that the expected lists do not depend on the order of
    // the map.
    std::vector<std::string> MapKeys() {
        std::vector<std::string> keys;
        for (const auto& entry : FS::PakPath::GetFileMap()) {
            keys.push_back(entry.first);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // Eight digits with leading zeros, the form in which the checksums from Python are compared. A
    // pak without a checksum gives "none".
    std::string Hex(std::optional<uint32_t> v) { return v ? fmt::sprintf("%08x", *v) : "none"; }
};

TEST_F(ZipPakTest, ScanEntersValidFilesAndCountsTheChecksum) {
    std::string path = pkg + "/a_1.kzp";
    MakeZip(path, {{"foo/", ""},
                   {"foo/bar.txt", "bar", true},
                   {"foo.txt", "lower"},
                   {"Foo.txt", "upper"},
                   {"../evil", "evil"},
                   {"with space.txt", "s"},
                   {"/abs", "abs"},
                   {"DEPS", ""},
                   {"ok\xff.txt", "bad"},
                   {"link", "foo.txt", false, true}});
    Init();
    ASSERT_FALSE(Load("a"));
    // Directories, DEPS and invalid names are not entered. "foo.txt" and "Foo.txt" differ only in
    // case and share one entry, which goes to the first in the archive, as the read of "FOO.TXT"
    // shows.
    EXPECT_EQ(MapKeys(), (std::vector<std::string>{"foo.txt", "foo/bar.txt", "link"}));
    EXPECT_EQ(FS::PakPath::ReadFile("FOO.TXT"), "lower");
    const FS::LoadedPakInfo& loaded = FS::PakPath::GetLoadedPaks().at(0);
    EXPECT_EQ(Hex(loaded.realChecksum), FsTest::PythonPakChecksum(path));
    EXPECT_NE(loaded.fd, -1);
    // The timestamp counts nanoseconds since the epoch. A value in seconds would be about a
    // thousand million times too small to pass.
    EXPECT_GT(loaded.timestamp, int64_t(1500000000) * 1000000000);
    EXPECT_TRUE(log.Has("^3Warn: [FS] Invalid filename '../evil' in pak '" + path.substr(0, 0) +
                        FS::homePath + "/pkg/a_1.kzp'"))
        << log.Joined();
    EXPECT_TRUE(log.HasContaining("Invalid filename 'with space.txt'"));
    EXPECT_TRUE(log.HasContaining("Invalid filename '/abs'"));
}

TEST_F(ZipPakTest, SymlinkMemberChangesTheChecksum) {
    MakeZip(pkg + "/plain_1.kzp", {{"a", "target"}, {"b", "target"}});
    // Names and contents equal those of the other pak, and only the symlink mark on "b" differs.
    // The checksums can therefore differ only if that mark is counted.
    MakeZip(pkg + "/linked_1.kzp", {{"a", "target"}, {"b", "target", false, true}});
    Init();
    ASSERT_FALSE(Load("plain"));
    ASSERT_FALSE(Load("linked"));
    const auto& paks = FS::PakPath::GetLoadedPaks();
    EXPECT_NE(paks[0].realChecksum, paks[1].realChecksum);
    EXPECT_EQ(Hex(paks[0].realChecksum), FsTest::PythonPakChecksum(pkg + "/plain_1.kzp"));
    EXPECT_EQ(Hex(paks[1].realChecksum), FsTest::PythonPakChecksum(pkg + "/linked_1.kzp"));
}

TEST_F(ZipPakTest, ZipToolArchiveWithStoredDeflatedAndSymlinks) {
    std::string src = tmp / "src";
    // Many equal bytes get deflated, while the single byte of tiny.txt gains nothing and is
    // stored, so one archive covers both methods.
    WriteFile(src + "/scripts/a.shader", std::string(5000, 'q'));
    WriteFile(src + "/other/a.shader", "real shader");
    WriteFile(src + "/tiny.txt", "t");
    ASSERT_EQ(symlink("../other/a.shader", (src + "/scripts/b.shader").c_str()), 0);
    std::filesystem::create_directories(pkg);
    // With -y zip keeps a symlink as a link. Without it the target's contents would be packed and
    // the link never tested.
    ASSERT_EQ(FsTest::Run("cd " + FsTest::Quote(src) + " && zip -q -y -r " + FsTest::Quote(pkg + "/z_1.kzp") +
                          " scripts other tiny.txt"),
              0);
    Init();
    ASSERT_FALSE(Load("z"));
    EXPECT_EQ(FS::PakPath::ReadFile("scripts/a.shader"), std::string(5000, 'q'));
    // The link is resolved from its own directory: "../other/a.shader" seen from scripts/ is
    // other/a.shader, not the file of the same name beside the link.
    EXPECT_EQ(FS::PakPath::ReadFile("scripts/b.shader"), "real shader");
    EXPECT_EQ(FS::PakPath::ReadFile("tiny.txt"), "t");
    EXPECT_EQ(Hex(FS::PakPath::GetLoadedPaks()[0].realChecksum), FsTest::PythonPakChecksum(pkg + "/z_1.kzp"));
}

// One way to damage the good archive and how it must show. apply changes a copy of the bytes, and
// loadFails decides whether loading or only reading the member has to fail.
struct Corruption {
    const char* what;
    std::function<void(std::string&)> apply;
    bool loadFails;                  // else loading works and reading "big.txt" fails
    const char* logPart;             // expected in the log, or ""
    const char* member = "big.txt";  // the damaged member
};

// Replaces the end record by a zip64 end record whose central directory
// size and offset wrap around the 64-bit range, so that minizip looks for
// the directory at the largest signed 64-bit position.
void WrapCentralDirectoryToTheTop(std::string& b) {
    // The new records start where the old end record stood, so this is also the position the
    // locator has to name.
    const uint64_t central = EndRecord(b);
    const uint64_t size = (uint64_t(1) << 63) + central + 1;
    // Size and offset add up to 0 modulo 2^64, so a check that the directory ends before its end
    // record passes. With central = 1000 the size is 2^63 + 1001 and the offset 2^63 - 1001.
    // Minizip takes the 1000 bytes for data in front of the archive and adds them to the offset,
    // which gives 2^63 - 1.
    const uint64_t offset = 0 - size;
    std::string tail;
    // Appends the low bytes of v, lowest first, as zip stores numbers: 0x06054b50 becomes 50 4b 05
    // 06.
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            tail += static_cast<char>(v >> (8 * i));
        }
    };
    put(0x06064b50, 4);
    // The length of the zip64 end record without its first 12 bytes, the signature and this field:
    // 56 - 12 = 44.
    put(44, 8);
    put(45, 2);
    put(45, 2);
    put(0, 4);
    put(0, 4);
    put(3, 8);
    put(3, 8);
    put(size, 8);
    put(offset, 8);
    // The locator, which leads from the end of the file back to the zip64 record at central.
    put(0x07064b50, 4);
    put(0, 4);
    put(central, 8);
    put(1, 4);
    put(0x06054b50, 4);
    // These 16 bytes cover the disk numbers, entry counts, size and offset of the ordinary end
    // record. All ones mean that the real values are in the zip64 record.
    put(0xffffffff, 4);
    put(0xffffffff, 4);
    put(0xffffffff, 4);
    put(0xffffffff, 4);
    put(0, 2);
    b.resize(central);
    b += tail;
}

TEST_F(ZipPakTest, MalformedArchivesAreRefusedWithoutHarm) {
    std::string good = tmp / "good.kzp";
    // The order matters, because the edits below address members by index: 0 is small.txt, stored,
    // and 1 is big.txt, deflated. With DEPS there are three entries.
    MakeZip(good, {{"small.txt", "hello"}, {"big.txt", std::string(3000, 'b'), true}, {"DEPS", ""}});
    const std::string original = ReadFileText(good);
    const std::vector<Corruption> cases = {
        {"truncated central directory", [](std::string& b) { b.resize(CentralRecord(b, 1) + 10); }, true, ""},
        {"central directory offset past the end",
         [](std::string& b) { Put32(b, EndRecord(b) + 16, static_cast<uint32_t>(b.size() + 1000)); }, true,
         ""},
        {"zip64 directory at the top of the 64-bit range", WrapCentralDirectoryToTheTop, true, ""},
        {"more entries claimed than present",
         [](std::string& b) {
             Put16(b, EndRecord(b) + 8, 9);
             Put16(b, EndRecord(b) + 10, 9);
         },
         true, ""},
        {"member offset past the end",
         [](std::string& b) { Put32(b, CentralRecord(b, 1) + 42, 0x7ffffff0u); }, false, ""},
        {"huge claimed size", [](std::string& b) { PatchMember(b, 1, 24, 0xfffffff0u); }, false,
         "does not fit the archive"},
        {"huge claimed size of a stored member", [](std::string& b) { PatchMember(b, 0, 24, 0xfffffff0u); },
         false, "does not fit the archive", "small.txt"},
        {"stored data running past the end",
         [](std::string& b) {
             // Less than the archive size, so a plain comparison of the two lets it through. The
             // data starts after a local header of 30 bytes and a 9-byte name, so it runs at least
             // 29 bytes past the end.
             uint32_t size = static_cast<uint32_t>(b.size() - 10);
             PatchMember(b, 0, 24, size);
             PatchMember(b, 0, 20, size);
         },
         false, "past the end of the archive", "small.txt"},
        {"wrong CRC of a stored member",
         [](std::string& b) { PatchMember(b, 0, 16, Get32(b, CentralRecord(b, 0) + 16) ^ 1); }, false, "",
         "small.txt"},
        {"compressed size beyond the archive", [](std::string& b) { PatchMember(b, 1, 20, 0x7ffffff0u); },
         false, "does not fit the archive"},
        {"claimed size a little too small", [](std::string& b) { PatchMember(b, 1, 24, 2999); }, false, ""},
        {"claimed size a little too large", [](std::string& b) { PatchMember(b, 1, 24, 3001); }, false,
         "instead of the declared"},
        {"wrong CRC of a deflated member",
         [](std::string& b) { PatchMember(b, 1, 16, Get32(b, CentralRecord(b, 1) + 16) ^ 1); }, false, ""},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round writes its archive to the same path, so the pak of the previous round has to
        // go first.
        FS::PakPath::UnloadAllPaks();
        std::string bytes = original;
        c.apply(bytes);
        WriteFile(pkg + "/bad_1.kzp", bytes);
        Init();
        // Cleared after Init, so the messages searched below come from loading and reading this
        // archive.
        log.Clear();
        std::error_code err = Load("bad");
        if (c.loadFails) {
            EXPECT_TRUE(err);
            continue;
        }
        ASSERT_FALSE(err) << err.message();
        std::error_code readErr;
        std::string text = FS::PakPath::ReadFile(c.member, readErr);
        // An error alone is not enough: the text must be empty too, so that a caller never gets
        // part of a damaged member.
        EXPECT_TRUE(readErr);
        EXPECT_TRUE(text.empty());
        {
            // Copying, as the module loader does, refuses the member too.
            FS::File dest = FS::SysPath::OpenWithMode(tmp / "copy", FS::OpenMode::WRITE);
            // Without an error argument the failure arrives as an exception. The inner block
            // closes the copy before the next round opens the same file.
            EXPECT_THROW(FS::PakPath::CopyFile(c.member, dest), std::system_error);
        }
        if (*c.logPart != '\0') {
            EXPECT_TRUE(log.HasContaining(c.logPart)) << log.Joined();
        }
        // The undamaged member still reads.
        if (std::string(c.member) == "big.txt") {
            EXPECT_EQ(FS::PakPath::ReadFile("small.txt"), "hello");
        } else {
            EXPECT_EQ(FS::PakPath::ReadFile("big.txt"), std::string(3000, 'b'));
        }
    }
}

TEST_F(ZipPakTest, CorruptDepsIsCheckedBeforeUse) {
    std::string path = pkg + "/d_1.kzp";
    // No pak called "nothere" exists here, so acting on this DEPS text would end in a missing
    // dependency, not in a CRC error.
    MakeZip(path, {{"DEPS", "nothere\n"}, {"x", "x"}});
    std::string bytes = ReadFileText(path);
    // Flips one bit of the recorded CRC and leaves the text readable, so only the CRC comparison
    // can notice the damage.
    PatchMember(bytes, 0, 16, Get32(bytes, CentralRecord(bytes, 0) + 16) ^ 0x100);
    WriteFile(path, bytes);
    Init();
    std::error_code err = Load("d");
    EXPECT_EQ(err.value(), -105);
    // The number means something only together with its category, so both are checked.
    EXPECT_EQ(&err.category(), &FS::minizip_category());
}

}  // namespace
