// A frame of a map at 1280x720 in a private X server, drawn by the renderer
// from the map's first spawn point with default settings, against a bare GL
// program that draws the map's planar and triangle-soup triangles from one
// buffer with one program and one draw call (what the software rasteriser
// can do with the same triangles). The maps: nexuiz-data's ons-reborn.bsp
// (third-party data), the bundled generated twinrooms, and twinrooms under
// a global fog (made here).
//
// nexuiz-data is fetched as data only into the build tree by the test set-up
// (ctest -R renderer.resources.FetchShaderData); the package's scripts,
// lightmaps and the textures the map names are unpacked into a temporary
// package first. A map whose data is missing is skipped with the reason.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "MapGen.h"
#include "filesystem/filesystem.h"
#include "renderer/backend/backend.h"
#include "renderer/Init.h"
#include "renderer/frontend/Scene.h"
#include "renderer/frontend/frontend.h"
#include "renderer/world/world.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

std::vector<std::pair<std::string, std::string>>& Settings() {
    static std::vector<std::pair<std::string, std::string>> settings;
    return settings;
}

TestSupport::XvfbDisplay& Display() {
    // The screen holds the whole window: a window past the screen's edge
    // leaves the driver less to draw than a player's.
    static TestSupport::XvfbDisplay display("1280x720x24");
    return display;
}

TestSupport::TempDir& Home() {
    static TestSupport::TempDir home("bench-world");
    return home;
}

std::string DataPackage() {
    std::string root = KORVAN_WORLD_DATA_DIR "/nexuiz-data/usr/share/games/nexuiz/data/data.pk3";
    return std::filesystem::exists(root) ? root : std::string();
}

std::string MapFile() {
    return Home().path() + "/pkg/onsreborn_1.kzpdir/maps/ons-reborn.bsp";
}

// Unpacks the map, its lightmaps, every script and the images the map's
// shader lump names; true when the map is there.
bool Unpack() {
    static bool done = [] {
        std::string pk3 = DataPackage();
        if (pk3.empty()) {
            return false;
        }
        std::string out = Home().path() + "/pkg/onsreborn_1.kzpdir";
        std::string script =
            "import struct, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "names = z.namelist()\n"
            "bsp = z.read('maps/ons-reborn.bsp')\n"
            "off, length = struct.unpack_from('<ii', bsp, 8 + 8 * 1)\n"
            "wanted = set()\n"
            "for i in range(length // 72):\n"
            "    wanted.add(bsp[off + 72 * i:off + 72 * i + 64].split(b'\\0')[0].decode('latin-1').lower())\n"
            "for n in names:\n"
            "    low = n.lower()\n"
            "    stem = low.rsplit('.', 1)[0]\n"
            "    if low.startswith('maps/ons-reborn') or low.startswith('scripts/') or stem in wanted:\n"
            "        z.extract(n, sys.argv[2])\n";
        std::string scriptPath = Home().path() + "/unpack.py";
        std::ofstream(scriptPath) << script;
        std::string command = "python3 '" + scriptPath + "' '" + pk3 + "' '" + out + "'";
        return std::system(command.c_str()) == 0 && std::filesystem::exists(MapFile());
    }();
    return done;
}

// The view from the map's first spawn point, looking along its angle.
refdef_t SpawnView(const std::string& file) {
    refdef_t fd{};
    fd.width = kWidth;
    fd.height = kHeight;
    fd.fov_x = 90;
    fd.fov_y = 2.0f * std::atan(std::tan(DEG2RAD(45.0f)) * kHeight / kWidth) * 180.0f / static_cast<float>(M_PI);
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.gradingWeights[0] = 1.0f;
    fd.time = 1000;
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::string bsp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int32_t off = 0, length = 0;
        if (bsp.size() >= 16) {
            std::memcpy(&off, bsp.data() + 8, 4);
            std::memcpy(&length, bsp.data() + 12, 4);
        }
        if (off > 0 && length > 0 && static_cast<size_t>(off) + length <= bsp.size()) {
            text = bsp.substr(off, length);
        }
    }
    size_t spawn = text.find("info_player_");
    size_t open = spawn == std::string::npos ? std::string::npos : text.rfind('{', spawn);
    size_t close = spawn == std::string::npos ? std::string::npos : text.find('}', spawn);
    if (open == std::string::npos || close == std::string::npos) {
        return fd;
    }
    std::string entity = text.substr(open, close - open);
    auto value = [&](const std::string& key) {
        size_t k = entity.find("\"" + key + "\"");
        if (k == std::string::npos) {
            return std::string();
        }
        size_t a = entity.find('"', k + key.size() + 2);
        size_t b = a == std::string::npos ? a : entity.find('"', a + 1);
        return b == std::string::npos ? std::string() : entity.substr(a + 1, b - a - 1);
    };
    std::sscanf(value("origin").c_str(), "%f %f %f", &fd.vieworg[0], &fd.vieworg[1], &fd.vieworg[2]);
    fd.vieworg[2] += 40;
    float yaw = DEG2RAD(static_cast<float>(std::atof(value("angle").c_str())));
    fd.viewaxis[0][0] = std::cos(yaw), fd.viewaxis[0][1] = std::sin(yaw), fd.viewaxis[0][2] = 0;
    fd.viewaxis[1][0] = -std::sin(yaw), fd.viewaxis[1][1] = std::cos(yaw), fd.viewaxis[1][2] = 0;
    fd.viewaxis[2][0] = 0, fd.viewaxis[2][1] = 0, fd.viewaxis[2][2] = 1;
    return fd;
}

