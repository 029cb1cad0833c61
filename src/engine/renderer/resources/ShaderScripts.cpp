// The scan of every "scripts/*.shader" file of the loaded packages: the
// syntax check, the joined and comment-stripped text, the index of shader
// definitions over it and the shader tables.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/ShaderInternal.h"

namespace {

// Names and braces are whitespace-separated words everywhere (the check,
// both index passes and the lookup), so that a name holding "+" or "#" is
// one token for all of them and no bucket gets more entries than counted.
// A word too long for the tokenizer reads as empty; it is skipped, so that
// only the end of the text ends a pass.
const char* NextWord(const char** text) {
    while (true) {
        const char* token = COM_ParseExtEscaped(text, true);
        if (token[0] || !*text || !**text) {
            return token;
        }
    }
}

// Skips to the first "{" and past its matching "}"; false at the end of
// the text.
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
            depth--;
            if (depth <= 0) {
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
        if (!Q_StrCaseCompare(token, "table")) {
            token = NextWord(&cursor);
            if (!token[0]) {
                return true;
            }
        }
        token = NextWord(&cursor);
        if (std::strcmp(token, "{")) {
            return false;
        }
        int depth = 1;
        while (depth > 0) {
            token = NextWord(&cursor);
            if (!token[0]) {
                return false;
            }
            if (!std::strcmp(token, "{")) {
                depth++;
            } else if (!std::strcmp(token, "}")) {
                depth--;
            }
        }
    }
}

void StripComments(std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (text[i] == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') {
                i++;
            }
        } else if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) {
                i = n;
            } else {
                i = end + 2;
            }
        } else {
            out.push_back(text[i++]);
        }
    }
    text.swap(out);
}

void GeneratePermanentShaderTable(const char** text) {
    ShaderRegistryState& s = R_ShaderState();
    ShaderTable scratch;
    std::vector<float> values;

    const char* token = NextWord(text);
    Q_strncpyz(scratch.name, token, sizeof(scratch.name));
    ShaderTable* existing = R_FindShaderTable(scratch.name);

    int depth = 0;
    bool opened = false;
    bool closed = false;
    while (true) {
        token = COM_ParseExt(text, true);
        if (!token[0]) {
            closed = true;
            break;
        }
        if (!Q_StrCaseCompare(token, "snap")) {
            scratch.snap = true;
        } else if (!Q_StrCaseCompare(token, "clamp")) {
            scratch.clamp = true;
        } else if (!std::strcmp(token, "{")) {
            depth++;
            opened = true;
        } else if (!std::strcmp(token, "}")) {
            depth--;
        } else if (!std::strcmp(token, ",")) {
        } else {
            if (values.size() >= static_cast<size_t>(MAX_TABLE_VALUES)) {
                Log::Warn("FUNCTABLE_SIZE hit");
                break;
            }
            values.push_back(static_cast<float>(std::atof(token)));
        }
        if (depth <= 0) {
            closed = opened;
            break;
        }
    }
    // The reading may stop before the block ends (too many values, options
    // before the "{"); the rest of the block is skipped as the count pass
    // skips it, so both passes walk the same names.
    if (!closed) {
        SkipBlock(text, depth, opened);
    }

    if (existing) {
        return;
    }
    Log::Debug("...generating '%s'", scratch.name);
    if (s.tables.size() >= static_cast<size_t>(MAX_SHADER_TABLES)) {
        Log::Warn("GeneratePermanentShaderTable - MAX_SHADER_TABLES hit");
        return;
    }
    if (values.empty()) {
        Log::Warn("Empty shader table");
        values.push_back(0.0f);
    }
    s.tableValues.push_back(std::move(values));
    std::vector<float>& stored = s.tableValues.back();
    s.tableStore.push_back(scratch);
    ShaderTable& table = s.tableStore.back();
    table.index = static_cast<uint16_t>(s.tables.size());
    table.values = stored.data();
    table.numValues = static_cast<uint16_t>(stored.size());
    int hash = R_HashShaderName(table.name, TABLE_HASH_SIZE);
    table.hashNext = s.tableHash[hash];
    s.tableHash[hash] = &table;
    s.tables.push_back(&table);
}

}  // namespace

int R_HashShaderName(const char* name, int size) {
    if (!name || !name[0]) {
        return 0;
    }
    uint32_t sum = 0;
    for (int i = 0; name[i]; i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c == '.') {
            break;
        }
        if (c == '\\') {
            c = '/';
        }
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)) * (i + 119));
    }
    return static_cast<int>((sum ^ (sum >> 10) ^ (sum >> 20)) & static_cast<uint32_t>(size - 1));
}

