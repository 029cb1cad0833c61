/*
 * Lets a test drive a running server and inspect what it sends back. A test starts a Korvan, finds
 * its port in the printed output, builds a TestClient on that port and goes from challenge through
 * connect to the game state. After that, sending and reading alternate: reading a message updates
 * the acknowledgements that the next packet carries, and Parse keeps baselines and earlier frames
 * because later snapshots are coded as differences from them. A player state table has to be set,
 * for instance by InstallSamplePlayerState, before a snapshot is read.
 */
#pragma once

// The real executable as a listen server, a UDP client speaking the
// protocol through the network layer's message, Huffman and delta code,
// and a UDP listener standing in for a master server. Loopback addresses
// only.

#include "core/core.h"
#include "net/net.h"
#include "support/Deadline.h"
#include "support/KorvanProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ServerTest {

using Clock = std::chrono::steady_clock;
// Waits end when the event comes; the bound only ends a failing wait, and
// it is scaled to the machine (support/Deadline.h).
inline std::chrono::milliseconds Timeout() {
    return TestSupport::Scaled(std::chrono::seconds(60));
}

inline std::string KorvanBinary() {
    return TestSupport::KorvanBinary();
}

// A UDP socket bound to 127.0.0.1 on a port of the system's choice.
class UdpSocket {
public:
    UdpSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves the port at 0, which asks the system for a free one;
        // getsockname then tells which port it gave.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number has been reused.
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int Port() const { return port_; }
    void SendTo(int port, const std::string& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // The next datagram, or nothing after the timeout.
    std::optional<std::string> Receive(std::chrono::milliseconds timeout) {
        // The socket is blocking and recvfrom has no time limit of its own, so poll bounds the
        // wait.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        // Larger than any UDP payload, so a datagram is not cut short. An empty datagram comes
        // back as an empty string, which is not the same as no value.
        char buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return std::nullopt;
        lastSender_ = from;
        return std::string(buffer, static_cast<size_t>(n));
    }
    // To the sender of the latest datagram received, for a socket that
    // plays a server.
    void Reply(const std::string& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&lastSender_), sizeof(lastSender_));
    }
    int LastSenderPort() const { return ntohs(lastSender_.sin_port); }
    // Waits for a datagram that satisfies `match`, skipping others.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout = Timeout()) {
        // One deadline covers the whole wait: a skipped datagram shortens the time left for the
        // next one instead of starting the timeout again.
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto d = Receive(left);
            if (d && match(*d))
                return d;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    sockaddr_in lastSender_{};
};

