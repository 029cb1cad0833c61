#pragma once

// The messages the engine sends to game modules. Every one is a synchronous
// call: the module answers with ID_RETURN and the results listed (nothing
// for most), and may make requests of its own before it answers.

#include "vm/Message.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace VM {

constexpr size_t RENDERER_CONFIG_SIZE = 3120;
constexpr size_t MAX_CONFIGSTRINGS = 1024;
constexpr size_t CONNECTION_TEXT_SIZE = 1024;

using RendererConfigBytes = std::array<uint8_t, RENDERER_CONFIG_SIZE>;
using ConfigStrings = std::array<std::string, MAX_CONFIGSTRINGS>;

// A key identity as the module sees it: kind, then id. Only kinds 1 to 4
// are ever sent.
struct ModuleKey {
    int32_t kind;
    int32_t id;
};

// The connection-state record: three values and three zero-terminated texts.
struct ConnectionStateRecord {
    int32_t connState;
    int32_t connectPacketCount;
    int32_t clientNum;
    char servername[CONNECTION_TEXT_SIZE];
    char updateInfoString[CONNECTION_TEXT_SIZE];
    char messageString[CONNECTION_TEXT_SIZE];
};
static_assert(sizeof(ConnectionStateRecord) == 3084);

// Builds the record; each text is cut to 1023 characters and terminated.
ConnectionStateRecord MakeConnectionState(int connState, int connectPacketCount, int clientNum,
                                          std::string_view servername, std::string_view updateInfo,
                                          std::string_view message);

// One entry of the module's player-state description: bits, byte offset, name.
using PlayerStateField = std::tuple<int32_t, int32_t, std::string>;

}  // namespace VM

namespace IPC {
template <>
inline constexpr bool IsPlainRecord<VM::ModuleKey> = true;
template <>
inline constexpr bool IsPlainRecord<VM::ConnectionStateRecord> = true;
}  // namespace IPC

namespace VM {

using IPC::Id;
using IPC::Message;
using IPC::Reply;
using IPC::SyncMessage;

// The cgame's messages.
using CGameStaticInitMsg = SyncMessage<Message<Id<0, 0>, int32_t>>;
using CGameInitMsg = SyncMessage<Message<Id<0, 1>, int32_t, int32_t, RendererConfigBytes, ConfigStrings>>;
using CGameShutdownMsg = SyncMessage<Message<Id<0, 2>>>;
using CGameDrawActiveFrameMsg = SyncMessage<Message<Id<0, 3>, int32_t, bool>>;
using CGameKeyDownEventMsg = SyncMessage<Message<Id<0, 4>, ModuleKey, bool>, Reply<bool>>;
using CGameKeyUpEventMsg = SyncMessage<Message<Id<0, 5>, ModuleKey>>;
using CGameMouseEventMsg = SyncMessage<Message<Id<0, 6>, int32_t, int32_t>>;
using CGameMousePosEventMsg = SyncMessage<Message<Id<0, 7>, int32_t, int32_t>>;
using CGameCharacterInputMsg = SyncMessage<Message<Id<0, 8>, int32_t>>;
using CGameRocketVidModeMsg = SyncMessage<Message<Id<0, 9>, RendererConfigBytes>>;
using CGameConnectionStateMsg = SyncMessage<Message<Id<0, 10>, ConnectionStateRecord>>;
using CGameConsoleLineMsg = SyncMessage<Message<Id<0, 11>, std::string>>;
using CGameFocusEventMsg = SyncMessage<Message<Id<0, 12>, bool>>;

// The sgame's messages.
using GameStaticInitMsg = SyncMessage<Message<Id<0, 0>, int32_t>>;
using GameInitMsg = SyncMessage<Message<Id<0, 1>, int32_t, int32_t, bool, bool>>;
using GameShutdownMsg = SyncMessage<Message<Id<0, 2>, bool>>;
using GameClientConnectMsg = SyncMessage<Message<Id<0, 3>, int32_t, bool, int32_t>, Reply<bool, std::string>>;
using GameClientBeginMsg = SyncMessage<Message<Id<0, 4>, int32_t>>;
using GameClientUserinfoChangedMsg = SyncMessage<Message<Id<0, 5>, int32_t>>;
using GameClientDisconnectMsg = SyncMessage<Message<Id<0, 6>, int32_t>>;
using GameClientCommandMsg = SyncMessage<Message<Id<0, 7>, int32_t, std::string>>;
using GameClientThinkMsg = SyncMessage<Message<Id<0, 8>, int32_t>>;
using GameRunFrameMsg = SyncMessage<Message<Id<0, 9>, int32_t>>;

// Both modules: the player-state description, asked right after message 1.
using GetPlayerStateFieldsMsg = SyncMessage<Message<Id<2, 0>>, Reply<std::vector<PlayerStateField>, int32_t>>;

// Both modules: commands and variables the module registered.
using ExecuteCommandMsg = SyncMessage<Message<Id<3, 0>, std::string>>;
using CompleteCommandMsg = SyncMessage<Message<Id<3, 1>, int32_t, std::string, std::string>,
                                       Reply<std::vector<std::pair<std::string, std::string>>>>;
using CvarChangedMsg = SyncMessage<Message<Id<4, 0>, std::string, std::string>, Reply<bool, std::string>>;

}  // namespace VM
