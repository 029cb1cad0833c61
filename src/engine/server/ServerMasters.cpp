/*
 * Announces this server to its masters and keeps their names resolved. SV_SendHeartbeats first has
 * SV_ResolveMasterServers bring the resolver slots in line with the cvars and the enabled value,
 * then writes to the masters that are due and have an address. Entry i of the records belongs to
 * cvar i. Names resolve asynchronously, so a heartbeat may go out some calls after its name was
 * set.
 */
#include "server/ServerLocal.h"

namespace {

using MasterVar = Cvar::Modified<Cvar::Cvar<std::string>>;

// The two public master servers of the game; a server only talks to them
// when `server.private` is 0.
MasterVar masterVars[NUM_MASTERS] = {
    MasterVar("sv_master1", "address of a master server", 0, std::string("master.stonewhistle.net")),
    MasterVar("sv_master2", "address of a master server", 0, std::string("master2.stonewhistle.net")),
    MasterVar("sv_master3", "address of a master server", 0, std::string("")),
    MasterVar("sv_master4", "address of a master server", 0, std::string("")),
    MasterVar("sv_master5", "address of a master server", 0, std::string("")),
};

MasterRecord masters[NUM_MASTERS];
// The value of the previous pass. Starting at 0, it makes the first pass with a nonzero value take
// up the unchanged names too.
int lastEnabled = 0;

}  // namespace

MasterRecord& SV_Master(int index) {
    return masters[index];
}

void SV_ResolveMasterServers(int enabled) {
    for (int i = 0; i < NUM_MASTERS; i++) {
        std::optional<std::string> changed = masterVars[i].GetModifiedValue();
        if (!changed && enabled == lastEnabled)
            continue;
        std::string value = changed ? *changed : masterVars[i].Get();
        MasterRecord& m = masters[i];
        m.nextHeartbeat = 0;
        if (enabled && !value.empty()) {
            if (!m.slot)
                m.slot = Net::AddResolverSlot();
            Net::ResolveAsync(m.slot, value, enabled);
        } else if (m.slot) {
            // An empty name replaces the old one, while the slot stays with the record for later
            // use.
            Net::ResolveAsync(m.slot, "", enabled);
        }
    }
    lastEnabled = enabled;
}

void SV_ForceHeartbeats() {
    for (MasterRecord& m : masters)
        m.nextHeartbeat = 0;
}

void SV_SendHeartbeats(const char* gameName) {
    int enabled = Cvar_GetInteger("net_enabled");
    // Passing 0 clears the names; once the server is public again, the differing value has them
    // resolved anew.
    if (static_cast<int>(serverPrivate.Get()) > 0) {
        SV_ResolveMasterServers(0);
        return;
    }
    SV_ResolveMasterServers(enabled);
    for (int i = 0; i < NUM_MASTERS; i++) {
        MasterRecord& m = masters[i];
        if (!m.slot || m.nextHeartbeat > svs.time)
            continue;
        auto [v4, v6] = Net::GetResolvedAddress(m.slot);
        bool ok4 = v4.type == ADDR_IP, ok6 = v6.type == ADDR_IP6;
        // The due time is left alone here, so the next call tries again instead of waiting out
        // HEARTBEAT_MSEC.
        if (!ok4 && !ok6)
            continue;
        m.nextHeartbeat = svs.time + HEARTBEAT_MSEC;
        std::string text = fmt::sprintf("heartbeat %s\n", gameName);
        if (ok4) {
            if (v4.port == 0)
                v4.port = htons(PORT_MASTER);
            SV_NetLog().Notice("Sending heartbeat (IPv4) to %s", masterVars[i].Get());
            Net::SendOutOfBand(NS_SERVER, v4, text);
        }
        if (ok6) {
            if (v6.port == 0)
                v6.port = htons(PORT_MASTER);
            SV_NetLog().Notice("Sending heartbeat (IPv6) to %s", masterVars[i].Get());
            Net::SendOutOfBand(NS_SERVER, v6, text);
        }
    }
}
