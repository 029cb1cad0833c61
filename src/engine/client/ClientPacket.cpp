/*
 * Builds the packets the client sends to the server. Text commands wait in a ring until
 * acknowledged, and each packet repeats those still outstanding, followed by the newest user
 * commands, each delta-coded against the one before. What a packet covered is recorded per
 * outgoing sequence, which is how later packets work out how far back to repeat.
 */
#include "client/ClientLocal.h"

#include <cstring>

namespace {

// Every field CL_WriteDeltaUsercmd writes after the time must be compared here; a change in one
// left out would be lost whenever it changed alone.
bool SameButServerTime(const usercmd_t& a, const usercmd_t& b) {
    return a.angles == b.angles && a.forwardmove == b.forwardmove && a.rightmove == b.rightmove &&
           a.upmove == b.upmove && a.buttons == b.buttons && a.weapon == b.weapon && a.flags == b.flags &&
           a.tapDirection == b.tapDirection;
}

}  // namespace

void CL_WriteDeltaUsercmd(msg_t* msg, const usercmd_t& from, const usercmd_t& to) {
    // A step of 0 to 255 costs 9 bits instead of 33: from 1000 to 1016 writes a 1 bit and then 16.
    // A backward or larger step sends the full time. The 64-bit difference cannot overflow.
    int64_t step = int64_t{to.serverTime} - from.serverTime;
    if (step >= 0 && step < 256) {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, static_cast<int32_t>(step), 8);
    } else {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to.serverTime, 32);
    }
    if (SameButServerTime(from, to)) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    for (int i = 0; i < 3; i++)
        MSG_WriteIfChanged(msg, from.angles[i] & 0xFFFF, to.angles[i] & 0xFFFF, 16);
    // Goes through uint8_t so that a negative move is not sign-extended past its 8 bits: -127
    // becomes 129.
    auto byte = [](int8_t v) { return static_cast<int32_t>(static_cast<uint8_t>(v)); };
    MSG_WriteIfChanged(msg, byte(from.forwardmove), byte(to.forwardmove), 8);
    MSG_WriteIfChanged(msg, byte(from.rightmove), byte(to.rightmove), 8);
    MSG_WriteIfChanged(msg, byte(from.upmove), byte(to.upmove), 8);
    MSG_WriteIfChanged(msg, from.buttons & 0xFF, to.buttons & 0xFF, 8);
    MSG_WriteIfChanged(msg, from.buttons >> 8, to.buttons >> 8, 8);
    MSG_WriteIfChanged(msg, from.weapon, to.weapon, 8);
    MSG_WriteIfChanged(msg, from.flags, to.flags, 8);
    MSG_WriteIfChanged(msg, from.tapDirection & 7, to.tapDirection & 7, 3);
}

void CL_QueueReliableCommand(const char* text) {
    ClientConnection& clc = CL_Connection();
    while (*text && static_cast<unsigned char>(*text) <= 32) {
        text++;
    }
    if (!*text) {
        return;
    }
    // A full ring is a drop, since one more entry would overwrite a command the server has not
    // acknowledged. The index mask relies on MAX_RELIABLE_COMMANDS being a power of two.
    if (clc.reliableSequence - clc.reliableAcknowledge >= MAX_RELIABLE_COMMANDS) {
        Sys::Drop("Client command overflow");
    }
    clc.reliableSequence++;
    std::string& slot = clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)];
    slot.assign(text, strnlen(text, 1023));
}

void CL_WriteCommandPacket() {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    if (!clc.netchan) {
        return;
    }
    netchan_t& chan = *clc.netchan;

    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    MSG_WriteInt32(&msg, cl.serverId);
    MSG_WriteInt32(&msg, clc.lastMessageNum);
    MSG_WriteInt32(&msg, clc.lastServerCommand);
    for (int64_t n = int64_t{clc.reliableAcknowledge} + 1; n <= clc.reliableSequence; n++) {
        MSG_WriteUInt8(&msg, clc_clientCommand);
        MSG_WriteInt32(&msg, static_cast<int32_t>(n));
        MSG_WriteString(&msg, clc.reliableCommands[static_cast<size_t>(n & (MAX_RELIABLE_COMMANDS - 1))].c_str());
    }

    int packetDup = Cvar_GetInteger("cl_packetdup");
    if (packetDup < 0) {
        Cvar_Set("cl_packetdup", "0");
        packetDup = 0;
    } else if (packetDup > 5) {
        Cvar_Set("cl_packetdup", "5");
        packetDup = 5;
    }
    // Goes back packetDup packets beyond the previous one. With outgoingSeq 100 and packetDup 1 it
    // reads the record of packet 98; if that ended at command 500 and cmdNumber is 503, commands
    // 501 to 503 go out, including those packet 99 already carried. Above the limit, the oldest
    // are left out.
    int64_t oldPacket = int64_t{chan.outgoingSeq} - 1 - packetDup;
    int64_t count = int64_t{cl.cmdNumber} - cl.outPackets[static_cast<size_t>(oldPacket & PACKET_MASK)].cmdNumber;
    if (count > CL_MAX_PACKET_USERCMDS) {
        count = CL_MAX_PACKET_USERCMDS;
        Log::Notice("MAX_PACKET_USERCMDS");
    }
    bool showSend = Cvar_GetInteger("cl_showSend") != 0;
    if (count >= 1) {
        if (showSend)
            Log::Notice("(%i)", static_cast<int>(count));
        bool noDelta = Cvar_GetInteger("cl_nodelta") || !cl.snap.valid || clc.demowaiting ||
                       clc.lastMessageNum != cl.snap.messageNum;
        MSG_WriteUInt8(&msg, noDelta ? clc_moveNoDelta : clc_move);
        MSG_WriteUInt8(&msg, static_cast<int>(count));
        // The first command is coded against an all-zero one, so the block can be decoded without
        // any earlier packet.
        usercmd_t previous{};
        for (int64_t i = int64_t{cl.cmdNumber} - count + 1; i <= cl.cmdNumber; i++) {
            const usercmd_t& cmd = cl.cmds[static_cast<size_t>(i & CMD_MASK)];
            CL_WriteDeltaUsercmd(&msg, previous, cmd);
            previous = cmd;
        }
    }

    outPacket_t& sent = cl.outPackets[chan.outgoingSeq & PACKET_MASK];
    sent.cmdNumber = cl.cmdNumber;
    sent.serverTime = cl.cmds[cl.cmdNumber & CMD_MASK].serverTime;
    sent.realtime = cls.realtime;
    clc.lastPacketSentTime = cls.realtime;
    if (showSend)
        Log::Notice("%i ", msg.size);

    MSG_WriteUInt8(&msg, clc_EOF);
    Netchan_Transmit(&chan, msg.size, msg.data);
    while (chan.hasUnsent) {
        if (showSend)
            Log::Warn("unsent fragments (not supposed to happen!)");
        Netchan_TransmitNextFragment(&chan);
    }
}
