#include "client/client.h"
#include "client/Periphery.h"

namespace {

// Commands whose work needs a connection to a server, a cgame or a window,
// none of which this client has yet.
void Unavailable() {
    std::vector<std::string> words;
    for (int i = 0; i < Cmd::LegacyArgCount(); i++) {
        words.emplace_back(Cmd_GetArgument(i));
    }
    Log::Notice("\"%s\": not available in this client yet", Cmd::JoinArgs(Cmd::Args(std::move(words)), 0));
}

void Cmd_f() {
    if (CL_Static().state < CA_CONNECTED) {
        Log::Notice("Not connected to a server.");
        return;
    }
    std::vector<std::string> words;
    for (int i = 1; i < Cmd::LegacyArgCount(); i++) {
        words.emplace_back(Cmd_GetArgument(i));
    }
    if (!words.empty()) {
        CL_QueueReliableCommand(Cmd::JoinEscapedArgs(Cmd::Args(std::move(words)), 0).c_str());
    }
}

constexpr const char* buttons[] = {"moveup",    "movedown", "left",     "right",  "forward",
                                   "back",      "lookup",   "lookdown", "strafe", "moveleft",
                                   "moveright", "speed",    "mlook"};

constexpr const char* clientCommands[] = {"configstrings", "clientinfo", "snd_restart", "vid_restart",
                                          "connect",       "reconnect",  "showip",      "updatescreen"};

constexpr const char* removedCommands[] = {
    "cmd",          "configstrings", "userinfo", "snd_restart", "vid_restart",  "disconnect", "connect",
    "localservers", "globalservers", "rcon",     "ping",        "serverstatus", "showip",     "model"};

// Audio comes back on the device now named by audio.al.device; the
// renderer restart that follows reloads what the cgame registered.
void SndRestart_f() {
    ClientStatic& cls = CL_Static();
    Audio::Shutdown();
    cls.soundStarted = Audio::Init();
    if (!cls.soundStarted) {
        Log::Warn("Couldn't initialize the audio subsystem.");
    }
    Cmd::ExecuteCommand("vid_restart");
}

}  // namespace

void IN_Restart_f() {}

void IN_RegisterCommands() {
    Cmd_AddLegacyCommand("centerview", [] {});
    for (const char* button : buttons) {
        Cmd_AddLegacyCommand(va("-%s", button), [] {});
        Cmd_AddLegacyCommand(va("+%s", button), [] {});
    }
    Cmd_AddLegacyCommand("keyup", [] {});
}

void CL_RegisterCommands() {
    Cmd_AddLegacyCommand("cmd", Cmd_f);
    for (const char* name : clientCommands) {
        if (Str::StringRef(name).view() == "connect") {
            Cmd_AddLegacyCommand("disconnect", [] { CL_Disconnect(true); });
        }
        if (Str::StringRef(name).view() == "snd_restart") {
            Cmd_AddLegacyCommand(name, SndRestart_f);
            continue;
        }
        Cmd_AddLegacyCommand(name, Unavailable);
    }
    Cmd_AddLegacyCommand("vid_restart", CL_VidRestart);
    CL_RegisterServerListCommands();
}

void CL_RemoveCommands() {
    for (const char* name : removedCommands) {
        Cmd_RemoveLegacyCommand(name);
    }
}
