// The module transport against raw Unix-domain sockets between the same
// two processes or threads:
//  - a synchronous call into a module process against a raw ping-pong of
//    datagrams of the same size with that process;
//  - a 1 MiB message through the transport against raw sends of the same
//    bytes in datagrams of the same size;
//  - records consumed from the command ring.

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "vm/vm.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace {

class BenchHost : public VM::VMBase {
public:
    BenchHost() : VM::VMBase("sgame_bench", 0) {}
    ~BenchHost() override { Free(); }

protected:
    void Syscall(uint32_t id, IPC::Reader, IPC::Channel&) override {
        Sys::Drop("Bad major game syscall number: %d", id >> 16);
    }
};

// The file system on a fresh temporary tree, with the test module in its
// library path; once per process.
void SetUpModule() {
    static bool done = false;
    if (done)
        return;
    done = true;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vm-bench-XXXXXX";
    std::string root = mkdtemp(pattern.data());
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/lib");
    FS::Initialize(root + "/home", root + "/lib", {});
    std::filesystem::copy_file(std::string(KORVAN_BUILD_BIN_DIR) + "/testmodule-native-exe",
                               root + "/lib/sgame_bench-native-exe");
    Cvar::SetValue("vm.sgame_bench.type", "2");
}

// A sync call: request of 25 bytes (header, flag, id, one argument), reply
// of 21 bytes.
void BM_SyncCallToModuleProcess(benchmark::State& state) {
    SetUpModule();
    BenchHost host;
    host.Create();
    int32_t frame = 0;
    for (auto _ : state)
        host.SendMsg<VM::GameRunFrameMsg>(frame++);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncCallToModuleProcess)->UseRealTime();

// The same two processes bouncing a raw 25-byte datagram and a raw 21-byte
// one over the same socket.
void BM_RawPingPongWithModuleProcess(benchmark::State& state) {
    SetUpModule();
    BenchHost host;
    host.Create();
    host.SendMsg<VM::ExecuteCommandMsg>("rawecho 1000000000");
    int fd = host.GetRootChannel().socket.GetDesc();
    uint8_t request[25] = {0x01, 0xDE, 0xC0, 0xD3};
    uint8_t reply[64];
    for (auto _ : state) {
        if (write(fd, request, sizeof(request)) != sizeof(request))
            state.SkipWithError("write failed");
        if (read(fd, reply, sizeof(reply)) <= 0)
            state.SkipWithError("read failed");
    }
    // A one-byte datagram ends the echo.
    uint8_t stop = 0;
    if (write(fd, &stop, 1) != 1)
        state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPongWithModuleProcess)->UseRealTime();

constexpr size_t BULK_SIZE = 1 << 20;

std::pair<IPC::Socket, IPC::Socket> BigSocketPair() {
    auto pair = IPC::CreateSocketPair();
    int size = 4 << 20;
    setsockopt(pair.first.GetDesc(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(pair.second.GetDesc(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return pair;
}

// One 1 MiB message sent by this thread and joined by another.
void BM_BulkMessageThroughTransport(benchmark::State& state) {
    auto [sender, receiver] = BigSocketPair();
    IPC::Writer message;
    std::vector<uint8_t> bytes(BULK_SIZE, 0x5A);
    message.WriteData(bytes.data(), bytes.size());
    std::atomic<bool> stop{false};
    std::thread reader([&, &receiver = receiver] {
        while (!stop.load()) {
            IPC::Reader r = receiver.RecvWhole();
            benchmark::DoNotOptimize(r.GetData().data());
            if (r.Size() == 1)
                break;
        }
    });
    for (auto _ : state)
        sender.SendMsg(message);
    stop = true;
    IPC::Writer last;
    uint8_t one = 1;
    last.WriteData(&one, 1);
    sender.SendMsg(last);
    reader.join();
    state.SetBytesProcessed(state.iterations() * BULK_SIZE);
}
BENCHMARK(BM_BulkMessageThroughTransport)->UseRealTime();

// The same bytes as raw datagrams of the transport's piece size, received
// into one buffer by the other thread.
void BM_BulkRawSend(benchmark::State& state) {
    auto [sender, receiver] = BigSocketPair();
    constexpr size_t piece = 4096 + 17;
    std::vector<uint8_t> bytes(BULK_SIZE + piece, 0x5A);
    size_t pieces = (BULK_SIZE + 4095) / 4096;
    std::thread reader([&, &receiver = receiver] {
        std::vector<uint8_t> buffer(BULK_SIZE + 17 * pieces);
        while (true) {
            size_t got = 0;
            for (size_t i = 0; i < pieces; i++) {
                ssize_t n = recv(receiver.GetDesc(), buffer.data() + got, piece, 0);
                if (n <= 1)
                    return;
                got += static_cast<size_t>(n);
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    });
    for (auto _ : state) {
        for (size_t off = 0; off < BULK_SIZE; off += 4096) {
            if (send(sender.GetDesc(), bytes.data() + off, piece, 0) < 0)
                state.SkipWithError("send failed");
        }
    }
    uint8_t one = 1;
    send(sender.GetDesc(), &one, 1, 0);
    reader.join();
    state.SetBytesProcessed(state.iterations() * BULK_SIZE);
}
BENCHMARK(BM_BulkRawSend)->UseRealTime();

class CountingRing : public IPC::CommandBufferHost {
public:
    CountingRing() : IPC::CommandBufferHost("bench") {}
    uint64_t records = 0;

protected:
    void HandleCommandBufferSyscall(int, int, IPC::Reader& reader) override {
        records++;
        benchmark::DoNotOptimize(reader.Read<uint32_t>());
    }
};

// Records of 32 bytes (length, id and 24 argument bytes) written by this
// thread, then consumed in one request, as the cgame's drawing would be.
void BM_CommandRingConsume(benchmark::State& state) {
    constexpr uint32_t ringSize = 1 << 20;
    constexpr uint32_t regionSize = 128 + ringSize;
    int fd = IPC::CreateShmRegion(regionSize);
    auto* base = static_cast<uint8_t*>(mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    uint32_t writer = 4;
    std::memcpy(base + 64, &writer, 4);
    CountingRing ring;
    ring.Setup(IPC::FileDesc(dup(fd)), regionSize);
    constexpr uint32_t recordsPerRound = 16384;  // 512 KiB of records
    uint8_t record[32] = {};
    uint32_t length = 28;
    std::memcpy(record, &length, 4);
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < recordsPerRound; i++) {
            std::memcpy(record + 4, &i, 4);
            uint32_t first = std::min<uint32_t>(32, ringSize - writer);
            std::memcpy(base + 128 + writer, record, first);
            std::memcpy(base + 128, record + first, 32 - first);
            writer = (writer + 32) % ringSize;
        }
        std::memcpy(base + 64, &writer, 4);
        state.ResumeTiming();
        ring.Consume();
    }
    state.SetItemsProcessed(static_cast<int64_t>(ring.records));
    munmap(base, regionSize);
    close(fd);
}
BENCHMARK(BM_CommandRingConsume);

}  // namespace

BENCHMARK_MAIN();
