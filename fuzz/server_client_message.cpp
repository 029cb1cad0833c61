// Sequenced messages from a client to the server: the channel's header is
// the harness's (the next sequence number and the slot's qport), then the
// server id, message and command acknowledgements, then every bit of the
// rest of the input as the client's commands, moves and end byte. Input:
//   0   slot (bits 0-1) and its state (bits 2-3: connected, primed, active,
//       zombie); bit 4 sends the current server id, bit 5 one from before a
//       restart, otherwise an old one; bit 6 turns flood protection on;
//       bit 7 writes the body's bytes through the Huffman code (so that
//       the server reads them back as bytes), else its bits as they are
//   1   how far the message acknowledgement lags the last sent one (signed)
//   2   how far the command acknowledgement lags the last command (signed)
//   3-  the message body
// Every message is read to its end or its drop; the fuzz server's module
// is gone, so what would reach it drops.

#include "support/ServerFuzzState.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzServer::State& state = *new FuzzServer::State;
    if (size < 3 || size > 4096)
        return 0;
    state.Reset();
    int slot = data[0] & 3;
    static constexpr ServerClientState STATES[] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ZOMBIE};
    ServerClient& cl = svs.clients[slot];
    if (cl.state == CS_FREE) {
        Netchan_Setup(&cl.channel, NS_SERVER, FuzzServer::SlotAddress(slot), FuzzServer::SlotQport(slot));
        cl.entity = SV_GentityNum(slot);
        EntSetInt(cl.entity, 0, slot);
    }
    cl.state = STATES[(data[0] >> 2) & 3];
    cl.reliableSeq = 3;
    cl.reliableAck = 1;
    cl.channel.outgoingSeq = 10;
    Cvar_Set("sv_floodProtect", data[0] & 0x40 ? "1" : "0");

    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    msg.rawMode = true;
    MSG_WriteInt32(&msg, cl.channel.incomingSeq + 1);
    MSG_WriteInt16(&msg, FuzzServer::SlotQport(slot));
    msg.rawMode = false;
    int serverId = data[0] & 0x10 ? sv.serverId : data[0] & 0x20 ? sv.serverId - 1 : sv.serverId - 100000;
    if (data[0] & 0x20)
        sv.restartedServerId = sv.serverId - 10;
    MSG_WriteInt32(&msg, serverId);
    MSG_WriteInt32(&msg, cl.channel.outgoingSeq - static_cast<int8_t>(data[1]));
    MSG_WriteInt32(&msg, cl.reliableSeq - static_cast<int8_t>(data[2]));
    for (size_t i = 3; i < size; i++) {
        if (data[0] & 0x80) {
            MSG_WriteUInt8(&msg, data[i]);
        } else {
            for (int bit = 0; bit < 8; bit++)
                MSG_WriteBits(&msg, (data[i] >> bit) & 1, 1);
        }
    }
    if (msg.overflowed)
        return 0;
    try {
        SV_PacketEvent(FuzzServer::SlotAddress(slot), &msg);
    } catch (const Sys::DropErr&) {
    }
    state.Drain();
    return 0;
}
