/*
 * Answers packets that arrive outside an established client connection: status and info queries,
 * challenges, connection requests and remote console commands. SV_ConnectionlessPacket reads the
 * command word and passes the packet to its handler, with the server's privacy level deciding
 * which queries get a reply. Status and info queries first go through a rate limiter that keeps
 * its receipts in svs.queryLimits. Challenges are handed out by GetChallenge, kept in one shared
 * queue and used up by SV_CheckChallenge. Remote console requests are decoded, checked in a fixed
 * order and then run with their output sent back to the sender.
 */
#include "server/ServerLocal.h"

#include <nettle/base64.h>

#include <chrono>
#include <cstring>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Each record carries its own lifetime, so changing server.challenge.timeout affects only
// challenges issued afterwards.
struct ChallengeRecord {
    SteadyClock::time_point created;
    std::chrono::nanoseconds lifetime;
    std::vector<uint8_t> data;
    netAddress_t address;
};

// New records go to the back, so the front is the oldest and is the one dropped when the queue is
// full.
std::deque<ChallengeRecord> challenges;
// The two notice times are compared with svs.time, while lastRconTime holds Sys::Milliseconds. The
// two clocks must not be mixed.
int32_t lastFloodNotice = 0;
int32_t lastDRDoSNotice = 0;
int32_t lastRconTime = 0;

Cvar::Range<Cvar::Cvar<int>> challengeTimeout("server.challenge.timeout", "Timeout (in seconds) of a challenge", 0,
                                              5, 1, 2147483647);
Cvar::Range<Cvar::Cvar<unsigned int>> challengeLength(
    "server.challenge.length",
    "Length in bytes of the challenge data (The hexadecimal representation will be twice as long)", 0, 8, 1,
    4294967295u);
Cvar::Range<Cvar::Cvar<unsigned int>> challengeCount("server.challenge.count",
                                                     "Maximum number of active challenges kept in memory", 0, 1024,
                                                     1, 67108863);

Cvar::Cvar<std::string> rconPassword("rcon.server.password", "Password used to protect the remote console",
                                      Cvar::SECRET, "");
// Plain rcon puts the password on the wire and PLAIN srcon can be replayed:
// by default only challenge-bound srcon is accepted.
Cvar::Range<Cvar::Cvar<int>> rconSecure(
    "rcon.server.secure",
    "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: Require encryption, 2: Require "
    "encryption and challenge check",
    0, 2, 0, 2);

// Checks the whole queue rather than stopping at the first live record: lifetimes can differ, so a
// newer record may run out before an older one.
void ExpireChallenges() {
    auto now = SteadyClock::now();
    for (auto it = challenges.begin(); it != challenges.end();) {
        if (it->created + it->lifetime < now)
            it = challenges.erase(it);
        else
            ++it;
    }
}

// Returns -1 for anything that is not a hex digit; both letter cases are accepted, so '7' gives 7
// and 'f' or 'F' gives 15.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void GetChallenge(const netAddress_t& from) {
    std::vector<uint8_t> data(challengeLength.Get());
    Sys::GenRandomBytes(data.data(), data.size());
    ChallengeRecord record{SteadyClock::now(), std::chrono::seconds(challengeTimeout.Get()), data, from};
    // Expired records go first, so a live challenge is dropped only when the queue is still full
    // without them.
    ExpireChallenges();
    if (challenges.size() >= challengeCount.Get())
        challenges.pop_front();
    challenges.push_back(std::move(record));
    std::string hex;
    // Two digits per byte with leading zeros, as SV_CheckChallenge expects pairs: bytes 10 and 255
    // become "0aff".
    for (uint8_t b : data)
        hex += fmt::sprintf("%02x", b);
    Net::SendOutOfBandPrint(NS_SERVER, from, "challengeResponse %s", hex);
}

