#include <cstring>
#include <vector>

#include "core/core.h"
#include "net/Msg.h"
#include "net/NetInternal.h"
#include "net/Sockets.h"

namespace {

// A slot keeps the usual packet inline; a longer datagram (a long status
// reply or remote-console output to the local client) goes into the slot's
// spill buffer, which keeps its capacity for the next one. Anything the
// packet reader's buffer could not take is refused at the sender.
struct LoopSlot {
    uint8_t data[LOOPBACK_SLOT_BYTES];
    std::vector<uint8_t> spill;
    int length = 0;

    const uint8_t* Bytes() const { return length > LOOPBACK_SLOT_BYTES ? spill.data() : data; }
};

struct LoopQueue {
    LoopSlot slots[MAX_LOOPBACK];
    // Counters only grow (wrapping); their difference is what is unread.
    uint32_t get = 0;
    uint32_t send = 0;
};

LoopQueue& Queue(int index) {
    static LoopQueue queues[2];
    return queues[index & 1];
}

}  // namespace

namespace Net {

// Longest datagram a loopback queue carries: the packet reader's buffer less
// the byte that tells a full buffer from a fitting packet.
constexpr int kMaxLoopbackLength = MAX_MSGLEN - 1;

void SendLoopPacket(netsrc_t side, int length, const void* data) {
    if (length < 0) {
        return;
    }
    if (length > kMaxLoopbackLength) {
        Log::Notice("NET_SendLoopPacket: dropped a %i-byte packet, more than %i", length, kMaxLoopbackLength);
        return;
    }
    // A side's packets go to the other side's queue.
    LoopQueue& q = Queue(side == NS_CLIENT ? 1 : 0);
    LoopSlot& slot = q.slots[q.send % MAX_LOOPBACK];
    q.send++;
    if (length > LOOPBACK_SLOT_BYTES) {
        slot.spill.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    } else if (length > 0) {
        std::memcpy(slot.data, data, static_cast<size_t>(length));
    }
    slot.length = length;
}

}  // namespace Net

bool NET_GetLoopPacket(int queue, netAddress_t* from, msg_t* msg) {
    LoopQueue& q = Queue(queue);
    if (q.send - q.get > MAX_LOOPBACK) {
        q.get = q.send - MAX_LOOPBACK;
    }
    if (q.send == q.get) {
        return false;
    }
    LoopSlot& slot = q.slots[q.get % MAX_LOOPBACK];
    q.get++;
    *from = netAddress_t{};
    from->type = ADDR_LOOPBACK;
    if (slot.length >= msg->maxsize) {
        Log::Notice("Oversize packet from %s", "loopback");
        return false;
    }
    std::memcpy(msg->data, slot.Bytes(), static_cast<size_t>(slot.length));
    msg->size = slot.length;
    msg->readPos = 0;
    msg->bitPos = 0;
    return true;
}
