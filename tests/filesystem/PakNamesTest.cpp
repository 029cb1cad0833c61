/*
 * Checks package file names, the ordering of versions, and the sorted package list with the
 * lookups built on it. Splitting and formatting are tested by table and by round trip; versions
 * are compared against a fixed ladder and against dpkg. The list tests put made-up records into
 * the shared filesystem state through Fill, which sorts them first because the lookups depend on
 * that order, and the fixture clears the state afterwards.
 */
#include <gtest/gtest.h>

#include <random>

#include "FsTestSupport.h"
#include "filesystem/FSState.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests rely on its sign and not on its size.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

// In rows with accepted set to false the last three fields are fillers and are not compared.
struct SplitCase {
    const char* filename;
    bool accepted;
    const char* name;
    const char* version;
    std::optional<uint32_t> checksum;
};

TEST(PakFileNames, SplitTable) {
    // A checksum needs exactly eight hex digits in either case, so seven, nine or a 'g' are
    // refused. Extensions are case-sensitive, and a directory must end in a slash. A leading
    // underscore is refused at the very start but accepted after a slash. Legacy names have no
    // version, so my_tex keeps its underscore.
    const SplitCase cases[] = {
        {"base_1.0.kzp", true, "base", "1.0", std::nullopt},
        {"base_1.0_0123ABCD.kzp", true, "base", "1.0", 0x0123abcd},
        {"base_1.0_0123abcd.kzp", true, "base", "1.0", 0x0123abcd},
        {"base_1.0_0123abc.kzp", false, "", "", std::nullopt},
        {"base_1.0_0123abcde.kzp", false, "", "", std::nullopt},
        {"base_1.0_0123abcg.kzp", false, "", "", std::nullopt},
        {"base.kzp", false, "", "", std::nullopt},
        {"maps/map-arena_2.kzp", true, "maps/map-arena", "2", std::nullopt},
        {"extra/_x_1.kzp", true, "extra/_x", "1", std::nullopt},
        {"_x_1.kzp", false, "", "", std::nullopt},
        {"base_1.0_2_3.kzp", false, "", "", std::nullopt},
        {"my_tex.pk3", true, "my_tex", "", std::nullopt},
        {"textures.pk3dir/", true, "textures", "", std::nullopt},
        {"d_1.kzpdir/", true, "d", "1", std::nullopt},
        {"d_1.KZP", false, "", "", std::nullopt},
        {"d_1.kzpdir", false, "", "", std::nullopt},
    };
    for (const SplitCase& c : cases) {
        std::string name, version;
        std::optional<uint32_t> checksum;
        bool ok = FS::SplitPakFileName(c.filename, name, version, checksum);
        EXPECT_EQ(ok, c.accepted) << c.filename;
        // After a wrong verdict the parts mean nothing, so they are compared when both sides
        // accept the name.
        if (ok && c.accepted) {
            EXPECT_EQ(name, c.name) << c.filename;
            EXPECT_EQ(version, c.version) << c.filename;
            EXPECT_EQ(checksum, c.checksum) << c.filename;
        }
    }
}

TEST(PakFileNames, FormatRoundTrips) {
    // The checksum is padded to eight digits, 0xab becoming 000000ab, because the splitter refuses
    // fewer.
    EXPECT_EQ(FS::FormatPakFileName("base", "1.0", 0xab), "base_1.0_000000ab.kzp");
    EXPECT_EQ(FS::FormatPakFileName("base", "1.0"), "base_1.0.kzp");
    // An empty version stands for a legacy package, which gives .pk3 and no underscore.
    EXPECT_EQ(FS::FormatPakFileName("base", ""), "base.pk3");
    std::string name, version;
    std::optional<uint32_t> checksum;
    ASSERT_TRUE(
        FS::SplitPakFileName(FS::FormatPakFileName("x/y", "2~b", 0xdeadbeef), name, version, checksum));
    EXPECT_EQ(name, "x/y");
    EXPECT_EQ(version, "2~b");
    EXPECT_EQ(checksum, 0xdeadbeefu);
}