// The maps measured: a real third-party map and the bundled generated one,
// each against its own one-draw baseline in the same run.
struct WorldMap {
    const char* label;
    // The packages the map needs, by name.
    std::vector<std::string> packages;
    const char* path;
    // The map file on disk, for the baseline's triangles and the spawn point.
    std::string (*file)();
    bool (*prepare)();
};

std::string TwinRoomsFile() {
    return KORVAN_BIN_DIR "/pkg/map-twinrooms_1.0.kzpdir/maps/twinrooms.bsp";
}

bool TwinRoomsBuilt() {
    return std::filesystem::exists(TwinRoomsFile());
}

std::string FogRoomsFile() {
    return Home().path() + "/pkg/benchfog_1.0.kzpdir/maps/fogrooms.bsp";
}

// The generated twin rooms under a global fog (a fog record without a brush,
// as map compilers write a map-wide fog), the bundled map's textures; the
// pass a global fog adds to every frame is measured here.
bool MakeFogRooms() {
    static bool made = [] {
        if (!TwinRoomsBuilt()) {
            return false;
        }
        MapGen::MapDescription d = MapGen::TwinRooms(46);
        MapGen::FogVolume fog;
        fog.mins = d.rooms[0].mins;
        fog.maxs = d.rooms[0].maxs;
        fog.shader = "textures/bench/globalfog";
        d.fogs.push_back(fog);
        MapGen::BspData bsp = MapGen::Build(d);
        if (bsp.fogs.size() != 72) {
            return false;
        }
        const int32_t noBrush = -1;
        std::memcpy(bsp.fogs.data() + 64, &noBrush, 4);
        std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp);
        std::string dir = Home().path() + "/pkg/benchfog_1.0.kzpdir";
        std::filesystem::create_directories(dir + "/maps");
        std::filesystem::create_directories(dir + "/scripts");
        std::ofstream(FogRoomsFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(dir + "/scripts/benchfog.shader")
            << "textures/bench/globalfog\n{\n\tfogParms ( 0.5 0.55 0.6 ) 1024\n\tsurfaceparm fog\n"
               "\tsurfaceparm trans\n\tsurfaceparm nonsolid\n}\n";
        return std::filesystem::exists(FogRoomsFile());
    }();
    return made;
}

const WorldMap kMaps[] = {
    {"ons-reborn", {"onsreborn"}, "maps/ons-reborn.bsp", MapFile, Unpack},
    {"twinrooms", {"stonewhistle", "map-twinrooms"}, "maps/twinrooms.bsp", TwinRoomsFile, TwinRoomsBuilt},
    {"twinrooms under a global fog", {"stonewhistle", "map-twinrooms", "benchfog"}, "maps/fogrooms.bsp",
     FogRoomsFile, MakeFogRooms},
};

const WorldMap* MapOf(benchmark::State& state) {
    const WorldMap& map = kMaps[state.range(0)];
    state.SetLabel(map.label);
    if (!map.prepare()) {
        state.SkipWithError(map.file == MapFile
                                ? "nexuiz-data is not fetched (ctest -R renderer.resources.FetchShaderData)"
                                : "the bundled map is not built (cmake --build build --target korvan_generated_maps)");
        return nullptr;
    }
    return &map;
}

struct FrameCounts {
    int draws = 0, batches = 0;
    bool operator==(const FrameCounts&) const = default;
};

