#pragma once

// The module side of the synchronous protocol: the version message, the
// loop that serves the engine's messages until the exit message, and the
// module's own requests, synchronous ones waiting for the engine's reply
// while serving whatever the engine sends meanwhile (nested calls in both
// directions).

#include "ModuleWire.h"

#include <functional>

namespace Module {

// Thrown out of a waiting call when the engine sends the exit message.
struct ExitRequested {};

class Runtime {
public:
    // Serves one engine message; every engine message is synchronous, so it
    // must end with Reply().
    using Handler = std::function<void(uint32_t id, Reader& request)>;

    explicit Runtime(int fd) : fd_(fd) {}

    int Fd() const { return fd_; }
    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    // The first message, without an id: version, ABI text, flags.
    void SendVersion(uint32_t version, const std::string& abi, uint8_t flags);

    // Serves engine messages until the exit message (returns) or a wire
    // failure (throws WireError).
    void Run();

    // A one-way request.
    void Send(const Writer& message) { Module::Send(fd_, message); }
    // A synchronous request: the reply, positioned after its id.
    Reader Call(const Writer& request);
    // Answers the engine message being served.
    void Reply(const Writer& reply) { Module::Send(fd_, reply); }
    static Writer ReplyWriter() { return Writer(ID_RETURN); }

private:
    void Dispatch(uint32_t id, Reader& message);

    int fd_;
    Handler handler_;
};

}  // namespace Module
