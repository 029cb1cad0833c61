/*
 * Fetches the net_ variables with their defaults into one record, reports whether any of them
 * changed, and holds the shared trace logger. One flag is passed through every fetch, which can
 * raise it but not lower it, so a single change is enough.
 */
#include "net/NetVars.h"

#include "net/NetInternal.h"

namespace Net {

namespace {

// An admin-local (ff04::/16) group, the bytes spell "korvan".
constexpr const char* kDefaultMulticastGroup = "ff04::6b6f:7276:616e";

Cvar::LegacyView* Fetch(const char* name, const char* defaultValue, bool& changed, int flags = 0) {
    Cvar::LegacyView* view = Cvar_GetOrCreate(name, defaultValue, Cvar::LEGACY_LATCH | flags);
    // The mark is cleared as it is reported, so a second call without a new change returns false.
    // A missing view counts as unchanged.
    if (view && view->modified) {
        changed = true;
        view->modified = false;
    }
    return view;
}

}  // namespace

bool FetchNetVars(NetVars& vars) {
    bool changed = false;
    vars.enabled = Fetch("net_enabled", "3", changed);
    vars.ip = Fetch("net_ip", "0.0.0.0", changed);
    vars.ip6 = Fetch("net_ip6", "::", changed);
    vars.port = Fetch("net_port", "27960", changed);
    vars.port6 = Fetch("net_port6", "27960", changed);
    vars.mcast6addr = Fetch("net_mcast6addr", kDefaultMulticastGroup, changed);
    vars.mcast6iface = Fetch("net_mcast6iface", "", changed);
    vars.socksEnabled = Fetch("net_socksEnabled", "0", changed);
    vars.socksServer = Fetch("net_socksServer", "", changed);
    vars.socksPort = Fetch("net_socksPort", "1080", changed);
    vars.socksUsername = Fetch("net_socksUsername", "", changed);
    vars.socksPassword = Fetch("net_socksPassword", "", changed, Cvar::SECRET);
    return changed;
}

Log::Logger& TraceLog() {
    // Built on the first call and shared by later ones.
    static Log::Logger logger = Log::DefaultLogger().WithoutSuppression();
    return logger;
}

}  // namespace Net
