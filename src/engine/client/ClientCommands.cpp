/*
 * Registers the client's console commands and removes commands again by name. The handlers are
 * thin: `cmd` joins its arguments into one line for the reliable command queue, while
 * `snd_restart` brings audio up anew and then hands over to `vid_restart`. Two more groups of
 * commands come from the connection and server-list code through their own register functions.
 */
#include "client/ClientLocal.h"
#include "client/console/Console.h"
#include "client/Periphery.h"
#include "audio/audio.h"

namespace {

void Cmd_f() {
    if (CL_Static().state != CA_ACTIVE || CL_Connection().demoplaying) {
        Log::Notice("Not connected to a server.");
        return;
    }
    std::vector<std::string> words;
    // Starts at 1 to leave out the command's own name: `cmd say hi` queues `say hi`. Joining with
    // escapes keeps an argument that contains spaces a single argument, and a bare `cmd` queues
    // nothing.
    for (int i = 1; i < Cmd::LegacyArgCount(); i++) {
        words.emplace_back(Cmd_GetArgument(i));
    }
    if (!words.empty()) {
        std::string text = Cmd::JoinEscapedArgs(Cmd::Args(std::move(words)), 0);
        text.resize(std::min<size_t>(text.size(), 8191));
        CL_QueueReliableCommand(text.c_str());
    }
}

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

void IN_Restart_f() {
    IN_Restart();
}

void CL_RegisterCommands() {
    Cmd_AddLegacyCommand("cmd", Cmd_f);
    Cmd_AddLegacyCommand("snd_restart", SndRestart_f);
    Cmd_AddLegacyCommand("vid_restart", CL_VidRestart);
    CL_RegisterConnectionCommands();
    // The same one screen update a cgame asks for with its message.
    Cmd_AddLegacyCommand("updatescreen", SCR_DrawScreenField);
    Cmd_AddLegacyCommand("showip", [] { NET_PrintLocalAddresses(); });
    CL_RegisterServerListCommands();
}

void CL_RemoveCommands() {
    for (const char* name : removedCommands) {
        Cmd_RemoveLegacyCommand(name);
    }
}
