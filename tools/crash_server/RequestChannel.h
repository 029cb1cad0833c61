#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "common/UniqueFd.h"

namespace CrashServer {

// One datagram taken from the server end of the report channel, with the
// sender's kernel-supplied credentials (the socket has SO_PASSCRED) and
// whatever descriptors came with it, each owned here.
struct ReceivedRequest {
    std::vector<uint8_t> bytes;
    std::vector<Tools::UniqueFd> descriptors;
    bool haveCredentials = false;
    ucred credentials{};
    bool truncated = false;  // data or ancillary data did not fit
};

enum class ReceiveStatus {
    kRequest,  // `out` holds a datagram
    kNothing,  // nothing waiting (the socket is non-blocking)
    kClosed,   // every client end is gone
    kError,
};

ReceiveStatus ReceiveRequest(int fd, ReceivedRequest& out);

}  // namespace CrashServer
