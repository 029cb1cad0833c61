#include "client/CGameMessages.h"
#include "client/ClientLocal.h"

#include <cstring>

namespace {

using namespace CGameSyscall;

const RendererExports& Renderer() {
    const RendererExports* re = CL_Renderer();
    if (!re) {
        Sys::Drop("The cgame asked for the renderer while none runs");
    }
    return *re;
}

std::string BigConfigString;

bool ConfigstringModified(const Cmd::Args& args) {
    if (args.Argc() < 3) {
        Sys::Drop("CL_ConfigstringModified: wrong command received");
    }
    long index = std::strtol(args.Argv(1).c_str(), nullptr, 10);
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        Sys::Drop("CL_ConfigstringModified: bad index %i", static_cast<int>(std::clamp<long>(index, INT32_MIN, INT32_MAX)));
    }
    ClientActive& cl = CL_Active();
    const std::string& value = args.Argv(2);
    if (cl.configStrings[index] != value) {
        cl.configStrings[index] = value;
        if (index == 1) {
            cl.serverId = static_cast<int>(std::strtol(Info_ValueForKey(value.c_str(), "sv_serverid"), nullptr, 10));
            CL_SetSystemInfoVariables(value);
        }
    }
    return true;
}

void AppendBigPiece(const Cmd::Args& args, bool last) {
    std::string quoted = Cmd_QuoteString(args.Argv(2).c_str());
    if (BigConfigString.size() + quoted.size() + (last ? 1 : 0) > BIG_INFO_STRING - 1) {
        Sys::Drop("bcs exceeded BIG_INFO_STRING");
    }
    BigConfigString += quoted;
    if (last)
        BigConfigString += '"';
}

void GetSnapshot(int32_t number, bool& valid, int32_t& flags, int32_t& ping, int32_t& serverTime, AreaMask& areamask,
                 PlayerStateBytes& ps, std::vector<entityState_t>& entities, std::vector<std::string>& commands) {
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    if (number > cl.snap.messageNum) {
        Sys::Drop("CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    }
    if (int64_t{cl.snap.messageNum} - number > PACKET_BACKUP - 1) {
        return;
    }
    const clSnapshot_t& snap = cl.snapshots[number & PACKET_MASK];
    if (!snap.valid) {
        return;
    }
    flags = snap.snapFlags;
    serverTime = snap.serverTime;
    ping = snap.ping;
    areamask = snap.areamask;
    ps = snap.ps;
    entities = snap.entities;

    int64_t first = int64_t{clc.lastExecutedServerCommand} + 1;
    int64_t last = snap.serverCommandNum;
    if (first <= int64_t{clc.lastServerCommand} - MAX_RELIABLE_COMMANDS) {
        if (!clc.demoplaying) {
            Sys::Drop("CL_FillServerCommand: a reliable command was cycled out");
        }
    } else if (last > clc.lastServerCommand) {
        Sys::Drop("CL_FillServerCommand: requested a command not received");
    } else {
        for (int64_t n = first; n <= last; n++) {
            const std::string& text = clc.serverCommands[static_cast<size_t>(n & (MAX_RELIABLE_COMMANDS - 1))];
            std::string out = text;
            if (CL_FetchServerCommand(text, out))
                commands.push_back(std::move(out));
        }
    }
    clc.lastExecutedServerCommand = static_cast<int>(last);
    valid = true;
}

void GetUserCmd(int32_t number, bool& valid, usercmd_t& cmd) {
    const ClientActive& cl = CL_Active();
    if (number > cl.cmdNumber) {
        Sys::Drop("CL_GetUserCmd: %i >= %i", number, cl.cmdNumber);
    }
    if (int64_t{number} <= int64_t{cl.cmdNumber} - CMD_BACKUP) {
        return;
    }
    valid = true;
    cmd = cl.cmds[number & CMD_MASK];
}

void RegisterButtonCommands(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size() && names.size() < 16) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    CL_RegisterCGameButtons(names);
}

}  // namespace

