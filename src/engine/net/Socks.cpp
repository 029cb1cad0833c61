/*
 * Sets up the SOCKS5 association that relays IPv4 datagrams. NET_OpenSocks connects to the
 * configured proxy over TCP and lets Socks5Negotiate run the exchange, in which each step starts
 * only after the previous reply has been checked. The relay address and usingSocks in the shared
 * SocketState are set only after the whole exchange succeeds. The TCP descriptor is stored there
 * too, because the association lasts only as long as that connection.
 */
#include "net/Socks.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "net/Address.h"
#include "net/NetVars.h"
#include "net/SocketState.h"

namespace Net {

namespace {

// SHORT means that the proxy closed the connection before the reply was complete.
enum class IoResult { OK, FAILED, SHORT };

// A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
// a closed connection into an error instead of a SIGPIPE, which would by default end the process.
IoResult SendAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log::Notice("NET_OpenSocks: send: %s", NET_LastErrorText());
            return IoResult::FAILED;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return IoResult::OK;
}

// Reads until `want` bytes are in buf (from `have` on): a reply is only
// looked at once all of it that is used has arrived.
IoResult RecvUntil(int fd, uint8_t* buf, size_t& have, size_t want) {
    while (have < want) {
        // Asks for no more than the missing bytes, so anything after them stays in the socket for
        // the next call.
        ssize_t n = recv(fd, buf + have, want - have, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log::Notice("NET_OpenSocks: recv: %s", NET_LastErrorText());
            return IoResult::FAILED;
        }
        if (n == 0) {
            return IoResult::SHORT;
        }
        have += static_cast<size_t>(n);
    }
    return IoResult::OK;
}

// RecvUntil has already logged FAILED, so only SHORT is logged here and each failure gives one
// notice.
bool ReplyOk(IoResult r) {
    if (r == IoResult::SHORT) {
        Log::Notice("NET_OpenSocks: bad response");
    }
    return r == IoResult::OK;
}

}  // namespace

bool Socks5Negotiate(int fd, const std::string& user, const std::string& password, uint16_t localPort,
                     sockaddr_in* relay) {
    bool withCredentials = !user.empty() || !password.empty();
    // RFC 1929 gives each field one length byte.
    if (user.size() > 255 || password.size() > 255) {
        Log::Notice("NET_OpenSocks: user name or password longer than 255 bytes");
        return false;
    }

    // Version 5, the number of methods offered, then the methods: 0 is no authentication, 2 is
    // user name and password.
    const uint8_t greetingAuth[] = {0x05, 0x02, 0x00, 0x02};
    const uint8_t greetingPlain[] = {0x05, 0x01, 0x00};
    IoResult r = withCredentials ? SendAll(fd, greetingAuth, sizeof(greetingAuth))
                                 : SendAll(fd, greetingPlain, sizeof(greetingPlain));
    if (r != IoResult::OK) {
        return false;
    }
    uint8_t reply[16];
    size_t have = 0;
    if (!ReplyOk(RecvUntil(fd, reply, have, 2))) {
        return false;
    }
    if (reply[0] != 0x05) {
        Log::Notice("NET_OpenSocks: bad response");
        return false;
    }
    // For user "ab" and password "xyz" the message is 01 02 'a' 'b' 03 'x' 'y' 'z': 3 + 2 + 3 = 8
    // bytes.
    if (reply[1] == 0x02) {
        std::vector<uint8_t> auth;
        auth.reserve(3 + user.size() + password.size());
        auth.push_back(0x01);
        auth.push_back(static_cast<uint8_t>(user.size()));
        auth.insert(auth.end(), user.begin(), user.end());
        auth.push_back(static_cast<uint8_t>(password.size()));
        auth.insert(auth.end(), password.begin(), password.end());
        if (SendAll(fd, auth.data(), auth.size()) != IoResult::OK) {
            return false;
        }
        have = 0;
        if (!ReplyOk(RecvUntil(fd, reply, have, 2))) {
            return false;
        }
        if (reply[0] != 0x01) {
            Log::Notice("NET_OpenSocks: bad response");
            return false;
        }
        if (reply[1] != 0x00) {
            Log::Notice("NET_OpenSocks: authentication failed");
            return false;
        }
    } else if (reply[1] != 0x00) {
        Log::Notice("NET_OpenSocks: request denied");
        return false;
    }

    // Version 5, command 3 (UDP associate), reserved, address type 1 and address 0.0.0.0. The last
    // two bytes take the port, which is already in network order: 30000 is sent as 75 30 in
    // hexadecimal.
    uint8_t request[10] = {0x05, 0x03, 0x00, 0x01, 0, 0, 0, 0};
    std::memcpy(request + 8, &localPort, 2);
    if (SendAll(fd, request, sizeof(request)) != IoResult::OK) {
        return false;
    }
    have = 0;
    // The reply is read up to 2, 4 and then 10 bytes, with have carried along. A refusal is thus
    // recognised from its first bytes without waiting for an address part, whose length depends on
    // the type in byte 3.
    if (!ReplyOk(RecvUntil(fd, reply, have, 2))) {
        return false;
    }
    if (reply[0] != 0x05) {
        Log::Notice("NET_OpenSocks: bad response");
        return false;
    }
    if (reply[1] != 0x00) {
        Log::Notice("NET_OpenSocks: request denied: %i", reply[1]);
        return false;
    }
    if (!ReplyOk(RecvUntil(fd, reply, have, 4))) {
        return false;
    }
    if (reply[3] != 0x01) {
        Log::Notice("NET_OpenSocks: relay address is not IPV4: %i", reply[3]);
        return false;
    }
    if (!ReplyOk(RecvUntil(fd, reply, have, 10))) {
        return false;
    }
    *relay = sockaddr_in{};
    relay->sin_family = AF_INET;
    // Address and port stay in network order, as NET_GetPacket compares them with a datagram's
    // source.
    std::memcpy(&relay->sin_addr, reply + 4, 4);
    std::memcpy(&relay->sin_port, reply + 8, 2);
    return true;
}

}  // namespace Net

