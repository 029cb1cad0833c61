#pragma once

// The net_ variables, registered through the legacy interface with the
// legacy latch: a change takes effect at the next reconfiguration.

#include "core/core.h"

namespace Net {

struct NetVars {
    Cvar::LegacyView* enabled;
    Cvar::LegacyView* ip;
    Cvar::LegacyView* ip6;
    Cvar::LegacyView* port;
    Cvar::LegacyView* port6;
    Cvar::LegacyView* mcast6addr;
    Cvar::LegacyView* mcast6iface;
    Cvar::LegacyView* socksEnabled;
    Cvar::LegacyView* socksServer;
    Cvar::LegacyView* socksPort;
    Cvar::LegacyView* socksUsername;
    Cvar::LegacyView* socksPassword;
};

// Fetches (creating with the defaults) every variable; true when any of them
// changed since the last call, whose marks it clears.
bool FetchNetVars(NetVars& vars);

// A view's integer or text, safe for a missing view.
inline int IntOf(const Cvar::LegacyView* v) {
    return v ? v->integer : 0;
}
inline const char* TextOf(const Cvar::LegacyView* v) {
    return v && v->string ? v->string : "";
}

}  // namespace Net
