#pragma once

// The cgame's system calls (major 0) and the records they carry. Private
// to client/.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "client/ClientState.h"
#include "sys/sys.h"
#include "vm/vm.h"

// One decal fragment: its first point in the point list, its point count.
struct DecalFragment {
    int32_t firstPoint;
    int32_t numPoints;
};

// A skeleton as the module reads it: type, 32-bit bone count, bounds and
// scale (36 bytes), then the bones (48 bytes each), built from the
// renderer's record.
struct SkeletonWire {
    std::vector<uint8_t> bytes;
};

// A renderer entity (144 bytes as the module sends it) joined with its
// skeleton into the renderer's in-memory entity record: the skeleton's
// header follows the entity, its bones start 16-byte aligned, bones past the
// count stay zero.
struct EntityWithSkeleton {
    static constexpr size_t ENTITY_SIZE = 144;
    static constexpr size_t SKELETON_HEADER_SIZE = 4 + 4 + 6 * 4 + 4;
    static constexpr size_t BONES_OFFSET = 48;
    static constexpr size_t BONE_SIZE = 48;
    static constexpr uint32_t MAX_BONES = 256;
    static constexpr size_t RECORD_SIZE = ENTITY_SIZE + BONES_OFFSET + MAX_BONES * BONE_SIZE;

    struct alignas(16) Record {
        uint8_t bytes[RECORD_SIZE];
    };
    std::unique_ptr<Record> record = std::make_unique<Record>();

    // Fills `record` (RECORD_SIZE bytes, 16-byte aligned) from the reader;
    // a bone count past the largest vector or past 256 bones drops.
    static void ReadInto(IPC::Reader& r, uint8_t* record) {
        std::memset(record, 0, RECORD_SIZE);
        r.ReadData(record, ENTITY_SIZE);
        uint8_t* skeleton = record + ENTITY_SIZE;
        r.ReadData(skeleton, SKELETON_HEADER_SIZE);
        uint32_t bones;
        std::memcpy(&bones, skeleton + 4, sizeof(bones));
        if (bones > UINT32_MAX / BONE_SIZE)
            Sys::Drop("IPC: Size out of range in message");
        if (bones > MAX_BONES)
            Sys::Drop("IPC: Too many bones for refSkeleton_t: %i", static_cast<int>(bones));
        r.ReadData(skeleton + BONES_OFFSET, bones * BONE_SIZE);
    }
};

// What the renderer writes of a tag: origin, then the three axes.
using TagOrientationWire = std::array<float, 12>;

namespace IPC {
template <>
struct SerializeTraits<EntityWithSkeleton> {
    static constexpr size_t minSize = EntityWithSkeleton::ENTITY_SIZE + EntityWithSkeleton::SKELETON_HEADER_SIZE;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const EntityWithSkeleton& e) {
        const uint8_t* skeleton = e.record->bytes + EntityWithSkeleton::ENTITY_SIZE;
        uint32_t bones;
        std::memcpy(&bones, skeleton + 4, sizeof(bones));
        bones = std::min(bones, EntityWithSkeleton::MAX_BONES);
        w.WriteData(e.record->bytes, EntityWithSkeleton::ENTITY_SIZE + EntityWithSkeleton::SKELETON_HEADER_SIZE);
        w.WriteData(skeleton + EntityWithSkeleton::BONES_OFFSET, bones * EntityWithSkeleton::BONE_SIZE);
    }
    static EntityWithSkeleton Read(Reader& r) {
        EntityWithSkeleton e;
        EntityWithSkeleton::ReadInto(r, e.record->bytes);
        return e;
    }
};
template <>
struct SerializeTraits<SkeletonWire> {
    static constexpr size_t minSize = 36;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const SkeletonWire& s) { w.WriteData(s.bytes.data(), s.bytes.size()); }
    static SkeletonWire Read(Reader& r) {
        SkeletonWire s;
        s.bytes.resize(36);
        r.ReadData(s.bytes.data(), 36);
        uint32_t bones;
        std::memcpy(&bones, s.bytes.data() + 4, 4);
        if (bones > 256)
            Sys::Drop("IPC: Too many bones for refSkeleton_t: %i", static_cast<int>(bones));
        s.bytes.resize(36 + size_t{bones} * 48);
        r.ReadData(s.bytes.data() + 36, size_t{bones} * 48);
        return s;
    }
};
template <>
inline constexpr bool IsPlainRecord<DecalFragment> = true;
template <>
inline constexpr bool IsPlainRecord<entityState_t> = true;
template <>
inline constexpr bool IsPlainRecord<usercmd_t> = true;
}  // namespace IPC

