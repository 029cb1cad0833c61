/*
 * Starts and stops the renderer, audio and the cgame VM, and takes the client from a loaded map to
 * active play. CL_StartRenderer brings up whatever is not running, and CL_InitCGame then hands the
 * cgame the connection's state. A map start tears the modules down and runs both; CL_VidRestart
 * does likewise but drops the renderer completely. The `re` table and the started flags in
 * ClientStatic record what is up, so teardown has to reset them before the next start.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "client/console/ScreenFont.h"
#include "audio/audio.h"
#include "client/input/KeyBindings.h"

#include <cstring>

namespace {

// Null until GetRefAPI succeeds and again after CL_ForgetRenderer. CL_StopClientModules leaves it
// set, so a non-null table does not mean the renderer is started; cls.rendererStarted tells that.
const RendererExports* re = nullptr;

bool ClientRunning() {
    return Cvar_GetInteger("cl_running") != 0;
}

RendererImports MakeRendererImports() {
    RendererImports imports{};
    imports.Hunk_Alloc = Hunk_Alloc;
    imports.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    imports.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    imports.FS_ReadWholeFile = FS_ReadWholeFile;
    imports.FS_FreeWholeFile = FS_FreeWholeFile;
    imports.FS_ListFilesArray = FS_ListFilesArray;
    imports.FS_FreeFileArray = FS_FreeFileArray;
    imports.FS_WriteWholeFile = FS_WriteWholeFile;
    imports.FS_Seek = FS_Seek;
    imports.FS_TellHandle = FS_TellHandle;
    imports.FS_Read = FS_Read;
    imports.FS_CloseHandle = FS_CloseHandle;
    imports.FS_FOpenFileRead = FS_FOpenFileRead;
    imports.IN_Init = IN_Init;
    imports.IN_Shutdown = IN_Shutdown;
    imports.IN_Restart = IN_Restart;
    imports.IN_ReleaseDevices = IN_ReleaseDevices;
    imports.CL_IsCapturingVideo = CL_IsCapturingVideo;
    imports.CL_WriteVideoFrame = CL_WriteVideoFrame;
    return imports;
}

void RegisterConsoleFont() {
    ClientStatic& cls = CL_Static();
    // The legacy font is chosen first, so each early return below leaves a usable choice; only a
    // font the renderer accepted turns it off.
    cls.useLegacyConsoleFont = true;
    cls.consoleFont = nullptr;
    std::string font = Cvar_GetString("cl_consoleFont");
    if (font.empty() || !re->RegisterFont)
        return;
    // Opened only to learn whether the file exists; the renderer is given the name, not the
    // handle.
    fileHandle_t f;
    if (FS_FOpenFileRead(font.c_str(), &f) < 0) {
        Log::Warn("Font file '%s' not found", font);
        return;
    }
    int size = SCR_ConsoleFontPointSize(cls.glconfig.vidWidth, cls.glconfig.vidHeight);
    cls.consoleFont = re->RegisterFont(font.c_str(), size);
    if (cls.consoleFont)
        cls.useLegacyConsoleFont = false;
    FS_CloseHandle(f);
}

void ReleaseConsoleFont() {
    ClientStatic& cls = CL_Static();
    if (cls.consoleFont && re && re->UnregisterFont)
        re->UnregisterFont(cls.consoleFont);
    cls.consoleFont = nullptr;
}

}  // namespace

const RendererExports* CL_Renderer() {
    return re;
}

// Only drops the pointers and calls nothing in the renderer, so any shutdown through `re` has to
// come first.
void CL_ForgetRenderer() {
    re = nullptr;
    CL_Static().consoleFont = nullptr;
    SCR_ForgetConsoleFont();
}

VM::RendererConfigBytes CL_RendererConfigRecord() {
    const ClientStatic& cls = CL_Static();
    VM::RendererConfigBytes record{};
    static_assert(sizeof(GLConfig) == VM::RENDERER_CONFIG_SIZE);
    std::memcpy(record.data(), &cls.glconfig, sizeof(GLConfig));
    return record;
}

// Renderer, audio and cgame each have their own check, so a repeated call starts only what is
// down. Does nothing while cl_running is 0.
void CL_StartRenderer() {
    if (!ClientRunning()) {
        return;
    }
    ClientStatic& cls = CL_Static();
    if (!cls.rendererStarted) {
        Log::Notice("Calling GetRefAPI…");
        // The renderer keeps the table for as long as it runs.
        static RendererImports imports = MakeRendererImports();
        Log::Debug("GetRefAPI()");
        re = GetRefAPI(REF_API_VERSION, &imports);
        if (!re) {
            Sys::Error("Couldn't load a renderer.");
        }
        // Fills glconfig, which the console font size and the configuration record sent to the
        // cgame are taken from, so it has to come before both.
        if (!re->BeginRegistration || !re->BeginRegistration(&cls.glconfig, &cls.glconfig2)) {
            if (re->Shutdown)
                re->Shutdown(true);
            re = nullptr;
            Sys::Error("Couldn't load a renderer.");
        }
        // Created ahead of RegisterConsoleFont, which reads cl_consoleFont.
        Cvar_GetOrCreate("cl_consoleFont", "fonts/unifont.ttf", 0x20);
        Cvar_GetOrCreate("cl_consoleFontSize", "16", 0x20);
        Cvar_GetOrCreate("cl_consoleFontScaling", "1", 0x20);
        if (re->RegisterShader) {
            cls.charSetShader = re->RegisterShader("gfx/2d/bigchars", 0);
        }
        RegisterConsoleFont();
        if (re->RegisterShader) {
            cls.whiteShader = re->RegisterShader("white", 4);
            cls.consoleShader = re->RegisterShader("console", 1);
        }
        cls.rendererStarted = true;
    }
    if (!cls.soundStarted) {
        if (!Audio::Init()) {
            Log::Warn("Couldn't initialize the audio subsystem.");
        }
        // Set even when Init failed: the client goes on without sound, and later calls do not try
        // again until the flag is cleared.
        cls.soundStarted = true;
    }
    if (!cgvm.IsRunning()) {
        cgvm.Start();
        cgvm.SendRendererConfig(CL_RendererConfigRecord());
    }
}

void CL_StopClientModules() {
    ClientStatic& cls = CL_Static();
    Audio::StopAllSounds();
    DL_Cleanup();
    CL_StopCGame();
    // The font belongs to the renderer, so it is released while the renderer can still take the
    // call.
    ReleaseConsoleFont();
    if (cls.rendererStarted && re && re->Shutdown) {
        re->Shutdown(false);
    }
    cls.rendererStarted = false;
    cls.soundStarted = false;
    CL_CloseAVI();
    CL_StopDemoRecording();
    // A running local server keeps its game VM; otherwise it is stopped through the hook, if one
    // is installed.
    if (Cvar_GetInteger("sv_running") == 0 && CL_ListenServer().stopGameVM) {
        CL_ListenServer().stopGameVM();
    }
    // Comes last because the renderer allocates from the hunk through its import table, so its
    // users must have stopped before the memory goes.
    Hunk_Clear();
}

void CL_VidRestart() {
    ClientStatic& cls = CL_Static();
    CL_CloseAVI();
    Audio::StopAllSounds();
    CL_StopCGame();
    if (re) {
        if (re->UnregisterFont) {
            re->UnregisterFont(nullptr);
        }
        if (re->Shutdown) {
            re->Shutdown(true);
        }
    }
    CL_ForgetRenderer();
    cls.rendererStarted = false;
    cls.soundStarted = false;
    Hunk_Clear();
    CL_StartRenderer();
    // Beyond CA_CONNECTED the new cgame needs the game state again. CL_InitCGame ends in
    // CA_PRIMED, so a client that was active has to pass through CL_EnterActiveState once more.
    if (cls.state > CA_CONNECTED) {
        CL_InitCGame();
    }
}

void CL_StopCGame() {
    cgvm.Stop();
}

// CL_StartRenderer also starts the cgame VM, without which CL_InitCGame drops, so the order of
// these calls is fixed.
void CL_StartGameForMap() {
    ClientStatic& cls = CL_Static();
    cls.state = CA_LOADING;
    CL_StopClientModules();
    CL_StartRenderer();
    CL_InitCGame();
    for (int i = 0; i < 3; i++) {
        CL_WriteCommandPacket();
    }
}

void CL_InitCGame() {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    int start = Sys::Milliseconds();
    std::string mapname = Info_ValueForKey(cl.configStrings[0].c_str(), "mapname");
    // A mapname of `test` gives `maps/test.bsp`; the result is cut to 63 characters.
    cl.mapname = ("maps/" + mapname + ".bsp").substr(0, 63);
    cls.state = CA_LOADING;
    if (!cgvm.IsRunning()) {
        Sys::Drop("CL_InitCGame: the cgame does not run");
    }
    cgvm.SendMsg<VM::CGameInitMsg>(clc.lastMessageNum, clc.clientNum, CL_RendererConfigRecord(), cl.configStrings);
    // The cgame defines the player-state layout, so the network code takes its field table from
    // the cgame now running. The message yields bits, offset and name, which are reordered here
    // for netField_t.
    auto [fields, size] = cgvm.SendMsg<VM::GetPlayerStateFieldsMsg>();
    std::vector<netField_t> table;
    table.reserve(fields.size());
    for (auto& [bits, offset, name] : fields) {
        table.push_back(netField_t{std::move(name), offset, bits, 0});
    }
    MSG_SetPlayerStateNetcodeTable(std::move(table), size);
    cls.state = CA_PRIMED;
    Log::Debug("CL_InitCGame: %5.2fs", (Sys::Milliseconds() - start) * 0.001);
    if (re && re->EndRegistration) {
        re->EndRegistration();
    }
    cls.cgameInitializedThisFrame = true;
    // Input state from before the load is dropped, so a key or button held back then does not stay
    // pressed in the new game.
    IN_ForgetReportedFocus();
    CL_ClearButtons();
    Keyboard::ClearKeyStates();
}

void CL_EnterActiveState() {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    cls.state = CA_ACTIVE;
    // The offset from local to server time: with a snapshot at 50000 and realtime 12000 it is
    // 38000, and realtime plus that gives server time.
    cl.serverTimeDelta = cl.snap.serverTime - cls.realtime;
    cl.oldServerTime = cl.snap.serverTime;
    clc.timeDemoBaseTime = cl.snap.serverTime;
    const char* action = Cvar_GetString("activeAction");
    if (*action) {
        // The action runs with the origin of whoever wrote it.
        Cmd::OriginScope origin(Cvar::ValueOrigin("activeAction"));
        // The text is copied into the command buffer before the variable is emptied; emptying it
        // makes the action run once rather than on every activation.
        Cmd::BufferCommandText(std::string(action) + "\n");
        Cvar_Set("activeAction", "");
    }
    if (Cvar_GetInteger("cl_useMumble") != 0) {
        CL_MumbleLinkOpen();
    }
    Cvar::changedFlags |= Cvar::USER_INFO;
}

void CL_MumbleLinkFrame() {
    CL_EnterActiveState();
}
