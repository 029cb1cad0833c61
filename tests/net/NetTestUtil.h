#pragma once

// Plain sockets on the loopback addresses, for talking to the network layer
// from outside it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "net/net.h"
#include "net/NetVars.h"

class UdpPeer {
public:
    // family AF_INET binds 127.0.0.1, AF_INET6 binds ::1, on a system port.
    explicit UdpPeer(int family) {
        fd_ = socket(family, SOCK_DGRAM, 0);
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        NET_SockaddrIn6ToAddress(&ss, &address_);
    }
    ~UdpPeer() { close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    const netAddress_t& Address() const { return address_; }
    int Port() const { return ntohs(address_.port); }
    int Fd() const { return fd_; }

    void SendTo(const netAddress_t& to, const std::string& data) const {
        sockaddr_storage ss{};
        NET_AddressToSockaddr(to, &ss);
        socklen_t len = ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
    }
    // Waits up to timeoutMs; empty on time-out.
    std::string Receive(int timeoutMs = 3000, netAddress_t* from = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return "";
        }
        char buf[65536];
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (from) {
            NET_SockaddrIn6ToAddress(&ss, from);
        }
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_;
    netAddress_t address_{};
};

inline netAddress_t LoopbackAddress(int family, int port) {
    netAddress_t a;
    NET_StringToAddress(fmt::sprintf(family == AF_INET ? "127.0.0.1:%d" : "[::1]:%d", port).c_str(), &a,
                        family == AF_INET ? ADDR_IP : ADDR_IP6);
    return a;
}

// Polls one of the layer's sockets for up to timeoutMs.
inline bool WaitPacket(int fd, netAddress_t* from, msg_t* msg, int timeoutMs = 3000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    return NET_GetPacket(fd, from, msg);
}

// Settings for one test. At the end the variables it set get their values
// from before back and the sockets follow them, so that the tests of one
// process see in any order what each would see alone.
class NetConfig {
public:
    NetConfig() {
        // With their real defaults, which are what is restored at the end.
        Net::NetVars vars;
        Net::FetchNetVars(vars);
        Cvar_Set("sv_running", "0");
        Set("net_enabled", "3");
        Set("net_ip", "127.0.0.1");
        Set("net_ip6", "::1");
        Set("net_socksEnabled", "0");
    }
    ~NetConfig() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            Cvar_Set(it->first.c_str(), it->second.c_str());
        }
        NET_OpenSocketsFromCvars(false);
    }
    void Set(const char* name, const std::string& value) {
        const Cvar::LegacyView* view = Cvar_GetOrCreate(name, "", Cvar::LEGACY_LATCH);
        if (view && !Saved(name)) {
            saved_.emplace_back(name, view->latchedString ? view->latchedString : view->string);
        }
        Cvar_Set(name, value.c_str());
    }

private:
    bool Saved(const std::string& name) const {
        for (const auto& entry : saved_) {
            if (entry.first == name) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::pair<std::string, std::string>> saved_;
};
