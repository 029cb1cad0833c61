// Loading the largest map of nexuiz-data (ons-reborn.bsp) and the one with
// the most patches (basementctf.bsp), images stubbed, against reading and
// inflating the same files from the package's data.pk3 (goal: within 10
// times). The data comes from the world tests' cache in the build tree;
// without it each case reports an error and is skipped.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "renderer/world/MapLoader.h"
#include "renderer/world/WorldTestSupport.h"

namespace {

const std::string kData = std::string(KORVAN_WORLD_DATA_DIR) + "/nexuiz-data";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) {
        std::memcpy(&v, b.data() + at, 4);
    }
    return v;
}
uint16_t U16(const std::string& b, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) {
        std::memcpy(&v, b.data() + at, 2);
    }
    return v;
}

// One member of the archive through its central directory entry, inflated;
// empty when it is missing or unreadable.
std::string Inflate(const std::string& zip, const std::string& member) {
    size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
    while (end > 0 && U32(zip, end) != 0x06054b50) {
        end--;
    }
    size_t at = U32(zip, end + 16);
    int entries = U16(zip, end + 10);
    for (int i = 0; i < entries && at + 46 <= zip.size(); i++) {
        uint16_t nameLength = U16(zip, at + 28), extra = U16(zip, at + 30), comment = U16(zip, at + 32);
        if (zip.compare(at + 46, nameLength, member) == 0) {
            uint16_t method = U16(zip, at + 10);
            uint32_t packed = U32(zip, at + 20), size = U32(zip, at + 24);
            size_t local = U32(zip, at + 42);
            size_t data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
            if (data + packed > zip.size()) {
                return {};
            }
            if (method == 0) {
                return zip.substr(data, packed);
            }
            std::string out(size, '\0');
            z_stream z{};
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = size;
            int result = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            return result == Z_STREAM_END ? out : std::string();
        }
        at += 46 + nameLength + extra + comment;
    }
    return {};
}

const char* const kMaps[] = {"maps/ons-reborn.bsp", "maps/basementctf.bsp"};

void BM_ReadAndInflateFromPackage(benchmark::State& state) {
    std::string zip = ReadAll(kData + "/usr/share/games/nexuiz/data/data.pk3");
    const char* map = kMaps[state.range(0)];
    if (Inflate(zip, map).empty()) {
        state.SkipWithError("nexuiz-data is not in the build tree's test data");
        return;
    }
    state.SetLabel(map);
    for (auto _ : state) {
        // The archive stays in memory, as a mounted package's directory
        // does; each time the member is found, copied out and inflated.
        std::string file = Inflate(zip, map);
        benchmark::DoNotOptimize(file.data());
    }
}
BENCHMARK(BM_ReadAndInflateFromPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadMapImagesStubbed(benchmark::State& state) {
    const char* map = kMaps[state.range(0)];
    std::string bytes = ReadAll(kData + "/unpacked/" + map);
    if (bytes.empty()) {
        state.SkipWithError("nexuiz-data is not in the build tree's test data");
        return;
    }
    state.SetLabel(map);
    for (auto _ : state) {
        MemoryMapEnvironment env;
        MapLoadResult result = LoadMapFromBytes(map, bytes, env, {});
        benchmark::DoNotOptimize(result.world.get());
    }
}
BENCHMARK(BM_LoadMapImagesStubbed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
