// The engine's side of a synchronous call into a module: the request goes
// out, then whatever the module sends is served until its reply. The input
// is the module's half of the conversation, a list of messages (a 16-bit
// length, then the message: id and arguments), queued before the call; the
// module then stops sending, so a conversation without a reply ends in a
// drop, never a wait. The host's own requests answer a text, make a nested
// call back into the module (from a synchronous request, where that is
// allowed, and from a one-way one, where it is not) or drop. Nothing may
// stay open and the nesting must come back to zero.

#include "support/Descriptors.h"
#include "vm/vm.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using FuzzSupport::CountOpenFds;

using IPC::Id;
using IPC::Message;
using IPC::Reply;
using IPC::SyncMessage;

using EchoMsg = SyncMessage<Message<Id<0, 0>, std::string>, Reply<std::string>>;
using NestFromSyncMsg = SyncMessage<Message<Id<0, 1>, int32_t>, Reply<int32_t>>;
using NestFromOneWayMsg = Message<Id<0, 2>, int32_t>;
using NoteMsg = Message<Id<0, 3>, std::string>;
// The engine's call into the module, and the nested one.
using CallMsg = SyncMessage<Message<Id<0, 9>, int32_t>, Reply<int32_t>>;

class HostVM : public VM::VMBase {
public:
    HostVM() : VMBase("fuzzcall", 0) {}
    int notes = 0;

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override {
        if (IPC::MajorOf(id) != 0)
            Sys::Drop("Bad major game syscall number: %d", IPC::MajorOf(id));
        switch (IPC::MinorOf(id)) {
            case 0:
                IPC::HandleMsg<EchoMsg>(channel, reader, [](std::string& in, std::string& out) { out = in; });
                break;
            case 1:
                IPC::HandleMsg<NestFromSyncMsg>(channel, reader, [this](int32_t value, int32_t& out) {
                    out = std::get<0>(SendMsg<CallMsg>(value));
                });
                break;
            case 2:
                IPC::HandleMsg<NestFromOneWayMsg>(channel, reader,
                                                  [this](int32_t value) { SendMsg<CallMsg>(value); });
                break;
            case 3:
                IPC::HandleMsg<NoteMsg>(channel, reader, [this](std::string&) { notes++; });
                break;
            default:
                Sys::Drop("Bad game system trap: %d", IPC::MinorOf(id));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every message is queued before the engine reads one: the input must
    // fit the socket's buffer.
    if (size > 32768)
        return 0;
    static HostVM& host = *new HostVM;
    // Counted per input: between inputs the fuzzer itself opens some (its
    // symbolizer's pipes).
    int fdsBefore = CountOpenFds();
    auto pair = IPC::CreateSocketPair();
    IPC::Socket moduleEnd = std::move(pair.second);
    size_t at = 0;
    for (int count = 0; at + 2 <= size && count < 64; count++) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min(length, size - at);
        IPC::TrySendPiece(moduleEnd.GetDesc(), false, nullptr, 0, data + at, length);
        at += length;
    }
    shutdown(moduleEnd.GetDesc(), SHUT_WR);
    host.GetRootChannel().socket = std::move(pair.first);
    try {
        host.SendMsg<CallMsg>(0);
    } catch (const Sys::DropErr&) {
    }
    host.GetRootChannel().socket.Close();
    if (!host.GetRootChannel().syncAllowed)
        abort();
    // A second call must find the nesting back at zero: it fails on the
    // closed socket, not on the depth.
    try {
        host.SendMsg<CallMsg>(0);
    } catch (const Sys::DropErr& err) {
        if (std::strstr(err.what(), "nested") != nullptr)
            abort();
    }
    moduleEnd.Close();
    if (CountOpenFds() > fdsBefore)
        abort();
    return 0;
}
