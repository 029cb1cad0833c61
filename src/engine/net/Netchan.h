#pragma once

// The sequenced channel to one peer: numbers outgoing packets, refuses old
// and duplicate ones, counts the lost ones, carries the client's qport and
// splits messages of FRAGMENT_SIZE bytes or more into fragments that the
// receiver reassembles. It never retransmits.
//
// The owner sets the channel up per connection (Netchan_Setup), passes no new
// message to Netchan_Transmit while hasUnsent is set, and calls
// Netchan_TransmitNextFragment until it clears.
// Threads: main thread only.

#include <cstdint>

#include "core/core.h"
#include "net/Address.h"
#include "net/Msg.h"
#include "net/Sockets.h"

constexpr int FRAGMENT_SIZE = 1300;
constexpr uint32_t FRAGMENT_BIT = 1u << 31;

struct netchan_t {
    netsrc_t side;
    int32_t dropped;  // packets missing before the last accepted one
    netAddress_t remoteAddress;
    int32_t qport;  // the peer's qport, for the owner; the channel never reads it
    int32_t incomingSeq;
    int32_t outgoingSeq;
    int32_t fragmentSeq;
    int32_t fragmentLength;
    uint8_t fragmentBuffer[MAX_MSGLEN];
    bool hasUnsent;
    int32_t unsentStart;
    int32_t unsentLength;
    uint8_t unsentBuffer[MAX_MSGLEN];
};

// Clears the record; outgoingSeq becomes 1.
void Netchan_Setup(netchan_t* chan, netsrc_t side, const netAddress_t& remote, int qport);
// Drops "Netchan_Transmit: length = %i" above MAX_MSGLEN.
void Netchan_Transmit(netchan_t* chan, int length, const uint8_t* data);
void Netchan_TransmitNextFragment(netchan_t* chan);
// Checks a received packet (msg as read from the socket). True when msg now
// holds a whole message, positioned after the 4-byte sequence number (and
// the qport on the server side), still in raw mode. A reassembled message is
// rebuilt in msg: the sequence number, then the bytes; it needs
// maxsize >= length + 4.
bool Netchan_AcceptPacket(netchan_t* chan, msg_t* msg);

namespace Net {
// "net_qport": the client's port identifier, sent in every client packet
// (low 16 bits). Default -1; the application gives it a random value at
// start-up and then makes it settable at start-up only.
extern Cvar::Cvar<int> qportVariable;
}  // namespace Net
