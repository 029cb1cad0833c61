#include "client/client.h"
#include "client/Periphery.h"

#include <cstring>

namespace {

const RendererExports* re = nullptr;

bool ClientRunning() {
    const Cvar::LegacyView* running = Cvar_FindRecord("cl_running");
    return running && running->integer != 0;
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
    imports.CL_IsCapturingVideo = CL_IsCapturingVideo;
    imports.CL_WriteVideoFrame = CL_WriteVideoFrame;
    return imports;
}

// The configuration record as the renderer filled it.
VM::RendererConfigBytes RendererConfigRecord() {
    const ClientStatic& cls = CL_Static();
    VM::RendererConfigBytes record{};
    static_assert(sizeof(GLConfig) == VM::RENDERER_CONFIG_SIZE);
    std::memcpy(record.data(), &cls.glconfig, sizeof(GLConfig));
    return record;
}

}  // namespace

const RendererExports* CL_Renderer() {
    return re;
}

void CL_ForgetRenderer() {
    re = nullptr;
}

void CL_StartRenderer() {
    if (!ClientRunning()) {
        return;
    }
    ClientStatic& cls = CL_Static();
    if (!cls.rendererStarted) {
        // The renderer keeps the table for as long as it runs.
        static RendererImports imports = MakeRendererImports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        if (!re) {
            Sys::Error("Couldn't load a renderer.");
        }
        if (!re->BeginRegistration || !re->BeginRegistration(&cls.glconfig, &cls.glconfig2)) {
            Sys::Error("Couldn't load a renderer.");
        }
        Cvar_GetOrCreate("cl_consoleFont", "fonts/unifont.ttf", 0);
        Cvar_GetOrCreate("cl_consoleFontSize", "16", 0);
        Cvar_GetOrCreate("cl_consoleFontScaling", "1", 0);
        cls.rendererStarted = true;
    }
    if (!cls.soundStarted) {
        if (Audio::Init()) {
            cls.soundStarted = true;
        } else {
            Log::Warn("Couldn't initialize the audio subsystem.");
        }
    }
    if (!cgvm.IsRunning()) {
        cgvm.Start();
        cgvm.SendRendererConfig(RendererConfigRecord());
    }
}

void CL_ClearClientState() {
    CL_Active() = ClientActive();
}

void CL_SendDisconnect() {
    if (CL_Static().state <= CA_CHALLENGING) {
        return;
    }
    CL_QueueReliableCommand("disconnect");
    for (int i = 0; i < 3; i++) {
        CL_WriteCommandPacket();
    }
}

void CL_Disconnect(bool forced) {
    if (!ClientRunning()) {
        return;
    }
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    CL_SendDisconnect();
    clc.downloadTempName.clear();
    clc.downloadName.clear();
    Cvar_Set("cl_downloadName", "");
    cls.downloadFile = FS::File();
    CL_CloseAVI();
    CL_StopDemoRecording();
    clc.demoplaying = false;
    if (forced) {
        Cvar_Set("sv_cheats", "1");
    }
    CL_ClearClientState();
    clc = ClientConnection();
    FS::PakPath::UnloadAllPaks();
    FS_LoadBaseAndExtraPaks();
    ClientConnectionState old = cls.state;
    cls.state = CA_DISCONNECTED;
    if (cgvm.IsRunning() && old > CA_DISCONNECTED) {
        CL_StopCGame();
        cgvm.Start();
        cgvm.SendRendererConfig(RendererConfigRecord());
    }
}

void CL_StopClientModules() {
    ClientStatic& cls = CL_Static();
    Audio::StopAllSounds();
    DL_Cleanup();
    CL_StopCGame();
    if (cls.rendererStarted && re && re->Shutdown) {
        re->Shutdown(false);
    }
    cls.rendererStarted = false;
    cls.soundStarted = false;
    CL_CloseAVI();
    CL_StopDemoRecording();
    const Cvar::LegacyView* svRunning = Cvar_FindRecord("sv_running");
    if (!svRunning || svRunning->integer == 0) {
        SV_StopGameVM();
    }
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
    re = nullptr;
    cls.rendererStarted = false;
    cls.soundStarted = false;
    Hunk_Clear();
    CL_StartRenderer();
}

void CL_StopCGame() {
    cgvm.Stop();
}

void CL_QueueReliableCommand(const char* text) {
    ClientConnection& clc = CL_Connection();
    if (clc.reliableSequence - clc.reliableAcknowledge >= MAX_RELIABLE_COMMANDS) {
        Sys::Drop("Client command overflow");
    }
    while (*text == ' ' || *text == '\t') {
        text++;
    }
    clc.reliableSequence++;
    std::string& slot = clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)];
    slot.assign(text, strnlen(text, 1023));
}

// Without a protocol implementation packets from servers are not understood;
// they are only counted.
void CL_HandlePacket(const netAddress_t& from, msg_t*) {
    ClientConnection& clc = CL_Connection();
    clc.packetsIgnored++;
    clc.lastIgnoredFrom = from;
}

void CL_WriteCommandPacket() {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    outPacket_t& packet = cl.outPackets[clc.lastPacketSentTime & PACKET_MASK];
    packet.cmdNumber = cl.cmdNumber;
    packet.serverTime = cl.cmds[cl.cmdNumber & CMD_MASK].serverTime;
    packet.realtime = cls.realtime;
    clc.lastPacketSentTime = cls.realtime;
}

void CL_SendConnectionRequest() {}

// The server the map-loading step connected to.
std::string& ServerName() {
    static std::string name;
    return name;
}

void CL_PrepareMapLoad() {
    ClientStatic& cls = CL_Static();
    if (cls.state >= CA_CONNECTED && ServerName() == "loopback") {
        CL_ClearClientState();
        cls.state = CA_CONNECTED;
        return;
    }
    try {
        CL_Disconnect(false);
    } catch (const Sys::DropErr& err) {
        Sys::Error("CL_Disconnect error during map load: %s", err.what());
    }
    ServerName() = "loopback";
    cls.state = CA_CHALLENGING;
    ClientConnection& clc = CL_Connection();
    NET_StringToAddress("loopback", &clc.serverAddress, ADDR_UNSPEC);
    CL_SendConnectionRequest();
}

void CL_BuildUserCommand(usercmd_t& cmd) {
    ClientActive& cl = CL_Active();
    cmd = usercmd_t{};
    cmd.serverTime = cl.serverTime;
    cl.mouseDx = 0;
    cl.mouseDy = 0;
}

// No demo file can be open, so every read meets its end, and the end of a
// demo ends the playback: the client is disconnected again, which is what
// ends the client frame's reading loop.
void CL_ReadDemoMessage() {
    CL_Connection().demoplaying = false;
    CL_Static().state = CA_DISCONNECTED;
}

void CL_MumbleLinkFrame() {
    CL_Static().state = CA_ACTIVE;
    const char* action = Cvar_GetString("activeAction");
    if (*action) {
        // The action runs with the origin of whoever wrote it.
        Cmd::OriginScope origin(Cvar::ValueOrigin("activeAction"));
        Cmd::QueueCommandText(action);
        Cvar_Set("activeAction", "");
    }
    const Cvar::LegacyView* useMumble = Cvar_FindRecord("cl_useMumble");
    if (useMumble && useMumble->integer != 0) {
        Log::Notice("Mumble: Linking to Mumble application failed");
    }
}

void CL_MumbleLinkUpdate() {}

void CL_LoadDownloadedPaks() {
    CL_QueueReliableCommand("donedl");
}
