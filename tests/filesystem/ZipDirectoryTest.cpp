// The central directory walked from the archive's read-ahead window gives
// exactly what minizip's own walk gives: the same members, names, CRCs,
// attributes and directory offsets in the same order, and the same error
// after the same members; archives it cannot vouch for go to minizip.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "FsTestSupport.h"
#include "core/core.h"
#include "filesystem/ZipArchive.h"
#include "filesystem/ZipIO.h"

namespace {

using FsTest::CentralRecord;
using FsTest::EndRecord;
using FsTest::Get32;
using FsTest::MakeZip;
using FsTest::Put16;
using FsTest::Put32;
using FsTest::ReadFileText;
using FsTest::WriteFile;
using FsTest::ZipEntry;

// The outcome of one walk, kept so that two can be compared. If opened is false, error comes from
// opening and there are no members. If it is true, a nonzero error ended the walk after the
// members listed.
struct Walk {
    std::vector<FS::PakPath::ZipMember> members;
    int error = 0;
    bool inMemory = false;
    bool opened = false;
};

// Opens the archive and collects what ForEachZipMember hands to the callback. With scan the
// archive is opened by OpenForScan, which is given the file size, otherwise by Open. The result of
// ForEachZipMember, stored in inMemory, tells whether the window was used, and minizipOnly asks
// for the reference walk.
Walk WalkArchive(const std::string& path, bool minizipOnly, bool scan = true) {
    Walk walk;
    Sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0) {
        // ADD_FAILURE is used because the ASSERT macros return without a value and do not compile
        // in a function that returns a Walk.
        ADD_FAILURE() << "cannot open " << path;
        return walk;
    }
    std::error_code err;
    // Declared after fd and so destroyed before it, which keeps the descriptor open for as long as
    // the archive exists.
    FS::ZipArchive zip =
        scan ? FS::ZipArchive::OpenForScan(fd.Get(), st.st_size, err) : FS::ZipArchive::Open(fd.Get(), err);
    walk.opened = static_cast<bool>(zip);
    if (!zip) {
        walk.error = err.value();
        return walk;
    }
    walk.inMemory = FS::PakPath::ForEachZipMember(
        zip, [&](const FS::PakPath::ZipMember& m) { walk.members.push_back(m); }, err, minizipOnly);
    walk.error = err ? err.value() : 0;
    return walk;
}

// Compares all that both walks must agree on. The inMemory flag is left out because it is meant to
// differ between them.
void ExpectSameWalk(const Walk& fast, const Walk& reference) {
    EXPECT_EQ(fast.opened, reference.opened);
    EXPECT_EQ(fast.error, reference.error);
    // Has to be fatal: the loop indexes both vectors with one counter and would run past the end
    // of a shorter reference.
    ASSERT_EQ(fast.members.size(), reference.members.size());
    for (size_t i = 0; i < fast.members.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fast.members[i].name, reference.members[i].name);
        EXPECT_EQ(fast.members[i].crc, reference.members[i].crc);
        EXPECT_EQ(fast.members[i].externalAttributes, reference.members[i].externalAttributes);
        EXPECT_EQ(fast.members[i].offset, reference.members[i].offset);
    }
}

// Repeatable pseudo-random bytes: the same seed gives the same archive on each run, and the data
// hardly shrinks when deflated. Each step takes bits 16 to 23 of the new state, so seed 1 becomes
// 1103527590 and yields 0xC6. The unsigned arithmetic wraps by definition.
std::string Noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// Python's zipfile with an extra field on every member (a timestamp
// header, as Info-ZIP writes) and an archive comment.
void MakeZipWithExtras(const std::string& path, int members, const std::string& comment) {
    // The script and the comment lie beside the archive under names derived from its path, so
    // archives in one directory do not overwrite each other's helpers.
    std::string script = path + ".py";
    WriteFile(script,
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(int(sys.argv[2])):\n"
              "        info = zipfile.ZipInfo('dir/member%03d.txt' % i, date_time=(2020, 1, 1, 0, 0, 0))\n"
              "        info.extra = b'UT\\x05\\x00\\x01\\x00\\x00\\x00\\x00'\n"
              "        info.external_attr = (0o100644 << 16)\n"
              "        z.writestr(info, b'x' * i)\n"
              "    z.comment = open(sys.argv[3], 'rb').read()\n");
    // The comment is passed in a file, not as an argument, so it may hold arbitrary bytes and be
    // tens of thousands of bytes long.
    WriteFile(path + ".comment", comment);
    ASSERT_EQ(FsTest::Run("python3 " + FsTest::Quote(script) + " " + FsTest::Quote(path) + " " +
                          std::to_string(members) + " " + FsTest::Quote(path + ".comment")),
              0);
}

// One archive to build and the way its walk should go. The archive is made at the path given to
// make.
struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    bool inMemory;  // whether the walk from the window is expected
};

}  // namespace