bool CL_FetchServerCommand(const std::string& text, std::string& out) {
    Cmd::Args args(text);
    int n = args.Argc();
    if (n == 0)
        return false;
    const std::string& c = args.Argv(0);
    if (c == "disconnect") {
        if (n >= 2)
            Sys::Drop("^3Server disconnected:\n^7%s", args.Argv(1));
        Sys::Drop("^3Server disconnected:\n^7(reason unknown)");
    }
    if (c == "bcs0") {
        if (n < 3)
            return false;
        std::string joined = "cs " + args.Argv(1) + " " + Cmd::JoinEscapedArgs(args, 2);
        BigConfigString = joined.substr(0, BIG_INFO_STRING - 1);
        return false;
    }
    if (c == "bcs1") {
        if (n < 3)
            return false;
        AppendBigPiece(args, false);
        return false;
    }
    if (c == "bcs2") {
        if (n < 3)
            return false;
        AppendBigPiece(args, true);
        out = BigConfigString;
        return CL_FetchServerCommand(std::string(BigConfigString), out);
    }
    if (c == "cs") {
        return ConfigstringModified(args);
    }
    if (c == "map_restart") {
        CL_Active().cmds = {};
        return true;
    }
    if (c == "popup") {
        return false;
    }
    if (c == "pubkey_decrypt") {
        if (n == 1) {
            Log::Warn("^3Server sent a pubkey_decrypt command, but sent nothing to decrypt!");
            return false;
        }
        CL_DecryptServerChallenge(args.Argv(1));
        return false;
    }
    return true;
}

