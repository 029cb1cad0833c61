/*
 * Frames outgoing messages with a sequence number and checks incoming ones against the last number
 * accepted. Short messages go out at once; longer ones are copied into the channel and leave one
 * fragment per call, all under the same number. The receiving side gathers fragments in the
 * channel and hands over the message only when the last one has arrived. Both directions keep
 * their progress in the netchan_t, so one record must serve one peer.
 */
#include "net/Netchan.h"

#include <algorithm>
#include <cstring>

#include "net/CompressedBlock.h"
#include "net/NetInternal.h"
#include "net/NetVars.h"

namespace Net {
Cvar::Cvar<int> qportVariable("net_qport", "the client's port identifier", 0, -1);
}  // namespace Net

namespace {

const char* SideName(netsrc_t side) {
    return side == NS_CLIENT ? "client" : "server";
}

bool ShowPackets() {
    return Cvar_GetInteger("showpackets") != 0;
}

bool ShowDrops() {
    return ShowPackets() || Cvar_GetInteger("showdrop") != 0;
}

// The header every packet starts with.
void WriteHeader(const netchan_t* chan, msg_t* msg, uint32_t sequence) {
    MSG_WriteInt32(msg, static_cast<int32_t>(sequence));
    if (chan->side == NS_CLIENT) {
        // The mask keeps the low 16 bits, so the default of -1 goes out as 0xFFFF.
        MSG_WriteInt16(msg, Net::qportVariable.Get() & 0xFFFF);
    }
}

}  // namespace

void Netchan_Setup(netchan_t* chan, netsrc_t side, const netAddress_t& remote, int qport) {
    std::memset(static_cast<void*>(chan), 0, sizeof(*chan));
    chan->side = side;
    chan->remoteAddress = remote;
    chan->qport = qport;
    chan->incomingSeq = 0;
    // Starting one above incomingSeq lets the peer's first packet pass the age test, with 1 - 0 -
    // 1 = 0 packets counted as dropped.
    chan->outgoingSeq = 1;
}

void Netchan_TransmitNextFragment(netchan_t* chan) {
    if (!chan->hasUnsent) {
        return;
    }
    Huff_InitTrees();
    uint8_t buffer[MAX_PACKETLEN];
    msg_t send;
    InitNetMessage(&send, buffer, sizeof(buffer));
    send.rawMode = true;
    WriteHeader(chan, &send, static_cast<uint32_t>(chan->outgoingSeq) | FRAGMENT_BIT);
    // A message of 3000 bytes goes out as 1300, 1300 and 400; one of 2600 as 1300, 1300 and 0.
    int fragment = std::min(FRAGMENT_SIZE, chan->unsentLength - chan->unsentStart);
    MSG_WriteInt16(&send, chan->unsentStart);
    MSG_WriteInt16(&send, fragment);
    // Header (at most 10 bytes) plus a fragment always fits the packet.
    std::memcpy(buffer + send.size, chan->unsentBuffer + chan->unsentStart, static_cast<size_t>(fragment));
    send.size += fragment;
    NET_SendLoopOrPacket(chan->side, send.size, buffer, chan->remoteAddress);
    if (ShowPackets()) {
        Net::TraceLog().Notice("%s send %4i : s=%i fragment=%i,%i", SideName(chan->side), send.size,
                               chan->outgoingSeq, chan->unsentStart, fragment);
    }
    chan->unsentStart += fragment;
    // A full-size fragment always means more follow, so a message of a
    // multiple of FRAGMENT_SIZE ends with an empty one.
    if (chan->unsentStart == chan->unsentLength && fragment != FRAGMENT_SIZE) {
        // The number advances only after the last fragment, because the receiver uses it to tell
        // which message a fragment belongs to.
        chan->outgoingSeq++;
        chan->hasUnsent = false;
    }
}

void Netchan_Transmit(netchan_t* chan, int length, const uint8_t* data) {
    if (length < 0 || length > MAX_MSGLEN) {
        Sys::Drop("Netchan_Transmit: length = %i", length);
    }
    Huff_InitTrees();
    chan->unsentStart = 0;
    // A message of exactly FRAGMENT_SIZE bytes takes this path too, as a full fragment and an
    // empty one. The data is copied because later fragments are sent after this call has returned;
    // only the first goes out now.
    if (length >= FRAGMENT_SIZE) {
        chan->hasUnsent = true;
        chan->unsentLength = length;
        std::memcpy(chan->unsentBuffer, data, static_cast<size_t>(length));
        Netchan_TransmitNextFragment(chan);
        return;
    }
    uint8_t buffer[MAX_PACKETLEN];
    msg_t send;
    InitNetMessage(&send, buffer, sizeof(buffer));
    send.rawMode = true;
    WriteHeader(chan, &send, static_cast<uint32_t>(chan->outgoingSeq));
    chan->outgoingSeq++;
    std::memcpy(buffer + send.size, data, static_cast<size_t>(length));
    send.size += length;
    NET_SendLoopOrPacket(chan->side, send.size, buffer, chan->remoteAddress);
    if (ShowPackets()) {
        Net::TraceLog().Notice("%s send %4i : s=%i ack=%i", SideName(chan->side), send.size,
                               chan->outgoingSeq - 1, chan->incomingSeq);
    }
}