FrameCounts DrawFrame(const refdef_t& fd) {
    RE_BeginFrame();
    RE_ClearScene();
    RE_RenderScene(&fd);
    R_FlushAndSync();
    FrameCounts counts{R_Statistics().c_drawElements + R_Statistics().c_multiDrawElements, R_Statistics().c_batches};
    RE_EndFrame(nullptr, nullptr);
    return counts;
}

void BM_RendererWorldFrame(benchmark::State& state) {
    Display();
    const WorldMap* map = MapOf(state);
    if (!map) {
        return;
    }
    static bool once = [] {
        // The packages made here are found by the scan of the start.
        for (const WorldMap& m : kMaps) {
            m.prepare();
        }
        FS::Initialize(Home().path(), Home().path(), {Home().path() + "/pkg", KORVAN_BIN_DIR "/pkg"});
        Cvar::SetValue("logs.level.default", "warning");
        Cvar_GetOrCreate("r_mode", "8", 0x21);
        Cvar_Set("r_mode", "8");
        Cvar::SetValue("r_fullscreen", "0");
        static RendererImports imports{};
        GetRefAPI(REF_API_VERSION, &imports);
        for (const auto& [name, value] : Settings()) {
            Cvar_GetOrCreate(name.c_str(), value.c_str(), 0);
            Cvar_Set(name.c_str(), value.c_str());
        }
        return true;
    }();
    (void)once;
    for (const std::string& name : map->packages) {
        const FS::PakInfo* pak = FS::FindLatestPak(name);
        if (!pak) {
            state.SkipWithError(("the package " + name + " is not found").c_str());
            return;
        }
        FS::PakPath::LoadPakRecursive(*pak, std::nullopt, "", false);
    }
    GLConfig config{};
    GLCapabilities capabilities{};
    if (!R_Init(&config, &capabilities)) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    RE_LoadWorldMap(map->path);
    refdef_t fd = SpawnView(map->file());
    // The first frames build the programs the map's shaders need and the
    // probes and caches the later frames reuse: time only frames whose draw
    // and batch counts have settled.
    FrameCounts last = DrawFrame(fd);
    for (int i = 0, steady = 0; i < 100 && steady < 3; i++) {
        FrameCounts counts = DrawFrame(fd);
        steady = counts == last ? steady + 1 : 0;
        last = counts;
    }
    if (last.draws == 0) {
        RE_Shutdown(true);
        FS::PakPath::UnloadAllPaks();
        state.SkipWithError("the renderer's frame draws nothing");
        return;
    }
    int64_t spared = 0, draws = 0, batches = 0;
    for (auto _ : state) {
        RE_BeginFrame();
        RE_ClearScene();
        RE_RenderScene(&fd);
        R_FlushAndSync();
        spared += R_Statistics().c_glCallsSkipped;
        draws += R_Statistics().c_drawElements + R_Statistics().c_multiDrawElements;
        batches += R_Statistics().c_batches;
        RE_EndFrame(nullptr, nullptr);
    }
    R_FlushAndSync();
    glFinish();
    RE_Shutdown(true);
    FS::PakPath::UnloadAllPaks();
    double frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["spared_gl_calls"] = static_cast<double>(spared) / frames;
    state.counters["draws"] = static_cast<double>(draws) / frames;
    state.counters["batches"] = static_cast<double>(batches) / frames;
}

// The planar and triangle-soup surfaces' triangles of the map file, as
// positions and indexes into them.
bool MapTriangles(const std::string& file, std::vector<float>& positions, std::vector<uint32_t>& indexes) {
    std::ifstream in(file, std::ios::binary);
    std::string bsp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto lump = [&](int n, int64_t& off, int64_t& length) {
        int32_t o = 0, l = 0;
        std::memcpy(&o, bsp.data() + 8 + 8 * n, 4);
        std::memcpy(&l, bsp.data() + 12 + 8 * n, 4);
        off = o, length = l;
        return o >= 0 && l >= 0 && static_cast<uint64_t>(o) + static_cast<uint64_t>(l) <= bsp.size();
    };
    int64_t vo, vl, io, il, so, sl;
    if (bsp.size() < 8 + 17 * 8 || !lump(10, vo, vl) || !lump(11, io, il) || !lump(13, so, sl)) {
        return false;
    }
    int64_t verts = vl / 44;
    for (int64_t v = 0; v < verts; v++) {
        float xyz[3];
        std::memcpy(xyz, bsp.data() + vo + v * 44, 12);
        positions.insert(positions.end(), xyz, xyz + 3);
    }
    for (int64_t s = 0; s < sl / 104; s++) {
        int32_t f[7];
        std::memcpy(f, bsp.data() + so + s * 104, sizeof(f));
        int32_t type = f[2], firstVert = f[3], firstIndex = f[5], numIndexes = f[6];
        if ((type != 1 && type != 3) || firstIndex < 0 || numIndexes < 0 || (firstIndex + numIndexes) * 4 > il) {
            continue;
        }
        for (int32_t i = 0; i < numIndexes; i++) {
            int32_t index = 0;
            std::memcpy(&index, bsp.data() + io + (firstIndex + i) * 4, 4);
            int64_t vertex = static_cast<int64_t>(firstVert) + index;
            indexes.push_back(vertex >= 0 && vertex < verts ? static_cast<uint32_t>(vertex) : 0u);
        }
    }
    return !indexes.empty();
}