TEST(VersionOrder, DocumentedExamplesOldestFirst) {
    // Each inner list holds spellings that compare as equal, and the lists rise from oldest to
    // newest. A tilde sorts before the end of the string, so 1.0~rc comes before 1.0. Digit runs
    // compare as numbers, so 1.9 comes before 1.10.
    const std::vector<std::vector<const char*>> ladder = {
        {"", "0"},       {"0.55"}, {"0.55.1"}, {"1.0~beta"}, {"1.0~rc"}, {"1.0~rc1"},
        {"1.0", "1.00"}, {"1.0A"}, {"1.0a"},   {"1.0+"},     {"1.0-1"},  {"1.0.1"},
        {"1.1"},         {"1.9"},  {"1.10"},   {"2"},        {"a"}};
    for (size_t i = 0; i < ladder.size(); i++) {
        for (const char* a : ladder[i]) {
            for (size_t j = 0; j < ladder.size(); j++) {
                for (const char* b : ladder[j]) {
                    // The positions of the two lists give the expected sign. All ordered pairs are
                    // tried, including each string with itself and both directions.
                    int expected = i < j ? -1 : (i > j ? 1 : 0);
                    EXPECT_EQ(Sign(FS::CompareVersions(a, b)), expected) << "'" << a << "' vs '" << b << "'";
                }
            }
        }
    }
    // Leading zeros carry no weight: this compares 10 with 9, where plain text order would put
    // "010" first.
    EXPECT_GT(FS::CompareVersions("010", "9"), 0);
    EXPECT_LT(FS::CompareVersions("1.0~rc1", "1.0"), 0);
    // Bytes above 127 weigh 128-255: after letters, before other punctuation.
    EXPECT_LT(FS::CompareVersions("1\x80", "1+"), 0);
    // 0x80 has to be read as 128, above 'z' at 122. Where char is signed, a plain comparison would
    // see -128 and reverse the result.
    EXPECT_GT(FS::CompareVersions("1\x80", "1z"), 0);
}

// Every comparison must agree in sign with Debian's own tool.
TEST(VersionOrder, AgreesWithDpkgOnGeneratedPairs) {
    if (FsTest::Run("command -v dpkg >/dev/null") != 0) {
        GTEST_SKIP() << "dpkg not available";
    }
    // The fixed seed gives the same pairs on each run, so a mismatch can be reproduced.
    std::mt19937 rng(20240611);
    // Repeated characters are drawn more often, which makes zeros, dots and tildes frequent.
    // Hyphens and colons are left out; Debian uses them to set off the revision and the epoch.
    const std::string alphabet = "0000111222345678999..~~+aAzZbB";
    auto version = [&]() {
        // The string starts with a digit, as Debian versions do, though the random change to b
        // below may replace it. The length is 1 to 7 characters.
        std::string v(1, static_cast<char>('0' + rng() % 10));
        size_t length = rng() % 7;
        for (size_t i = 0; i < length; i++) {
            v += alphabet[rng() % alphabet.size()];
        }
        return v;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 3000; i++) {
        std::string a = version();
        // Near-misses are where the rules differ.
        std::string b = rng() % 3 == 0 ? a : version();
        if (rng() % 3 == 0 && !b.empty()) {
            b[rng() % b.size()] = alphabet[rng() % alphabet.size()];
        }
        if (rng() % 5 == 0) {
            b += alphabet[rng() % alphabet.size()];
        }
        pairs.push_back({a, b});
    }
    FsTest::TempDir tmp;
    std::string input = tmp / "pairs.txt";
    {
        // The inner block closes the stream, so all pairs are on disk before the script reads
        // them.
        std::ofstream out(input);
        for (const auto& p : pairs) {
            out << p.first << " " << p.second << "\n";
        }
    }
    std::string script = tmp / "cmp.py";
    // For each pair the script asks dpkg for "lt" and then "eq", and prints -1, 0 or 1. Four
    // threads share the work, but map returns results in input order, so output line n belongs to
    // pair n.
    FsTest::WriteFile(script, R"PY(
import subprocess, sys
from concurrent.futures import ThreadPoolExecutor
pairs = [l.split(' ') for l in open(sys.argv[1]).read().split('\n') if l]
def cmp(p):
    a, b = p
    run = lambda op: subprocess.run(['dpkg', '--compare-versions', a, op, b], stderr=subprocess.DEVNULL).returncode == 0
    return -1 if run('lt') else (0 if run('eq') else 1)
with ThreadPoolExecutor(4) as ex:
    print('\n'.join(str(r) for r in ex.map(cmp, pairs)))
)PY");
    std::string output;
    ASSERT_EQ(FsTest::Run("python3 " + FsTest::Quote(script) + " " + FsTest::Quote(input), &output), 0);
    std::istringstream results(output);
    int mismatches = 0;
    for (const auto& p : pairs) {
        int expected;
        ASSERT_TRUE(results >> expected);
        int got = Sign(FS::CompareVersions(p.first, p.second));
        // The counter rises just for real differences, because && stops early. The first 19 are
        // printed, and the total is still checked after the loop.
        if (got != expected && ++mismatches < 20) {
            ADD_FAILURE() << "'" << p.first << "' vs '" << p.second << "': dpkg " << expected << ", ours "
                          << got;
        }
        // Swapping the arguments must flip the sign, or sorting with this comparison would be
        // inconsistent.
        EXPECT_EQ(Sign(FS::CompareVersions(p.second, p.first)), -got);
    }
    EXPECT_EQ(mismatches, 0);
}

// Builds a record in memory. The path is a label that tells records apart in the lookups; no such
// file has to exist.
FS::PakInfo Pak(const char* name, const char* version, std::optional<uint32_t> checksum = std::nullopt,
                FS::pakType_t type = FS::PAK_ZIP, const char* path = "") {
    FS::PakInfo p;
    p.name = name;
    p.version = version;
    p.checksum = checksum;
    p.type = type;
    p.path = path;
    return p;
}