inline std::string OutOfBand(const std::string& text) {
    return "\xff\xff\xff\xff" + text;
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
    // A string shorter than the prefix compares unequal, so short datagrams need no length check
    // first.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The executable as these tests run it: the command line as given, its
// two output streams merged in the order written, console commands on its
// standard input, "quit" when the test is done with it.
inline TestSupport::KorvanOptions ServerOptions(const std::vector<std::string>& args) {
    TestSupport::KorvanOptions options;
    options.args = args;
    options.display = TestSupport::KorvanDisplay::INHERIT;
    options.pipeInput = true;
    options.mergeOutput = true;
    options.quitOnDestroy = true;
    return options;
}

class Korvan : public TestSupport::KorvanProcess {
public:
    explicit Korvan(const std::vector<std::string>& args) : KorvanProcess(ServerOptions(args)) {}
    // Takes the options as they are; nothing from ServerOptions is added, so a caller that still
    // wants the merged output or piped input starts from that function's result.
    explicit Korvan(const TestSupport::KorvanOptions& options) : KorvanProcess(options) {}
};

// One parsed server message.
struct ServerMessage {
    // The number of the latest client command the server acknowledges, not one of the server's own
    // commands.
    int reliableAck = 0;
    std::vector<std::pair<int, std::string>> commands;
    bool gamestate = false;
    std::map<int, std::string> configstrings;
    std::map<int, entityState_t> baselines;
    int clientNum = -1;
    bool snapshot = false;
    int serverTime = 0;
    int deltaNum = 0;
    int snapFlags = 0;
    std::vector<uint8_t> playerState;
    // The whole set visible in the snapshot, in ascending number, after the delta has been merged
    // with the older frame; not just the entities that changed.
    std::vector<entityState_t> entities;
    // Set only when the end marker was read. While it is false, parsing stopped early and the
    // other fields hold just what came before that point.
    bool complete = false;
    // Download blocks (number, bytes) and a redirect (address, size, offset).
    std::vector<std::pair<int, std::string>> blocks;
    // -2 means no size was received, which keeps it apart from -1, a refusal, and from 0, an empty
    // file.
    int downloadSize = -2;
    std::string refusal;
    std::string redirect;
    int redirectSize = 0, redirectOffset = 0;
};

// The client side of a connection, written on the network layer's coding.
class TestClient {
public:
    TestClient(int serverPort, int qport) : serverPort_(serverPort), qport_(qport) {}

    UdpSocket& Socket() { return socket_; }
    void SendText(const std::string& text) { socket_.SendTo(serverPort_, OutOfBand(text)); }
    // Returns the reply without its four marker bytes. Whatever else arrives during the wait is
    // dropped, sequenced messages included, so a message the test needs must not be left pending
    // here.
    std::optional<std::string> Reply(const std::string& prefix) {
        auto d = socket_.WaitFor([&](const std::string& s) { return StartsWith(s, OutOfBand(prefix)); });
        if (!d)
            return std::nullopt;
        return d->substr(4);
    }
    // The first reply that starts with either prefix.
    std::optional<std::string> ReplyEither(const std::string& prefix, const std::string& other) {
        auto d = socket_.WaitFor(
            [&](const std::string& s) { return StartsWith(s, OutOfBand(prefix)) || StartsWith(s, OutOfBand(other)); });
        if (!d)
            return std::nullopt;
        return d->substr(4);
    }

    // "connect" with its tail compressed from byte 12.
    void SendConnect(const std::string& userinfo) {
        std::string text = OutOfBand("connect " + Cmd::EscapeArgument(userinfo));
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        InitNetMessage(&msg, buffer, sizeof(buffer));
        std::memcpy(buffer, text.data(), text.size());
        msg.size = static_cast<int>(text.size());
        // The first 12 bytes stay readable: four marker bytes plus the eight of "connect " with
        // its space. Compression starts at the userinfo, so the offset must change if the text
        // before it does.
        Huff_CompressTail(&msg, 12);
        socket_.SendTo(serverPort_, std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(msg.size)));
    }

    // One sequenced packet: commands not yet acknowledged, then the moves.
    void SendPacket(const std::vector<std::array<int, 5>>& moves = {}) {
        // Repeats every queued command above the server's acknowledgement. With commandAck at 3
        // and commandSeq_ at 5 it sends 4 and 5; with both at 5 the range is empty and no command
        // goes out.
        SendCommandsAndMoves(commandAck + 1, commandSeq_, moves);
    }
    // One sequenced packet with the queued commands `first` to `last` only,
    // for a client that sends more than one packet holds before the server
    // acknowledges any.
    void SendCommands(int first, int last) { SendCommandsAndMoves(first, last, {}); }

    void SendCommandsAndMoves(int first, int last, const std::vector<std::array<int, 5>>& moves) {
        uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        InitNetMessage(&msg, buffer, sizeof(buffer));
        // The sequence number and qport are written raw, ahead of the Huffman-coded part;
        // ReadMessage likewise reads the sequence number raw before it switches over.
        msg.rawMode = true;
        MSG_WriteInt32(&msg, outgoing_++);
        MSG_WriteInt16(&msg, qport_);
        msg.rawMode = false;
        MSG_WriteInt32(&msg, serverId);
        // Acknowledges the last message read, even one whose snapshot could not be decoded; the
        // choice of move opcode below tells the server whether it may delta from it.
        MSG_WriteInt32(&msg, incoming_);
        MSG_WriteInt32(&msg, reliableAck_);
        // The range is clamped to commands that exist. Numbers start at 1, and reading commands_
        // outside the queue would insert empty entries.
        for (int i = std::max(first, 1); i <= std::min(last, commandSeq_); i++) {
            MSG_WriteUInt8(&msg, 4);
            MSG_WriteInt32(&msg, i);
            MSG_WriteString(&msg, commands_[i].c_str());
        }
        if (!moves.empty()) {
            // Like a real client: no delta until a snapshot could be read.
            MSG_WriteUInt8(&msg, validSnapshot_ ? 2 : 3);
            MSG_WriteUInt8(&msg, static_cast<int>(moves.size()));
            // Each move is coded against the one before it and the first against zeros, so prev
            // has to advance at the end of each pass.
            std::array<int, 5> prev{};
            for (const auto& m : moves) {
                // server time, yaw, forward, right, up
                MSG_WriteBits(&msg, 0, 1);
                // The time is sent whole after a zero bit, so moves may be any distance apart in
                // time.
                MSG_WriteBits(&msg, m[0], 32);
                MSG_WriteBits(&msg, 1, 1);
                MSG_WriteIfChanged(&msg, 0, 0, 16);
                MSG_WriteIfChanged(&msg, prev[1], m[1], 16);
                MSG_WriteIfChanged(&msg, 0, 0, 16);
                // The mask turns signed movement into the byte that is sent: -127 becomes 129.
                // Both sides are masked so that the comparison sees the same form.
                for (int j = 2; j < 5; j++)
                    MSG_WriteIfChanged(&msg, prev[j] & 0xff, m[j] & 0xff, 8);
                for (int j = 0; j < 4; j++)
                    MSG_WriteIfChanged(&msg, 0, 0, 8);
                MSG_WriteIfChanged(&msg, 0, 0, 3);
                prev = m;
            }
        }
        MSG_WriteUInt8(&msg, 5);
        socket_.SendTo(serverPort_, std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(msg.size)));
    }

    int QueueCommand(const std::string& text) {
        // Only stores the text; a later packet carries it. Entries stay after they are
        // acknowledged, so SendCommands can repeat an old one. The returned number is the one to
        // give WaitForCommand.
        commands_[++commandSeq_] = text;
        return commandSeq_;
    }
    // Sends packets until the server has executed command `seq`.
    bool WaitForCommand(int seq) {
        // At most 100 rounds, each waiting up to two seconds for a message. The messages read here
        // are not returned, so a test that wants their commands or snapshots should call
        // SendPacket and ReadMessage itself; the connection state they carry is still kept.
        for (int i = 0; i < 100 && commandAck < seq; i++) {
            SendPacket();
            ReadMessage(std::chrono::milliseconds(2000));
        }
        return commandAck >= seq;
    }

    // The next whole sequenced message, fragments joined.
    std::optional<ServerMessage> ReadMessage(std::chrono::milliseconds timeout = Timeout()) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto d = socket_.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            // Out-of-band replies start with four 0xff bytes and are skipped here, as are
            // datagrams too short to hold a sequence number.
            if (!d || d->size() < 4 || StartsWith(*d, "\xff\xff\xff\xff"))
                continue;
            uint8_t buffer[MAX_MSGLEN + 16];
            msg_t msg;
            InitNetMessage(&msg, buffer, sizeof(buffer));
            std::memcpy(buffer, d->data(), std::min(d->size(), sizeof(buffer)));
            msg.size = static_cast<int>(d->size());
            msg.rawMode = true;
            uint32_t seq = static_cast<uint32_t>(MSG_ReadInt32(&msg));
            if (seq & FRAGMENT_BIT) {
                int start = MSG_ReadInt16(&msg), length = MSG_ReadInt16(&msg);
                uint32_t number = seq & ~FRAGMENT_BIT;
                // Another message number, or a piece that starts at 0, begins a new message and
                // discards a partly joined one.
                if (number != fragmentSeq_ || start == 0) {
                    fragmentSeq_ = number;
                    fragments_.clear();
                }
                // Pieces are accepted only in order. With 1000 bytes joined so far, only a piece
                // with start 1000 fits; after a lost piece, the rest of that message is ignored.
                if (start != static_cast<int>(fragments_.size()))
                    continue;
                fragments_.append(d->data() + msg.readPos, static_cast<size_t>(length));
                // A full-size piece means more will follow, and a shorter one ends the message. A
                // message that is an exact multiple of FRAGMENT_SIZE therefore needs a final piece
                // of length zero.
                if (length == FRAGMENT_SIZE)
                    continue;
                // Rebuilds the layout of an unfragmented message, the four sequence bytes and then
                // the body, so both kinds continue below from byte 4, which is bit 32.
                std::string whole = d->substr(0, 4) + fragments_;
                fragments_.clear();
                std::memcpy(buffer, whole.data(), whole.size());
                msg.size = static_cast<int>(whole.size());
                msg.readPos = 4;
                msg.bitPos = 32;
                seq &= ~FRAGMENT_BIT;
            }
            // Must be set before Parse, which uses it both to find the frame a delta refers to and
            // as the key for storing the new one.
            incoming_ = static_cast<int>(seq);
            msg.rawMode = false;
            msg.bitPos = msg.readPos * 8;
            return Parse(&msg);
        }
        return std::nullopt;
    }

    // Forgets the connection, for a connect that the server answers with a
    // fresh slot record.
    void ResetSession() {
        // Numbering starts over, so command numbers from before this call mean nothing afterwards.
        // The socket, and with it the local port, is kept, as are the server port and qport.
        serverId = 0;
        outgoing_ = 1;
        incoming_ = 0;
        reliableAck_ = 0;
        commandSeq_ = 0;
        commandAck = 0;
        commands_.clear();
        baselines_.clear();
        frames_.clear();
        fragments_.clear();
        validSnapshot_ = false;
    }

    int serverId = 0;
    int commandAck = 0;

