#pragma once

// A Unix socket address for a path, refusing a path that does not fit
// instead of writing past sun_path.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace TestSupport {

inline sockaddr_un UnixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::length_error("socket path longer than sun_path: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace TestSupport
