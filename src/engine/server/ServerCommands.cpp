/*
 * Provides the operator's console commands for starting maps, showing server status and printing
 * the server's info strings. The map, devmap and status commands are static objects, while the
 * legacy commands are added by SV_AddOperatorCommands and dropped by SV_RemoveOperatorCommands. A
 * map command first resolves the map name to a pak, then sets the layout and cheat cvars, and only
 * then spawns the server. The status and info commands read the shared server state and print a
 * notice instead when no server is running.
 */
#include "server/ServerLocal.h"

#include <set>

namespace {

// Returns void so that a void handler can print the notice and leave in one statement, return
// NotRunning().
void NotRunning() {
    Log::Notice("Server is not running.");
}

// Walks a backslash-separated info string, where one leading backslash is optional. "\a\1\b\2"
// prints a, 1, b, 2, each key padded to 20 characters and longer keys left whole. A string that
// ends right after a key prints MISSING VALUE and stops, while an empty string prints nothing.
void PrintKeyValues(const char* s) {
    if (*s == '\\')
        s++;
    while (*s) {
        std::string key;
        while (*s && *s != '\\')
            key += *s++;
        if (key.size() < 20)
            key.resize(20, ' ');
        Log::ListingNotice("%s", key);
        if (!*s) {
            Log::ListingNotice("MISSING VALUE");
            return;
        }
        s++;
        std::string value;
        while (*s && *s != '\\')
            value += *s++;
        if (*s)
            s++;
        Log::ListingNotice("%s", value);
    }
}

void ServerInfo_f() {
    if (!SV_Running())
        return NotRunning();
    Log::ListingNotice("Server info settings:");
    PrintKeyValues(Cvar::GetInfoString(Cvar::SERVER_INFO, false));
}

void SystemInfo_f() {
    if (!SV_Running())
        return NotRunning();
    Log::ListingNotice("System info settings:");
    PrintKeyValues(Cvar::GetInfoString(Cvar::SYSTEM_INFO, false));
}

// One class serves both map and devmap; the cheat flag is the only difference in what Run does.
class MapCmd : public Cmd::StaticCmd {
public:
    MapCmd(std::string name, std::string description, bool cheat)
        : Cmd::StaticCmd(std::move(name), Cmd::SYSTEM, std::move(description)), cheat(cheat) {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            ShowUsage(args, "<mapname> (layoutname)", "loads a new map");
            return;
        }
        // Sys::Milliseconds counts in an int, and this limit is about 21.7 days. Stopping here,
        // before a new map starts, leaves room below the int maximum of about 24.8 days.
        if (Sys::Milliseconds() > 0x70000000)
            Sys::Error("Shutting down to prevent time overflow");
        const std::string& map = args.Argv(1);
        std::string pakName;
        // A pak named after the map wins. Legacy paks, those with an empty version, are tried only
        // if fs_legacypaks is on; their maps/ files must be loaded before LocateFile can search
        // them for the .bsp.
        if (FS::FindLatestPakWithPrefixes("map-" + map)) {
            pakName = "map-" + map;
        } else if (Cvar::GetTypedValue<bool>("fs_legacypaks", false)) {
            for (const FS::PakInfo& pak : FS::GetAvailablePaks())
                if (pak.version.empty()) {
                    std::error_code err;
                    FS::PakPath::LoadPakRecursive(pak, std::nullopt, "maps/", false, err);
                }
            if (const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile("maps/" + map + ".bsp"))
                pakName = pak->name;
        }
        if (pakName.empty()) {
            Print("Can't find map %s", map);
            return;
        }
        std::string layouts = Cmd::JoinArgs(args, 2);
        // Without layout arguments g_layouts keeps its earlier value. Both cvars are set before
        // SV_SpawnServer, so the new server starts with them in place.
        if (!layouts.empty())
            Cvar::SetValue("g_layouts", layouts);
        Cvar::SetValueForce("sv_cheats", cheat ? "1" : "0");
        SV_SpawnServer(pakName, map);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        Cmd::CompletionResult result;
        if (argNum == 1) {
            FS::ScanAvailablePaks();
            // A set, because the same map can come from several pak versions or from both a pak
            // and a legacy .bsp; it also gives the completions in sorted order.
            std::set<std::string> names;
            for (const FS::PakInfo& pak : FS::GetAvailablePaks()) {
                if (!pak.version.empty()) {
                    // The size test drops a pak called just "map-", which would offer an empty map
                    // name.
                    if (pak.name.size() > 4 && pak.name.compare(0, 4, "map-") == 0)
                        names.insert(pak.name.substr(4));
                } else {
                    std::error_code err;
                    FS::PakPath::LoadPakRecursive(pak, std::nullopt, "maps/", false, err);
                }
            }
            // Legacy packages name no map: their maps are the map files.
            if (Cvar::GetTypedValue<bool>("fs_legacypaks", false)) {
                for (const std::string& file : FS::PakPath::ListFiles("maps/")) {
                    if (file.size() > 4 && Str::EndsWithIgnoreCase(".bsp", file))
                        names.insert(file.substr(0, file.size() - 4));
                }
            }
            for (const std::string& name : names)
                if (name.compare(0, prefix.size(), prefix.str()) == 0)
                    result.emplace_back(name, "");
        } else if (argNum >= 2 && args.Argc() > 1) {
            // Layouts are kept per map, so the map name already typed as argument 1 picks the
            // directory to complete from.
            return FS::HomePath::CompleteFilename(prefix, "game/layouts/" + args.Argv(1), ".dat", false, true);
        }
        return result;
    }

private:
    bool cheat;
};

