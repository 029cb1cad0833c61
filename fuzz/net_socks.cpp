// Answers the SOCKS5 negotiation with arbitrary bytes: the input is what the
// proxy sends, all of it, then the proxy closes its end.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/Socks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4000) {
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return 0;
    }
    send(fds[1], data + 1, size - 1, MSG_NOSIGNAL);
    shutdown(fds[1], SHUT_WR);
    std::string user = (data[0] & 1) ? "user" : "";
    std::string password = (data[0] & 2) ? std::string(data[0] >> 2, 'p') : "";
    sockaddr_in relay{};
    Net::Socks5Negotiate(fds[0], user, password, 0x1234, &relay);
    close(fds[0]);
    close(fds[1]);
    return 0;
}