class AvailableListTest : public ::testing::Test {
protected:
    void Fill(std::vector<FS::PakInfo> paks) {
        // Records must be sorted before they are stored, since the lookups pick the last match in
        // sorted order.
        FS::SortPakList(paks);
        FS::GetFSState().availablePaks = std::move(paks);
    }
    void TearDown() override {
        FS::GetFSState().availablePaks.clear();
        Cvar::SetValue("fs_pakprefixes", "");
    }
};

TEST_F(AvailableListTest, SortsByNameVersionChecksumType) {
    Fill({Pak("b", "1"), Pak("a", "1.0", std::nullopt, FS::PAK_ZIP, "zip"), Pak("a", "1.0", 5),
          Pak("a", "1.0", 9), Pak("a", "1.0", std::nullopt, FS::PAK_DIR, "dir"), Pak("a", "0.9"),
          Pak("ab", "1"), Pak("a", "1.0~rc")});
    const auto& list = FS::GetAvailablePaks();
    std::vector<std::string> order;
    for (const auto& p : list) {
        order.push_back(p.name + "_" + p.version + (p.checksum ? "_" + std::to_string(*p.checksum) : "") +
                        (p.type == FS::PAK_DIR ? "/" : ""));
    }
    // Within one name and version the higher checksum comes first, then records without one, and a
    // directory before an archive. The plain archive thus comes last, which is where the lookups
    // look.
    EXPECT_EQ(order, (std::vector<std::string>{"a_0.9", "a_1.0~rc", "a_1.0_9", "a_1.0_5", "a_1.0/", "a_1.0",
                                               "ab_1", "b_1"}));
}

TEST_F(AvailableListTest, LookUps) {
    Fill({Pak("a", "1.0", std::nullopt, FS::PAK_ZIP, "a-zip"), Pak("a", "1.0~rc"), Pak("a", "0.9"),
          Pak("a", "1.0", std::nullopt, FS::PAK_DIR, "a-dir"), Pak("b", "1.0", 0x1234, FS::PAK_ZIP, "b-sum"),
          Pak("c", "1.0", std::nullopt, FS::PAK_DIR, "c-dir")});
    ASSERT_NE(FS::FindLatestPak("a"), nullptr);
    EXPECT_EQ(FS::FindLatestPak("a")->path, "a-zip");
    EXPECT_EQ(FS::FindPak("a", "1.0")->path, "a-zip");
    // "1.00" compares as equal to "1.0", but an exact lookup also demands the same spelling.
    EXPECT_EQ(FS::FindPak("a", "1.00"), nullptr);
    EXPECT_EQ(FS::FindPak("a", "2"), nullptr);
    EXPECT_EQ(FS::FindLatestPak("aa"), nullptr);
    EXPECT_EQ(FS::FindLatestPak(""), nullptr);

    EXPECT_EQ(FS::FindPakWithChecksum("b", "1.0", 0x1234)->path, "b-sum");
    // The only b archive names a different checksum, so it cannot stand in. An archive without a
    // checksum in its name can, as its contents might still match.
    EXPECT_EQ(FS::FindPakWithChecksum("b", "1.0", 0x9999), nullptr);
    // No file name carries the checksum: the archive without one, never a
    // directory.
    EXPECT_EQ(FS::FindPakWithChecksum("a", "1.0", 0x9999)->path, "a-zip");
    EXPECT_EQ(FS::FindPakWithChecksum("c", "1.0", 0x9999), nullptr);
}

TEST_F(AvailableListTest, EqualVersionsWrittenDifferentlyHideTheFirst) {
    // Stable sort: 1.0 then 1.00 in discovery order; only the last is examined.
    Fill({Pak("a", "1.0"), Pak("a", "1.00")});
    EXPECT_EQ(FS::FindPak("a", "1.0"), nullptr);
    EXPECT_NE(FS::FindPak("a", "1.00"), nullptr);
}

TEST_F(AvailableListTest, PrefixesAreTriedFirst) {
    Fill({Pak("test/a", "1"), Pak("a", "2"), Pak("other/a", "3")});
    // other/a is newer, but a prefixed name is not considered until its prefix is listed.
    EXPECT_EQ(FS::FindLatestPakWithPrefixes("a")->version, "2");
    Cvar::SetValue("fs_pakprefixes", "test");
    // A listed prefix outranks a higher version: test/a 1 is chosen over a 2.
    EXPECT_EQ(FS::FindLatestPakWithPrefixes("a")->name, "test/a");
    // test/a has no version 2, so the search falls through to the name without a prefix.
    EXPECT_EQ(FS::FindPakWithPrefixes("a", "2")->name, "a");
    Cvar::SetValue("fs_pakprefixes", "missing/ \"other\"");
    // The prefixes are tried in turn: missing/ finds nothing, so other is next. A slash is
    // supplied where the setting leaves it out.
    EXPECT_EQ(FS::FindLatestPakWithPrefixes("a")->name, "other/a");
}

}  // namespace