MapCmd mapCmd("map", "starts a new map", false);
MapCmd devmapCmd("devmap", "starts a new map with cheats enabled", true);

class StatusCmd : public Cmd::StaticCmd {
public:
    StatusCmd() : Cmd::StaticCmd("status", Cmd::SYSTEM, "Shows a table with server and player information") {}

    void Run(const Cmd::Args&) const override {
        if (!SV_Running())
            return NotRunning();
        double total = svs.lastBusySeconds + svs.lastIdleSeconds;
        // Busy share of the measured time: 1 second busy and 3 idle gives 25. The zero test avoids
        // dividing by zero before anything has been measured.
        float cpu = total == 0 ? 0 : static_cast<float>(100 * svs.lastBusySeconds / total);
        int players = 0;
        for (const ServerClient& cl : svs.clients)
            if (cl.state != CS_FREE)
                players++;
        std::string text = fmt::sprintf(
            "(begin server status)\nhostname: %s\nversion:  %s\nprotocol: %d\ncpu:      %.0f%%\ntime:     "
            "%s\nmap:      %s\nplayers:  %d / %d\nnum score connection address                port   name\n--- "
            "----- ---------- ---------------------- ------ ----",
            Cvar_GetString("sv_hostname"),
            fmt::sprintf("%s %s on %s", Version::PRODUCT_NAME, Version::PRODUCT_VERSION, Version::ENGINE_BANNER),
            PROTOCOL_VERSION, cpu, SV_UptimeText(svs.time),
            Cvar_GetString("mapname"), players, SV_MaxClients());
        for (int i = 0; i < SV_MaxClients(); i++) {
            const ServerClient& cl = svs.clients[i];
            if (cl.state == CS_FREE)
                continue;
            int score = sv.gameClients ? EntInt(SV_GameClientNum(i), 16) : 0;
            // Only clients past these two states show a ping. The column is 10 wide, so a longer
            // number is replaced by ERROR to keep the table aligned.
            std::string connection = cl.state == CS_CONNECTED ? "CONNECTED"
                                     : cl.state == CS_ZOMBIE  ? "ZOMBIE"
                                                              : std::to_string(cl.ping);
            if (connection.size() > 10)
                connection = "ERROR";
            text += fmt::sprintf("\n%3i %5i %10s %-22s %-6i %s", i, score, connection,
                                 NET_AddressToText(cl.channel.remoteAddress), cl.channel.qport, cl.name);
        }
        text += "\n(end server status)";
        Print("%s", text);
    }
};

StatusCmd statusCmd;

}  // namespace

// Hours appear only when there are some: 65000 ms gives "01:05" and 3725000 ms gives "01:02:05".
std::string SV_UptimeText(int msec) {
    int hours = msec / 3600000, minutes = (msec / 60000) % 60, seconds = (msec / 1000) % 60;
    std::string text = fmt::sprintf("%02d:%02d", minutes, seconds);
    return hours ? fmt::sprintf("%02d:", hours) + text : text;
}

// Does nothing unless the server is already running, so the call made by SV_RegisterCommands adds
// these commands only in that case.
void SV_AddOperatorCommands() {
    if (!SV_Running())
        return;
    Cmd_AddLegacyCommand("fieldinfo", [] {
        SV_CountSharedDeltas();
        MSG_PrintFieldInfo();
    });
    Cmd_AddLegacyCommand("heartbeat", SV_ForceHeartbeats);
    Cmd_AddLegacyCommand("map_restart", SV_MapRestart_f);
    Cmd_AddLegacyCommand("serverinfo", ServerInfo_f);
    Cmd_AddLegacyCommand("systeminfo", SystemInfo_f);
}

void SV_RemoveOperatorCommands() {
    // Keep this list in step with the names in SV_AddOperatorCommands; a name left out here would
    // stay registered after removal.
    for (const char* name : {"fieldinfo", "heartbeat", "map_restart", "serverinfo", "systeminfo"})
        Cmd_RemoveLegacyCommand(name);
}

void SV_RegisterCommands() {
    SV_AddOperatorCommands();
    // The hook reads net_enabled each time it is called, so a later change of the cvar is picked
    // up.
    Net::SetMasterResolveHook([] {
        SV_ResolveMasterServers(Cvar_GetInteger("net_enabled"));
    });
}
