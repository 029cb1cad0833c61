/*
 * Sends remote console commands to a server and handles the answers that concern them. The rcon
 * command builds a message from the cvars and its arguments: at security levels 0 and 1 it goes
 * out at once, at level 2 it waits in a queue until the server's challenge arrives and is
 * encrypted together with the command. rconDiscover asks the server for its settings, and the
 * answer can raise the level. The queue and the last target are shared under one mutex, which is
 * released before anything is sent.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"

#include <deque>
#include <mutex>
#include <optional>

namespace {

Cvar::Cvar<std::string> rconDestination("rcon.client.destination",
                                        "Destination address for rcon commands, if empty the current server.", 0,
                                        "");
// The password never leaves this process in the clear unless the user
// lowered the level to 0 on purpose; outside text may not read it.
Cvar::Cvar<std::string> rconPassword("rcon.client.password", "Password used to protect the remote console",
                                     Cvar::SECRET, "");
// Plain rcon shows the password to everyone on the path, so the client asks
// for the challenge-bound form unless told otherwise.
Cvar::Range<Cvar::Cvar<int>> rconSecure("rcon.client.secure",
                                        "How secure the Rcon protocol should be: 0: Allow unencrypted rcon, 1: "
                                        "Require encryption, 2: Require encryption and challenge check",
                                        0, 2, 0, 2);

// One command with all that is needed to send it later. The cvars are copied in when the command
// is issued, so changing them while it waits does not affect it.
struct RconMessage {
    int secure = 0;
    std::string challenge;
    std::string command;
    std::string password;
    netAddress_t address{};
    std::string error;

    static RconMessage FromError(std::string text) {
        RconMessage message;
        message.secure = 3;
        message.error = std::move(text);
        return message;
    }
};

struct PendingRcon {
    // Guards both members below. It is not recursive, so code that holds it must not call
    // RememberTarget or CL_IsRconTarget.
    std::mutex mutex;
    std::deque<RconMessage> requests;
    // Where the last request or discovery went: its "print" replies are
    // accepted from there.
    std::optional<netAddress_t> lastTarget;
};

PendingRcon& Pending() {
    static PendingRcon pending;
    return pending;
}

// The server while connected, else the destination variable; nothing when
// the destination does not resolve.
std::optional<netAddress_t> RconTarget() {
    // A connection wins over the destination variable, even when that is set.
    if (CL_Static().state >= CA_CONNECTED) {
        return CL_Connection().serverAddress;
    }
    netAddress_t address{};
    if (!NET_StringToAddress(rconDestination.Get().c_str(), &address, ADDR_UNSPEC)) {
        Log::Notice("Could not resolve the rcon destination \"%s\"", rconDestination.Get());
        return std::nullopt;
    }
    return address;
}

void RememberTarget(const netAddress_t& address) {
    std::lock_guard<std::mutex> lock(Pending().mutex);
    Pending().lastTarget = address;
}

// Returns the reason a message cannot be sent, or empty text when it can.
std::string Validate(const RconMessage& message) {
    if (message.secure >= 3) {
        return "Unknown secure protocol";
    }
    if (message.password.empty()) {
        return "Missing password";
    }
    if (message.command.empty()) {
        return "Missing command";
    }
    if (message.secure == 2 && message.challenge.empty()) {
        return "Missing challenge";
    }
    return {};
}

void SendRcon(const RconMessage& message) {
    if (!message.error.empty()) {
        Log::Notice("Invalid rcon message: %s", message.error);
        return;
    }
    // Checked at sending time because a level 2 message has no challenge before then. An empty
    // command at that level is therefore reported once the challenge has arrived.
    std::string invalid = Validate(message);
    if (!invalid.empty()) {
        Log::Notice("Invalid rcon message: %s", invalid);
        return;
    }
    if (message.secure == 0) {
        // Escaped, so that a password with blanks or quotes stays one word.
        Net::SendOutOfBandPrint(NS_CLIENT, message.address, "rcon %s %s", Cmd::EscapeArgument(message.password),
                                message.command);
        return;
    }
    // The hash turns a password of whatever length into the 32 bytes an AES-256 key needs.
    Crypto::Data key = Crypto::SHA256(Crypto::Data(message.password.begin(), message.password.end()));
    // With challenge "abc" and command "status", level 2 encrypts "abc status" and level 1 just
    // "status".
    std::string plain = message.secure == 2 ? message.challenge + " " + message.command : message.command;
    Crypto::Data plaintext(plain.begin(), plain.end());
    Crypto::Data cipher;
    // When encryption fails nothing is sent; there is no fallback to the plain form.
    if (!Crypto::AES256Encrypt(plaintext, key, cipher)) {
        return;
    }
    // Base64 makes the binary cipher text fit a text packet. The word before it tells the server
    // whether a challenge precedes the command; "PLAIN" means without challenge, not unencrypted.
    Crypto::Data base64 = Crypto::Base64Encode(cipher);
    Net::SendOutOfBandPrint(NS_CLIENT, message.address, "srcon %s %s", message.secure == 2 ? "CHALLENGE" : "PLAIN",
                            std::string(base64.begin(), base64.end()));
}

class RconCmd : public Cmd::StaticCmd {
public:
    RconCmd() : StaticCmd("rcon", Cmd::SYSTEM, "Sends a remote console command") {}

    void Run(const Cmd::Args& args) const override {
        if (rconPassword.Get().empty()) {
            Log::Notice("You must set '%s' before issuing an rcon command.", "rcon.client.password");
            return;
        }
        // Tested before RontTarget's lookup, so that an empty variable gives this hint and not a
        // failed resolution.
        if (CL_Static().state < CA_CONNECTED && rconDestination.Get().empty()) {
            Log::Notice("Connect to a server or set the '%s' cvar to issue rcon commands",
                        "rcon.client.destination");
            return;
        }
        std::optional<netAddress_t> target = RconTarget();
        if (!target) {
            return;
        }
        RconMessage message;
        message.command = Cmd::JoinEscapedArgs(args, 1);
        message.secure = rconSecure.Get();
        message.password = rconPassword.Get();
        message.address = *target;
        // Recorded before sending, so that even a quick reply is recognised by CL_IsRconTarget.
        RememberTarget(*target);
        if (message.secure == 2) {
            {
                // Queued before the challenge is requested, so that the answer finds the message.
                // The inner block ends the lock before the network call.
                std::lock_guard<std::mutex> lock(Pending().mutex);
                Pending().requests.push_back(message);
            }
            Net::SendOutOfBand(NS_CLIENT, *target, std::string("getchallenge"));
            return;
        }
        SendRcon(message);
    }
};
RconCmd rconRegistration;

class RconDiscoverCmd : public Cmd::StaticCmd {
public:
    RconDiscoverCmd()
        : StaticCmd("rconDiscover", Cmd::SYSTEM, "Sends a request to the server to populate rcon.client cvars") {}

    void Run(const Cmd::Args&) const override {
        if (CL_Static().state < CA_CONNECTED && rconDestination.Get().empty()) {
            Log::Notice("Connect to a server or set the '%s' cvar to discover rcon settings",
                        "rcon.client.destination");
            return;
        }
        std::optional<netAddress_t> target = RconTarget();
        if (!target) {
            return;
        }
        // CL_RconInfoResponse ignores the answer unless it comes from the address stored here.
        RememberTarget(*target);
        Net::SendOutOfBand(NS_CLIENT, *target, std::string("rconinfo"));
    }
};
RconDiscoverCmd rconDiscoverRegistration;

}  // namespace

// Completes the oldest waiting request for this address and returns whether there was one. Each
// answer releases a single request, so two commands issued in a row need two answers. True does
// not mean sent: SendRcon can still refuse the message.
bool CL_RconChallengeResponse(const netAddress_t& from, Str::StringRef challenge) {
    std::optional<RconMessage> message;
    {
        std::lock_guard<std::mutex> lock(Pending().mutex);
        auto& requests = Pending().requests;
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            if (it->address.type == from.type && NET_CompareAddress(it->address, from)) {
                // Moved out under the lock so that SendRcon can run without it. The loop must stop
                // here, as erasing invalidates the deque's iterators.
                message = std::move(*it);
                requests.erase(it);
                break;
            }
        }
    }
    if (!message) {
        Log::Notice("Unwanted challenge response received.  Ignored.");
        return false;
    }
    message->challenge = challenge.str();
    SendRcon(*message);
    return true;
}

void CL_RconChallengeResponse(const netAddress_t& from, const Cmd::Args& args) {
    if (args.Argc() < 2) {
        // Without its argument the answer cannot complete a request.
        return;
    }
    CL_RconChallengeResponse(from, Str::StringRef(args.Argv(1)));
}

void CL_RconInfoResponse(const netAddress_t& from, Str::StringRef info) {
    if (!CL_IsRconTarget(from)) {
        return;
    }
    CL_RconInfoResponse(info.str());
}

void CL_RconInfoResponse(const std::string& info) {
    InfoMap map = InfoStringToMap(info);
    int level = 0;
    // Text that is not a number, or a level outside 0 to 2, leaves the setting alone.
    if (!Str::ParseInt32(level, map["secure"]) || level < 0 || level > 2) {
        return;
    }
    // A server may ask for more protection, never for less: a forged or
    // misconfigured answer must not switch the client to plain text.
    if (level > rconSecure.Get()) {
        rconSecure.Set(level);
    }
}

bool CL_IsRconTarget(const netAddress_t& from) {
    // Just the latest target counts: after a request to another server, the earlier one no longer
    // matches. Before the first request the answer is false.
    std::lock_guard<std::mutex> lock(Pending().mutex);
    const std::optional<netAddress_t>& target = Pending().lastTarget;
    return target && target->type == from.type && NET_CompareAddress(*target, from);
}