// Returns true when the query must be dropped. LAN senders are not limited, and address types
// other than IPv4 and IPv6 are refused. Otherwise a query passes if fewer than 48 receipts overall
// and fewer than 5 from the sender's network are under 2000 ms old. Only a query that passes
// leaves a receipt, so refused ones do not extend the limit.
bool CheckDRDoS(const netAddress_t& from) {
    if (NET_IsLANAddress(from))
        return false;
    if (from.type != ADDR_IP && from.type != ADDR_IP6)
        return true;
    // Receipts are kept per network, not per host: the last byte is cleared for IPv4, and
    // everything after the first 7 bytes (56 bits) for IPv6. The comparison below works because
    // stored addresses were masked the same way.
    netAddress_t network = from;
    if (from.type == ADDR_IP)
        network.ipv4[3] = 0;
    else
        std::memset(network.ipv6 + 7, 0, 9);
    int now = svs.time;
    int global = 0, local = 0;
    QueryReceipt* oldest = &svs.queryLimits[0];
    for (QueryReceipt& r : svs.queryLimits) {
        // A time of 0 marks a slot never used. It must not count towards the global total, which
        // matters while svs.time is still below 2000.
        if (r.time + 2000 > now) {
            if (r.time != 0)
                global++;
            if (NET_CompareBaseAdr(network, r.address))
                local++;
        }
        // Finds the slot to overwrite. Unused slots have time 0 and so are taken before any real
        // receipt.
        if (r.time < oldest->time)
            oldest = &r;
    }
    if (global >= 48) {
        // At most one notice per 1000 ms, so that a flood of queries does not also flood the log.
        if (now >= lastFloodNotice + 1000) {
            SV_NetLog().Notice("Detected flood of getinfo/getstatus connectionless packets");
            lastFloodNotice = now;
        }
        return true;
    }
    if (local >= 5) {
        if (now >= lastDRDoSNotice + 1000) {
            SV_NetLog().Notice(
                "Possible DRDoS attack to address %i.%i.%i.%i, ignoring getinfo/getstatus connectionless packet",
                from.ipv4[0], from.ipv4[1], from.ipv4[2], from.ipv4[3]);
            lastDRDoSNotice = now;
        }
        return true;
    }
    oldest->address = network;
    oldest->time = now;
    return false;
}

InfoMap ServerInfoMap() {
    return InfoStringToMap(Cvar::GetInfoString(Cvar::SERVER_INFO, false));
}

void StatusReply(const netAddress_t& from, const Cmd::Args& args) {
    InfoMap map = ServerInfoMap();
    // The challenge is echoed for the sender to match the reply. One with a backslash is ignored,
    // since that character separates keys and values in the info string.
    if (args.Argc() > 1 && args.Argv(1).find('\\') == std::string::npos)
        map["challenge"] = args.Argv(1);
    std::string players;
    for (int i = 0; i < SV_MaxClients(); i++) {
        const ServerClient& cl = svs.clients[i];
        // Relies on the order of the client states: everything up to and including CS_ZOMBIE is
        // left out of the reply.
        if (cl.state <= CS_ZOMBIE)
            continue;
        int score = sv.gameClients ? EntInt(SV_GameClientNum(i), 16) : 0;
        players += fmt::sprintf("%i %i \"%s\"\n", score, cl.ping, cl.name);
    }
    std::string text = fmt::sprintf("statusResponse\n%s\n%s", InfoMapToString(map), players);
    Net::SendOutOfBand(NS_SERVER, from, text);
}

void InfoReply(const netAddress_t& from, const Cmd::Args& args) {
    int humans = 0, bots = 0, privates = 0;
    int privateSlots = sv_privateClients.Get();
    for (int i = 0; i < SV_MaxClients(); i++) {
        const ServerClient& cl = svs.clients[i];
        if (cl.state <= CS_ZOMBIE)
            continue;
        // Anyone in a private slot counts as private, even a bot, because the slot number is
        // tested first.
        if (i < privateSlots)
            privates++;
        else if (SV_IsActiveBot(cl))
            bots++;
        else
            humans++;
    }
    InfoMap map;
    bool challenge = args.Argc() > 1 && args.Argv(1).find('\\') == std::string::npos;
    if (challenge) {
        map["challenge"] = args.Argv(1);
        // A master server can query over both IPv4 and IPv6. The last challenge from each master
        // is remembered, and when the next one arrives over the other family, the earlier one is
        // returned as challenge2. After "A" over IPv4, a query "B" over IPv6 is answered with
        // challenge B and challenge2 A, which ties the two addresses to one server.
        for (int m = 0; m < NUM_MASTERS; m++) {
            MasterRecord& master = SV_Master(m);
            if (!master.slot)
                continue;
            auto [v4, v6] = Net::GetResolvedAddress(master.slot);
            if (!NET_CompareBaseAdr(from, v4) && !NET_CompareBaseAdr(from, v6))
                continue;
            // False until this master has sent a first challenge, so there is nothing yet to
            // return as challenge2.
            bool known = master.lastChallengeType == ADDR_IP || master.lastChallengeType == ADDR_IP6;
            if (known && master.lastChallengeType != from.type) {
                map["challenge2"] = master.lastChallenge;
                master.lastChallengeType = from.type;
                master.lastChallenge = args.Argv(1);
                break;
            }
            master.lastChallengeType = from.type;
            master.lastChallenge = args.Argv(1);
        }
    }
    int maxClients = Cvar_GetInteger("sv_maxclients");
    map["protocol"] = std::to_string(PROTOCOL_VERSION);
    map["hostname"] = Cvar_GetString("sv_hostname");
    map["serverload"] = std::to_string(svs.serverLoad);
    map["mapname"] = Cvar_GetString("mapname");
    map["clients"] = std::to_string(humans + privates);
    map["bots"] = std::to_string(bots);
    // Free private slots are hidden from the advertised size. With 24 slots, 4 of them private and
    // 1 of those taken, the reply says 21. If more private slots are set than exist, only the
    // taken ones are reported.
    map["sv_maxclients"] =
        std::to_string(maxClients - privateSlots >= 0 ? privates + maxClients - privateSlots : privates);
    if (*Cvar_GetString("sv_statsURL"))
        map["stats"] = Cvar_GetString("sv_statsURL");
    map["gamename"] = "qmz";
    Net::SendOutOfBandPrint(NS_SERVER, from, "infoResponse\n%s", InfoMapToString(map));
}

