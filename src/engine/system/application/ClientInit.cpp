/*
 * Brings the client up in one fixed order. Memory, the language, the variables and the commands
 * come first, with the hooks that tie the client to its local server. Then the command text queued
 * during start-up is run, and only after that do the network sockets open and the renderer start.
 * The tables hold each variable's name, default and flags, and are turned into variables by
 * CreateVariables.
 */
#include <cctype>
#include <cstdlib>

#include "client/client.h"
#include "server/server.h"
#include "system/application/ClientApplication.h"
#include "system/application/CommonState.h"
#include "system/application/GeneratedConfig.h"
#include "system/application/NetBridge.h"
#include "system/Version.h"

namespace Application {

namespace {

// Empty means that no language was chosen; SetDefaultLanguage then fills it from the environment.
Cvar::Cvar<std::string> language("language", "language for UI text", 0, "");

// One row of the variable tables. The flags are a bit mask, so they can be combined with |, as
// sv_privatePassword does.
struct LegacyVar {
    const char* name;
    const char* defaultValue;
    int flags;
};

void CreateVariables(const LegacyVar* vars, size_t count) {
    for (size_t i = 0; i < count; i++) {
        Cvar_GetOrCreate(vars[i].name, vars[i].defaultValue, vars[i].flags);
    }
}
// Takes the length from the array's type, so rows can be added to a table without keeping a count
// in step.
template <size_t N>
void CreateVariables(const LegacyVar (&vars)[N]) {
    CreateVariables(vars, N);
}

const LegacyVar serverVars[] = {
    {"mapname", "nomap", 0x44},
    {"sv_hostname", "Stonewhistle " KORVAN_VERSION " Server", 0x4},
    {"sv_maxclients", "20", 0x24},
    {"sv_maxRate", "0", 0x4},
    {"sv_floodProtect", "0", 0x4},
    {"sv_statsURL", "", 0x4},
    {"sv_serverid", "0", 0x48},
    {"sv_privatePassword", "", 0x100 | Cvar::SECRET},
    // Made here as secrets, before the server and client that use them, so
    // that a value from the user's configuration is never outside text's.
    {"rcon.server.password", "", Cvar::SECRET},
    {"sv_fps", "40", 0x100},
    {"sv_timeout", "240", 0x100},
    {"sv_zombietime", "2", 0x100},
    {"sv_allowDownload", "1", 0},
    {"sv_reconnectlimit", "3", 0},
    {"sv_padPackets", "0", 0},
    {"sv_killserver", "0", 0},
    {"sv_lanForceRate", "1", 0},
    {"sv_showAverageBPS", "0", 0},
    {"sv_dl_maxRate", "42000", 0},
    {"sv_fullmsg", "Server is full.", 0},
};

const LegacyVar consoleVars[] = {
    {"con_animationSpeed", "3", 0},
    {"con_animationType", "2", 0},
    {"con_autoclear", "1", 0},
    {"con_scrollLock", "2", 0},
    {"con_prompt", "^3->", 0},
    {"con_height", "55", 0},
    {"con_colorRed", "0", 0},
    {"con_colorBlue", "0.3", 0},
    {"con_colorGreen", "0.18", 0},
    {"con_colorAlpha", "0.5", 0},
    {"con_margin", "10", 0},
    {"con_horizontalPadding", "0", 0},
    {"con_borderWidth", "1", 0},
    {"con_borderColorRed", "1", 0},
    {"con_borderColorBlue", "1", 0},
    {"con_borderColorGreen", "1", 0},
    {"con_borderColorAlpha", "0.2", 0},
    {"con_debug", "0", 0},
};

// After cl_nodelta and the key pair.
const LegacyVar clientVars[] = {
    {"rcon.client.password", "", Cvar::SECRET},
    {"cl_noprint", "0", 0},
    {"cl_timeout", "200", 0},
    {"cl_timeNudge", "0", 0x100},
    {"cl_shownet", "0", 0x100},
    {"cl_showSend", "0", 0x100},
    {"cl_showTimeDelta", "0", 0x100},
    {"activeAction", "", 0x100},
    {"cl_autorecord", "0", 0x100},
    {"cl_aviFrameRate", "25", 0},
    {"cl_aviMotionJpeg", "1", 0},
    {"cl_yawspeed", "140", 0},
    {"cl_pitchspeed", "140", 0},
    {"cl_anglespeedkey", "1.5", 0},
    {"cl_maxpackets", "125", 0},
    {"cl_packetdup", "1", 0},
    {"cl_run", "1", 0},
    {"sensitivity", "5", 0x1},
    {"cl_mouseAccel", "0", 0},
    {"cl_freelook", "1", 0x1},
    {"in_gameControllerAvailable", "0", 0x40},
    {"cl_mouseAccelStyle", "0", 0},
    {"cl_mouseAccelOffset", "5", 0},
    {"cl_showmouserate", "0", 0},
    {"cl_allowDownload", "1", 0},
    {"cl_doubletapdelay", "250", 0},
    {"m_pitch", "0.022", 0x1},
    {"m_yaw", "0.022", 0},
    {"m_forward", "0.25", 0},
    {"m_side", "0.25", 0},
    {"m_filter", "0", 0x1},
    {"j_pitch", "0.022", 0},
    {"j_yaw", "-0.022", 0},
    {"j_forward", "-0.25", 0},
    {"j_side", "0.25", 0},
    {"j_up", "1", 0},
    {"j_pitch_axis", "3", 0},
    {"j_yaw_axis", "4", 0},
    {"j_forward_axis", "1", 0},
    {"j_side_axis", "0", 0},
    {"j_up_axis", "2", 0},
    {"cl_consoleFontKerning", "0", 0},
    {"cl_consoleCommand", "say", 0},
    {"cl_altTab", "1", 0},
    {"rate", "25000", 0x3},
    {"cl_useMumble", "0", 0x20},
    {"cl_mumbleScale", "0.0254", 0},
};

// Unlike isalnum, this does not depend on the locale and accepts negative char values, which bytes
// outside ASCII can have.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void InitHunk() {
    Hunk_Init();
}

// Keeps a language that is already set. Otherwise the first of the listed environment variables
// that starts with a letter or digit decides, and its leading letters and digits are taken in
// lower case: "de_DE.UTF-8" gives "de". An unset or empty one is passed over, and "en" remains
// when none fits.
void SetDefaultLanguage() {
    if (!language.Get().empty()) {
        return;
    }
    std::string code = "en";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
        const char* value = getenv(name);
        if (value && IsAsciiAlnum(value[0])) {
            code.clear();
            // The terminating zero is not alphanumeric, so the loop also ends at the end of the
            // text.
            for (const char* p = value; IsAsciiAlnum(*p); p++) {
                code += Str::ToLowerChar(*p);
            }
            break;
        }
    }
    language.Set(code);
}

