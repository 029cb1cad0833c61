// The shader script index against a plain walk that copies every word
// through the tokenizer and walks the text three times: the same files
// accepted, the same joined text, the same definitions in every bucket in
// the same order (the first definition of a name is the one found), the
// same tables and the same warnings.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ResourcesTestSupport.h"
#include "core/core.h"
#include "renderer/resources/ShaderInternal.h"
#include "support/TempDir.h"

namespace {

namespace plain {

const char* NextWord(const char** text) {
    while (true) {
        const char* token = COM_ParseExtEscaped(text, true);
        if (token[0] || !*text || !**text) {
            return token;
        }
    }
}

bool SkipBlock(const char** text, int depth = 0, bool opened = false) {
    while (true) {
        const char* token = NextWord(text);
        if (!token[0]) {
            return false;
        }
        if (!std::strcmp(token, "{")) {
            depth++;
            opened = true;
        } else if (opened && !std::strcmp(token, "}")) {
            if (--depth <= 0) {
                return true;
            }
        }
    }
}

bool CheckSyntax(const std::string& bytes) {
    const char* cursor = bytes.c_str();
    while (true) {
        const char* token = NextWord(&cursor);
        if (!token[0]) {
            return true;
        }
        if (!Q_StrCaseCompare(token, "table") && !NextWord(&cursor)[0]) {
            return true;
        }
        if (std::strcmp(NextWord(&cursor), "{")) {
            return false;
        }
        for (int depth = 1; depth > 0;) {
            token = NextWord(&cursor);
            if (!token[0]) {
                return false;
            }
            depth += !std::strcmp(token, "{") - !std::strcmp(token, "}");
        }
    }
}

struct Table {
    std::string name;
    bool snap = false, clamp = false;
    std::vector<float> values;
};

struct Index {
    std::string text;
    std::vector<std::vector<size_t>> buckets = std::vector<std::vector<size_t>>(SHADERTEXT_HASH_SIZE);
    std::vector<Table> tables;
    size_t counted = 0;  // definitions the first walk counts (the index's size)
    int badFiles = 0, valueLimits = 0, emptyTables = 0;
};

void ReadTable(const char** text, Index& index) {
    Table table;
    char name[64];
    Q_strncpyz(name, NextWord(text), sizeof(name));
    table.name = name;
    int depth = 0;
    bool opened = false, closed = false;
    while (true) {
        const char* token = COM_ParseExt(text, true);
        if (!token[0]) {
            closed = true;
            break;
        }
        if (!Q_StrCaseCompare(token, "snap")) {
            table.snap = true;
        } else if (!Q_StrCaseCompare(token, "clamp")) {
            table.clamp = true;
        } else if (!std::strcmp(token, "{")) {
            depth++;
            opened = true;
        } else if (!std::strcmp(token, "}")) {
            depth--;
        } else if (std::strcmp(token, ",")) {
            if (table.values.size() >= static_cast<size_t>(MAX_TABLE_VALUES)) {
                index.valueLimits++;
                break;
            }
            table.values.push_back(static_cast<float>(std::atof(token)));
        }
        if (depth <= 0) {
            closed = opened;
            break;
        }
    }
    if (!closed) {
        SkipBlock(text, depth, opened);
    }
    for (const Table& t : index.tables) {
        if (!Q_StrCaseCompare(t.name.c_str(), table.name.c_str())) {
            return;
        }
    }
    if (index.tables.size() >= static_cast<size_t>(MAX_SHADER_TABLES)) {
        return;
    }
    if (table.values.empty()) {
        index.emptyTables++;
        table.values.push_back(0.0f);
    }
    index.tables.push_back(table);
}

Index Build(const std::vector<std::string>& files) {
    Index index;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (!CheckSyntax(*it)) {
            index.badFiles++;
            continue;
        }
        index.text += std::string(it->c_str()) + '\n';
    }
    for (char& c : index.text) {
        c = c == '\\' ? '/' : c;
    }
    std::string stripped;
    for (size_t i = 0, n = index.text.size(); i < n;) {
        if (index.text.compare(i, 2, "//") == 0) {
            while (i < n && index.text[i] != '\n') {
                i++;
            }
        } else if (index.text.compare(i, 2, "/*") == 0) {
            size_t end = index.text.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else {
            stripped += index.text[i++];
        }
    }
    index.text = stripped;

    int counts[SHADERTEXT_HASH_SIZE] = {};
    const char* cursor = index.text.c_str();
    for (const char* token; (token = NextWord(&cursor))[0];) {
        if (!Q_StrCaseCompare(token, "table")) {
            NextWord(&cursor);
        } else {
            counts[R_HashShaderName(token, SHADERTEXT_HASH_SIZE)]++;
            index.counted++;
        }
        SkipBlock(&cursor);
    }
    cursor = index.text.c_str();
    while (true) {
        const char* before = cursor;
        const char* token = NextWord(&cursor);
        if (!token[0]) {
            break;
        }
        if (!Q_StrCaseCompare(token, "table")) {
            ReadTable(&cursor, index);
            continue;
        }
        std::vector<size_t>& bucket = index.buckets[R_HashShaderName(token, SHADERTEXT_HASH_SIZE)];
        if (bucket.size() < static_cast<size_t>(counts[R_HashShaderName(token, SHADERTEXT_HASH_SIZE)])) {
            bucket.push_back(static_cast<size_t>(before - index.text.c_str()));
        }
        SkipBlock(&cursor);
    }
    return index;
}

}  // namespace plain

int Count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& line : lines) {
        n += line.find(part) != std::string::npos;
    }
    return n;
}

