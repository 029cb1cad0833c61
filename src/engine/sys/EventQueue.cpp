#include "sys/Events.h"

#include <array>

#include "core/core.h"

namespace Sys {

namespace {

// Counters only grow; slot of counter c is c & (EVENT_RING_SIZE - 1). They
// are unsigned so that growing past INT_MAX after years of input wraps
// instead of overflowing.
struct EventRing {
    std::array<std::unique_ptr<EventBase>, EVENT_RING_SIZE> slots;
    unsigned head = 0;  // events ever pushed
    unsigned tail = 0;  // events ever taken
};

EventRing& Ring() {
    static EventRing ring;
    return ring;
}

}  // namespace

std::unique_ptr<EventBase> TakeQueuedEvent() {
    EventRing& ring = Ring();
    if (ring.head - ring.tail == 0) {
        return nullptr;
    }
    std::unique_ptr<EventBase> event = std::move(ring.slots[ring.tail & (EVENT_RING_SIZE - 1)]);
    ring.tail++;
    return event;
}

bool EventQueueEmpty() {
    const EventRing& ring = Ring();
    return ring.head - ring.tail == 0;
}

}  // namespace Sys

void Com_QueueEvent(std::unique_ptr<Sys::EventBase> event) {
    Sys::EventRing& ring = Sys::Ring();
    if (ring.head - ring.tail >= Sys::EVENT_RING_SIZE) {
        Log::Notice("Com_QueueEvent: overflow");
        ring.tail++;
    }
    // Replacing the slot deletes the given-up event, if any.
    ring.slots[ring.head & (Sys::EVENT_RING_SIZE - 1)] = std::move(event);
    ring.head++;
}