// Drops the previous association first, so that after any failure usingSocks is false. port is the
// bound local IPv4 port in host order.
void NET_OpenSocks(const Net::NetVars& vars, int port) {
    Net::SocketState& s = Net::Sockets();
    s.usingSocks = false;
    s.socks.Reset();
    Log::Notice("Opening connection to SOCKS server.");
    // Close-on-exec, as the UDP sockets: the association is the engine's alone.
    Sys::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd) {
        Log::Warn("NET_OpenSocks: socket: %s", NET_LastErrorText());
        return;
    }
    // Splits milliseconds into seconds and microseconds: 5000 gives 5 and 0, 1500 would give 1 and
    // 500000. It has to be set before connect to limit that as well.
    timeval tv{Net::SOCKS_TIMEOUT_MS / 1000, (Net::SOCKS_TIMEOUT_MS % 1000) * 1000};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // On Linux the send time-out also bounds connect().
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // No service name is given; the port is filled in from socksPort below.
    int err = getaddrinfo(Net::TextOf(vars.socksServer), nullptr, &hints, &res);
    if (err != 0) {
        Log::Warn("NET_OpenSocks: gethostbyname: %s", gai_strerror(err));
        s.socks = std::move(fd);
        return;
    }
    if (res->ai_family != AF_INET) {
        freeaddrinfo(res);
        Log::Warn("NET_OpenSocks: gethostbyname: address type was not AF_INET");
        s.socks = std::move(fd);
        return;
    }
    sockaddr_in proxy{};
    // Copied out because freeaddrinfo releases the memory that ai_addr points to.
    std::memcpy(&proxy, res->ai_addr, sizeof(proxy));
    freeaddrinfo(res);
    proxy.sin_port = htons(static_cast<uint16_t>(Net::IntOf(vars.socksPort)));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&proxy), sizeof(proxy)) < 0) {
        Log::Notice("NET_OpenSocks: connect: %s", NET_LastErrorText());
        s.socks = std::move(fd);
        return;
    }
    sockaddr_in relay{};
    bool ok = Net::Socks5Negotiate(fd.Get(), Net::TextOf(vars.socksUsername), Net::TextOf(vars.socksPassword),
                                   htons(static_cast<uint16_t>(port)), &relay);
    // The connection stays open until the next reconfiguration: closing it
    // would end the association.
    s.socks = std::move(fd);
    if (ok) {
        s.socksRelay = relay;
        s.usingSocks = true;
    }
}