private:
    ServerMessage Parse(msg_t* msg) {
        ServerMessage m;
        m.reliableAck = MSG_ReadInt32(msg);
        // Taken from the start of the message, so the acknowledgement counts even if the rest
        // cannot be parsed.
        commandAck = m.reliableAck;
        while (!MSG_ReadPastEnd(msg)) {
            int op = MSG_ReadUInt8(msg);
            if (op == 8) {
                m.complete = true;
                break;
            }
            if (op == 5) {
                int seq = MSG_ReadInt32(msg);
                std::string text = MSG_ReadString(msg);
                // A command may arrive again until the server sees its acknowledgement. The
                // counter never goes back here, but the repeat is still listed in the message's
                // commands.
                if (seq > reliableAck_) {
                    reliableAck_ = seq;
                }
                m.commands.emplace_back(seq, text);
            } else if (op == 2) {
                m.gamestate = true;
                // Assigned outright, unlike above: a game state sets the point from which server
                // commands are counted.
                reliableAck_ = MSG_ReadInt32(msg);
                while (!MSG_ReadPastEnd(msg)) {
                    int c = MSG_ReadUInt8(msg);
                    if (c == 8)
                        break;
                    if (c == 3) {
                        int index = MSG_ReadInt16(msg);
                        m.configstrings[index] = MSG_ReadBigString(msg);
                    } else if (c == 4) {
                        int number = MSG_ReadBits(msg, 13);
                        entityState_t null{}, state{};
                        MSG_ReadDeltaEntity(msg, &null, &state, number);
                        m.baselines[number] = state;
                        // Kept beyond this message, since an entity that enters a later snapshot
                        // is coded against its baseline.
                        baselines_[number] = state;
                    } else {
                        return m;
                    }
                }
                m.clientNum = MSG_ReadInt32(msg);
            } else if (op == 7) {
                m.snapshot = true;
                m.serverTime = MSG_ReadInt32(msg);
                m.deltaNum = MSG_ReadUInt8(msg);
                m.snapFlags = MSG_ReadUInt8(msg);
                int areaBytes = MSG_ReadUInt8(msg);
                uint8_t areas[32];
                MSG_ReadBytes(msg, areas, std::min(areaBytes, 32));
                const Frame* old = nullptr;
                // Stays false if the frame below is missing, so the next moves ask for a snapshot
                // without delta; it becomes true again only once a snapshot is fully stored.
                validSnapshot_ = false;
                if (m.deltaNum) {
                    // deltaNum counts messages back: in message 40, a value of 2 refers to frame
                    // 38. Without that frame the rest cannot be decoded, so parsing stops with
                    // complete still false.
                    auto it = frames_.find(incoming_ - m.deltaNum);
                    if (it == frames_.end())
                        return m;
                    old = &it->second;
                }
                m.playerState.assign(MSG_PlayerStateSize(), 0);
                MSG_ReadDeltaPlayerState(msg, old ? old->ps.data() : nullptr, m.playerState.data());
                // The value is not used, but it has to be read to bring the position to the entity
                // list.
                MSG_ReadInt16(msg);
                std::map<int, entityState_t> entities = old ? old->entities : std::map<int, entityState_t>{};
                std::map<int, entityState_t> next;
                while (!MSG_ReadPastEnd(msg)) {
                    int number = MSG_ReadBits(msg, 13);
                    // All 13 bits set, 8191, ends the list and is not an entity number.
                    if (number == 8191)
                        break;
                    auto from = entities.find(number);
                    // An entity in the old frame is coded against its state there, a new one
                    // against its baseline. Where no baseline came, the lookup creates an empty
                    // entry to decode from.
                    const entityState_t* base = from != entities.end() ? &from->second : &baselines_[number];
                    entityState_t state{};
                    MSG_ReadDeltaEntity(msg, base, &state, number);
                    // Erase only after decoding, because base may point into this map. It also has
                    // to happen for a removed entity, or the loop below would carry it over: with
                    // 5 and 9 in the old frame and 9 removed, only 5 remains.
                    entities.erase(number);
                    if (state.number != ENTITYNUM_NONE)
                        next[number] = state;
                }
                // Entities the delta did not mention stay as they were.
                for (auto& [n, s] : entities)
                    if (!next.count(n))
                        next[n] = s;
                for (auto& [n, s] : next)
                    m.entities.push_back(s);
                frames_[incoming_] = Frame{m.playerState, next};
                validSnapshot_ = true;
            } else if (op == 6) {
                // The cast makes 65535 and -1 the same value, so the redirect test below works
                // whether or not the read extends the sign.
                int block = static_cast<int16_t>(MSG_ReadInt16(msg));
                if (block == -1) {
                    m.redirect = MSG_ReadString(msg);
                    m.redirectSize = MSG_ReadInt32(msg);
                    m.redirectOffset = MSG_ReadInt32(msg);
                    continue;
                }
                // Only block 0 carries the file size, ahead of its data. A size of -1 is followed
                // by the refusal text instead of data.
                if (block == 0) {
                    m.downloadSize = MSG_ReadInt32(msg);
                    if (m.downloadSize == -1) {
                        m.refusal = MSG_ReadString(msg);
                        continue;
                    }
                }
                int count = MSG_ReadInt16(msg);
                std::string bytes(static_cast<size_t>(std::max(count, 0)), '\0');
                MSG_ReadBytes(msg, bytes.data(), count);
                m.blocks.emplace_back(block, bytes);
            } else if (op != 1) {
                return m;
            }
        }
        return m;
    }

    struct Frame {
        std::vector<uint8_t> ps;
        std::map<int, entityState_t> entities;
    };
    UdpSocket socket_;
    int serverPort_;
    int qport_;
    int outgoing_ = 1;
    int incoming_ = 0;
    int reliableAck_ = 0;
    int commandSeq_ = 0;
    std::map<int, std::string> commands_;
    std::map<int, entityState_t> baselines_;
    std::map<int, Frame> frames_;
    std::string fragments_;
    bool validSnapshot_ = false;
    uint32_t fragmentSeq_ = 0;
};