// Remote console.

struct RconMessage {
    int secure = 3;
    std::string challenge, command, password;
    std::string error;

    static RconMessage FromError(std::string text) {
        RconMessage m;
        m.error = std::move(text);
        return m;
    }

    // Checks only that the needed parts are present and sets why to the first one missing. Whether
    // password and challenge are correct is left to SV_RconRequest.
    bool Validate(std::string& why) const {
        if (secure >= 3)
            why = "Unknown secure protocol";
        else if (password.empty())
            why = "Missing password";
        else if (command.empty())
            why = "Missing command";
        else if (secure == 2 && challenge.empty())
            why = "Missing challenge";
        else
            return true;
        return false;
    }
};

// Collects command output and sends it to the peer in larger packets instead of one per line.
// There is no flush on destruction, so the owner must call Flush when the commands are done.
class RconEnvironment : public Cmd::DefaultEnvironment {
public:
    explicit RconEnvironment(const netAddress_t& peer) : peer_(peer) {}
    void Print(Str::StringRef text) override {
        // Sends what is held before the new text would bring the buffer to LIMIT. The empty test
        // avoids a pointless flush when the text alone is that long.
        if (buffer_.size() + text.size() >= LIMIT && !buffer_.empty())
            Flush();
        buffer_ += text.str();
        buffer_ += '\n';
    }
    void Flush() {
        if (buffer_.empty())
            return;
        Net::SendOutOfBand(NS_SERVER, peer_, fmt::sprintf("%s\n%s", "print", buffer_));
        buffer_.clear();
    }

private:
    static constexpr size_t LIMIT = 32767 - 5;
    netAddress_t peer_;
    std::string buffer_;
};

// Goes through the full longer string without stopping at the first difference, so the time taken
// does not show how many leading characters matched. Missing characters read as 0, which is why
// the lengths are compared separately: otherwise "ab" would equal "ab" followed by a zero byte.
bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    unsigned diff = a.size() != b.size();
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

// Expects "rcon password command..." or "srcon method payload", hence at least three arguments.
// With no server password set, every request is refused here.
RconMessage DecodeRcon(const Cmd::Args& args) {
    if (args.Argc() < 3)
        return RconMessage::FromError("Invalid command");
    std::string serverPassword = rconPassword.Get();
    if (serverPassword.empty())
        return RconMessage::FromError("rcon.server.password not set");
    RconMessage m;
    if (args.Argv(0) == "rcon") {
        m.secure = 0;
        m.password = args.Argv(1);
        m.command = Cmd::JoinEscapedArgs(args, 2);
        return m;
    }
    const std::string& method = args.Argv(1);
    const std::string& text = args.Argv(2);
    // The buffer is sized for the largest possible result. The decoder stores the real byte count
    // in length, and the resize below trims the rest so that no padding bytes reach the
    // decryption.
    std::vector<uint8_t> payload(BASE64_DECODE_LENGTH(text.size()) + 1);
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t length = payload.size();
    if (!base64_decode_update(&ctx, &length, payload.data(), text.size(), text.data()) ||
        !base64_decode_final(&ctx))
        return RconMessage::FromError("Invalid Base64 string");
    payload.resize(length);
    Crypto::Data key = Crypto::SHA256(Crypto::Data(serverPassword.begin(), serverPassword.end()));
    Crypto::Data plain;
    if (!Crypto::AES256Decrypt(payload, key, plain))
        return RconMessage::FromError("Error during decryption");
    std::string plaintext(plain.begin(), plain.end());
    // An encrypted request carries no password field; the key derived from the password takes its
    // place. Filling it in lets srcon go through the same password checks as plain rcon.
    m.password = serverPassword;
    if (method == "CHALLENGE") {
        // The first word is the challenge, and the command runs from the next word to the end of
        // that line: "0a1b status" gives challenge 0a1b and command status. If there is no second
        // word, the command stays empty and Validate reports it.
        size_t start = plaintext.find_first_not_of(" \t\r\n");
        size_t end = start == std::string::npos ? std::string::npos : plaintext.find_first_of(" \t\r\n", start);
        m.challenge = start == std::string::npos ? "" : plaintext.substr(start, end - start);
        size_t cmd = end == std::string::npos ? std::string::npos : plaintext.find_first_not_of(" \t\r\n", end);
        // When there is no newline, npos minus cmd is still a huge count, and substr cuts it at
        // the end of the text.
        m.command = cmd == std::string::npos ? "" : plaintext.substr(cmd, plaintext.find('\n', cmd) - cmd);
        m.secure = 2;
    } else {
        m.command = plaintext;
        // Any method other than CHALLENGE or PLAIN gets level 3, which Validate turns into
        // "Unknown secure protocol".
        m.secure = method == "PLAIN" ? 1 : 3;
    }
    return m;
}

}  // namespace

