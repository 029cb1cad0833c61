// The hand-over of a module's command ring (the set-up request with its
// descriptor), then a consume request. Input:
//   0     what the descriptor is: 0 an object sealed against shrinking,
//         1 one without seals, 2 one also sealed against writing, 3 a pipe
//   1     its tag: 7 (shared memory), 2 (host file) or 13 (plain)
//   2-5   the size the message claims (u32, low bits of the 64-bit value)
//   6-7   the object's real size beyond 64 bytes (u16)
//   8     bytes of surplus after the request (0-3), and whether the set-up
//         is sent twice (bit 7)
//   9-    the region's first bytes (header with the writer offset at 64,
//         then the ring)
// Every step ends in its reply or a drop; no descriptor stays open, and the
// engine never reads past the object it mapped.

#include "support/Descriptors.h"
#include "support/TextRingHost.h"
#include "vm/vm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using FuzzSupport::CountOpenFds;

using Host = FuzzSupport::TextRingHost;

struct Setup {
    Setup() {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        moduleEnd = std::move(pair.second);
        fcntl(channel.socket.GetDesc(), F_SETFL, fcntl(channel.socket.GetDesc(), F_GETFL) | O_NONBLOCK);
    }
    void Drain() {
        char bytes[4096];
        while (recv(moduleEnd.GetDesc(), bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
        }
    }
    IPC::Channel channel;
    IPC::Socket moduleEnd;
    Host host;
};

void Send(Setup& setup, const IPC::Writer& message, size_t surplus, bool isSetup) {
    IPC::Reader reader;
    // The id was read by the dispatcher before the host sees the request.
    reader.AppendData(message.GetData().data() + 4, message.GetData().size() - 4);
    for (size_t i = 0; i < surplus; i++) {
        uint8_t zero = 0;
        reader.AppendData(&zero, 1);
    }
    for (const IPC::Handle& h : message.GetHandles())
        reader.AppendHandle(h);
    try {
        if (isSetup)
            setup.host.HandleSetup(setup.channel, reader);
        else
            setup.host.HandleConsume(setup.channel, reader);
    } catch (const Sys::DropErr&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup& setup = *new Setup;
    if (size < 9 || size > 65536 + 9)
        return 0;
    // Counted per input: between inputs the fuzzer itself opens some (its
    // symbolizer's pipes).
    int fdsBefore = CountOpenFds();
    int kind = data[0] & 3;
    static constexpr uint32_t TAGS[] = {IPC::TAG_SHARED_MEMORY, IPC::TAG_HOST_FILE, IPC::TAG_PLAIN};
    uint32_t tag = TAGS[data[1] % 3];
    uint32_t claimed;
    std::memcpy(&claimed, data + 2, 4);
    size_t real = 64 + (size_t(data[6]) | size_t(data[7]) << 8);
    size_t surplus = data[8] & 3;
    int rounds = data[8] & 0x80 ? 2 : 1;
    for (int round = 0; round < rounds; round++) {
        int fd = FuzzSupport::MakeObject(static_cast<FuzzSupport::ObjectKind>(kind), real, data + 9, size - 9);
        if (fd == -1)
            return 0;
        IPC::Handle handle{fd, tag, uint64_t{claimed}};
        IPC::Writer setupMessage;
        setupMessage.Write<uint32_t>(IPC::CommandBufferSetupMsg::id);
        setupMessage.WriteHandle(handle);
        // The reader takes the descriptor: it is closed by whoever ends up
        // owning it, the mapped region or the reader itself.
        Send(setup, setupMessage, round == 0 ? surplus : 0, true);
    }
    IPC::Writer consume;
    consume.Write<uint32_t>(IPC::CommandBufferConsumeMsg::id);
    Send(setup, consume, 0, false);
    setup.Drain();
    // The last region stays mapped until the next set-up replaces it: at
    // most one more than before.
    if (CountOpenFds() > fdsBefore + 1)
        abort();
    return 0;
}
