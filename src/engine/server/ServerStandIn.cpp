/*
 * Provides the server's entry points where no map can run: packets and announcements are ignored
 * and times are zero.
 */
#include "server/server.h"

Cvar::Callback<Cvar::Cvar<bool>> sv_cheats("sv_cheats", "can cheats be used in the current game",
                                           Cvar::SYSTEM_INFO | Cvar::READ_ONLY, true, Cvar::SetCheatsAllowed);

namespace {

// A variable that does not exist counts as not running.
bool IsRunning() {
    const Cvar::LegacyView* running = Cvar_FindRecord("sv_running");
    return running && running->integer != 0;
}

}  // namespace

void SV_RunFrame(int) {
    const Cvar::LegacyView* kill = Cvar_FindRecord("sv_killserver");
    if (kill && kill->integer != 0) {
        SV_ShutdownServer("Server was killed.");
        // Reset so that one request is acted on once.
        Cvar_Set("sv_killserver", "0");
    }
    // Nothing else: a server that cannot load a map never runs.
}

void SV_PacketEvent(const netAddress_t&, msg_t*) {}

void SV_ShutdownServer(const char*) {
    if (!IsRunning()) {
        return;
    }
    Cvar_Set("sv_running", "0");
    Log::Notice("---------------------------");
}

void SV_AnnounceShutdown(const char*) {}

void SV_RegisterCommands() {}

void SV_StopGameVM() {
    gvm.Shutdown(false);
}

int SV_TimeResidual() {
    return 0;
}

int SV_GameModuleTime() {
    return 0;
}

CM_TraceCounters& CM_GetTraceCounters() {
    // Static, so the returned reference stays valid and the caller can reset the counts through
    // it.
    static CM_TraceCounters counters{};
    return counters;
}
