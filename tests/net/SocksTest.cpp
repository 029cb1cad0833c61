/*
 * Runs the engine's SOCKS5 client against two kinds of proxy on loopback and checks the bytes it
 * sends, the state it ends in and the notices it logs. Most tests give a proxy thread a script,
 * point the net_socks settings at its port, and let NET_OpenSocketsFromCvars carry out the whole
 * negotiation before it returns. NET_ActiveSockets then tells whether the relay is in use, and the
 * proxy hands over what it received. One test relays real datagrams through a danted process
 * instead. A proxy's destructor joins a thread that may be waiting on the engine's connection, so
 * that connection has to close first.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TiedChild.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetLogCapture.h"
#include "NetTestUtil.h"
#include "net/net.h"

namespace {

using Bytes = std::string;

// The port comes back in host order. A failure gives -1, which equals no real port, so such a
// descriptor never matches in ConnectionsTo.
int LocalPort(int fd) {
    sockaddr_in own{};
    socklen_t len = sizeof(own);
    return getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 ? ntohs(own.sin_port) : -1;
}

// The process's TCP descriptors whose peer is 127.0.0.1:port (and whose own
// port is `localPort`, when given).
std::vector<int> ConnectionsTo(int port, int localPort = 0) {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    // If the folder can't be opened the loop ends at once and the result is empty.
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        int fd = std::atoi(e->d_name);
        int type = 0;
        socklen_t typeLen = sizeof(type);
        sockaddr_in peer{};
        socklen_t peerLen = sizeof(peer);
        // atoi turns "." and ".." into 0, so without the first test descriptor 0 would be looked
        // at again under those names. The proxy's accepted socket is in this process too, but its
        // peer port is the client's own, so only the client's end matches `port`.
        if (e->d_name[0] != '.' && fd != dirfd(dir) &&
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0 && type == SOCK_STREAM &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
            (!localPort || LocalPort(fd) == localPort)) {
            fds.push_back(fd);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return fds;
}

// A SOCKS5 server that follows a script: for each step it reads a number of
// bytes (kept for the test), then writes its reply in the given pieces. The
// engine's end of the connection lives in this process: before the next
// piece, the proxy waits until the engine has read the last one, so that
// the engine's reader sees each piece on its own.
class ScriptedProxy {
public:
    struct Step {
        // The exact number of request bytes to collect before replying. The entry kept for the
        // test is shorter only if the connection ends or fails first.
        size_t read;
        std::vector<Bytes> replyPieces;
    };

    explicit ScriptedProxy(std::vector<Step> script, bool closeAtEnd = false)
        : script_(std::move(script)), closeAtEnd_(closeAtEnd) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one, and getsockname below learns which. Listening
        // starts before the thread does, so a client may connect as soon as the constructor
        // returns, even if accept has not been reached yet.
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(listen_, 1);
        socklen_t len = sizeof(a);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedProxy() {
        // Ends the polling loops in WaitUntilEngineRead. The shutdown below wakes an accept that
        // is still blocked, but nothing here wakes a recv on the accepted connection: the join
        // returns only once the client's end has closed.
        stop_ = true;
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    int Port() const { return port_; }
    std::vector<Bytes> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void Run() {
        int c = accept(listen_, nullptr, nullptr);
        if (c < 0) {
            return;
        }
        for (const Step& step : script_) {
            Bytes got;
            while (got.size() < step.read) {
                char buf[600];
                // Asking for no more than the step still lacks leaves the bytes of the next
                // request in the socket for the next step.
                ssize_t n = recv(c, buf, std::min(sizeof(buf), step.read - got.size()), 0);
                if (n <= 0) {
                    break;
                }
                got.append(buf, static_cast<size_t>(n));
            }
            {
                // Stored before the reply is sent, so a test whose engine has acted on the reply
                // finds the request in Received() already.
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(got);
            }
            for (size_t i = 0; i < step.replyPieces.size(); i++) {
                const Bytes& piece = step.replyPieces[i];
                // MSG_NOSIGNAL keeps a connection that the engine has closed from raising SIGPIPE,
                // which would end the whole test process.
                send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (i + 1 < step.replyPieces.size()) {
                    WaitUntilEngineRead(c);
                }
            }
        }
        if (!closeAtEnd_) {
            // Hold the association open until the client goes away.
            char buf[16];
            while (recv(c, buf, sizeof(buf), 0) > 0) {
            }
        }
        close(c);
    }

    // Everything sent on `c` has reached the engine's socket (the proxy's
    // send queue holds nothing unacknowledged) and the engine has taken it
    // from there.
    void WaitUntilEngineRead(int c) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (getpeername(c, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
            return;
        }
        // Both ports together single out one connection. Its descriptor belongs to this process,
        // so its queue can be inspected from here without taking bytes from it.
        std::vector<int> engine = ConnectionsTo(port_, ntohs(peer.sin_port));
        if (engine.size() != 1) {
            ADD_FAILURE() << "the engine's end of the proxy connection is not found";
            return;
        }
        // This wait has to come first: before the bytes arrive, the engine's queue is empty as
        // well, and the second loop would take that for "already read". Starting at 1 makes each
        // loop ask at least once.
        for (int unsent = 1; unsent > 0 && !stop_;) {
            if (ioctl(c, SIOCOUTQ, &unsent) != 0) {
                return;
            }
            std::this_thread::yield();
        }
        // FIONREAD counts the bytes waiting in the engine's socket; zero now means that the engine
        // has taken the piece.
        for (int unread = 1; unread > 0 && !stop_;) {
            if (ioctl(engine[0], FIONREAD, &unread) != 0) {
                return;
            }
            std::this_thread::yield();
        }
    }

    std::vector<Step> script_;
    bool closeAtEnd_;
    // Set by the destructor while the proxy's thread reads it, hence atomic.
    std::atomic<bool> stop_ = false;
    int listen_;
    int port_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Bytes> received_;
};

// Builds a byte string that may hold zeros, at which a plain C literal would be cut off. Taking
// ints lets callers write 0xFF or a computed port byte without a cast.
Bytes B(std::initializer_list<int> bytes) {
    Bytes s;
    for (int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Version 5, reply code 0, a reserved byte, address type 1 (IPv4), four address bytes, then the
// port with its high byte first: 0x9c40 is 156 * 256 + 64 = 40000.
const Bytes kRelayOk = B({5, 0, 0, 1, 127, 0, 0, 1, 0x9c, 0x40});  // 127.0.0.1:40000

// Only sets the variables; the negotiation runs at the next NET_OpenSocketsFromCvars(true).
// Without a user name the tests expect a 3-byte greeting offering method 0 alone, with one a
// 4-byte greeting offering 0 and 2, so a script's first read must fit.
void UseProxy(NetConfig& config, int port, const std::string& user = "", const std::string& password = "") {
    config.Set("net_enabled", "1");
    config.Set("net_socksEnabled", "1");
    config.Set("net_socksServer", "127.0.0.1");
    config.Set("net_socksPort", std::to_string(port));
    config.Set("net_socksUsername", user);
    config.Set("net_socksPassword", password);
}

TEST(Socks, PlainNegotiation) {
    ScriptedProxy proxy({{3, {B({5, 0})}}, {10, {kRelayOk}}});
    NetConfig config;
    UseProxy(config, proxy.Port());
    NET_OpenSocketsFromCvars(true);
    NetActiveSockets s = NET_ActiveSockets();
    ASSERT_TRUE(s.usingSocks);
    EXPECT_EQ(Net::FormatAddress(s.socksRelay, true), "127.0.0.1:40000");
    auto got = proxy.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], B({5, 1, 0}));
    // The request must name the UDP port the engine really bound, which need not be a fixed
    // number, so the expected bytes are worked out from the variable.
    int port = Cvar_FindRecord("net_currentPort")->integer;
    EXPECT_EQ(got[1], B({5, 3, 0, 1, 0, 0, 0, 0, (port >> 8) & 0xFF, port & 0xFF}));
}

TEST(Socks, ProxyConnectionIsCloseOnExec) {
    ScriptedProxy proxy({{3, {B({5, 0})}}, {10, {kRelayOk}}});
    NetConfig config;
    UseProxy(config, proxy.Port());
    NET_OpenSocketsFromCvars(true);
    ASSERT_TRUE(NET_ActiveSockets().usingSocks);
    // Finds the engine's descriptor from outside, through the process's descriptor table. The same
    // search after the close shows that the connection did not leak.
    std::vector<int> fds = ConnectionsTo(proxy.Port());
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    NET_OpenSocketsFromCvars(false);
    EXPECT_TRUE(ConnectionsTo(proxy.Port()).empty());
}

TEST(Socks, UserNameAndPassword) {
    // The second read is 1 version byte, 1 length, 4 for "user", 1 length and 2 for "pw": 9 in
    // all.
    ScriptedProxy proxy({{4, {B({5, 2})}}, {9, {B({1, 0})}}, {10, {kRelayOk}}});
    NetConfig config;
    UseProxy(config, proxy.Port(), "user", "pw");
    NET_OpenSocketsFromCvars(true);
    EXPECT_TRUE(NET_ActiveSockets().usingSocks);
    auto got = proxy.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], B({5, 2, 0, 2}));
    EXPECT_EQ(got[1], B({1, 4}) + "user" + B({2}) + "pw");
}

TEST(Socks, ReplyInPiecesIsReassembled) {
    // The cuts fall inside the 2-byte greeting reply and at 2 and 5 bytes of the 10-byte relay
    // reply. As the proxy waits between pieces, a reader that expects a whole reply from one recv
    // would fail here.
    ScriptedProxy proxy({{3, {B({5}), B({0})}}, {10, {B({5, 0}), B({0, 1, 127}), B({0, 0, 1, 0x9c, 0x40})}}});
    NetConfig config;
    UseProxy(config, proxy.Port());
    NET_OpenSocketsFromCvars(true);
    EXPECT_TRUE(NET_ActiveSockets().usingSocks);
}

TEST(Socks, ErrorPaths) {
    struct Case {
        const char* what;
        std::vector<ScriptedProxy::Step> script;
        // Decides the length of the greeting, so it must agree with the script: 3 bytes without
        // credentials, 4 with them. The login for "u" and "p" is then 1 + 1 + 1 + 1 + 1 = 5 bytes.
        bool credentials;
        const char* notice;
    };
    const std::vector<Case> cases = {
        {"wrong version", {{3, {B({4, 0})}}}, false, "NET_OpenSocks: bad response"},
        {"no method", {{3, {B({5, 0xFF})}}}, false, "NET_OpenSocks: request denied"},
        {"auth refused", {{4, {B({5, 2})}}, {5, {B({1, 1})}}}, true, "NET_OpenSocks: authentication failed"},
        {"auth bad version", {{4, {B({5, 2})}}, {5, {B({5, 0})}}}, true, "NET_OpenSocks: bad response"},
        {"relay refused",
         {{3, {B({5, 0})}}, {10, {B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})}}},
         false,
         "NET_OpenSocks: request denied: 1"},
        {"relay not IPv4",
         {{3, {B({5, 0})}}, {10, {B({5, 0, 0, 4})}}},
         false,
         "NET_OpenSocks: relay address is not IPV4: 4"},
        {"short relay reply",
         {{3, {B({5, 0})}}, {10, {B({5, 0, 0, 1, 127, 0})}}},
         false,
         "NET_OpenSocks: bad response"},
        {"closed at greeting", {{3, {B({5})}}}, false, "NET_OpenSocks: bad response"},
    };
    // Several cases expect the same "bad response" text, each in its own capture; a notice held
    // back as a repeat would fail the later ones.
    TestSupport::RepeatSuppressionOff suppressionOff;
    for (const Case& c : cases) {
        LogCapture log;
        {
            // Closing at the end of the script turns a short reply into an end of stream, so the
            // engine does not go on waiting for the remaining bytes.
            ScriptedProxy proxy(c.script, true);
            NetConfig config;
            UseProxy(config, proxy.Port(), c.credentials ? "u" : "", c.credentials ? "p" : "");
            NET_OpenSocketsFromCvars(true);
            NetActiveSockets s = NET_ActiveSockets();
            EXPECT_FALSE(s.usingSocks) << c.what;
            // Direct IPv4 sending stays in place.
            EXPECT_GE(s.ip, 0) << c.what;
            NET_OpenSocketsFromCvars(false);
        }
        EXPECT_TRUE(log.Has(c.notice)) << c.what;
    }
}

TEST(Socks, UnreachableProxyAndLongCredentials) {
    LogCapture log;
    int port;
    {
        // With an empty script the thread accepts, reads until the client closes, and ends.
        ScriptedProxy unused({});
        port = unused.Port();
        // Connect once so that its thread ends; the port is then closed.
        int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        NET_AddressToSockaddr(LoopbackAddress(AF_INET, port), &ss);
        connect(c, reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in));
        close(c);
    }
    NetConfig config;
    UseProxy(config, port);
    NET_OpenSocketsFromCvars(true);
    EXPECT_FALSE(NET_ActiveSockets().usingSocks);
    EXPECT_TRUE(log.Has("NET_OpenSocks: connect: "));

    ScriptedProxy proxy({{4, {B({5, 2})}}}, true);
    // The login message gives each length in a single byte, so 300 characters cannot be expressed.
    // The engine is expected to give up before it sends even the greeting, and the scripted reply
    // is never used.
    UseProxy(config, proxy.Port(), std::string(300, 'u'), "p");
    NET_OpenSocketsFromCvars(true);
    EXPECT_FALSE(NET_ActiveSockets().usingSocks);
    EXPECT_TRUE(log.Has("longer than 255 bytes"));
    // The refused connection stays open until the sockets close, and the
    // proxy waits on it for a greeting that never comes: close first.
    NET_OpenSocketsFromCvars(false);
}

// Debian's dante-server started on loopback for the test.
class Dante {
public:
    Dante() {
        // A free TCP port: the system picks one, the proxy takes it over.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        close(probe);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before danted is started and reads it.
        std::ofstream(dir_ + "/danted.conf") << "logoutput: " << dir_ << "/danted.log\n"
                                             << "internal: 127.0.0.1 port = " << port_ << "\n"
                                             << "external: 127.0.0.1\n"
                                             << "socksmethod: none\nclientmethod: none\n"
                                             << "user.privileged: root\nuser.unprivileged: nobody\n"
                                             << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                             << "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 "
                                                "command: udpassociate udpreply }\n";
        std::string conf = dir_ + "/danted.conf";
        std::string pidFile = dir_ + "/danted.pid";
        std::vector<std::string> args = {"danted", "-f", conf, "-p", pidFile, "-N", "1"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            // The pointers lead into the strings of `args`, which must therefore stay alive and
            // unchanged until the process has been started.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (TestSupport::TiedSpawn(SIGTERM).Start(&pid_, "danted", argv.data(), environ, true) != 0) {
            pid_ = -1;
            return;
        }
        // Ready once it accepts connections.
        for (int i = 0; i < 100 && !ready_; i++) {
            // Up to 100 tries with 50 ms between them give danted about 5 seconds. Each try uses a
            // fresh socket, and if none connects, ready_ stays false and the test stops at its
            // first assertion.
            int c = socket(AF_INET, SOCK_STREAM, 0);
            a.sin_port = htons(static_cast<uint16_t>(port_));
            ready_ = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            close(c);
            if (!ready_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~Dante() {
        // pid_ is -1 when the start failed, and kill(-1, ...) would signal every process this user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child and makes sure it has exited before the members, the temporary
            // folder among them, are destroyed.
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

private:
    // Short, under the system's temporary folder, wherever the build is.
    TestSupport::ShortTempDir tempDir_{"net-dante"};
    // Must stay declared after tempDir_, since members are initialized in order of declaration and
    // this one reads the path.
    const std::string dir_ = tempDir_.path();
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(Socks, RelayThroughDante) {
    Dante dante;
    ASSERT_TRUE(dante.Ready()) << "danted did not start";
    NetConfig config;
    UseProxy(config, dante.Port());
    NET_OpenSocketsFromCvars(true);
    NetActiveSockets s = NET_ActiveSockets();
    ASSERT_TRUE(s.usingSocks);

    UdpPeer peer(AF_INET);
    NET_SendLoopOrPacket(NS_CLIENT, 5, "hello", peer.Address());
    // The peer sees the proxy's UDP address as the sender, not the engine's. Answering to it is
    // what sends "world" back through the relay.
    netAddress_t relayedFrom;
    ASSERT_EQ(peer.Receive(3000, &relayedFrom), "hello");

    // The answer comes back through the relay, wrapped; the reader unwraps
    // it and names the real sender.
    peer.SendTo(relayedFrom, "world");
    std::vector<uint8_t> bytes(MAX_MSGLEN);
    msg_t msg;
    // The message writes into `bytes`, which has to outlive it; the payload is read from there
    // below.
    InitNetMessage(&msg, bytes.data());
    netAddress_t from;
    ASSERT_TRUE(WaitPacket(s.ip, &from, &msg));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + msg.size), "world");
    EXPECT_TRUE(NET_CompareAddress(from, peer.Address()));

    // A long payload goes out whole: no fixed send buffer limits it.
    std::string big(6000, 'b');
    NET_SendLoopOrPacket(NS_CLIENT, static_cast<int>(big.size()), big.data(), peer.Address());
    EXPECT_EQ(peer.Receive(3000).size(), big.size());
}

TEST(Socks, RelayRefusesUnwrappedDatagrams) {
    // A datagram from the relay without the header is not a packet.
    UdpPeer relay(AF_INET);
    // Announce `relay` as the relay address.
    ScriptedProxy real(
        {{3, {B({5, 0})}},
         {10, {B({5, 0, 0, 1, 127, 0, 0, 1, (relay.Port() >> 8) & 0xFF, relay.Port() & 0xFF})}}});
    NetConfig config;
    UseProxy(config, real.Port());
    NET_OpenSocketsFromCvars(true);
    NetActiveSockets s = NET_ActiveSockets();
    ASSERT_TRUE(s.usingSocks);
    // The engine's own UDP socket, addressed directly: `relay` plays the proxy's UDP side, so its
    // datagrams come from the announced relay address.
    netAddress_t me = LoopbackAddress(AF_INET, Cvar_FindRecord("net_currentPort")->integer);
    relay.SendTo(me, "short");
    relay.SendTo(me, B({0, 0, 0, 1, 10, 0, 0, 7, 0, 80}) + "wrapped");
    std::vector<uint8_t> bytes(MAX_MSGLEN);
    msg_t msg;
    InitNetMessage(&msg, bytes.data());
    netAddress_t from;
    // The datagrams are taken in the order they were sent: the first wait meets "short" and
    // reports no packet, the second delivers "wrapped". Swapping the sends would break both
    // expectations.
    EXPECT_FALSE(WaitPacket(s.ip, &from, &msg));
    ASSERT_TRUE(WaitPacket(s.ip, &from, &msg));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + msg.size), "wrapped");
    // The sender is the one named in the header, not the relay that the datagram came from.
    EXPECT_EQ(Net::FormatAddress(from, true), "10.0.0.7:80");
}

}  // namespace
