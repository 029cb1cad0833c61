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

// The same word as NextWord, and the same cursor after it, found in place:
// the walks below only compare and hash words, and copying each into the
// tokenizer's buffer was most of their time. Quoted words, which the
// tokenizer unescapes, are left to it. Empty at the end of the text.
struct Word {
    const char* start = "";
    size_t length = 0;
    bool Is(char c) const { return length == 1 && start[0] == c; }
    bool IsTable() const { return length == 5 && !Q_StrCaseCompareN(start, "table", 5); }
};

bool IsScriptSpace(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

Word NextWordInPlace(const char** text) {
    while (true) {
        const char* data = *text;
        if (!data) {
            return {};
        }
        // White space and comments, as the tokenizer skips them.
        while (true) {
            while (IsScriptSpace(*data)) {
                data++;
            }
            if (!*data) {
                *text = nullptr;
                return {};
            }
            if (data[0] == '/' && data[1] == '/') {
                while (*data && *data != '\n') {
                    data++;
                }
            } else if (data[0] == '/' && data[1] == '*') {
                data += 2;
                while (*data && !(data[0] == '*' && data[1] == '/')) {
                    data++;
                }
                if (*data) {
                    data += 2;
                }
            } else {
                break;
            }
        }
        if (*data == '"') {
            const char* token = COM_ParseExtEscaped(text, true);
            if (token[0] || !*text || !**text) {
                return {token, std::strlen(token)};
            }
            continue;
        }
        const char* start = data;
        while (static_cast<unsigned char>(*data) > 32) {
            data++;
        }
        *text = data;
        const size_t length = static_cast<size_t>(data - start);
        if (length <= static_cast<size_t>(MAX_TOKEN_CHARS - 1)) {
            return {start, length};
        }
        // Too long: the tokenizer gives an empty token.
        if (!*data) {
            return {};
        }
    }
}

// Skips to the first "{" and past its matching "}"; false at the end of
// the text.
bool SkipBlock(const char** text, int depth = 0, bool opened = false) {
    while (true) {
        const Word word = NextWordInPlace(text);
        if (!word.length) {
            return false;
        }
        if (word.Is('{')) {
            depth++;
            opened = true;
        } else if (opened && word.Is('}')) {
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
        Word word = NextWordInPlace(&cursor);
        if (!word.length) {
            return true;
        }
        if (word.IsTable()) {
            word = NextWordInPlace(&cursor);
            if (!word.length) {
                return true;
            }
        }
        word = NextWordInPlace(&cursor);
        if (!word.Is('{')) {
            return false;
        }
        int depth = 1;
        while (depth > 0) {
            word = NextWordInPlace(&cursor);
            if (!word.length) {
                return false;
            }
            if (word.Is('{')) {
                depth++;
            } else if (word.Is('}')) {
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
        // Everything up to the next "/" is kept as it stands.
        const size_t slash = text.find('/', i);
        if (slash == std::string::npos) {
            out.append(text, i, n - i);
            break;
        }
        out.append(text, i, slash - i);
        i = slash;
        if (i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') {
                i++;
            }
        } else if (i + 1 < n && text[i + 1] == '*') {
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

// A table as read from the text, not yet entered.
struct ParsedTable {
    ShaderTable scratch;
    std::vector<float> values;
    bool valuesLimitHit = false;
};

ParsedTable ParseShaderTable(const char** text) {
    ParsedTable parsed;
    ShaderTable& scratch = parsed.scratch;
    std::vector<float>& values = parsed.values;

    const char* token = NextWord(text);
    Q_strncpyz(scratch.name, token, sizeof(scratch.name));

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
                parsed.valuesLimitHit = true;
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
    return parsed;
}

void EnterShaderTable(ParsedTable&& parsed) {
    ShaderRegistryState& s = R_ShaderState();
    if (parsed.valuesLimitHit) {
        Log::Warn("FUNCTABLE_SIZE hit");
    }
    const ShaderTable& scratch = parsed.scratch;
    std::vector<float>& values = parsed.values;
    if (R_FindShaderTable(scratch.name)) {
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

void GeneratePermanentShaderTable(const char** text) {
    EnterShaderTable(ParseShaderTable(text));
}

}  // namespace

namespace {

// R_HashShaderName of the first `length` bytes (none of them NUL).
int HashShaderWord(const char* name, size_t length, int size) {
    if (!length) {
        return 0;
    }
    uint32_t sum = 0;
    for (int i = 0; static_cast<size_t>(i) < length; i++) {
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

}  // namespace

int R_HashShaderName(const char* name, int size) {
    return name ? HashShaderWord(name, std::strlen(name), size) : 0;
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

    // One walk finds every definition and table. The tables are then read
    // from where the walk met them: where each reading ends where the walk's
    // skip ended (as it does unless a table's words are read differently by
    // the value tokenizer), a walk that read the tables in place would have
    // met the same definitions, and the walk's list is the index. Otherwise
    // the second walk below does just that.
    struct TableSpan {
        const char* start;
        const char* end;
    };
    struct Definition {
        int hash;
        const char* position;
    };
    std::vector<Definition> found;
    std::vector<TableSpan> spans;
    int counts[SHADERTEXT_HASH_SIZE] = {};
    const char* cursor = s.shaderText.c_str();
    while (true) {
        const char* before = cursor;
        const Word word = NextWordInPlace(&cursor);
        if (!word.length) {
            break;
        }
        if (word.IsTable()) {
            const char* start = cursor;
            NextWordInPlace(&cursor);
            SkipBlock(&cursor);
            spans.push_back({start, cursor});
            continue;
        }
        const int hash = HashShaderWord(word.start, word.length, SHADERTEXT_HASH_SIZE);
        counts[hash]++;
        found.push_back({hash, before});
        SkipBlock(&cursor);
    }
    std::vector<ParsedTable> tables;
    tables.reserve(spans.size());
    bool sameWalk = true;
    for (const TableSpan& span : spans) {
        const char* at = span.start;
        tables.push_back(ParseShaderTable(&at));
        if (at != span.end) {
            sameWalk = false;
            break;
        }
    }

    s.textPositions.assign(found.size() + SHADERTEXT_HASH_SIZE, nullptr);
    size_t offset = 0;
    int filled[SHADERTEXT_HASH_SIZE] = {};
    for (int i = 0; i < SHADERTEXT_HASH_SIZE; i++) {
        s.textHash[i] = s.textPositions.data() + offset;
        offset += static_cast<size_t>(counts[i]) + 1;
    }

    if (sameWalk) {
        for (ParsedTable& table : tables) {
            EnterShaderTable(std::move(table));
        }
        for (const Definition& d : found) {
            s.textHash[d.hash][filled[d.hash]++] = d.position;
        }
        return;
    }

    // Fill pass, reading the tables in place.
    cursor = s.shaderText.c_str();
    while (true) {
        const char* before = cursor;
        const Word word = NextWordInPlace(&cursor);
        if (!word.length) {
            break;
        }
        if (word.IsTable()) {
            GeneratePermanentShaderTable(&cursor);
            continue;
        }
        int hash = HashShaderWord(word.start, word.length, SHADERTEXT_HASH_SIZE);
        if (filled[hash] < counts[hash]) {
            s.textHash[hash][filled[hash]++] = before;
        }
        SkipBlock(&cursor);
    }
}
