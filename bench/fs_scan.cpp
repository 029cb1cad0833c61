// Start-up cost of the package tree: scanning a search path and loading
// every package found (50 members each), for 50, 200 and 800 packages. The
// baseline reads every archive whole with plain system calls. Then the
// directory of nexuiz-data's data.pk3 (3826 members, from the world tests'
// cache in the build tree), walked from memory and by minizip, against
// reading its end and its directory with plain system calls.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/ZipArchive.h"
#include "filesystem/filesystem.h"

namespace {

struct Trees {
    std::string dir;
    Trees() {
        char pattern[] = "/tmp/korvan-bench-scan-XXXXXX";
        dir = mkdtemp(pattern);
        std::string script = dir + "/make.py";
        std::ofstream(script)
            << "import os, random, sys, zipfile\n"
               "root = sys.argv[1]\n"
               "rng = random.Random(3)\n"
               "for count in (50, 200, 800):\n"
               "    d = os.path.join(root, 'p%d' % count)\n"
               "    os.makedirs(d)\n"
               "    for i in range(count):\n"
               "        with zipfile.ZipFile(os.path.join(d, 'pak%04d_1.0.kzp' % i), 'w') as z:\n"
               "            for m in range(50):\n"
               "                data = bytes(rng.getrandbits(8) for _ in range(64)) * 4\n"
               "                z.writestr('textures/set%d/tex%02d.png' % (i, m), data,\n"
               "                           zipfile.ZIP_DEFLATED if m % 2 else zipfile.ZIP_STORED)\n";
        if (std::system(("python3 " + script + " " + dir).c_str()) != 0) {
            std::abort();
        }
        Cvar::SetValue("logs.level.fs", "warning");
    }
    // No file-system call here: the file system's state is made at its first
    // use, after this object, so it is already gone when this runs at exit.
    // The benchmark unloads its packages itself.
    ~Trees() { std::filesystem::remove_all(dir); }
};

Trees& Get() {
    static Trees trees;
    return trees;
}

void BM_ScanAndLoadPaks(benchmark::State& state) {
    Trees& t = Get();
    std::string path = t.dir + "/p" + std::to_string(state.range(0));
    FS::Initialize(t.dir + "/home", t.dir, {t.dir + "/nolib", path});
    for (auto _ : state) {
        FS::PakPath::UnloadAllPaks();
        for (const FS::PakInfo& pak : FS::GetAvailablePaks()) {
            FS::PakPath::LoadPakRecursive(pak, std::nullopt, "", true);
        }
        if (FS::PakPath::GetFileMap().size() != static_cast<size_t>(state.range(0)) * 50) {
            state.SkipWithError("wrong file count");
        }
    }
    FS::PakPath::UnloadAllPaks();
    state.counters["paks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ScanAndLoadPaks)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_RawReadAllArchives(benchmark::State& state) {
    Trees& t = Get();
    std::string path = t.dir + "/p" + std::to_string(state.range(0));
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        DIR* d = opendir(path.c_str());
        size_t total = 0;
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            int fd = open((path + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            fstat(fd, &st);
            total += static_cast<size_t>(pread(fd, buffer.data(), buffer.size(), 0));
            close(fd);
        }
        closedir(d);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_RawReadAllArchives)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

const std::string kNexuizData =
    std::string(KORVAN_WORLD_DATA_DIR) + "/nexuiz-data/usr/share/games/nexuiz/data/data.pk3";

// Arg 0: minizip walks the directory; 1: the scan's walk from memory.
void BM_OpenAndWalkRealPackage(benchmark::State& state) {
    int fd = open(kNexuizData.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("nexuiz-data is not in the build tree's test data");
        return;
    }
    size_t members = 0;
    for (auto _ : state) {
        struct stat st;
        fstat(fd, &st);
        std::error_code err;
        FS::ZipArchive zip = FS::ZipArchive::OpenForScan(fd, st.st_size, err);
        members = 0;
        FS::PakPath::ForEachZipMember(
            zip, [&](const FS::PakPath::ZipMember&) { members++; }, err, state.range(0) == 0);
    }
    close(fd);
    state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_OpenAndWalkRealPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RawReadRealDirectory(benchmark::State& state) {
    int fd = open(kNexuizData.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("nexuiz-data is not in the build tree's test data");
        return;
    }
    std::vector<unsigned char> tail(22), directory;
    for (auto _ : state) {
        struct stat st;
        fstat(fd, &st);
        pread(fd, tail.data(), tail.size(), st.st_size - 22);
        uint32_t size = tail[12] | tail[13] << 8 | tail[14] << 16 | uint32_t(tail[15]) << 24;
        directory.resize(size);
        benchmark::DoNotOptimize(pread(fd, directory.data(), size, st.st_size - 22 - size));
    }
    close(fd);
}
BENCHMARK(BM_RawReadRealDirectory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