GLuint Compile(GLenum kind, const char* text) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

void BM_BareGLSameTriangles(benchmark::State& state) {
    Display();
    const WorldMap* map = MapOf(state);
    if (!map) {
        return;
    }
    std::vector<float> positions;
    std::vector<uint32_t> indexes;
    if (!MapTriangles(map->file(), positions, indexes)) {
        state.SkipWithError("the map's triangles could not be read");
        return;
    }
    SDL_Init(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    glewExperimental = GL_TRUE;
    glewInit();
    GLuint program = glCreateProgram();
    GLuint vs = Compile(GL_VERTEX_SHADER,
                        "#version 150\nin vec3 p; uniform mat4 mvp; out float d;\n"
                        "void main() { gl_Position = mvp * vec4(p, 1.0); d = gl_Position.w; }\n");
    GLuint fs = Compile(GL_FRAGMENT_SHADER,
                        "#version 150\nin float d; out vec4 c;\n"
                        "void main() { c = vec4(vec3(fract(d / 256.0)), 1.0); }\n");
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    GLuint vao, buffers[2];
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, positions.size() * sizeof(float), positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indexes.size() * 4, indexes.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    // The same view as the renderer's: eye at the spawn point, 90 degrees
    // across, z up in the world.
    refdef_t fd = SpawnView(map->file());
    const float* f = fd.viewaxis[0];
    const float* l = fd.viewaxis[1];
    const float* u = fd.viewaxis[2];
    const float* o = fd.vieworg;
    float view[16] = {-l[0], u[0], -f[0], 0, -l[1], u[1], -f[1], 0, -l[2], u[2], -f[2], 0,
                      l[0] * o[0] + l[1] * o[1] + l[2] * o[2], -(u[0] * o[0] + u[1] * o[1] + u[2] * o[2]),
                      f[0] * o[0] + f[1] * o[1] + f[2] * o[2], 1};
    float zNear = 3, zFar = 65536, sx = 1.0f / std::tan(DEG2RAD(fd.fov_x) * 0.5f),
          sy = 1.0f / std::tan(DEG2RAD(fd.fov_y) * 0.5f);
    float projection[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, -(zFar + zNear) / (zFar - zNear), -1,
                            0, 0, -2 * zFar * zNear / (zFar - zNear), 0};
    float mvp[16];
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) {
                sum += projection[k * 4 + r] * view[c * 4 + k];
            }
            mvp[c * 4 + r] = sum;
        }
    }
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "mvp"), 1, GL_FALSE, mvp);
    glEnable(GL_DEPTH_TEST);
    glViewport(0, 0, kWidth, kHeight);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexes.size()), GL_UNSIGNED_INT, nullptr);
        SDL_GL_SwapWindow(window);
    }
    glFinish();
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(indexes.size() / 3);
}

}  // namespace

// Each map's baseline, then its frame; medians of five repetitions.
void Maps(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < std::size(kMaps); i++) {
        b->Arg(static_cast<int64_t>(i));
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_BareGLSameTriangles)->Apply(Maps);
BENCHMARK(BM_RendererWorldFrame)->Apply(Maps);
// Arguments past the benchmark's own are settings for the renderer's
// frames, NAME=VALUE each (r_noFog=1), to measure what a pass costs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; i++) {
        std::string setting = argv[i];
        size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "%s: not a setting NAME=VALUE: %s\n", argv[0], argv[i]);
            return 1;
        }
        Settings().emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