void InitCommon() {
    Cvar_GetOrCreate("timescale", "1", 0x208);
    Cvar_GetOrCreate("com_dropsim", "0", 0x200);
    Cvar_GetOrCreate("com_speeds", "0", 0);
    Cvar_GetOrCreate("sv_running", "0", 0x40);
    Cvar_GetOrCreate("cl_running", "0", 0x40);
    Cvar_GetOrCreate("com_unfocused", "0", 0x40);
    Cvar_GetOrCreate("com_minimized", "0", 0x40);
    Com::RegisterConfigCommands();
    Cvar_GetOrCreate("version", Sys::FULL_VERSION_BANNER, 0x44);
    Cmd_AddLegacyCommand("in_restart", IN_Restart_f);
}

// Settles net_qport, which must lie between 0 and 65535. A usable value is kept; text that does
// not parse, or a number such as 70000, is replaced by the low 16 bits of a random number, so
// 0x12345678 would give 0x5678, or 22136.
void InitPortIdentifier() {
    uint32_t random = 0;
    Sys::GenRandomBytes(&random, sizeof(random));
    Cvar_GetOrCreate("showpackets", "0", 0x100);
    Cvar_GetOrCreate("showdrop", "0", 0x100);
    int qport = -1;
    std::string text = Cvar::GetValue("net_qport");
    if (!Str::ParseInt32(qport, text) || qport < 0 || qport > 65535) {
        Cvar::SetValue("net_qport", std::to_string(random & 0xffff));
    }
    // The flag is added only after the value is settled.
    Cvar::AddFlags("net_qport", Cvar::INIT_ONLY);
}

// Connects the client and the server, which run in one process, through function pointers handed
// over in both directions: the server gets the client's map-load step, and the client gets the
// calls that stop and run the server.
void InitServer() {
    SV_SetClientMapLoadStep(CL_PrepareMapLoad);
    CL_SetListenServerHooks({
        .shutdownServer = SV_ShutdownServer,
        .runServerFrame = SV_RunFrame,
        .stopGameVM = SV_StopGameVM,
        .visibilityData =
            [](const uint8_t*& rows, int& clusters, int& rowBytes) {
                // Unpacks the returned struct into the separate output parameters that the hook's
                // signature asks for.
                CM_Visibility vis = CM_VisibilityData();
                rows = vis.rows;
                clusters = vis.clusters;
                rowBytes = vis.rowBytes;
            },
    });
    SV_RegisterCommands();
    CreateVariables(serverVars);
    // Wipes any value given earlier, then marks the variable as server information.
    Cvar::SetValue("layout", "");
    Cvar::AddFlags("layout", Cvar::SERVER_INFO);
}

void InitClient() {
    Log::Notice("----- %s -----", "Client Initialization");
    CreateVariables(consoleVars);
    Con_RegisterCommands();
    CL_ClearClientState();
    // The client starts disconnected with its clock at 0, and CL_RunFrame adds each frame's
    // milliseconds from there.
    CL_Static().state = CA_DISCONNECTED;
    CL_Static().realtime = 0;
    IN_RegisterCommands();
    Cvar_GetOrCreate("cl_nodelta", "0", 0);
    CL_LoadRSAKeys();
    CreateVariables(clientVars);
    CL_RegisterCommands();
}

}  // namespace

// Relies on LoadStartupConfig having queued its commands before this call, since the buffer is
// executed here. The order of the steps matters throughout: each group of variables and commands
// has to exist before the queued text that may use it runs.
void ClientApplication::Initialize() {
    InitHunk();
    // Must precede the clearing of the changed flags, or a language guessed from the environment
    // would count as a change to be saved.
    SetDefaultLanguage();
    // What start-up set so far is not a change to be saved.
    Cvar::changedFlags &= ~(Cvar::ARCHIVE_ON_SET | Cvar::ARCHIVED);
    InitCommon();
    InitPortIdentifier();
    InitServer();
    InitClient();

    // Runs the preset and configuration commands now that their targets are registered, and before
    // the sockets and the renderer start, so that both come up with the configured settings.
    Cmd::ExecuteCommandBuffer();

    // From here on, ClientApplication::Shutdown includes the client teardown, which it skips while
    // this is 0.
    Cvar_Set("cl_running", "1");
    Log::Notice("----- %s -----", "Client Initialization Complete");
    // Stamped after the work above, so that time measured from it does not include the set-up.
    Com::Frame().frameTime = Sys::Milliseconds();

    Sys::OpenNetworkSockets(true);
    Sys::RegisterNetworkCommands();

    Com::fullyInitialized = true;
    Log::Notice("--- Common Initialization Complete ---");

    CL_StartRenderer();
}

}  // namespace Application