ShaderTable* R_FindShaderTable(const char* name) {
    char word[64];
    Q_strncpyz(word, name, sizeof(word));
    ShaderRegistryState& s = R_ShaderState();
    for (ShaderTable* t = s.tableHash[R_HashShaderName(word, TABLE_HASH_SIZE)]; t; t = t->hashNext) {
        if (!Q_StrCaseCompare(t->name, word)) {
            return t;
        }
    }
    return nullptr;
}

void ScanAndLoadShaderFiles() {
    Log::Debug("----- ScanAndLoadShaderFiles -----");

    std::vector<std::string> names;
    for (const std::string& name : FS::PakPath::ListFiles("scripts")) {
        if (Str::EndsWithIgnoreCase(".shader", name)) {
            names.push_back(name);
        }
    }

    std::vector<std::string> texts;
    for (const std::string& name : names) {
        // The whole path, however long the name.
        std::string path = "scripts/" + name;
        Log::Debug("loading '%s' shader file", path);
        std::error_code err;
        std::string bytes = FS::PakPath::ReadFile(path, err);
        if (err) {
            Log::Warn("Couldn't load shader file %s", path);
            continue;
        }
        if (!CheckSyntax(bytes)) {
            Log::Warn("Bad shader file %s has incorrect syntax.", path);
            continue;
        }
        texts.push_back(std::move(bytes));
    }
    R_IndexShaderFiles(texts, false);
}

void R_IndexShaderFiles(const std::vector<std::string>& files, bool check) {
    ShaderRegistryState& s = R_ShaderState();
    s.tables.clear();
    s.tableStore.clear();
    s.tableValues.clear();
    std::fill(std::begin(s.tableHash), std::end(s.tableHash), nullptr);
    std::vector<const std::string*> accepted;
    size_t total = 0;
    for (const std::string& bytes : files) {
        if (check && !CheckSyntax(bytes)) {
            Log::Warn("Bad shader file %s has incorrect syntax.", "(text)");
            continue;
        }
        total += bytes.size();
        accepted.push_back(&bytes);
    }

    s.shaderText.clear();
    s.shaderText.reserve(total + 2 * accepted.size() + 1);
    for (auto it = accepted.rbegin(); it != accepted.rend(); ++it) {
        // A NUL inside a file would end the joined text early.
        const std::string& bytes = **it;
        s.shaderText.append(bytes.c_str(), std::strlen(bytes.c_str()));
        s.shaderText += '\n';
    }
    accepted.clear();
    for (char& c : s.shaderText) {
        if (c == '\\') {
            c = '/';
        }
    }
    StripComments(s.shaderText);

    // Count pass.
    int counts[SHADERTEXT_HASH_SIZE] = {};
    size_t definitions = 0;
    const char* cursor = s.shaderText.c_str();
    while (true) {
        const char* token = NextWord(&cursor);
        if (!token[0]) {
            break;
        }
        if (!Q_StrCaseCompare(token, "table")) {
            NextWord(&cursor);
            SkipBlock(&cursor);
            continue;
        }
        counts[R_HashShaderName(token, SHADERTEXT_HASH_SIZE)]++;
        definitions++;
        SkipBlock(&cursor);
    }

    s.textPositions.assign(definitions + SHADERTEXT_HASH_SIZE, nullptr);
    size_t offset = 0;
    int filled[SHADERTEXT_HASH_SIZE] = {};
    for (int i = 0; i < SHADERTEXT_HASH_SIZE; i++) {
        s.textHash[i] = s.textPositions.data() + offset;
        offset += static_cast<size_t>(counts[i]) + 1;
    }

    // Fill pass, with the same tokens as the count pass.
    cursor = s.shaderText.c_str();
    while (true) {
        const char* before = cursor;
        const char* token = NextWord(&cursor);
        if (!token[0]) {
            break;
        }
        if (!Q_StrCaseCompare(token, "table")) {
            GeneratePermanentShaderTable(&cursor);
            continue;
        }
        int hash = R_HashShaderName(token, SHADERTEXT_HASH_SIZE);
        if (filled[hash] < counts[hash]) {
            s.textHash[hash][filled[hash]++] = before;
        }
        SkipBlock(&cursor);
    }
}