// False doesn't always mean a bad packet: a fragment that was stored while more are due returns
// false as well.
bool Netchan_AcceptPacket(netchan_t* chan, msg_t* msg) {
    msg->rawMode = true;
    msg->readPos = 0;
    msg->bitPos = 0;

    uint32_t sequence = static_cast<uint32_t>(MSG_ReadInt32(msg));
    bool fragmented = (sequence & FRAGMENT_BIT) != 0;
    sequence &= ~FRAGMENT_BIT;
    if (chan->side == NS_SERVER) {
        // Only clients send a qport. It is read here just to move past it.
        MSG_ReadInt16(msg);
    }
    int fragmentStart = 0;
    int fragmentLength = 0;
    if (fragmented) {
        fragmentStart = MSG_ReadInt16(msg);
        fragmentLength = MSG_ReadInt16(msg);
    }
    // A packet too short for its own header is malformed.
    if (MSG_ReadPastEnd(msg)) {
        return false;
    }
    int32_t seq = static_cast<int32_t>(sequence);
    if (ShowPackets()) {
        if (fragmented) {
            Net::TraceLog().Notice("%s recv %4i : s=%i fragment=%i,%i", SideName(chan->side), msg->size, seq,
                                   fragmentStart, fragmentLength);
        } else {
            Net::TraceLog().Notice("%s recv %4i : s=%i", SideName(chan->side), msg->size, seq);
        }
    }
    // Fragments of an unfinished message pass this test, since incomingSeq doesn't move until the
    // message is complete.
    if (seq <= chan->incomingSeq) {
        if (ShowDrops()) {
            Net::TraceLog().Notice("%s: Out-of-order packet %i at %i", NET_AddressToText(chan->remoteAddress),
                                   seq, chan->incomingSeq);
        }
        return false;
    }
    // With 5 accepted last and 8 arriving now, 8 - 5 - 1 = 2 packets are missing.
    chan->dropped = seq - chan->incomingSeq - 1;
    if (chan->dropped > 0 && ShowDrops()) {
        Net::TraceLog().Notice("%s: Dropped %i packets at %i", NET_AddressToText(chan->remoteAddress),
                               chan->dropped, seq);
    }
    if (!fragmented) {
        chan->incomingSeq = seq;
        return true;
    }

    // A fragment with another number abandons whatever was gathered for the previous message.
    if (seq != chan->fragmentSeq) {
        chan->fragmentSeq = seq;
        chan->fragmentLength = 0;
    }
    // Fragments must arrive in order: each has to start where the gathered bytes end. A duplicate
    // or one after a gap is refused, and the bytes gathered so far are kept.
    if (fragmentStart != chan->fragmentLength) {
        if (ShowDrops()) {
            Net::TraceLog().Notice("%s: Dropped a message fragment", NET_AddressToText(chan->remoteAddress));
        }
        return false;
    }
    // The length comes from the packet, so it is checked against the bytes left in it and the room
    // in fragmentBuffer before copying. The sums are 64-bit so that they can't overflow.
    int64_t available = static_cast<int64_t>(std::min(msg->size, msg->maxsize)) - msg->readPos;
    if (fragmentLength < 0 || fragmentLength > available ||
        static_cast<int64_t>(chan->fragmentLength) + fragmentLength > MAX_MSGLEN) {
        if (ShowDrops()) {
            Net::TraceLog().Notice("%s: illegal fragment length", NET_AddressToText(chan->remoteAddress));
        }
        return false;
    }
    std::memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->data + msg->readPos,
                static_cast<size_t>(fragmentLength));
    chan->fragmentLength += fragmentLength;
    if (fragmentLength == FRAGMENT_SIZE) {
        return false;
    }
    if (static_cast<int64_t>(chan->fragmentLength) + 4 > msg->maxsize) {
        Net::TraceLog().Notice("%s: fragmentLength %i > msg->maxsize", NET_AddressToText(chan->remoteAddress),
                               chan->fragmentLength);
        return false;
    }
    // The sequence number is put back low byte first and without the fragment bit: 258 becomes 2,
    // 1, 0, 0. The qport is not put back, so a rebuilt message has none even on the server side.
    msg->data[0] = static_cast<uint8_t>(sequence);
    msg->data[1] = static_cast<uint8_t>(sequence >> 8);
    msg->data[2] = static_cast<uint8_t>(sequence >> 16);
    msg->data[3] = static_cast<uint8_t>(sequence >> 24);
    std::memcpy(msg->data + 4, chan->fragmentBuffer, static_cast<size_t>(chan->fragmentLength));
    msg->size = chan->fragmentLength + 4;
    chan->fragmentLength = 0;
    // Both positions point just past the sequence number: 4 bytes, or 32 bits.
    msg->readPos = 4;
    msg->bitPos = 32;
    // From here on, late copies of this message's fragments fail the age test.
    chan->incomingSeq = seq;
    return true;
}
