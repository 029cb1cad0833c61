/*
 * Wraps calls into a module with the checks around them, and fills the fixed-size connection
 * record. Text is cut to its buffer and terminated in both places.
 */
#include "vm/ModuleCalls.h"
#include "vm/VMBase.h"

#include <algorithm>
#include <cstring>

namespace VM {

namespace {

bool IsModuleKeyKind(int kind) {
    return kind >= 1 && kind <= 4;
}

}  // namespace

bool GameClientConnect(VMBase& vm, char* reason, size_t reasonSize, int clientNum, bool firstTime,
                       bool isBot) {
    auto [denied, text] = vm.SendMsg<GameClientConnectMsg>(clientNum, firstTime, isBot ? 1 : 0);
    if (!denied)
        return false;
    // A size of 0 leaves no room even for the terminator, and reasonSize - 1 would wrap.
    if (reasonSize > 0) {
        // With reasonSize 8, a 10-character reason keeps 7 characters and the terminator goes at
        // index 7.
        size_t n = std::min(text.size(), reasonSize - 1);
        std::memcpy(reason, text.data(), n);
        reason[n] = '\0';
    }
    return true;
}

bool CGameKeyDownEvent(VMBase& vm, ModuleKey key, bool repeat) {
    if (!IsModuleKeyKind(key.kind))
        return false;
    auto [consumed] = vm.SendMsg<CGameKeyDownEventMsg>(key, repeat);
    return consumed;
}

void CGameKeyUpEvent(VMBase& vm, ModuleKey key) {
    if (IsModuleKeyKind(key.kind))
        vm.SendMsg<CGameKeyUpEventMsg>(key);
}

ConnectionStateRecord MakeConnectionState(int connState, int connectPacketCount, int clientNum,
                                          std::string_view servername, std::string_view updateInfo,
                                          std::string_view message) {
    // Zero-filled first, so the bytes behind each copied text are zero rather than leftover
    // memory.
    ConnectionStateRecord record = {};
    record.connState = connState;
    record.connectPacketCount = connectPacketCount;
    record.clientNum = clientNum;
    // Taking the array by reference makes the compiler reject a field of another size.
    auto copy = [](char(&out)[CONNECTION_TEXT_SIZE], std::string_view text) {
        size_t n = std::min(text.size(), CONNECTION_TEXT_SIZE - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    };
    copy(record.servername, servername);
    copy(record.updateInfoString, updateInfo);
    copy(record.messageString, message);
    return record;
}

}  // namespace VM