// Indexes the files both ways and compares; returns the number of
// definitions.
size_t ExpectSameIndex(const std::vector<std::string>& files) {
    plain::Index expected = plain::Build(files);
    ResourcesTest::LogRecorder log;
    Cvar::SetValue("logs.level.default", "warning");
    R_IndexShaderFiles(files, true);
    const std::vector<std::string> lines = log.Lines();
    const ShaderRegistryState& s = R_ShaderState();
    EXPECT_EQ(s.shaderText, expected.text);
    size_t definitions = 0;
    for (int i = 0; i < SHADERTEXT_HASH_SIZE; i++) {
        std::vector<size_t> bucket;
        const char** entry = s.textHash[i];
        for (; *entry; entry++) {
            bucket.push_back(static_cast<size_t>(*entry - s.shaderText.c_str()));
        }
        EXPECT_EQ(bucket, expected.buckets[i]) << "bucket " << i;
        definitions += bucket.size();
    }
    EXPECT_EQ(s.textPositions.size(), expected.counted + SHADERTEXT_HASH_SIZE);
    EXPECT_EQ(s.tables.size(), expected.tables.size());
    for (size_t i = 0; i < std::min(s.tables.size(), expected.tables.size()); i++) {
        const ShaderTable& t = *s.tables[i];
        EXPECT_EQ(t.name, expected.tables[i].name);
        EXPECT_EQ(t.snap, expected.tables[i].snap);
        EXPECT_EQ(t.clamp, expected.tables[i].clamp);
        EXPECT_EQ(std::vector<float>(t.values, t.values + t.numValues), expected.tables[i].values) << t.name;
    }
    EXPECT_EQ(Count(lines, "incorrect syntax"), expected.badFiles);
    EXPECT_EQ(Count(lines, "FUNCTABLE_SIZE hit"), expected.valueLimits);
    EXPECT_EQ(Count(lines, "Empty shader table"), expected.emptyTables);
    return definitions;
}

std::string ManyValues(int n) {
    std::string out = "{ ";
    for (int i = 0; i < n; i++) {
        out += std::to_string(i % 7) + (i + 1 < n ? ", " : " ");
    }
    return out + "}";
}

}  // namespace