// Word by word as the tokeniser cuts them, but on the text itself: quotes,
// escapes and spacing stay as they came; only the words after a password
// variable's name become "<hidden>".
std::string SV_HideSecrets(const std::string& command) {
    const char* cursor = command.data();
    const char* end = cursor + command.size();
    std::string out;
    // Never reset, so every later word is hidden: "set rcon.server.password a b" becomes "set
    // rcon.server.password <hidden> <hidden>".
    bool hide = false;
    while (true) {
        const char* gap = cursor;
        Cmd::SkipSeparators(cursor, end);
        out.append(gap, cursor);
        if (cursor == end)
            return out;
        const char* start = cursor;
        std::string word;
        do {
            Cmd::ReadWordPiece(cursor, end, word);
            // Looks ahead with a copy, so the separators stay in place for the next round to copy
            // out. Pieces with no separator between them, such as a quoted part touching plain
            // text, are joined into one word.
            const char* probe = cursor;
            if (cursor == end || Cmd::SkipSeparators(probe, end))
                break;
        } while (true);
        if (hide)
            out += "<hidden>";
        else
            out.append(start, cursor);
        // Tested after the word has been written, so the variable's name stays readable and hiding
        // begins with the next word.
        if (Str::EqualsIgnoreCase(word, "rcon.server.password") || Str::EqualsIgnoreCase(word, "sv_privatePassword") ||
            Str::EqualsIgnoreCase(word, "rcon.client.password") || Str::EqualsIgnoreCase(word, "net_socksPassword"))
            hide = true;
    }
}

// Decodes a request without running it and returns an empty string if it is complete. The required
// level, the password comparison and the challenge are not checked here, so an empty result does
// not mean the request is authorised.
std::string SV_DecodeRconRequest(const Cmd::Args& args, std::string& command) {
    RconMessage m = DecodeRcon(args);
    std::string error = m.error;
    if (error.empty())
        m.Validate(error);
    command = m.command;
    return error;
}

// Each challenge works once: a match on both data and address removes it, while a failed attempt
// leaves the queue's live records alone. Odd-length or non-hex text is refused. ageNs may be null
// and is written only on a match.
bool SV_CheckChallenge(const netAddress_t& from, Str::StringRef text, int64_t* ageNs) {
    if (text.size() % 2)
        return false;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        data.push_back(uint8_t(hi * 16 + lo));
    }
    // Must come before the search, or a challenge past its lifetime could still match.
    ExpireChallenges();
    for (auto it = challenges.begin(); it != challenges.end(); ++it) {
        if (it->data == data && NET_CompareAddress(it->address, from)) {
            // The age has to be read before the erase below, which makes the iterator invalid.
            if (ageNs)
                *ageNs = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - it->created).count();
            challenges.erase(it);
            return true;
        }
    }
    return false;
}

void SV_ClearChallenges() {
    challenges.clear();
}

