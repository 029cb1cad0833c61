/*
 * Gives the cgame the server browser: list lookups by source and index, pings of the visible
 * servers, and status queries. The module calls CL_UpdateVisiblePings and CL_ServerStatus
 * repeatedly: one call sends requests and notes them in slots of the shared CL_ServerBrowser()
 * record, and a later call picks up the answer found there. A ping slot whose address has port 0
 * is free. The switch at the end maps message numbers to these functions.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "client/ServerList.h"

namespace {

// Age after which CL_ServerStatus repeats an unanswered request.
Cvar::Range<Cvar::Cvar<int>> serverStatusResendTime("cl_serverStatusResendTime",
                                                    "timeout (ms) for serverstatus requests", 0, 750, 100, 9999);

// The index is checked against the array size, not the current count. An unknown source or index
// gives null, which the callers turn into -1 or false.
ServerListEntry* Entry(int source, int index) {
    int size = 0;
    int* count = nullptr;
    ServerListEntry* list = CL_ServerListOf(source, &size, &count);
    if (!list || index < 0 || index >= size) {
        return nullptr;
    }
    return &list[index];
}

// Port 0 is what marks the slot free; start and time keep old values until CL_UpdateVisiblePings
// claims it.
void FreeSlot(PingSlot& slot) {
    slot.info.clear();
    slot.address.port = 0;
}

// Claims the slot for the address. Clearing retrieved keeps a query for another server from taking
// it over, and startTime begins the resend timeout.
void AskStatus(ServerStatusSlot& slot, const netAddress_t& address, int now) {
    slot.address = address;
    slot.retrieved = false;
    slot.pending = true;
    slot.print = false;
    slot.time = 0;
    slot.startTime = now;
    Net::SendOutOfBand(NS_CLIENT, address, std::string("getstatus"));
}

}  // namespace

int CL_ServerCount(int source) {
    int size = 0;
    int* count = nullptr;
    return CL_ServerListOf(source, &size, &count) ? *count : 0;
}

std::string CL_ServerInfo(int source, int index, int size) {
    if (size < 1) {
        Sys::Drop("Q_strncpyz: destsize < 1");
    }
    std::string info = CL_ServerInfoString(source, index);
    // The size includes a terminator, so 1024 keeps 1023 characters and 1 keeps none.
    if (info.size() > static_cast<size_t>(size - 1)) {
        info.resize(static_cast<size_t>(size - 1));
    }
    return info;
}

int CL_ServerPing(int source, int index) {
    ServerListEntry* entry = Entry(source, index);
    return entry ? entry->ping : -1;
}

void CL_MarkServerVisible(int source, int index, bool visible) {
    int size = 0;
    int* count = nullptr;
    ServerListEntry* list = CL_ServerListOf(source, &size, &count);
    if (!list) {
        return;
    }
    // Index -1 covers the whole array, including entries past the current count.
    if (index == -1) {
        for (int i = 0; i < size; i++) {
            list[i].visible = visible;
        }
    } else if (index >= 0 && index < size) {
        list[index].visible = visible;
    }
}

bool CL_ServerIsVisible(int source, int index) {
    ServerListEntry* entry = Entry(source, index);
    return entry && entry->visible;
}

void CL_ResetPings(int source) {
    int size = 0;
    int* count = nullptr;
    ServerListEntry* list = CL_ServerListOf(source, &size, &count);
    for (int i = 0; list && i < size; i++) {
        // With the attempts back at 0, CL_UpdateVisiblePings begins again at its first pass;
        // visibility stays as it was.
        list[i].pingState = 0;
        list[i].ping = -1;
        list[i].pingAttempts = 0;
    }
}

// Settles the running pings, then starts new ones as the spacing allows. True asks the caller to
// keep calling.
bool CL_UpdateVisiblePings(int source) {
    if (source != 0 && source != 1) {
        return false;
    }
    ServerBrowser& browser = CL_ServerBrowser();
    browser.pingUpdateSource = source;
    int now = Sys::Milliseconds();
    int inUse = 0;
    // Counted before the loop below frees slots, so the call that settles the last ping can still
    // return true and the next one false.
    for (const PingSlot& slot : browser.pings) {
        inUse += slot.address.port != 0;
    }
    for (PingSlot& slot : browser.pings) {
        if (slot.address.port == 0) {
            continue;
        }
        // This points into the slot, so the entries must be updated before FreeSlot clears the
        // text. A time of 0 or more is an answer, while -1 is set at sending. With cl_maxPing at
        // 800, a ping started at 1000 still waits at 1799 and is given up at 1800.
        const char* info = slot.info.c_str();
        if (slot.time >= 0) {
            CL_UpdateServerEntries(slot.address, info, 1, slot.time);
            FreeSlot(slot);
        } else if (now - slot.start < Cvar_GetInteger("cl_maxPing")) {
            CL_UpdateServerEntries(slot.address, info, 0, 0);
        } else {
            CL_UpdateServerEntries(slot.address, info, 2, 0);
            FreeSlot(slot);
        }
    }
    if (inUse > MAX_PING_SLOTS - 1) {
        return true;
    }

    int size = 0;
    int* countPtr = nullptr;
    ServerListEntry* list = CL_ServerListOf(source, &size, &countPtr);
    bool result = inUse > 0;
    int count = std::min(*countPtr, size);
    if (count <= 0) {
        return result;
    }
    // The pass becomes the lowest attempt count among visible servers not in state 1, so first
    // tries go out before retries; 3 means nothing is left to ask.
    int pass = 3;
    for (int i = 0; i < count; i++) {
        if (list[i].visible && list[i].pingState != 1) {
            pass = std::min(pass, list[i].pingAttempts);
        }
    }
    const char* spacingVars[] = {"cl_pingSpacing", "cl_pingSpacingRetry1", "cl_pingSpacingRetry2"};
    int spacing = 0;
    for (;; pass++) {
        if (pass >= 3) {
            return result;
        }
        // A negative spacing skips its pass. With cl_pingSpacing at -1, a server with 0 attempts
        // is asked in pass 1 and goes straight to 2 attempts.
        spacing = Cvar_GetInteger(spacingVars[pass]);
        if (spacing >= 0) {
            break;
        }
    }
    if (now < browser.lastPingSendTime + spacing) {
        return true;
    }
    for (int i = 0; i < count; i++) {
        ServerListEntry& entry = list[i];
        if (!entry.visible || entry.pingState == 1 || entry.pingAttempts > pass) {
            continue;
        }
        bool asked = false;
        for (const PingSlot& slot : browser.pings) {
            // A server whose ping still occupies a slot is passed over, so it spends neither
            // another attempt nor a second slot.
            asked = asked || (slot.address.port != 0 && CL_SameServer(slot.address, entry.address));
        }
        if (asked) {
            continue;
        }
        PingSlot* slot = nullptr;
        for (PingSlot& candidate : browser.pings) {
            if (candidate.address.port == 0) {
                slot = &candidate;
                break;
            }
        }
        if (!slot) {
            slot = &CL_GetFreePing();
        }
        slot->address = entry.address;
        slot->start = now;
        slot->time = -1;
        CL_NewPingChallenge(*slot);
        CL_SendPingRequest(entry.address, slot->challenge);
        inUse++;
        browser.lastPingSendTime = slot->start;
        entry.pingAttempts = pass + 1;
        if (inUse == MAX_PING_SLOTS) {
            return true;
        }
        // A positive spacing allows one new ping per call; 0 goes on until the slots are full or
        // the list ends.
        if (spacing >= 1) {
            break;
        }
    }
    return inUse > 0;
}

void CL_ResetServerStatus() {
    for (ServerStatusSlot& slot : CL_ServerBrowser().status) {
        slot.address.port = 0;
        // Marked as retrieved so that CL_ServerStatus may give the slot to the next address.
        slot.retrieved = true;
    }
}

std::pair<std::string, int> CL_ServerStatus(const std::string& addressText, int size) {
    if (size < 1) {
        Sys::Drop("Q_strncpyz: destsize < 1");
    }
    if (addressText.empty()) {
        CL_ResetServerStatus();
        return {"", 0};
    }
    netAddress_t address{};
    if (!NET_StringToAddress(addressText.c_str(), &address, ADDR_UNSPEC)) {
        return {"", 0};
    }
    int now = Sys::Milliseconds();
    ServerStatusSlot& slot = CL_GetStatusSlot(address);
    if (CL_SameServer(slot.address, address)) {
        if (slot.pending) {
            // At 750 ms, a request sent at 1000 is repeated from 1751 on.
            if (slot.startTime < now - serverStatusResendTime.Get()) {
                AskStatus(slot, address, now);
            }
            return {"", 0};
        }
        // The text stays in the slot, so asking again returns it, while retrieved now lets another
        // server take the slot.
        std::string text = slot.text.substr(0, static_cast<size_t>(size - 1));
        slot.retrieved = true;
        slot.startTime = 0;
        return {text, 1};
    }
    // The slot holds another address here. It is taken over only once that answer was fetched or
    // reset; otherwise the caller has to ask again later.
    if (slot.retrieved) {
        AskStatus(slot, address, now);
    }
    return {"", 0};
}

using namespace CGameSyscall;

// The server browser's lists, pings and status requests.
bool CG_ServerListSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 83:
            IPC::HandleMsg<ServerCountMsg>(channel, reader, [](int32_t source, int32_t& count) {
                count = CL_ServerCount(source);
            });
            break;
        case 84:
            IPC::HandleMsg<ServerInfoMsg>(channel, reader,
                                          [](int32_t source, int32_t index, int32_t size, std::string& info) {
                                              CheckTextSize(size);
                                              info = CL_ServerInfo(source, index, size);
                                          });
            break;
        case 85:
            IPC::HandleMsg<ServerPingMsg>(channel, reader, [](int32_t source, int32_t index, int32_t& ping) {
                ping = CL_ServerPing(source, index);
            });
            break;
        case 86:
            IPC::HandleMsg<MarkServerVisibleMsg>(channel, reader, [](int32_t source, int32_t index, bool visible) {
                CL_MarkServerVisible(source, index, visible);
            });
            break;
        case 87:
            IPC::HandleMsg<ServerIsVisibleMsg>(channel, reader, [](int32_t source, int32_t index, bool& visible) {
                visible = CL_ServerIsVisible(source, index);
            });
            break;
        case 88:
            IPC::HandleMsg<UpdateVisiblePingsMsg>(channel, reader, [](int32_t source, bool& pinging) {
                pinging = CL_UpdateVisiblePings(source);
            });
            break;
        case 89:
            IPC::HandleMsg<ResetPingsMsg>(channel, reader, [](int32_t source) { CL_ResetPings(source); });
            break;
        case 90:
            IPC::HandleMsg<ServerStatusMsg>(
                channel, reader, [](std::string& address, int32_t size, std::string& status, int32_t& found) {
                    CheckTextSize(size);
                    // A found of 0 covers a pending answer, an address that does not resolve, and
                    // the reset that an empty address triggers.
                    std::tie(status, found) = CL_ServerStatus(address, size);
                });
            break;
        case 91:
            IPC::HandleMsg<ResetServerStatusMsg>(channel, reader, [] { CL_ResetServerStatus(); });
            break;
        default:
            return false;
    }
    return true;
}