TEST(ZipDirectory, WindowWalkMatchesMinizip) {
    FsTest::TempDir tmp;
    std::vector<ZipEntry> small;
    // Sizes run from 0 bytes for the first member to 273 for the last. Every second member is
    // deflated, and member 3 is a symlink, so the external attributes are not all alike.
    for (int i = 0; i < 40; i++) {
        small.push_back({"textures/t" + std::to_string(i) + ".png", Noise(i * 7, i), i % 2 == 1, i == 3});
    }
    std::vector<ZipEntry> large = small;
    large.push_back({"maps/big.bsp", Noise(300000, 9), false});
    large.push_back({"z.txt", "last"});
    // Rewrites a finished archive in place. The changes locate their records in the bytes they are
    // given, so they do not depend on fixed file positions.
    auto edit = [](const std::string& path, const std::function<void(std::string&)>& change) {
        std::string bytes = ReadFileText(path);
        change(bytes);
        WriteFile(path, bytes);
    };
    const std::vector<Case> cases = {
        {"small archive, all in the end window", [&](const std::string& p) { MakeZip(p, small); }, true},
        {"directory before the end window, read ahead", [&](const std::string& p) { MakeZip(p, large); },
         true},
        {"extra fields and a 40000-byte comment",
         [&](const std::string& p) { MakeZipWithExtras(p, 60, std::string(40000, 'c')); }, true},
        {"70000 bytes before the archive",
         [&](const std::string& p) {
             MakeZip(p, small);
             // The offsets recorded inside the archive stay as they were, so each is now 70000
             // short of the real position in the file. Both walks have to make up for that alike.
             edit(p, [](std::string& b) { b = Noise(70000, 5) + b; });
         },
         true},
        {"NUL inside a name",
         [&](const std::string& p) {
             MakeZip(p, small);
             // The name follows the 46 fixed bytes of a central record, so this overwrites the
             // fourth character of the fifth member's name. The recorded name length is unchanged.
             edit(p, [](std::string& b) { b[CentralRecord(b, 4) + 46 + 3] = '\0'; });
         },
         true},
        {"zip64 extra header: left to minizip",
         [&](const std::string& p) {
             MakeZipWithExtras(p, 10, "");
             // Names such as "dir/member006.txt" are 17 bytes long, so this lands on the id of the
             // extra field behind the name. It turns "UT" into 0x0001, the id of the zip64 field.
             edit(p, [](std::string& b) { Put16(b, CentralRecord(b, 6) + 46 + 17, 0x0001); });
         },
         false},
        {"bad signature of the 6th entry: minizip's error after 5",
         [&](const std::string& p) {
             MakeZip(p, small);
             // Records count from 0, so index 5 is the sixth and five good ones come before it.
             edit(p, [](std::string& b) { Put32(b, CentralRecord(b, 5), 0x01020304); });
         },
         false},
        {"one entry more than the directory holds",
         [&](const std::string& p) {
             MakeZip(p, small);
             edit(p, [](std::string& b) {
                 size_t end = EndRecord(b);
                 // The end record holds the entry count twice, for this disk and in total. Both go
                 // from 40 to 41, so the two still agree with each other and only the directory
                 // contradicts them.
                 Put16(b, end + 8, 41);
                 Put16(b, end + 10, 41);
             });
         },
         false},
        {"a zip64 locator signature in the comment: left to minizip",
         [&](const std::string& p) { MakeZipWithExtras(p, 5, std::string("x\x50\x4b\x06\x07y", 6)); }, false},
        {"not an archive", [&](const std::string& p) { WriteFile(p, Noise(5000, 1)); }, false},
    };
    // Numbers the files by table row. The checks after the loop use case0, case3 and case6 by
    // name, so a row inserted before those shifts them.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = tmp / ("case" + std::to_string(n++) + ".kzp");
        c.make(path);
        Walk reference = WalkArchive(path, true);
        Walk fast = WalkArchive(path, false);
        // Equal results would not show which way was taken, so the flag is checked separately.
        // Without the check on the reference, the window walk could end up being compared with
        // itself.
        EXPECT_EQ(fast.inMemory, c.inMemory);
        EXPECT_FALSE(reference.inMemory);
        ExpectSameWalk(fast, reference);
        // Opened for a member read (only the end read ahead), the walk is
        // the same too.
        ExpectSameWalk(WalkArchive(path, false, false), reference);
    }
    // The members themselves: the bad-signature case stops after five, the
    // small archive has all forty.
    EXPECT_EQ(WalkArchive(tmp / "case0.kzp", false).members.size(), 40u);
    EXPECT_EQ(WalkArchive(tmp / "case6.kzp", false).members.size(), 5u);
    // The early stop must come with an error, or five members would pass for the whole archive.
    EXPECT_NE(WalkArchive(tmp / "case6.kzp", false).error, 0);
    EXPECT_EQ(WalkArchive(tmp / "case3.kzp", false).members.size(), 40u);
}

// Every zip package of nexuiz-data and blobandconquer-data (the first holds
// a data.pk3 of thousands of members) walks the same both ways.
TEST(ZipDataCorpus, WindowWalkMatchesMinizip) {
    // Counts the archives compared, so that a run without data is reported as skipped instead of
    // passed.
    int archives = 0;
    for (const char* package : {"nexuiz-data", "blobandconquer-data"}) {
        std::filesystem::path root = std::filesystem::path(KORVAN_WORLD_DATA_DIR) / package / "usr";
        std::error_code ec;
        // With the error_code overloads a missing directory sets ec and the loop body never runs,
        // where the plain ones would throw. A failed increment ends the loop in the same way.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".pk3" && ext != ".zip" && ext != ".pak")) {
                continue;
            }
            SCOPED_TRACE(it->path().string());
            Walk reference = WalkArchive(it->path().string(), true);
            Walk fast = WalkArchive(it->path().string(), false);
            // An extension does not make a file a zip archive. One that minizip cannot open need
            // not be walked in memory, but the other walk must fail with the same error.
            if (reference.opened) {
                EXPECT_TRUE(fast.inMemory);
                EXPECT_GT(reference.members.size(), 0u);
            }
            ExpectSameWalk(fast, reference);
            archives++;
        }
    }
    if (archives == 0) {
        GTEST_SKIP() << "no game data in " << KORVAN_WORLD_DATA_DIR << " (offline?)";
    }
}
