/*
 * Defines what makes this program a client: its traits, the configuration commands it queues at
 * start-up, its frame and its treatment of unknown commands. Configuration is only queued here and
 * runs when the command buffer is next executed.
 */
#include "system/application/ClientApplication.h"

#include "client/client.h"
#include "filesystem/filesystem.h"
#include "system/application/EngineFrame.h"

namespace Application {

ClientApplication::ClientApplication() {
    traits.isClient = true;
    traits.isTTYClient = false;
    traits.defaultHomepath = DefaultHomePath();
    traits.uniqueHomepathSuffix = "";
    traits.useCurses = false;
    traits.supportsUri = true;
}

void ClientApplication::LoadStartupConfig(bool resetConfig) {
    FS_LoadBaseAndExtraPaks();
    Cmd_AddLegacyCommand("setkeydata", CL_SetKeyData_f);
    Cmd::QueueCommandText("preset default.cfg");
    if (resetConfig) {
        return;
    }
    // Queued behind the preset, so that these files have the later word over the defaults.
    Cmd::QueueCommandText("exec -f autogen.cfg");
    if (traits.isClient) {
        Cmd::QueueCommandText("exec -f keybindings.cfg");
    }
    Cmd::QueueCommandText("exec -f autoexec.cfg");
}

void ClientApplication::Frame() {
    Com::EngineFrame();
    Application::Frame();
}

void ClientApplication::OnUnknownCommand(const Cmd::Args& args) {
    const std::string& name = args.Argv(0);
    // An unknown "+name" is reported below, so its "-name" release stays silent.
    if (!name.empty() && name[0] == '-') {
        return;
    }
    if (CL_Connection().demoplaying || CL_Static().state < CA_CONNECTED || name.empty() || name[0] == '+') {
        Log::Notice("Unknown command \"%s\"", name);
        return;
    }
    if (args.Argc() == 1) {
        CL_QueueReliableCommand(name.c_str());
    } else {
        // Escaping each argument again keeps one that contains spaces in one piece.
        CL_QueueReliableCommand(Cmd::JoinEscapedArgs(args, 0).c_str());
    }
}

}  // namespace Application