void CGameVM::QVMSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<SendClientCommandMsg>(channel, reader, [](std::string& text) {
                CL_QueueReliableCommand(text.c_str());
            });
            break;
        case 1:
            IPC::HandleMsg<UpdateScreenMsg>(channel, reader, [] { SCR_DrawScreenField(); });
            break;
        case 4:
            IPC::HandleMsg<GetCurrentSnapshotNumberMsg>(channel, reader, [](int32_t& number, int32_t& time) {
                number = CL_Active().snap.messageNum;
                time = CL_Active().snap.serverTime;
            });
            break;
        case 5:
            IPC::HandleMsg<GetSnapshotMsg>(channel, reader, GetSnapshot);
            break;
        case 6:
            IPC::HandleMsg<GetCurrentCmdNumberMsg>(channel, reader,
                                                   [](int32_t& number) { number = CL_Active().cmdNumber; });
            break;
        case 7:
            IPC::HandleMsg<GetUserCmdMsg>(channel, reader, GetUserCmd);
            break;
        case 8:
            IPC::HandleMsg<SetUserCmdValueMsg>(channel, reader, [](int32_t weapon, int32_t flags, float sensitivity) {
                ClientActive& cl = CL_Active();
                cl.cgameWeapon = weapon;
                cl.cgameFlags = flags;
                cl.cgameSensitivity = sensitivity;
            });
            break;
        case 9:
            IPC::HandleMsg<GetEntityTokenMsg>(channel, reader, [](int32_t size, bool& found, std::string& token) {
                const RendererExports& re = Renderer();
                size = std::clamp(size, 0, BIG_INFO_STRING);
                std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
                found = re.GetEntityToken && re.GetEntityToken(buffer.data(), size);
                token = buffer.data();
            });
            break;
        case 10:
            IPC::HandleMsg<RegisterButtonCommandsMsg>(channel, reader, RegisterButtonCommands);
            break;
        case 11:
            IPC::HandleMsg<QuoteStringMsg>(channel, reader, [](int32_t size, std::string& text, std::string& out) {
                out = Cmd_QuoteString(text.c_str());
                if (size <= 0)
                    out.clear();
                else if (out.size() > static_cast<size_t>(size - 1))
                    out.resize(static_cast<size_t>(size - 1));
            });
            break;
        case 21:
            IPC::HandleMsg<RegisterSoundMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                handle = Audio::IsInitialised() ? Audio::RegisterSFX(name) : 0;
            });
            break;
        case 30:
            IPC::HandleMsg<GetShaderNameMsg>(channel, reader, [](int32_t shader, std::string& name) {
                const RendererExports& re = Renderer();
                const char* text = re.ShaderNameFromHandle ? re.ShaderNameFromHandle(shader) : nullptr;
                name = text ? text : "";
            });
            break;
        case 33:
            IPC::HandleMsg<InPVSMsg>(channel, reader, [](CgVec3& a, CgVec3& b, bool& visible) {
                const RendererExports& re = Renderer();
                visible = re.inPVS && re.inPVS(a.data(), b.data());
            });
            break;
        case 34:
            IPC::HandleMsg<LoadWorldMapMsg>(channel, reader, [](std::string& name) {
                const RendererExports& re = Renderer();
                if (re.SetWorldVisData)
                    re.SetWorldVisData(nullptr);
                if (re.LoadWorld)
                    re.LoadWorld(name.c_str());
            });
            break;
        case 35:
            IPC::HandleMsg<RegisterModelMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterModel ? re.RegisterModel(name.c_str()) : 0;
            });
            break;
        case 36:
            IPC::HandleMsg<RegisterSkinMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterSkin ? re.RegisterSkin(name.c_str()) : 0;
            });
            break;
        case 37:
            IPC::HandleMsg<RegisterShaderMsg>(channel, reader, [](std::string& name, int32_t flags, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterShader ? re.RegisterShader(name.c_str(), flags) : 0;
            });
            break;
        case 54:
            IPC::HandleMsg<ModelBoundsMsg>(channel, reader, [](int32_t model, CgVec3& mins, CgVec3& maxs) {
                const RendererExports& re = Renderer();
                if (re.ModelBounds)
                    re.ModelBounds(model, mins.data(), maxs.data());
            });
            break;
        case 56:
            IPC::HandleMsg<RemapShaderMsg>(channel, reader, [](std::string& from, std::string& to, std::string& offset) {
                const RendererExports& re = Renderer();
                if (re.RemapShader)
                    re.RemapShader(from.c_str(), to.c_str(), offset.c_str());
            });
            break;
        case 57:
            IPC::HandleMsg<InPVSVisMsg>(channel, reader, [](CgVec3& a, CgVec3& b, bool& visible) {
                const RendererExports& re = Renderer();
                visible = re.inPVVS && re.inPVVS(a.data(), b.data());
            });
            break;
        case 59:
            IPC::HandleMsg<LightGridMsg>(channel, reader,
                                         [](CgVec3& point, CgVec3& ambient, CgVec3& directed, CgVec3& dir, int32_t& result) {
                                             const RendererExports& re = Renderer();
                                             result = re.LightForPoint ? re.LightForPoint(point.data(), ambient.data(),
                                                                                          directed.data(), dir.data())
                                                                       : 0;
                                         });
            break;
        case 60:
            IPC::HandleMsg<RegisterAnimationMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterAnimation ? re.RegisterAnimation(name.c_str()) : 0;
            });
            break;
        case 62:
            IPC::HandleMsg<BoneIndexMsg>(channel, reader, [](int32_t model, std::string& bone, int32_t& index) {
                const RendererExports& re = Renderer();
                index = re.BoneIndex ? re.BoneIndex(model, bone.c_str()) : -1;
            });
            break;
        case 63:
            IPC::HandleMsg<AnimationFrameCountMsg>(channel, reader, [](int32_t animation, int32_t& count) {
                const RendererExports& re = Renderer();
                count = re.AnimNumFrames ? re.AnimNumFrames(animation) : 0;
            });
            break;
        case 64:
            IPC::HandleMsg<AnimationFrameRateMsg>(channel, reader, [](int32_t animation, int32_t& rate) {
                const RendererExports& re = Renderer();
                rate = re.AnimFrameRate ? re.AnimFrameRate(animation) : 0;
            });
            break;
        case 65:
            IPC::HandleMsg<RegisterVisTestMsg>(channel, reader, [](int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterVisTest ? re.RegisterVisTest() : 0;
            });
            break;
        case 67:
            IPC::HandleMsg<VisTestResultMsg>(channel, reader, [](int32_t handle, float& result) {
                const RendererExports& re = Renderer();
                result = re.CheckVisibility ? re.CheckVisibility(handle) : 0.0f;
            });
            break;
        case 70:
            IPC::HandleMsg<GetTextureSizeMsg>(channel, reader, [](int32_t shader, int32_t& width, int32_t& height) {
                const RendererExports& re = Renderer();
                if (re.GetTextureSize)
                    re.GetTextureSize(shader, &width, &height);
            });
            break;
        case 71:
            IPC::HandleMsg<GenerateTextureMsg>(
                channel, reader, [](std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t& handle) {
                    // The renderer reads width x height x 4 bytes: never more
                    // than were sent.
                    if (width <= 0 || height <= 0 ||
                        int64_t{width} * height * 4 > static_cast<int64_t>(pixels.size())) {
                        Sys::Drop("GenerateTexture: %d bytes for a %dx%d texture",
                                  static_cast<int>(pixels.size()), width, height);
                    }
                    const RendererExports& re = Renderer();
                    handle = re.GenerateTexture ? re.GenerateTexture(pixels.data(), width, height) : 0;
                });
            break;
        case 72:
            IPC::HandleMsg<GetKeyCatcherMsg>(channel, reader, [](int32_t& catchers) {
                catchers = CL_Static().keyCatchers;
            });
            break;
        case 73:
            IPC::HandleMsg<SetKeyCatcherMsg>(channel, reader, [](int32_t catchers) {
                ClientStatic& cls = CL_Static();
                cls.keyCatchers = catchers | (cls.keyCatchers & KEYCATCH_CONSOLE);
            });
            break;
        case 79:
            IPC::HandleMsg<ClearKeyStatesMsg>(channel, reader, [] { Keyboard::ClearKeyStates(); });
            break;
        case 80:
            IPC::HandleMsg<ClearButtonStatesMsg>(channel, reader, [] { CL_ClearButtons(); });
            break;
        default:
            Sys::Drop("Bad CGame QVM syscall minor number: %d", minor);
    }
}