namespace CGameSyscall {

using IPC::Id;
using IPC::Message;
using IPC::Reply;
using IPC::SyncMessage;

using CgVec3 = std::array<float, 3>;
using AreaMask = std::array<uint8_t, 32>;
using PlayerStateBytes = std::array<uint8_t, CL_MAX_PS_BYTES>;

using SendClientCommandMsg = SyncMessage<Message<Id<0, 0>, std::string>>;
using UpdateScreenMsg = SyncMessage<Message<Id<0, 1>>>;
using ProjectDecalMsg = SyncMessage<Message<Id<0, 2>, std::vector<CgVec3>, CgVec3, int32_t, int32_t>,
                                    Reply<std::vector<CgVec3>, std::vector<DecalFragment>>>;
using DecalPolygon = std::pair<std::vector<CgVec3>, CgVec3>;
using DecalResult = std::pair<std::vector<CgVec3>, std::vector<DecalFragment>>;
using ProjectDecalBatchMsg = SyncMessage<Message<Id<0, 3>, int32_t, int32_t, std::vector<DecalPolygon>>,
                                         Reply<std::vector<DecalResult>>>;
using GetCurrentSnapshotNumberMsg = SyncMessage<Message<Id<0, 4>>, Reply<int32_t, int32_t>>;
using GetSnapshotMsg =
    SyncMessage<Message<Id<0, 5>, int32_t>,
                Reply<bool, int32_t, int32_t, int32_t, AreaMask, PlayerStateBytes, std::vector<entityState_t>,
                      std::vector<std::string>>>;
using GetCurrentCmdNumberMsg = SyncMessage<Message<Id<0, 6>>, Reply<int32_t>>;
using GetUserCmdMsg = SyncMessage<Message<Id<0, 7>, int32_t>, Reply<bool, usercmd_t>>;
using SetUserCmdValueMsg = Message<Id<0, 8>, int32_t, int32_t, float>;
using GetEntityTokenMsg = SyncMessage<Message<Id<0, 9>, int32_t>, Reply<bool, std::string>>;
using RegisterButtonCommandsMsg = Message<Id<0, 10>, std::string>;
using QuoteStringMsg = SyncMessage<Message<Id<0, 11>, int32_t, std::string>, Reply<std::string>>;
using RegisterSoundMsg = SyncMessage<Message<Id<0, 21>, std::string>, Reply<int32_t>>;
using SetShaderConditionsMsg = Message<Id<0, 29>, std::string>;
using GetShaderNameMsg = SyncMessage<Message<Id<0, 30>, int32_t>, Reply<std::string>>;
using InPVSMsg = SyncMessage<Message<Id<0, 33>, CgVec3, CgVec3>, Reply<bool>>;
using LoadWorldMapMsg = Message<Id<0, 34>, std::string>;
using RegisterModelMsg = SyncMessage<Message<Id<0, 35>, std::string>, Reply<int32_t>>;
using RegisterSkinMsg = SyncMessage<Message<Id<0, 36>, std::string>, Reply<int32_t>>;
using RegisterShaderMsg = SyncMessage<Message<Id<0, 37>, std::string, int32_t>, Reply<int32_t>>;
using ModelBoundsMsg = SyncMessage<Message<Id<0, 54>, int32_t>, Reply<CgVec3, CgVec3>>;
using LerpTagMsg = SyncMessage<Message<Id<0, 55>, EntityWithSkeleton, std::string, int32_t>,
                                Reply<TagOrientationWire, int32_t>>;
using RemapShaderMsg = Message<Id<0, 56>, std::string, std::string, std::string>;
using InPVSVisMsg = SyncMessage<Message<Id<0, 57>, CgVec3, CgVec3>, Reply<bool>>;
using InPVSBatchMsg = SyncMessage<Message<Id<0, 58>, CgVec3, std::vector<CgVec3>>, Reply<std::vector<bool>>>;
using LightGridMsg = SyncMessage<Message<Id<0, 59>, CgVec3>, Reply<CgVec3, CgVec3, CgVec3, int32_t>>;
using BuildSkeletonMsg = SyncMessage<Message<Id<0, 61>, int32_t, int32_t, int32_t, float, bool>,
                                     Reply<SkeletonWire, int32_t>>;
using RegisterAnimationMsg = SyncMessage<Message<Id<0, 60>, std::string>, Reply<int32_t>>;
using BoneIndexMsg = SyncMessage<Message<Id<0, 62>, int32_t, std::string>, Reply<int32_t>>;
using AnimationFrameCountMsg = SyncMessage<Message<Id<0, 63>, int32_t>, Reply<int32_t>>;
using AnimationFrameRateMsg = SyncMessage<Message<Id<0, 64>, int32_t>, Reply<int32_t>>;
using RegisterVisTestMsg = SyncMessage<Message<Id<0, 65>>, Reply<int32_t>>;
using VisTestResultMsg = SyncMessage<Message<Id<0, 67>, int32_t>, Reply<float>>;
using GetTextureSizeMsg = SyncMessage<Message<Id<0, 70>, int32_t>, Reply<int32_t, int32_t>>;
using GenerateTextureMsg = SyncMessage<Message<Id<0, 71>, std::vector<uint8_t>, int32_t, int32_t>, Reply<int32_t>>;
using GetKeyCatcherMsg = SyncMessage<Message<Id<0, 72>>, Reply<int32_t>>;
using SetKeyCatcherMsg = Message<Id<0, 73>, int32_t>;
using ClearKeyStatesMsg = Message<Id<0, 79>>;
using ClearButtonStatesMsg = Message<Id<0, 80>>;

// Keys travel as (kind, id) and are normalised on arrival.
using WireKey = VM::ModuleKey;
using SetBindingTeamMsg = SyncMessage<Message<Id<0, 12>, int32_t>>;
using RecordKeyReleaseMsg = SyncMessage<Message<Id<0, 13>>>;
using GetKeysForBindsMsg =
    SyncMessage<Message<Id<0, 74>, int32_t, std::vector<std::string>>, Reply<std::vector<std::vector<WireKey>>>>;
using GetConsoleKeysMsg = SyncMessage<Message<Id<0, 75>>, Reply<std::vector<WireKey>>>;
using SetConsoleKeysMsg = Message<Id<0, 76>, std::vector<WireKey>>;
using KeyCharForScancodeMsg = SyncMessage<Message<Id<0, 77>, int32_t>, Reply<int32_t>>;
using SetBindingMsg = Message<Id<0, 78>, WireKey, int32_t, std::string>;
using KeysDownMsg = SyncMessage<Message<Id<0, 81>, std::vector<WireKey>>, Reply<std::vector<bool>>>;
using SetMouseModeMsg = Message<Id<0, 82>, int32_t>;

using ServerCountMsg = SyncMessage<Message<Id<0, 83>, int32_t>, Reply<int32_t>>;
using ServerInfoMsg = SyncMessage<Message<Id<0, 84>, int32_t, int32_t, int32_t>, Reply<std::string>>;
using ServerPingMsg = SyncMessage<Message<Id<0, 85>, int32_t, int32_t>, Reply<int32_t>>;
using MarkServerVisibleMsg = Message<Id<0, 86>, int32_t, int32_t, bool>;
using ServerIsVisibleMsg = SyncMessage<Message<Id<0, 87>, int32_t, int32_t>, Reply<bool>>;
using UpdateVisiblePingsMsg = SyncMessage<Message<Id<0, 88>, int32_t>, Reply<bool>>;
using ResetPingsMsg = Message<Id<0, 89>, int32_t>;
using ServerStatusMsg = SyncMessage<Message<Id<0, 90>, std::string, int32_t>, Reply<std::string, int32_t>>;
using ResetServerStatusMsg = Message<Id<0, 91>>;

// The largest text a module may ask to be given back at once.
constexpr int32_t MAX_REPLY_TEXT = 1 << 20;

// The size of a reply text a module asks for: below 1 is the drop of a
// buffer of no room, above MAX_REPLY_TEXT a size out of range.
void CheckTextSize(int32_t size);

}  // namespace CGameSyscall

// The families of the cgame's own system calls, one file each, named after
// what they serve. Each handles the minors of its family (false for any
// other); CGameVM::QVMSyscall asks them in turn.
bool CG_GameStateSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);   // GameStateSyscalls.cpp
bool CG_KeySyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);         // KeySyscalls.cpp
bool CG_ServerListSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);  // ServerListCgame.cpp
bool CG_RendererSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel);    // RendererSyscalls.cpp

// The engine's look at a server command before the cgame gets it (`out`);
// false when the cgame does not get it.
bool CL_FetchServerCommand(const std::string& text, std::string& out);

// A key as the cgame named it, or the invalid key when the module's value
// names none (upper-case letters become lower-case ones).
Keyboard::Key CL_KeyFromModule(const VM::ModuleKey& key);
// The "-" commands the cgame recorded for the key, taken (they run once).
std::vector<std::string> CL_TakeKeyReleaseCommands(Keyboard::Key key);
// Forgets every recorded release command (a new cgame starts).
void CL_ClearKeyReleaseCommands();
// The binding team (console variable `p_team`) and "exec -f
// teamconfig.cfg"; a repeat of the current team does nothing.
void CL_SetBindingTeam(int team);
