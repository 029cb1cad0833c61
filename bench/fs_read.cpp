// Reading package members against the raw operations underneath:
// a 64 MiB stored member through FS::PakPath::ReadFile against pread of the
// same bytes into a buffer of the same kind, and a 64 MiB deflated member
// against zlib's uncompress of the same data. Both sides allocate their
// result each time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/core.h"
#include "filesystem/filesystem.h"

namespace {

// Builds one block of text-like data and stores it three ways: as a zlib stream in memory, and as
// a stored and a deflated member of a package in a temporary directory. The shared fixture does
// this once, then loads the package, so the benchmarks only read. Each baseline produces the same
// bytes as its package counterpart, and the package runs compare the full contents once after
// their loop.
constexpr size_t SIZE = 64u << 20;

struct Fixture {
    std::string dir;
    std::string data;
    std::string zlibData;
    int archiveFd = -1;
    // Where the bytes of stored.bin begin in the archive, past its local header. The raw read
    // needs it, as it bypasses the package code.
    off_t storedOffset = 0;

    Fixture() {
        char pattern[] = "/tmp/korvan-bench-fs-XXXXXX";
        // mkdtemp writes the final name into its argument, so pattern has to be a writable array.
        dir = mkdtemp(pattern);
        // Text-like data: words of a small vocabulary, about 3:1 in deflate.
        std::mt19937 rng(7);
        // Must hold at least 16 entries, because the index below is taken modulo 16.
        const char* words[] = {"texture ", "shader ", "map ",    "model ", "sound ", "vertex ",
                               "\n",       "{ ",      "} ",      "0.5 ",   "1024 ",  "light ",
                               "brush ",   "entity ", "origin ", "angle "};
        data.reserve(SIZE);
        while (data.size() < SIZE) {
            data += words[rng() % 16];
            // About one word in eight is followed by a random byte, which keeps the text from
            // compressing too well.
            if (rng() % 8 == 0) {
                data += static_cast<char>(rng());
            }
        }
        // The last word and byte can overshoot by up to 8 bytes; the cut makes the size exact, as
        // the reads and checks expect.
        data.resize(SIZE);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the script reads it.
        std::ofstream(dir + "/data.bin", std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(SIZE));

        uLongf bound = compressBound(SIZE);
        zlibData.resize(bound);
        // bound goes in as the capacity and comes back as the compressed length, to which the
        // string is then cut. The default level matches the one the script's zipfile uses for the
        // deflated member.
        compress2(reinterpret_cast<Bytef*>(zlibData.data()), &bound,
                  reinterpret_cast<const Bytef*>(data.data()), SIZE, Z_DEFAULT_COMPRESSION);
        zlibData.resize(bound);

        std::string pkg = dir + "/home/pkg";
        std::filesystem::create_directories(pkg);
        std::string script = dir + "/make.py";
        // The script prints the data offset: header offset, 30 fixed bytes, name length and extra
        // length. For the first member, with a 10-character name and no extra field, that is 0 +
        // 30 + 10 + 0 = 40. The lengths are read from the local header because its extra field may
        // differ from the directory's.
        std::ofstream(script)
            << "import sys, zipfile\n"
               "data = open(sys.argv[1], 'rb').read()\n"
               "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
               "    z.writestr('stored.bin', data, zipfile.ZIP_STORED)\n"
               "    z.writestr('deflated.bin', data, zipfile.ZIP_DEFLATED)\n"
               "with zipfile.ZipFile(sys.argv[2]) as z:\n"
               "    i = z.getinfo('stored.bin')\n"
               "    f = open(sys.argv[2], 'rb'); f.seek(i.header_offset + 26)\n"
               "    n = int.from_bytes(f.read(2), 'little'); e = int.from_bytes(f.read(2), 'little')\n"
               "    print(i.header_offset + 30 + n + e)\n";
        std::string command = "python3 " + script + " " + dir + "/data.bin " + pkg + "/bench_1.kzp";
        FILE* p = popen(command.c_str(), "r");
        long offset = 0;
        // The offset is printed only after the archive has been written and closed, so reading it
        // also shows that the archive was made. Without it no benchmark could run, hence the
        // abort.
        if (p == nullptr || fscanf(p, "%ld", &offset) != 1) {
            std::abort();
        }
        pclose(p);
        storedOffset = offset;
        // A descriptor of its own, so the raw read shares nothing with the file system code.
        archiveFd = open((pkg + "/bench_1.kzp").c_str(), O_RDONLY | O_CLOEXEC);

        Cvar::SetValue("logs.level.fs", "warning");
        FS::Initialize(dir + "/home", dir, {dir + "/pkg", pkg});
        // The archive is named bench_1.kzp, so it is found as "bench". The result is dereferenced
        // unchecked, so the package has to be in one of the paths given above.
        FS::PakPath::LoadPakRecursive(*FS::FindLatestPak("bench"), std::nullopt, "", false);
    }
    ~Fixture() {
        // The package is unloaded and the descriptor closed before the directory is deleted.
        FS::PakPath::UnloadAllPaks();
        close(archiveFd);
        std::filesystem::remove_all(dir);
    }
};

Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

void BM_StoredPread(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        // A new string each time, so allocation and zero filling are part of the baseline, just as
        // ReadFile has to make its result.
        std::string out;
        out.resize(SIZE);
        size_t done = 0;
        // pread may return fewer bytes than asked, so the loop continues from done. A result of 0,
        // the end of the file, counts as a failure because the member should still have bytes
        // left.
        while (done < SIZE) {
            ssize_t got = pread(f.archiveFd, out.data() + done, SIZE - done, f.storedOffset + done);
            if (got <= 0) {
                state.SkipWithError("pread failed");
                break;
            }
            done += static_cast<size_t>(got);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SIZE));
}
BENCHMARK(BM_StoredPread)->Unit(benchmark::kMillisecond);

void BM_StoredReadFile(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        std::string out = FS::PakPath::ReadFile("stored.bin");
        if (out.size() != SIZE) {
            state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Comparing 64 MiB inside the loop would distort the timing, so there only the size is checked
    // and the contents are compared once here.
    if (FS::PakPath::ReadFile("stored.bin") != f.data) {
        state.SkipWithError("wrong contents");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SIZE));
}
BENCHMARK(BM_StoredReadFile)->Unit(benchmark::kMillisecond);

void BM_DeflateUncompress(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        std::string out;
        out.resize(SIZE);
        // uncompress reads this as the room available and overwrites it with the length produced,
        // so it is set again for each call.
        uLongf length = SIZE;
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(f.zlibData.data()), f.zlibData.size()) != Z_OK) {
            state.SkipWithError("uncompress failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SIZE));
}
BENCHMARK(BM_DeflateUncompress)->Unit(benchmark::kMillisecond);

void BM_DeflatedReadFile(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) {
        // Names the other member of the same package, so this run differs from the stored one only
        // in the inflating.
        std::string out = FS::PakPath::ReadFile("deflated.bin");
        if (out.size() != SIZE) {
            state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (FS::PakPath::ReadFile("deflated.bin") != f.data) {
        state.SkipWithError("wrong contents");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SIZE));
}
BENCHMARK(BM_DeflatedReadFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
