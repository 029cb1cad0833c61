// The sgame's own calls (major 0) as the server's module host serves them,
// over a server with clients and a shared region in place. The input is a
// list of calls: a minor number, a handle kind, a 16-bit length and that
// many bytes of arguments. Minor 0xfe writes the bytes into the shared
// region at the offset their first four bytes give (the module may change
// it at any time); 0xff sends a request of a major past the last. Handle
// kinds: 0 none, 1 a region sealed as the engine wants, 2 one without
// seals, 3 a pipe. Every call ends in its reply or a drop, and no
// descriptor is left behind.

#include "support/ServerFuzzState.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzServer::State& state = *new FuzzServer::State;
    if (size > 16384)
        return 0;
    state.Reset();
    // Counted per input: between inputs the fuzzer itself opens some (its
    // symbolizer's pipes).
    int fdsBefore = FuzzSupport::CountOpenFds();
    size_t at = 0;
    while (at + 4 <= size) {
        int minor = data[at];
        int handleKind = data[at + 1] & 3;
        size_t length = std::min(size_t(data[at + 2]) | size_t(data[at + 3]) << 8, size - at - 4);
        const uint8_t* body = data + at + 4;
        at += 4 + length;
        if (minor == 0xfe) {
            if (length < 4)
                continue;
            uint32_t offset;
            std::memcpy(&offset, body, 4);
            offset %= FuzzServer::REGION_SIZE;
            std::memcpy(state.Base() + offset, body + 4, std::min(length - 4, FuzzServer::REGION_SIZE - offset));
            continue;
        }
        uint32_t id = minor == 0xff ? 8u << 16 : uint32_t(minor);
        IPC::Reader reader;
        reader.AppendData(body, length);
        if (handleKind != 0) {
            // 1 a region sealed as the engine wants, 2 one without seals, 3 a pipe.
            static constexpr FuzzSupport::ObjectKind KINDS[] = {
                FuzzSupport::ObjectKind::SEALED, FuzzSupport::ObjectKind::UNSEALED, FuzzSupport::ObjectKind::PIPE};
            int fd = FuzzSupport::MakeObject(KINDS[handleKind - 1], FuzzServer::REGION_SIZE);
            if (fd != -1)
                reader.AppendHandle({fd, IPC::TAG_SHARED_MEMORY, FuzzServer::REGION_SIZE});
        }
        try {
            gvm.HandleSyscallMessage(id, std::move(reader));
        } catch (const Sys::DropErr&) {
        }
        state.Drain();
    }
    // A region the input handed over replaces the one the host held.
    if (FuzzSupport::CountOpenFds() > fdsBefore)
        abort();
    return 0;
}