// The sample sgame's player state, as it describes it.
inline void InstallSamplePlayerState() {
    std::vector<netField_t> table = {
        {"commandTime", 112, 32, 0},    {"origin[0]", 0, 0, 0},          {"origin[1]", 4, 0, 0},
        {"origin[2]", 8, 0, 0},         {"viewangles[0]", 100, 0, 0},    {"viewangles[1]", 104, 0, 0},
        {"viewangles[2]", 108, 0, 0},   {"delta_angles[0]", 88, 16, 0},  {"delta_angles[1]", 92, 16, 0},
        {"delta_angles[2]", 96, 16, 0}, {"viewheight", 80, -16, 0},      {"clientNum", 84, 8, 0},
        {"score", 16, -16, 0},
    };
    // The record size, 116, is the highest offset in the table, 112 for commandTime, plus that
    // field's four bytes.
    MSG_SetPlayerStateNetcodeTable(table, 116);
}

// The port of the server socket the executable opened last.
inline int ServerPort(Korvan& k) {
    std::string out = k.Output();
    std::smatch m;
    std::regex re("Opening IP socket: 127\\.0\\.0\\.1:([0-9]+)");
    // Later matches overwrite earlier ones, so the last port printed wins; 0 means no such line
    // has been printed yet.
    int port = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        port = std::stoi((*it)[1]);
    return port;
}