// Script sets that take each path of the walk: comments of both kinds (one
// unterminated), quoted and escaped names, backslashes, words longer than
// the tokenizer takes, "table" in any case, tables over the value limit,
// options before a table's block, a file with bad syntax, duplicates, a
// NUL inside a file, CRLF lines, and a table whose values the value
// tokenizer splits differently from the word walk ("{1,2}"), which the
// index must follow as the plain walk does.
TEST(ShaderScan, IndexMatchesThePlainWalk) {
    const std::string longWord(MAX_TOKEN_CHARS + 5, 'w');
    const std::vector<std::vector<std::string>> sets = {
        {"textures/a { { map x } }\ntextures/b\n{\n}\n", "textures/a { }\n// c { \ntextures/c /* { */ { }\n"},
        {"\"textures/quoted name\" { }\n", "\"esc\\\"aped\\\"\" { }\n", "textures\\back\\slash { }\n",
         "\"\" textures/afterEmpty { }\n"},
        {longWord + " textures/afterLong { }\n", "textures/x { " + longWord + " }\n" + longWord,
         std::string(MAX_TOKEN_CHARS - 1, 'f') + " { }\n",
         "textures/edge { }\n" + std::string(MAX_TOKEN_CHARS, 'e') + " { }\n"},
        {"TABLE upper { 1, 2 }\ntable clamped { clamp 0, 1 }\ntextures/between { }\n", "table upper { 9 }\n",
         "table empty { }\ntable snapped { snap { 4 } }\n", "Table mixed snap { 3 }\n",
         "table big " + ManyValues(MAX_TABLE_VALUES + 3) + "\ntextures/afterBig { }\n"},
        {"textures/ok { }\n", "textures/bad { { }\n", "textures/broken }\n", "table\n"},
        {std::string("textures/nul { }\n\0textures/hidden { }\n", 39), "textures/crlf\r\n{\r\n}\r\n"},
        // The value tokenizer ends this table at "1}", the word walk at the
        // last "}": the walk then goes on from the table reader's end.
        {"table split { 1} }\ntextures/one { }\ntextures/two { { map y } }\ntable after { 5 }\n"},
        {"textures/open { /* never closed\ntextures/lost { }\n", "textures/kept { }\n"},
        {"textures/dup { a }\ntextures/dup { b }\ntextures/DUP { c }\ntable t { 1 }\ntable T { 2 }\n"},
    };
    // Definitions and tables each set must give, so that no set is
    // refused whole by mistake.
    const std::vector<std::pair<size_t, size_t>> sizes = {{4, 0}, {4, 0}, {3, 0}, {2, 5}, {0, 1},
                                                          {2, 0}, {1, 2}, {1, 0}, {3, 1}};
    for (size_t i = 0; i < sets.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ExpectSameIndex(sets[i]), sizes[i].first);
        EXPECT_EQ(R_ShaderState().tables.size(), sizes[i].second);
    }
}

// The scripts of nexuiz-data (CRLF files, typos, keywords of other engines).
TEST(ShaderScan, NexuizScriptIndexMatchesThePlainWalk) {
    std::string archive = std::string(KORVAN_SHADER_DATA_DIR) + "/usr/share/games/nexuiz/data/data.pk3";
    std::error_code ec;
    if (!std::filesystem::exists(archive, ec)) {
        GTEST_SKIP() << "nexuiz-data is not in " << KORVAN_SHADER_DATA_DIR << " (offline?)";
    }
    TestSupport::TempDir tmp;
    ASSERT_TRUE(ResourcesTest::RunQuiet(
        "python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
        "[z.extract(n, sys.argv[2]) for n in sorted(z.namelist()) if n.lower().startswith('scripts/') "
        "and n.lower().endswith('.shader')]\" " +
        ResourcesTest::ShellQuote(archive) + " " + ResourcesTest::ShellQuote(tmp.path())));
    std::vector<std::string> files;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path() + "/scripts", ec)) {
        paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        files.push_back(ResourcesTest::ReadBytes(p.string()));
    }
    ASSERT_GE(files.size(), 70u);
    EXPECT_GT(ExpectSameIndex(files), 500u);
}
