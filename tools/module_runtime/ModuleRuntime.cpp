/*
 * Reads messages from one socket and sorts them by id: ID_RETURN ends a waiting Call, ID_EXIT
 * unwinds to Run by exception, and the rest go to the handler, which may itself make calls.
 */
#include "ModuleRuntime.h"

namespace Module {

void Runtime::SendVersion(uint32_t version, const std::string& abi, uint8_t flags) {
    Writer w(version);
    w.Str(abi).U8(flags);
    Module::Send(fd_, w);
}

void Runtime::Dispatch(uint32_t id, Reader& message) {
    if (id == ID_EXIT)
        throw ExitRequested();
    if (!handler_)
        throw WireError("no handler for engine messages");
    handler_(id, message);
}

void Runtime::Run() {
    try {
        while (true) {
            Reader message = Receive(fd_);
            uint32_t id = message.U32();
            Dispatch(id, message);
        }
    } catch (const ExitRequested&) {
    }
}

Reader Runtime::Call(const Writer& request) {
    Module::Send(fd_, request);
    while (true) {
        Reader message = Receive(fd_);
        uint32_t id = message.U32();
        // Replies carry no request number, so nested calls must finish innermost first.
        if (id == ID_RETURN)
            return message;
        Dispatch(id, message);
    }
}

}  // namespace Module
