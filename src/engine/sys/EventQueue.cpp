#include "sys/Events.h"

#include <array>
#include <type_traits>
#include <utility>

#include "core/core.h"

namespace Sys {

namespace {

// Line and datagram buffers go round between the ring's slots, the events
// taken out and this pool. A buffer that grew past a normal datagram is
// freed after its one use rather than kept in a slot for good.
constexpr size_t KEPT_BUFFER_BYTES = 4096;
constexpr size_t KEPT_BUFFERS = 64;

struct BufferPool {
    BufferPool() { spare.reserve(KEPT_BUFFERS); }
    std::vector<std::vector<uint8_t>> spare;
};

BufferPool& Pool() {
    static BufferPool pool;
    return pool;
}

void Recycle(std::vector<uint8_t>& bytes) {
    if (bytes.capacity() == 0) {
        return;
    }
    BufferPool& pool = Pool();
    if (bytes.capacity() <= KEPT_BUFFER_BYTES && pool.spare.size() < KEPT_BUFFERS) {
        bytes.clear();
        pool.spare.push_back(std::move(bytes));
    }
    std::vector<uint8_t>().swap(bytes);
}

}  // namespace

Event::~Event() {
    Recycle(bytes_);
}

// Counters only grow; slot of counter c is c & (EVENT_RING_SIZE - 1). They
// are unsigned so that growing past INT_MAX after years of input wraps
// instead of overflowing.
struct EventRing {
    // The pool is made first so that it outlives the slots, which hand
    // their buffers back to it at exit.
    EventRing() { Pool(); }

    static EventRing& Get() {
        static EventRing ring;
        return ring;
    }

    Event& NextSlot() {
        if (head - tail >= EVENT_RING_SIZE) {
            Log::Notice("Com_QueueEvent: overflow");
            tail++;
        }
        Event& slot = slots[head & (EVENT_RING_SIZE - 1)];
        head++;
        return slot;
    }

    template <class Kind>
    void Put(const Kind& kind) {
        NextSlot().kind_ = kind;
    }

    // The slot's buffer holding a copy of the bytes.
    Event& PutBytes(const uint8_t* data, size_t size) {
        Event& slot = NextSlot();
        std::vector<uint8_t>& bytes = slot.bytes_;
        if (bytes.capacity() < size && size <= KEPT_BUFFER_BYTES) {
            BufferPool& pool = Pool();
            if (!pool.spare.empty() && pool.spare.back().capacity() >= size) {
                Recycle(bytes);
                bytes = std::move(pool.spare.back());
                pool.spare.pop_back();
            }
        }
        bytes.assign(data, data + size);
        return slot;
    }

    void PutLine(std::string_view text) {
        Event& slot = PutBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        const std::vector<uint8_t>& bytes = slot.bytes_;
        slot.kind_ = ConsoleInputEvent(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    void PutPacket(const PacketEvent& packet) {
        Event& slot = PutBytes(packet.data.data(), packet.data.size());
        const std::vector<uint8_t>& bytes = slot.bytes_;
        slot.kind_ = PacketEvent(packet.adr, bytes.data(), bytes.size());
    }

    bool Take(Event& out) {
        if (head - tail == 0) {
            return false;
        }
        Event& slot = slots[tail & (EVENT_RING_SIZE - 1)];
        tail++;
        // The kind's views point into the buffer, which moves with it; the
        // slot gets the caller's old buffer to fill next time. The kinds are
        // plain values, so the copy is a plain copy; the slot's own is not
        // read again before the slot is refilled.
        static_assert(std::is_trivially_copy_assignable_v<decltype(out.kind_)>);
        out.kind_ = slot.kind_;
        // Keys, characters and motion have no bytes: the buffers stay where
        // they are.
        if (slot.Type() == CONSOLE_INPUT_EVENT || slot.Type() == PACKET_EVENT) {
            out.bytes_.swap(slot.bytes_);
            if (slot.bytes_.capacity() > KEPT_BUFFER_BYTES) {
                std::vector<uint8_t>().swap(slot.bytes_);
            }
        }
        return true;
    }

    std::array<Event, EVENT_RING_SIZE> slots;
    unsigned head = 0;  // events ever pushed
    unsigned tail = 0;  // events ever taken
};

bool TakeQueuedEvent(Event& out) {
    return EventRing::Get().Take(out);
}

bool EventQueueEmpty() {
    const EventRing& ring = EventRing::Get();
    return ring.head - ring.tail == 0;
}

}  // namespace Sys

void Com_QueueEvent(const Sys::ConsoleKeyEvent& event) {
    Sys::EventRing::Get().Put(event);
}

void Com_QueueEvent(const Sys::KeyEvent& event) {
    Sys::EventRing::Get().Put(event);
}

void Com_QueueEvent(const Sys::CharEvent& event) {
    Sys::EventRing::Get().Put(event);
}

void Com_QueueEvent(const Sys::MouseEvent& event) {
    Sys::EventRing::Get().Put(event);
}

void Com_QueueEvent(const Sys::MousePosEvent& event) {
    Sys::EventRing::Get().Put(event);
}

void Com_QueueEvent(const Sys::JoystickEvent& event) {
    Sys::EventRing::Get().Put(event);
}

void Com_QueueEvent(const Sys::ConsoleInputEvent& event) {
    Sys::EventRing::Get().PutLine(event.text);
}

void Com_QueueEvent(const Sys::PacketEvent& event) {
    Sys::EventRing::Get().PutPacket(event);
}

void Com_QueueEvent(const Sys::FocusEvent& event) {
    Sys::EventRing::Get().Put(event);
}
