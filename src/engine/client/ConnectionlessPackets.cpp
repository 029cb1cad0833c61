/*
 * Sorts every packet handed to the client by its first four bytes: four 0xff bytes mark a text
 * command outside the channel, and anything else must belong to the open netchan. Text commands
 * are dispatched on their first word, and two of them carry the handshake: challengeResponse leads
 * from CA_CONNECTING to CA_CHALLENGING, and connectResponse creates the netchan and leads to
 * CA_CONNECTED. From then on sequenced packets pass through the netchan to the message parser and,
 * while recording, to the demo. Text commands can come from any address, so the handlers that
 * change the connection compare the sender first.
 */
#include "client/ClientLocal.h"

#include <cstring>

namespace {

// Colour codes taken out, so a server's text cannot dress itself up as
// something of the engine's.
std::string Plain(Str::StringRef text) {
    // "^1Red^^x^" becomes "Red^x^": a code loses both its characters, a doubled caret leaves one,
    // and a caret at the very end stays.
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '^' && i + 1 < text.size()) {
            if (text[i + 1] == '^') {
                out += '^';
                i++;
                continue;
            }
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            if (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '*') {
                i++;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Once the channel is open its remote address decides, before that the address the connect
// resolved. Below CA_CONNECTING no sender counts as the server.
bool FromServer(const netAddress_t& from) {
    const ClientConnection& clc = CL_Connection();
    if (CL_Static().state < CA_CONNECTING)
        return false;
    const netAddress_t& server = clc.netchan ? clc.netchan->remoteAddress : clc.serverAddress;
    return NET_CompareAddress(from, server);
}

// Outside CA_CONNECTING a challenge cannot belong to the handshake, so it is passed to the remote
// console code instead.
void ChallengeResponse(const netAddress_t& from, const Cmd::Args& args) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    if (cls.state != CA_CONNECTING) {
        CL_RconChallengeResponse(from, args);
        return;
    }
    if (!NET_CompareAddress(from, clc.serverAddress) || args.Argc() < 2)
        return;
    clc.challenge = args.Argv(1);
    clc.handshakeCount = 0;
    // Lets the connect packet leave on the next CL_SendConnectionRequest instead of waiting out
    // the 3000 msec since "getchallenge".
    clc.handshakeTime = -99999;
    cls.state = CA_CHALLENGING;
    Log::Debug("challenge: %s", clc.challenge);
}

// Only CA_CHALLENGING gets past the first two tests, so a repeated reply cannot replace a channel
// that is already in use.
void ConnectResponse(const netAddress_t& from) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    if (cls.state > CA_CHALLENGING) {
        Log::Notice("Dup connect received. Ignored.");
        return;
    }
    if (cls.state < CA_CHALLENGING) {
        Log::Notice("connectResponse packet while not connecting. Ignored.");
        return;
    }
    if (!NET_CompareAddress(from, clc.serverAddress)) {
        Log::Notice("connectResponse from a different address. Ignored.");
        Log::Notice("%s should have been %s", Net::FormatAddress(from, false), Net::FormatAddress(clc.serverAddress));
        return;
    }
    clc.netchan = std::make_unique<netchan_t>();
    // The qport must be the one the connect packet announced in its info string, since both read
    // the same variable.
    Netchan_Setup(clc.netchan.get(), NS_CLIENT, from, Net::qportVariable.Get());
    cls.state = CA_CONNECTED;
    // A send time far in the past makes the first packet on the new channel due at once.
    clc.lastPacketSentTime = -9999;
}

void Print(const netAddress_t& from, msg_t* msg) {
    ClientConnection& clc = CL_Connection();
    bool fromServer = FromServer(from);
    // Only the server, or the target of the remote console, may print on
    // this console; only the server may end the connection with a dialog.
    if (!fromServer && !CL_IsRconTarget(from))
        return;
    std::string text = MSG_ReadBigString(msg);
    const std::string marker = "[err_dialog]";
    if (Str::StartsWithIgnoreCase(marker, text)) {
        if (!fromServer)
            return;
        // The marker is cut off by its length, so "[err_dialog]Server full" leaves "Server full".
        // It is stored before the drop, which leaves this function by an exception.
        clc.printText = Str::PeerText(Str::StringRef(text).view().substr(marker.size()));
        Sys::Drop("^3Server disconnected:\n^7%s", clc.printText);
    }
    clc.printText = Str::PeerText(text);
    Log::Notice("%s", clc.printText);
}

// A master's list names its command word and goes straight on with its
// first entry ("\\" or "/") or its extended header (NUL): the word is the
// text before the first of these bytes, not the line's first argument.
bool IsServerListReply(const msg_t* msg, Str::StringRef word) {
    // The word sits behind the 4 marker bytes: "getserversResponse" has 18 letters, so the
    // deciding byte is at offset 22, and a packet of exactly 22 bytes counts as a reply without
    // entries.
    size_t length = word.size();
    if (static_cast<size_t>(msg->size) < 4 + length || std::memcmp(msg->data + 4, word.data(), length) != 0)
        return false;
    if (static_cast<size_t>(msg->size) == 4 + length)
        return true;
    // "getserversExtResponseLinks" fails here on its 'L' and so reaches its own branch in
    // ConnectionlessPacket.
    uint8_t next = msg->data[4 + length];
    return next == 0 || next == '\\' || next == '/';
}

void ConnectionlessPacket(const netAddress_t& from, msg_t* msg) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    for (bool extended : {false, true}) {
        const char* word = extended ? "getserversExtResponse" : "getserversResponse";
        if (IsServerListReply(msg, word)) {
            Log::Debug("CL packet %s: %s", Net::FormatAddress(from), word);
            CL_ServersResponsePacket(from, msg, extended);
            return;
        }
    }
    // Raw mode because these packets are plain bytes, not bit-coded; the integer read next only
    // steps over the marker.
    MSG_BeginReading(msg);
    msg->rawMode = true;
    MSG_ReadInt32(msg);
    // Takes just the first line. Whatever follows stays unread in msg for the handler, as Print
    // and the "error" branch need it.
    Cmd::Args args(MSG_ReadLine(msg));
    if (args.Argc() < 1)
        return;
    std::string address = Net::FormatAddress(from);
    const std::string& c = args.Argv(0);
    Log::Debug("CL packet %s: %s", address, c);

