/*
 * Takes the client apart after a drop and at process exit. OnDrop reloads the packages, stops the
 * server and the client modules, and starts the renderer again so that the program can go on.
 * Shutdown closes the client, then the server, then SDL, and Sys::pedanticShutdown chooses between
 * a full teardown and a short one.
 */
#include <SDL2/SDL.h>

#include <cstdio>

#include "client/client.h"
#include "filesystem/filesystem.h"
#include "renderer/renderer.h"
#include "server/server.h"
#include "sys/sys.h"
#include "system/application/ClientApplication.h"
#include "system/application/CommonState.h"
#include "system/application/NetBridge.h"
#include "audio/audio.h"

namespace Application {

namespace {

// Guards the client shutdown against re-entry (a fatal error raised while
// the client is being shut down).
bool clientShutdownInProgress = false;

// Drops raised while shutting a part down are ignored: the process is
// leaving anyway, and the remaining parts still get their turn.
template <typename F>
void IgnoringDrops(F&& step) {
    // Only DropErr is caught; any other exception passes through to the caller.
    try {
        step();
    } catch (const Sys::DropErr&) {
    }
}

void ShutdownClient() {
    Log::Debug("----- CL_Shutdown -----");
    // Only the full path clears the flag. After the short path, or a drop partway through, a later
    // call just prints and returns.
    if (clientShutdownInProgress) {
        printf("recursive shutdown\n");
        return;
    }
    clientShutdownInProgress = true;

    // The short path does what outlives the process: it tells the server and finishes the demo and
    // video. Memory is left to process exit.
    if (!Sys::pedanticShutdown.Get()) {
        CL_StopCGame();
        CL_SendDisconnect();
        CL_StopDemoRecording();
        CL_CloseAVI();
        return;
    }

    CL_Disconnect(true);
    CL_StopCGame();
    Audio::Shutdown();
    DL_Cleanup();
    if (const RendererExports* re = CL_Renderer()) {
        if (re->UnregisterFont) {
            re->UnregisterFont(nullptr);
        }
        if (re->Shutdown) {
            re->Shutdown(true);
        }
    }
    // Comes after the last call through the renderer's export table.
    CL_ForgetRenderer();
    CL_RemoveCommands();
    CL_ReleaseButtons();
    CL_FreeRSAKeys();
    Cvar_Set("cl_running", "0");
    clientShutdownInProgress = false;
    CL_Static() = ClientStatic();
    CL_Active() = ClientActive();
    CL_Connection() = ClientConnection();
    Log::Debug("-----------------------");
}

}  // namespace

void ClientApplication::OnDrop(bool error, Str::StringRef message) {
    FS::PakPath::UnloadAllPaks();
    FS_LoadBaseAndExtraPaks();
    // With error set and the message "bad map", the reason reads "Server crashed: bad map".
    SV_ShutdownServer(fmt::sprintf("Server %s: %s", error ? "crashed" : "shutdown", message.str()).c_str());
    CL_Disconnect(true);
    CL_StopClientModules();
    if (error) {
        Cvar::SetValue("com_errorMessage", fmt::sprintf("^3%s", message.str()));
    }
    CL_StartRenderer();
}

void ClientApplication::Shutdown(bool error, Str::StringRef message) {
    // Shown before any teardown, while a game window can still own the box.
    if (error) {
        // The box belongs to the game window once the renderer has opened one.
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Stonewhistle", message.str().c_str(),
                                 static_cast<SDL_Window*>(IN_Window()));
    }

    // Initialize sets cl_running to 1 near its end, so a failure before that skips the client
    // teardown.
    if (Cvar_GetInteger("cl_running") != 0) {
        IgnoringDrops(ShutdownClient);
    }

    std::string reason = error ? "Server fatal error: " + message.str() : message.str();
    IgnoringDrops([&] {
        if (Sys::pedanticShutdown.Get()) {
            SV_ShutdownServer(reason.c_str());
            Sys::OpenNetworkSockets(false);
            Hunk_Shutdown();
        } else if (Cvar_GetInteger("sv_running") != 0) {
            SV_AnnounceShutdown(reason.c_str());
        }
    });

    // The render thread must be finished before SDL is shut down under it.
    RE_WaitForRenderThread();
    SDL_Quit();
}

}  // namespace Application