void SV_RconRequest(const netAddress_t& from, const Cmd::Args& args) {
    int now = Sys::Milliseconds();
    int elapsed = now - lastRconTime;
    // Updated even for requests that are then dropped, and shared by all senders. Requests that
    // keep coming less than 180 ms apart are therefore all ignored until there is a long enough
    // gap.
    lastRconTime = now;
    if (elapsed <= 179)
        return;
    RconMessage m = DecodeRcon(args);
    std::string error = m.error;
    // The branch is empty on purpose of the chain: Validate has already put the reason in error.
    // The challenge is checked last because a match uses it up, so a request that fails an earlier
    // test does not spend it.
    if (error.empty() && !m.Validate(error)) {
    } else if (error.empty() && m.secure < rconSecure.Get()) {
        error = "Weak security";
    } else if (error.empty() && !ConstantTimeEquals(m.password, rconPassword.Get())) {
        error = "Bad password";
    } else if (error.empty() && m.secure == 2 && !SV_CheckChallenge(from, m.challenge, nullptr)) {
        error = "Mismatched challenge";
    }
    if (error.empty()) {
        SV_NetLog().Notice("Rcon from %s:\n%s", Net::FormatAddress(from, false), SV_HideSecrets(m.command));
        RconEnvironment env(from);
        Cmd::ExecuteCommand(m.command, true, &env);
        Cmd::ExecuteCommandBuffer();
        // Sends the output still in the buffer, which would otherwise be lost when env goes out of
        // scope.
        env.Flush();
        return;
    }
    // A failure less than 600 ms after the previous request is neither logged nor answered,
    // although a valid command is accepted from 180 ms on.
    if (elapsed > 599) {
        SV_NetLog().Notice("Bad rcon from %s:\n%s\n%s", Net::FormatAddress(from, false),
                           SV_HideSecrets(Cmd::JoinEscapedArgs(args, 2)), error);
        if (static_cast<int>(serverPrivate.Get()) <= 1)
            Net::SendOutOfBandPrint(NS_SERVER, from, "error\n%s", error);
    }
}

// Tells a client how to build its request: a challenge is announced as needed only at level 2, and
// timeout is how many seconds a new one stays valid.
void SV_RconInfoRequest(const netAddress_t& from) {
    InfoMap map;
    map["secure"] = std::to_string(rconSecure.Get());
    map["encryption"] = "AES256";
    map["key"] = "SHA256";
    map["challenge"] = rconSecure.Get() > 1 ? "1" : "0";
    map["timeout"] = std::to_string(challengeTimeout.Get());
    Net::SendOutOfBandPrint(NS_SERVER, from, "rconInfoResponse\n%s\n", InfoMapToString(map));
}

void SV_ConnectionlessPacket(const netAddress_t& from, msg_t* msg) {
    MSG_BeginReading(msg);
    msg->rawMode = true;
    MSG_ReadInt32(msg);
    // A connect packet is compressed after its command word: 4 bytes of header, 7 of "connect" and
    // 1 separator give offset 12. It has to be unpacked before the line is read, and the size test
    // keeps memcmp within the packet.
    if (msg->size >= 11 && std::memcmp(msg->data + 4, "connect", 7) == 0)
        Huff_DecompressTail(msg, 12);
    std::string line = MSG_ReadLine(msg);
    Cmd::Args args(line);
    if (args.Argc() == 0)
        return;
    std::string address = Net::FormatAddress(from, false);
    SV_NetLog().Debug("SV packet %s : %s", address, args.Argv(0));
    const std::string& c = args.Argv(0);
    int privacy = static_cast<int>(serverPrivate.Get());
    if (c == "getstatus") {
        // The limiter runs before the privacy test, so a query leaves its receipt even when the
        // privacy level then prevents a reply.
        if (!CheckDRDoS(from) && privacy <= 1)
            StatusReply(from, args);
    } else if (c == "getinfo") {
        if (!CheckDRDoS(from) && privacy <= 1 && SV_Running())
            InfoReply(from, args);
    } else if (c == "getchallenge") {
        // Above the level that silences status and info, challenges are still given out; from
        // level 3 on, only LAN addresses get one.
        if (privacy < 3 || NET_IsLANAddress(from))
            GetChallenge(from);
    } else if (c == "connect") {
        SVC_DirectConnect(from, args);
    } else if (c == "rcon" || c == "srcon") {
        // Not tied to the privacy level here; SV_RconRequest does its own checks and uses the
        // level only to decide whether to send errors back.
        SV_RconRequest(from, args);
    } else if (c == "rconinfo") {
        if (privacy <= 1)
            SV_RconInfoRequest(from);
    } else if (c == "disconnect") {
    } else if (c == "ping") {
        if (privacy <= 1)
            Net::SendOutOfBand(NS_SERVER, from, std::string("ack\n"));
    } else {
        SV_NetLog().Verbose("bad connectionless packet from %s: %s", address, Cmd::JoinArgs(args, 0));
    }
}
