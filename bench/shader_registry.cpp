// Shader scripts: scanning and indexing a package's scripts against only
// reading their bytes, R_FindShader lookups of built shaders against an
// std::unordered_map of the same names, and the evaluation of a 20-op
// expression.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/resources.h"

namespace {

// With 40 shaders in each of 75 files, the generated package holds 3000 shaders.
constexpr int kFiles = 75;
constexpr int kShadersPerFile = 40;

// Builds the text of one script. The file number goes into each shader name and into the table
// name, so no name repeats across the package: file 3 defines textures/bench3/s0 to
// textures/bench3/s39 and the table benchTab3.
std::string ScriptText(int file) {
    std::string text;
    for (int i = 0; i < kShadersPerFile; i++) {
        text += "textures/bench" + std::to_string(file) + "/s" + std::to_string(i) +
                "\n{\n    qer_editorimage textures/x\n    surfaceparm nomarks\n    {\n        map $whiteimage\n"
                "        blendFunc GL_DST_COLOR GL_ZERO\n        rgbGen identity\n        tcMod scroll 0.1 0.2\n"
                "    }\n}\n";
    }
    text += "table benchTab" + std::to_string(file) + " { { 0, 0.5, 1, 0.5 } }\n";
    return text;
}

// Owns the temporary package tree. The scripts have to be on disk before FS::Initialize is given
// the pkg folder, and the package has to be loaded before the benchmarks list or read "scripts/".
struct Packages {
    Packages() {
        // The process id keeps two runs at the same time from sharing, and deleting, one tree.
        root = std::filesystem::temp_directory_path() / ("korvan-bench-shaders-" + std::to_string(getpid()));
        std::filesystem::path pak = root / "pkg" / "benchshaders_1.kzpdir" / "scripts";
        std::filesystem::create_directories(pak);
        for (int f = 0; f < kFiles; f++) {
            // The stream is a temporary, so each file is flushed and closed at the end of this
            // statement, before the file system starts.
            std::ofstream(pak / ("bench" + std::to_string(f) + ".shader")) << ScriptText(f);
        }
        FS::Initialize((root / "home").string(), root.string(), {(root / "pkg").string()});
        const FS::PakInfo* info = FS::FindLatestPak("benchshaders");
        if (info) {
            FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
        }
    }
    ~Packages() {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing out of the destructor.
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

// The first call builds the tree and later calls reuse it, whichever benchmarks the command line
// selects. The static is destroyed at normal exit, which deletes the tree.
Packages& Pkgs() {
    static Packages packages;
    return packages;
}

// Listing the folder is timed along with the reads, since ListFiles runs in every iteration.
void BM_ReadScriptBytes(benchmark::State& state) {
    Pkgs();
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& name : FS::PakPath::ListFiles("scripts")) {
            total += FS::PakPath::ReadFile("scripts/" + name).size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadScriptBytes)->Unit(benchmark::kMillisecond);

void BM_ScanAndIndexScripts(benchmark::State& state) {
    Pkgs();
    Cvar::SetValue("logs.level.default", "warning");
    for (auto _ : state) {
        ScanAndLoadShaderFiles();
    }
}
BENCHMARK(BM_ScanAndIndexScripts)->Unit(benchmark::kMillisecond);

// Takes every eighth shader of each file: s0, s8, s16, s24 and s32, so 5 names from each of 75
// files, 375 in all.
std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int f = 0; f < kFiles; f++) {
        for (int i = 0; i < kShadersPerFile; i += 8) {
            names.push_back("textures/bench" + std::to_string(f) + "/s" + std::to_string(i));
        }
    }
    return names;
}

void BM_FindExistingShader(benchmark::State& state) {
    Pkgs();
    Cvar::SetValue("logs.level.default", "error");
    R_StartShaderSystem();
    std::vector<std::string> names = Names();
    // Looks up each name once before timing starts, so the cost of a first lookup stays out of the
    // loop.
    for (const std::string& n : names) {
        R_FindShader(n.c_str(), SHADER_3D_STATIC, 0);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(R_FindShader(names[i].c_str(), SHADER_3D_STATIC, 0));
        // Walks the names in order and wraps from 374 to 0, so successive lookups use different
        // keys.
        i = (i + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindExistingShader);

void BM_UnorderedMapLookup(benchmark::State& state) {
    std::vector<std::string> names = Names();
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < names.size(); i++) {
        map[names[i]] = static_cast<int>(i);
    }
    size_t i = 0;
    for (auto _ : state) {
        // The registry takes a C string and ignores case; the map gets its
        // key built from the same C string.
        benchmark::DoNotOptimize(map.find(std::string(names[i].c_str())));
        i = (i + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup);

void BM_EvalExpression20Ops(benchmark::State& state) {
    // 20 postfix operations.
    std::string text = "- time * 2 + 1 - parm0 * 3 / 4 + sound * 5 - 6 + 7";
    const char* cursor = text.c_str();
    ShaderExpression exp;
    R_ParseShaderExpression(&cursor, &exp);
    // The text has ten operands, nine binary operators and the leading minus, which makes 20. A
    // parser change that alters the count stops the benchmark here instead of timing a different
    // expression.
    if (exp.numOps != 20) {
        state.SkipWithError("unexpected operation count");
        return;
    }
    float t = 0.0f;
    for (auto _ : state) {
        // The time moves on by 0.001 each iteration, so the expression is not evaluated on one
        // constant input.
        R_ShaderExpressionContext().shaderTime = t;
        benchmark::DoNotOptimize(R_EvalShaderExpression(&exp, 0.0f));
        t += 0.001f;
    }
    state.counters["ops"] = exp.numOps;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvalExpression20Ops);

}  // namespace

BENCHMARK_MAIN();
