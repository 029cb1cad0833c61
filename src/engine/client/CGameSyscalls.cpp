/*
 * Answers the requests that the cgame module sends to the client. CGameVM::QVMSyscall picks a
 * handler by message number, and the handler works on client state or passes the request on, for
 * example to the renderer, the keyboard or the server list. Server commands take a longer path:
 * GetSnapshot feeds those not yet executed through CL_FetchServerCommand, which keeps some for the
 * client and leaves the rest to the module. The partly received configstring and the release
 * commands recorded for keys outlive a single call. A request for a snapshot or user command that
 * does not exist yet is a drop, while one that is merely too old comes back without its valid flag
 * set.
 */
#include "client/CGameMessages.h"
#include "client/ClientLocal.h"
#include "client/KeyBindings.h"
#include "client/Periphery.h"

#include <SDL.h>

#include <cstring>
#include <unordered_map>

namespace {

using namespace CGameSyscall;

// Gives the renderer's function table or drops, so callers need no null test for the table itself.
// Single entries can still be null, which is why the handlers test the one they use and fall back
// to a neutral answer.
const RendererExports& Renderer() {
    const RendererExports* re = CL_Renderer();
    if (!re) {
        Sys::Drop("The cgame asked for the renderer while none runs");
    }
    return *re;
}

// The cs command being put together from bcs0, bcs1 and bcs2 pieces. It lasts between calls
// because the pieces arrive as separate server commands.
std::string BigConfigString;

// Stores one configstring, given as command, index and value. It returns true even when the value
// is unchanged, so the module hears of the command either way. Only a real change of index 1
// renews the server id and the system info variables.
bool ConfigstringModified(const Cmd::Args& args) {
    if (args.Argc() < 3) {
        Sys::Drop("CL_ConfigstringModified: wrong command received");
    }
    long index = std::strtol(args.Argv(1).c_str(), nullptr, 10);
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        // The message prints an int, so a long beyond that range is clamped for it first.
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

// Adds one piece to the buffer. The room is tested before anything is appended, with the extra
// character of the last piece counted in, so the text keeps within BIG_INFO_STRING - 1 characters;
// one more is a drop.
void AppendBigPiece(const Cmd::Args& args, bool last) {
    std::string quoted = Cmd_QuoteString(args.Argv(2).c_str());
    if (BigConfigString.size() + quoted.size() + (last ? 1 : 0) > BIG_INFO_STRING - 1) {
        Sys::Drop("bcs exceeded BIG_INFO_STRING");
    }
    BigConfigString += quoted;
    if (last)
        BigConfigString += '"';
}

// Copies a snapshot out and hands over the server commands that go with it. The snapshots sit in a
// ring, so a number is good only while it lies at most PACKET_BACKUP - 1 behind the newest. On an
// early return the results stay as they came in; valid is set at the very end, once everything has
// been copied.
void GetSnapshot(int32_t number, bool& valid, int32_t& flags, int32_t& ping, int32_t& serverTime, AreaMask& areamask,
                 PlayerStateBytes& ps, std::vector<entityState_t>& entities, std::vector<std::string>& commands) {
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    if (number > cl.snap.messageNum) {
        Sys::Drop("CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    }
    // Taken in 64 bits, since subtracting a very negative number would overflow an int.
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

    // Takes the commands after the last one executed, up to the last this snapshot knows of: with
    // 10 executed and 13 in the snapshot, 11, 12 and 13 go through in that order.
    int64_t first = int64_t{clc.lastExecutedServerCommand} + 1;
    int64_t last = snap.serverCommandNum;
    // The command ring has MAX_RELIABLE_COMMANDS entries, so a command that far behind the newest
    // has been overwritten. Live play drops on such a gap, while a demo skips the whole range and
    // carries on from the snapshot's number.
    if (first <= int64_t{clc.lastServerCommand} - MAX_RELIABLE_COMMANDS) {
        if (!clc.demoplaying) {
            Sys::Drop("CL_FillServerCommand: a reliable command was cycled out");
        }
    } else if (last > clc.lastServerCommand) {
        Sys::Drop("CL_FillServerCommand: requested a command not received");
    } else {
        for (int64_t n = first; n <= last; n++) {
            const std::string& text = clc.serverCommands[static_cast<size_t>(n & (MAX_RELIABLE_COMMANDS - 1))];
            // A copy goes to the module, so the ring entry stays intact. CL_FetchServerCommand
            // replaces the copy when a split configstring is completed, and a command it answers
            // with false is not passed on.
            std::string out = text;
            if (CL_FetchServerCommand(text, out))
                commands.push_back(std::move(out));
        }
    }
    clc.lastExecutedServerCommand = static_cast<int>(last);
    valid = true;
}

// Follows the pattern of GetSnapshot: a number beyond the newest is a drop, and one too old
// returns without valid. A number exactly CMD_BACKUP behind is already too old, because its slot
// now holds the newest command.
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

// Splits a comma-separated list into at most 16 names, each with a plus in front. An empty name
// keeps its slot, so the later ones do not move: "a,,b" gives "+a", an empty string and "+b". A
// comma at the very end adds no slot.
void RegisterButtonCommands(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        // Reached only with text left over, so a list of exactly 16 names gives no warning.
        if (names.size() == 16) {
            Log::Warn("cgame: some button commands left unregistered (\"%s\")", text.substr(start));
            break;
        }
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        // A leading character that is not part of the name keeps the slots'
        // "+name" form.
        names.push_back(end > start ? "+" + text.substr(start, std::min<size_t>(end - start, 98)) : std::string());
        start = end + 1;
    }
    CL_RegisterCGameButtons(names);
}

// Read-only as a setting, which is why CL_SetBindingTeam has to write it by force.
Cvar::Cvar<int> p_team("p_team", "team number of your team", Cvar::READ_ONLY, 0);

struct BindingTeamState {
    // Still true on the first CL_SetBindingTeam, so that call takes effect even for team 0, which
    // p_team already holds by default.
    bool forced = true;
};

BindingTeamState& TeamState() {
    static BindingTeamState state;
    return state;
}

// For each key, the minus commands owed when it comes up, in the order they were recorded.
std::unordered_map<Keyboard::Key, std::vector<std::string>>& KeyReleaseCommands() {
    static std::unordered_map<Keyboard::Key, std::vector<std::string>> commands;
    return commands;
}

// Turns the plus command being run into the minus command to run later: "+attack" under a key
// leaves "-attack" for that key. A command without a plus, or one run with no valid key behind it,
// leaves nothing. CL_TakeKeyReleaseCommands collects the result.
void RecordKeyRelease() {
    Keyboard::Key key = Keyboard::CurrentKeyData().key;
    if (!key.IsValid())
        return;
    std::string command = Cmd_GetArgument(0);
    if (command.empty() || command[0] != '+')
        return;
    KeyReleaseCommands()[key].push_back("-" + command.substr(1));
}

// Builds a reply text: the drop of a buffer of no room, and a bound on what
// a module may have made for it.
void CheckTextSize(int32_t size) {
    if (size < 1)
        Sys::Drop("Q_strncpyz: destsize < 1");
    if (size > MAX_REPLY_TEXT)
        Sys::Drop("IPC: Size out of range in message");
}

// The point and fragment buffers a module asks the renderer to fill.
void CheckDecalBuffers(int32_t maxPoints, int32_t maxFragments) {
    // The products are formed in 64 bits, since the largest int of points at 12 bytes each is
    // about 25.8 billion bytes and would wrap in 32. Negative counts are ruled out first, because
    // both counts go on to size vectors.
    if (maxPoints < 0 || maxFragments < 0 || int64_t{maxPoints} * sizeof(CgVec3) > MAX_REPLY_TEXT ||
        int64_t{maxFragments} * sizeof(DecalFragment) > MAX_REPLY_TEXT)
        Sys::Drop("IPC: Size out of range in message");
}

// Fills the caller's two buffers through the renderer and returns the number of fragments. The
// sizes of the buffers are the limits the renderer is given, so the caller must size them
// beforehand.
int ProjectDecal(const std::vector<CgVec3>& points, const CgVec3& projection, std::vector<CgVec3>& pointBuffer,
                 std::vector<DecalFragment>& fragments) {
    const RendererExports& re = Renderer();
    if (!re.MarkFragments)
        return 0;
    // The casts below treat the vectors as packed float triples, which works only while CgVec3
    // carries no padding.
    static_assert(sizeof(CgVec3) == sizeof(float[3]));
    int count = re.MarkFragments(static_cast<int>(points.size()), reinterpret_cast<const float(*)[3]>(points.data()),
                                 projection.data(), static_cast<int>(pointBuffer.size()),
                                 reinterpret_cast<float(*)[3]>(pointBuffer.data()),
                                 static_cast<int>(fragments.size()), fragments.data());
    // The callers resize and index with this count, so it is held between zero and the size of the
    // buffer.
    return std::clamp(count, 0, static_cast<int>(fragments.size()));
}

// The fragments are cut to the number found. The points keep their full maxPoints length, with
// zeros where the renderer wrote nothing.
void ProjectDecalOne(std::vector<CgVec3>& points, CgVec3& projection, int32_t maxPoints, int32_t maxFragments,
                     std::vector<CgVec3>& pointsOut, std::vector<DecalFragment>& fragmentsOut) {
    CheckDecalBuffers(maxPoints, maxFragments);
    pointsOut.assign(static_cast<size_t>(maxPoints), CgVec3{});
    fragmentsOut.assign(static_cast<size_t>(maxFragments), DecalFragment{});
    int count = ProjectDecal(points, projection, pointsOut, fragmentsOut);
    fragmentsOut.resize(static_cast<size_t>(count));
}

// Works through the polygons with one pair of buffers and copies out just the part in use. Each
// polygon gets a result, empty when no fragment was found, so results and polygons match by index.
void ProjectDecalBatch(int32_t maxPoints, int32_t maxFragments, std::vector<DecalPolygon>& polygons,
                       std::vector<DecalResult>& results) {
    CheckDecalBuffers(maxPoints, maxFragments);
    std::vector<CgVec3> pointBuffer(static_cast<size_t>(maxPoints));
    std::vector<DecalFragment> fragmentBuffer(static_cast<size_t>(maxFragments));
    results.clear();
    results.reserve(polygons.size());
    for (DecalPolygon& polygon : polygons) {
        int count = ProjectDecal(polygon.first, polygon.second, pointBuffer, fragmentBuffer);
        DecalResult result;
        if (count > 0) {
            const DecalFragment& last = fragmentBuffer[static_cast<size_t>(count - 1)];
            // The points in use end where the last fragment ends: firstPoint 4 with numPoints 3
            // means 7 points. The clamp keeps the copy inside the buffer whatever numbers the
            // fragment holds.
            int64_t used = std::clamp<int64_t>(int64_t{last.firstPoint} + last.numPoints, 0, maxPoints);
            result.first.assign(pointBuffer.begin(), pointBuffer.begin() + used);
            result.second.assign(fragmentBuffer.begin(), fragmentBuffer.begin() + count);
        }
        results.push_back(std::move(result));
    }
}

SkeletonWire BuildSkeleton(int32_t animation, int32_t startFrame, int32_t endFrame, float fraction, bool clearOrigin,
                           int32_t& result) {
    // The renderer's record: type, 16-bit bone count, bounds, scale, then
    // 256 bones from byte 48.
    constexpr size_t RECORD_SIZE = 12336, BONES_OFFSET = 48, BONE_SIZE = 48;
    // 48 bytes of head and 256 bones of 48 bytes make 12336. The buffer is static and shared
    // between calls, so it is cleared each time; otherwise values of an earlier skeleton could
    // show up in this one.
    alignas(16) static uint8_t record[RECORD_SIZE];
    std::memset(record, 0, sizeof(record));
    const RendererExports& re = Renderer();
    result = re.BuildSkeleton ? re.BuildSkeleton(reinterpret_cast<refSkeleton_t*>(record), animation, startFrame,
                                                 endFrame, fraction, clearOrigin)
                              : 0;
    int16_t count16;
    std::memcpy(&count16, record + 4, sizeof(count16));
    // The renderer's count has 16 bits, the module's 32. The clamp also bounds the copy below to
    // the 256 bones the record has room for, and turns a negative count into none.
    uint32_t bones = static_cast<uint32_t>(std::clamp<int>(count16, 0, 256));
    SkeletonWire wire;
    // The packed form is 4 bytes of type, 4 of count, 28 of bounds and scale, then the bones, so
    // two bones take 36 + 96 = 132 bytes. Bytes 36 to 47 of the record are not sent.
    wire.bytes.resize(36 + bones * BONE_SIZE);
    std::memcpy(wire.bytes.data(), record, 4);
    std::memcpy(wire.bytes.data() + 4, &bones, 4);
    std::memcpy(wire.bytes.data() + 8, record + 8, 28);
    std::memcpy(wire.bytes.data() + 36, record + BONES_OFFSET, bones * BONE_SIZE);
    return wire;
}

std::vector<WireKey> ToWire(const std::vector<Keyboard::Key>& keys) {
    std::vector<WireKey> out;
    out.reserve(keys.size());
    for (Keyboard::Key key : keys)
        out.push_back({key.kind(), key.id()});
    return out;
}

// Finds the keys bound to each command, ignoring case. The result is sized before the team is
// tested, so a team out of range still gives one empty list per command.
void GetKeysForBinds(int32_t team, std::vector<std::string>& commands, std::vector<std::vector<WireKey>>& keys) {
    keys.assign(commands.size(), {});
    if (team < 0 || team >= Keyboard::NUM_TEAMS)
        return;
    for (size_t i = 0; i < commands.size(); i++) {
        std::vector<Keyboard::Key> found;
        Keyboard::ForEachBinding([&](const Keyboard::Key& key, const Keyboard::BindingEntry& entry) {
            // A key with no binding for the team falls back to its entry 0. A key that has one is
            // judged by it alone, even if entry 0 would match.
            const std::optional<std::string>& bound =
                entry.binding[static_cast<size_t>(team)] ? entry.binding[static_cast<size_t>(team)] : entry.binding[0];
            if (bound && Str::EqualsIgnoreCase(*bound, commands[i]))
                found.push_back(key);
        });
        keys[i] = ToWire(found);
    }
}

// Stores the keys as one space-separated text in cl_consoleKeys, each name escaped so that it
// stays a single word. Keys that do not convert are left out, and if none remain the setting
// becomes empty.
void SetConsoleKeys(std::vector<WireKey>& keys) {
    std::string text;
    for (const WireKey& wire : keys) {
        Keyboard::Key key = CL_KeyFromModule(wire);
        if (!key.IsValid())
            continue;
        if (!text.empty())
            text += ' ';
        text += Cmd::EscapeArgument(Keyboard::KeyToString(key));
    }
    Cvar::SetValue("cl_consoleKeys", text);
}

int32_t KeyCharForScancode(int32_t scancode) {
    // SDL's tables and the US table have no entries past the last scancode.
    if (scancode < 1 || scancode > Keyboard::MAX_SCANCODE)
        return 0;
    // SDL answers for the user's current layout. Keys without a character, such as F1, have a
    // keycode with bit 30 set, far above 0x10FFFF, so they go on to the US table, as do control
    // characters below 0x20.
    SDL_Keycode c = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    if (c >= 0x20 && c <= 0x10FFFF)
        return c;
    return static_cast<signed char>(Keyboard::CharForScancode(scancode));
}

void SetBinding(WireKey& wire, int32_t team, std::string& command) {
    Keyboard::Key key = CL_KeyFromModule(wire);
    // A bad key is only a warning here and not a drop, and the bindings stay as they were.
    if (!key.IsValid()) {
        Log::Warn("Invalid key in SetBindingMsg");
        return;
    }
    Keyboard::SetBinding(key, team, command);
}

// Gives one answer per key in the order asked. A key that does not convert counts as up instead of
// being skipped, since skipping it would shift the answers after it.
void KeysDown(std::vector<WireKey>& wires, std::vector<bool>& down) {
    down.clear();
    down.reserve(wires.size());
    for (const WireKey& wire : wires) {
        Keyboard::Key key = CL_KeyFromModule(wire);
        // For Num Lock the answer is whether the lock is on, not whether the key is held.
        if (key == Keyboard::Key::FromKeynum(Keyboard::K_KP_NUMLOCK))
            down.push_back((SDL_GetModState() & KMOD_NUM) != 0);
        else if (key.IsValid())
            down.push_back(Keyboard::GetBindingEntry(key).down);
        else
            down.push_back(false);
    }
}

}  // namespace

// Turns a key sent by the module into the client's own type. An unknown kind or an id out of range
// gives NO_KEY, so callers have to test IsValid before they use the result.
Keyboard::Key CL_KeyFromModule(const VM::ModuleKey& key) {
    switch (key.kind) {
        case Keyboard::Key::KEYNUM:
            if (key.id >= 1 && key.id <= Keyboard::MAX_KEYNUM)
                return Keyboard::Key::FromKeynum(key.id);
            break;
        case Keyboard::Key::SCANCODE:
            if (key.id >= 1 && key.id <= Keyboard::MAX_SCANCODE)
                return Keyboard::Key::FromScancode(key.id);
            break;
        case Keyboard::Key::CHARACTER: {
            int32_t c = key.id;
            bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
            // Control characters and private-use code points are refused. Capital letters fold to
            // small ones, 'A' (65) becoming 'a' (97), so that both name the same key.
            if (c >= 32 && c <= 0x10FFFF && !privateUse)
                return Keyboard::Key::FromCharacter(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            break;
        }
        default:
            break;
    }
    return Keyboard::NO_KEY;
}

// Removes the entry as it hands it over, so a recorded command is given out once and a second call
// for the same key returns an empty list.
std::vector<std::string> CL_TakeKeyReleaseCommands(Keyboard::Key key) {
    auto& table = KeyReleaseCommands();
    auto it = table.find(key);
    if (it == table.end())
        return {};
    std::vector<std::string> commands = std::move(it->second);
    table.erase(it);
    return commands;
}

// Forgets the recorded commands without running them.
void CL_ClearKeyReleaseCommands() {
    KeyReleaseCommands().clear();
}

// Switches the key bindings to a team. Repeating the current team returns early, which avoids
// running teamconfig.cfg again; the first call is the exception.
void CL_SetBindingTeam(int team) {
    BindingTeamState& state = TeamState();
    if (team == p_team.Get() && !state.forced)
        return;
    state.forced = false;
    Cvar::SetValueForce("p_team", std::to_string(team));
    // Teams 1 to 3 keep their number and any other becomes 3, so team 0 uses index 3 while p_team
    // still says 0.
    int bindingTeam = team >= 1 && team <= 3 ? team : 3;
    if (bindingTeam != Keyboard::BindingTeam())
        Log::Debug("%sSetting binding team index to %d", "^2", bindingTeam);
    Keyboard::SetBindingTeam(bindingTeam);
    // Queued last, when p_team and the binding index already show the new team.
    Cmd::BufferCommandText("exec -f teamconfig.cfg");
}

// Decides who handles a server command: true means the module should see out, false that the
// client has dealt with it or ignores it. The caller fills out with the text beforehand, because
// only the bcs2 branch changes it. A disconnect ends in a drop, with the server's reason if one
// was sent.
bool CL_FetchServerCommand(const std::string& text, std::string& out) {
    Cmd::Args args(text);
    int n = args.Argc();
    if (n == 0)
        return false;
    const std::string& c = args.Argv(0);
    if (c == "disconnect") {
        if (n >= 2)
            Sys::Drop("^3Server disconnected:\n^7%s", Str::PeerText(args.Argv(1)));
        Sys::Drop("^3Server disconnected:\n^7(reason unknown)");
    }
    if (c == "bcs0") {
        if (n < 3)
            return false;
        // Starts the assembly anew, replacing whatever was there. This first piece is cut to
        // BIG_INFO_STRING - 1 characters, whereas a later piece that does not fit is a drop.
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
        // Text begun by bcs0 starts with cs, so the nested call leads to ConfigstringModified,
        // just like a configstring sent whole. Through out the module gets the joined command and
        // sees none of the pieces.
        out = BigConfigString;
        return CL_FetchServerCommand(std::string(BigConfigString), out);
    }
    if (c == "cs") {
        return ConfigstringModified(args);
    }
    if (c == "map_restart") {
        // Blanks the stored user commands, so GetUserCmd gives the module no input from before the
        // restart. The module still receives the command itself.
        CL_Active().cmds = {};
        return true;
    }
    if (c == "popup") {
        // Swallowed without effect, and the module is not told.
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
    // Whatever has no branch above is left to the module, so an unknown command is no error here.
    return true;
}

// Each case ties a message number to its message type and handler; the handler's reference
// parameters carry the results. The cases do not stand in numeric order, and they can be moved
// freely as long as each handler keeps the number the module sends for it.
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
        case 2:
            IPC::HandleMsg<ProjectDecalMsg>(channel, reader, ProjectDecalOne);
            break;
        case 3:
            IPC::HandleMsg<ProjectDecalBatchMsg>(channel, reader, ProjectDecalBatch);
            break;
        case 4:
            // The number given here is the highest that GetSnapshot accepts without a drop.
            IPC::HandleMsg<GetCurrentSnapshotNumberMsg>(channel, reader, [](int32_t& number, int32_t& time) {
                number = CL_Active().snap.messageNum;
                time = CL_Active().snap.serverTime;
            });
            break;
        case 5:
            IPC::HandleMsg<GetSnapshotMsg>(channel, reader, GetSnapshot);
            break;
        case 6:
            // Likewise the highest number that GetUserCmd accepts.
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
                CheckTextSize(size);
                const RendererExports& re = Renderer();
                // One byte longer than the renderer is told and all zero, so the token is
                // terminated even if the renderer fills the full size. Without the renderer entry
                // the token comes back empty.
                std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
                found = re.GetEntityToken && re.GetEntityToken(buffer.data(), size);
                token = buffer.data();
            });
            break;
        case 10:
            IPC::HandleMsg<RegisterButtonCommandsMsg>(channel, reader, RegisterButtonCommands);
            break;
        case 12:
            IPC::HandleMsg<SetBindingTeamMsg>(channel, reader, [](int32_t team) { CL_SetBindingTeam(team); });
            break;
        case 13:
            IPC::HandleMsg<RecordKeyReleaseMsg>(channel, reader, RecordKeyRelease);
            break;
        case 11:
            IPC::HandleMsg<QuoteStringMsg>(channel, reader, [](int32_t size, std::string& text, std::string& out) {
                CheckTextSize(size);
                out = Cmd_QuoteString(text.c_str());
                // The size counts a closing zero as a C buffer does, so size 5 keeps four
                // characters. CheckTextSize has already ruled out sizes below 1, so the
                // subtraction cannot go negative.
                if (out.size() > static_cast<size_t>(size - 1))
                    out.resize(static_cast<size_t>(size - 1));
            });
            break;
        case 21:
            IPC::HandleMsg<RegisterSoundMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                handle = Audio::IsInitialised() ? Audio::RegisterSFX(name) : 0;
            });
            break;
        case 29:
            IPC::HandleMsg<SetShaderConditionsMsg>(channel, reader, [](std::string& list) {
                const RendererExports& re = Renderer();
                if (re.SplitCommaList)
                    re.SplitCommaList(list.c_str());
            });
            break;
        case 30:
            IPC::HandleMsg<GetShaderNameMsg>(channel, reader, [](int32_t shader, std::string& name) {
                const RendererExports& re = Renderer();
                const char* text = re.ShaderNameFromHandle ? re.ShaderNameFromHandle(shader) : nullptr;
                // A null name becomes an empty one, because a string must not be built from a null
                // pointer.
                name = text ? text : "";
            });
            break;
        case 33:
            IPC::HandleMsg<InPVSMsg>(channel, reader, [](CgVec3& a, CgVec3& b, bool& visible) {
                // Slot 34 answers from the map's own visibility; slot 33 from
                // what was handed over before the map loaded (57, 58).
                const RendererExports& re = Renderer();
                visible = re.inPVVS && re.inPVVS(a.data(), b.data());
            });
            break;
        case 34:
            IPC::HandleMsg<LoadWorldMapMsg>(channel, reader, [](std::string& name) {
                const RendererExports& re = Renderer();
                // The renderer copies the rows: the server frees them at its
                // next map change.
                CM_Visibility vis = CM_VisibilityData();
                // The visibility data goes over before the load, so the renderer already has it
                // when LoadWorld begins.
                if (re.SetWorldVisData)
                    re.SetWorldVisData(vis.rows, vis.clusters, vis.rowBytes);
                if (re.LoadWorld)
                    re.LoadWorld(name.c_str());
            });
            break;
        case 35:
            IPC::HandleMsg<RegisterModelMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                // A missing renderer entry gives handle 0, here and in the other registrations.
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
        case 55:
            IPC::HandleMsg<LerpTagMsg>(channel, reader,
                                       [](EntityWithSkeleton& entity, std::string& tagName, int32_t startIndex,
                                          TagOrientationWire& tag, int32_t& result) {
                                           const RendererExports& re = Renderer();
                                           // Cleared first, so the reply holds zeros if the
                                           // renderer writes nothing. The casts below depend on
                                           // the tag and the entity having the renderer's own
                                           // memory layout. A missing entry gives -1 here, not 0.
                                           tag = {};
                                           result = re.LerpTag ? re.LerpTag(reinterpret_cast<orientation_t*>(tag.data()),
                                                                            reinterpret_cast<const refEntity_t*>(
                                                                                entity.record->bytes),
                                                                            tagName.c_str(), startIndex)
                                                               : -1;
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
                visible = re.inPVS && re.inPVS(a.data(), b.data());
            });
            break;
        case 58:
            IPC::HandleMsg<InPVSBatchMsg>(
                channel, reader, [](CgVec3& origin, std::vector<CgVec3>& points, std::vector<bool>& visible) {
                    const RendererExports& re = Renderer();
                    visible.clear();
                    visible.reserve(points.size());
                    // One answer per point in the order sent, each false when the renderer has no
                    // such test. The batch spares the module a message per point.
                    for (const CgVec3& point : points)
                        visible.push_back(re.inPVS && re.inPVS(origin.data(), point.data()));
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
        case 61:
            IPC::HandleMsg<BuildSkeletonMsg>(channel, reader,
                                             [](int32_t animation, int32_t start, int32_t end, float fraction,
                                                bool clearOrigin, SkeletonWire& skeleton, int32_t& result) {
                                                 skeleton = BuildSkeleton(animation, start, end, fraction,
                                                                          clearOrigin, result);
                                             });
            break;
        case 62:
            IPC::HandleMsg<BoneIndexMsg>(channel, reader, [](int32_t model, std::string& bone, int32_t& index) {
                const RendererExports& re = Renderer();
                // The fallback is -1 because 0 would read as the first bone.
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
            // Counts whole pixels: a 2x2 texture needs 4, so 16 bytes pass, while 15 bytes hold
            // only 3 and drop. The product is taken in 64 bits, as two large sides would overflow
            // an int and could slip under the limit.
            IPC::HandleMsg<GenerateTextureMsg>(
                channel, reader, [](std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t& handle) {
                    // The renderer reads width x height x 4 bytes: never more
                    // than were sent. An empty size is the renderer's warning.
                    if (width < 0 || height < 0 ||
                        int64_t{width} * height > static_cast<int64_t>(pixels.size() / 4)) {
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
                // The module chooses the catchers, but the console's bit is carried over from the
                // old value, so a module cannot take the keys away from an open console.
                cls.keyCatchers = catchers | (cls.keyCatchers & KEYCATCH_CONSOLE);
            });
            break;
        case 79:
            IPC::HandleMsg<ClearKeyStatesMsg>(channel, reader, [] { Keyboard::ClearKeyStates(); });
            break;
        case 80:
            IPC::HandleMsg<ClearButtonStatesMsg>(channel, reader, [] { CL_ClearButtons(); });
            break;
        case 74:
            IPC::HandleMsg<GetKeysForBindsMsg>(channel, reader, GetKeysForBinds);
            break;
        case 75:
            IPC::HandleMsg<GetConsoleKeysMsg>(channel, reader, [](std::vector<WireKey>& keys) {
                keys = ToWire(Keyboard::ParseConsoleKeys());
            });
            break;
        case 76:
            IPC::HandleMsg<SetConsoleKeysMsg>(channel, reader, SetConsoleKeys);
            break;
        case 77:
            IPC::HandleMsg<KeyCharForScancodeMsg>(channel, reader, [](int32_t scancode, int32_t& c) {
                c = KeyCharForScancode(scancode);
            });
            break;
        case 78:
            IPC::HandleMsg<SetBindingMsg>(channel, reader, SetBinding);
            break;
        case 81:
            IPC::HandleMsg<KeysDownMsg>(channel, reader, KeysDown);
            break;
        case 82:
            IPC::HandleMsg<SetMouseModeMsg>(channel, reader, [](int32_t mode) { IN_SetMouseMode(mode); });
            break;
        case 83:
            IPC::HandleMsg<ServerCountMsg>(channel, reader, [](int32_t source, int32_t& count) {
                count = CL_ServerCount(source);
            });
            break;
        case 84:
            IPC::HandleMsg<ServerInfoMsg>(channel, reader,
                                          [](int32_t source, int32_t index, int32_t size, std::string& info) {
                                              // Tested before the lookup, so a bad size drops
                                              // before the server list is asked.
                                              CheckTextSize(size);
                                              info = CL_ServerInfo(source, index, size);
                                          });
            break;
        case 85:
            IPC::HandleMsg<ServerPingMsg>(channel, reader, [](int32_t source, int32_t index, int32_t& ping) {
                ping = CL_ServerPing(source, index);
            });
            break;
        case 86:
            IPC::HandleMsg<MarkServerVisibleMsg>(channel, reader, [](int32_t source, int32_t index, bool visible) {
                CL_MarkServerVisible(source, index, visible);
            });
            break;
        case 87:
            IPC::HandleMsg<ServerIsVisibleMsg>(channel, reader, [](int32_t source, int32_t index, bool& visible) {
                visible = CL_ServerIsVisible(source, index);
            });
            break;
        case 88:
            IPC::HandleMsg<UpdateVisiblePingsMsg>(channel, reader, [](int32_t source, bool& pinging) {
                pinging = CL_UpdateVisiblePings(source);
            });
            break;
        case 89:
            IPC::HandleMsg<ResetPingsMsg>(channel, reader, [](int32_t source) { CL_ResetPings(source); });
            break;
        case 90:
            IPC::HandleMsg<ServerStatusMsg>(
                channel, reader, [](std::string& address, int32_t size, std::string& status, int32_t& found) {
                    CheckTextSize(size);
                    // Text and result come from a single lookup, so they belong to the same
                    // answer.
                    std::tie(status, found) = CL_ServerStatus(address, size);
                });
            break;
        case 91:
            IPC::HandleMsg<ResetServerStatusMsg>(channel, reader, [] { CL_ResetServerStatus(); });
            break;
        default:
            // Numbers without a case end here, gaps in the numbering included, so an unknown
            // request is a drop and not a silent missing reply.
            Sys::Drop("Bad CGame QVM syscall minor number: %d", minor);
    }
}