    if (c == "challengeResponse") {
        ChallengeResponse(from, args);
    } else if (c == "connectResponse") {
        ConnectResponse(from);
    } else if (c == "infoResponse") {
        CL_ServerInfoPacket(from, msg);
    } else if (c == "statusResponse") {
        CL_ServerStatusResponse(from, msg);
    } else if (c == "disconnect") {
        // Heeded only after 3000 msec of silence: with lastPacketTime at 10000 it is ignored at
        // 12999 and drops the connection at 13000. Text packets do not refresh that time.
        if (cls.state >= CA_CONNECTING && FromServer(from) && int64_t{cls.realtime} - clc.lastPacketTime > 2999) {
            Cvar_Set("com_errorMessage", "Server disconnected for unknown reason");
            Sys::Drop("Server disconnected for unknown reason");
        }
    } else if (c == "echo" && args.Argc() >= 2) {
        // Answered only to the server: anyone else could aim the reply at
        // a third party.
        if (FromServer(from))
            Net::SendOutOfBand(NS_CLIENT, from, args.Argv(1));
    } else if (c == "print") {
        Print(from, msg);
    } else if (c == "getserversResponse") {
        // Reached when a blank or a line end follows the word, which IsServerListReply does not
        // accept.
        CL_ServersResponsePacket(from, msg, false);
    } else if (c == "getserversExtResponseLinks") {
        CL_ServerLinksResponsePacket(from, msg);
    } else if (c == "getserversExtResponse") {
        CL_ServersResponsePacket(from, msg, true);
    } else if (c == "error") {
        Log::Warn("%s", Str::PeerText(Plain(MSG_ReadLine(msg))));
    } else if (c == "rconInfoResponse") {
        if (CL_IsRconTarget(from))
            CL_RconInfoResponse(Str::PeerText(MSG_ReadString(msg), 1023));
    } else {
        Log::Debug("Unknown connectionless packet command.");
    }
}

void Ignored(const netAddress_t& from) {
    ClientConnection& clc = CL_Connection();
    clc.packetsIgnored++;
    clc.lastIgnoredFrom = from;
}

}  // namespace

void CL_HandlePacket(const netAddress_t& from, msg_t* msg) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    if (msg->size < 4) {
        clc.lastPacketTime = cls.realtime;
        if (cls.state >= CA_CONNECTED)
            Log::Notice("%s: Runt packet", Net::FormatAddress(from));
        Ignored(from);
        return;
    }
    // Tested before the channel checks, because the handshake replies arrive while there is no
    // netchan yet.
    if (std::memcmp(msg->data, "\xff\xff\xff\xff", 4) == 0) {
        ConnectionlessPacket(from, msg);
        return;
    }
    clc.lastPacketTime = cls.realtime;
    if (cls.state < CA_CONNECTED || !clc.netchan) {
        Ignored(from);
        return;
    }
    if (!NET_CompareAddress(from, clc.netchan->remoteAddress)) {
        Log::Debug("%s: sequenced packet without connection", Net::FormatAddress(from));
        Ignored(from);
        return;
    }
    MSG_BeginReading(msg);
    msg->rawMode = true;
    // A packet the channel turns down ends here, before lastMessageNum moves and before anything
    // is parsed.
    if (!Netchan_AcceptPacket(clc.netchan.get(), msg))
        return;
    clc.lastMessageNum = clc.netchan->incomingSeq;
    clc.lastPacketTime = cls.realtime;
    msg->rawMode = false;
    // The channel header was read bytewise and the body is read bit by bit, so the bit position
    // takes over where the bytes stopped: after 4 bytes it is 32.
    msg->bitPos = msg->readPos * 8;
    // Parsed first: the full snapshot a recording waits for is the first
    // message the recording keeps. Parsing leaves the bytes as they came.
    int headerBytes = msg->readPos;
    // Parsing moves readPos, which is why headerBytes is taken beforehand for the demo writer.
    CL_ParseServerMessage(msg);
    if (clc.demorecording && !clc.demowaiting)
        CL_WriteDemoMessage(msg, headerBytes);
}