// Sends packets now and then (a packet that finds the client still waiting
// for its gamestate has the server send it again) until the gamestate of a
// connected client comes; false when it does not.
inline bool AwaitGameState(TestClient& c, int* clientNum = nullptr, ServerMessage* gamestate = nullptr) {
    // Up to 20 rounds of three seconds each. Other messages that arrive first are read and
    // dropped.
    for (int i = 0; i < 20; i++) {
        c.SendPacket();
        auto m = c.ReadMessage(std::chrono::milliseconds(3000));
        if (m && m->gamestate) {
            if (clientNum)
                *clientNum = m->clientNum;
            if (gamestate)
                *gamestate = *m;
            std::smatch id;
            // Later packets carry this id. From a string holding \sv_serverid\1234 it takes 1234;
            // if the key is absent, serverId keeps its value and the result is still true.
            if (m->configstrings.count(1) &&
                std::regex_search(m->configstrings[1], id, std::regex("\\\\sv_serverid\\\\(-?[0-9]+)")))
                c.serverId = std::stoi(id[1]);
            return true;
        }
    }
    return false;
}

// Connects a client as far as its game state; false when it does not come.
inline bool ConnectToGameState(TestClient& c, int qport, const std::string& name, int* clientNum = nullptr,
                               ServerMessage* gamestate = nullptr) {
    // The steps depend on each other: the challenge text must go back unchanged in the connect,
    // and the game state is awaited only after connectResponse. The qport given here goes into the
    // userinfo, while sequenced packets carry the one from the TestClient constructor, so pass the
    // same number to both.
    c.SendText("getchallenge");
    auto challenge = c.Reply("challengeResponse ");
    if (!challenge)
        return false;
    std::string hex = challenge->substr(std::strlen("challengeResponse "));
    c.SendConnect("\\protocol\\86\\qport\\" + std::to_string(qport) + "\\name\\" + name + "\\challenge\\" +
                  hex);
    if (!c.Reply("connectResponse"))
        return false;
    return AwaitGameState(c, clientNum, gamestate);
}

inline std::string Status(Korvan& server) {
    // Taken before the command is sent, so the end line of an earlier status cannot satisfy the
    // wait. The result runs from here to the end of the output so far and may include other lines
    // printed meanwhile.
    size_t mark = server.Size();
    server.Command("status");
    if (server.WaitFor("(end server status)", mark) == std::string::npos)
        return "";
    return server.Output().substr(mark);
}

}  // namespace ServerTest
