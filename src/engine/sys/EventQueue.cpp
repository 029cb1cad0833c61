#include "sys/Events.h"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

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

// A line or a datagram in a slot: its bytes and address wait beside the
// slots, so that the slots of a frame's keys and motion stay small.
struct LineMark {};
struct PacketMark {};

// The same kinds in the same order as an Event's, the two with bytes only
// marked.
using SlotKind = std::variant<ConsoleKeyEvent, KeyEvent, CharEvent, MouseEvent, MousePosEvent, JoystickEvent,
                              LineMark, PacketMark, FocusEvent>;
static_assert(std::variant_size_v<SlotKind> == 9 &&
              std::is_same_v<std::variant_alternative_t<CONSOLE_INPUT_EVENT, SlotKind>, LineMark> &&
              std::is_same_v<std::variant_alternative_t<PACKET_EVENT, SlotKind>, PacketMark> &&
              std::is_same_v<std::variant_alternative_t<FOCUS_EVENT, SlotKind>, FocusEvent>);

// Counters only grow; slot of counter c is c & (EVENT_RING_SIZE - 1). They
// are unsigned so that growing past INT_MAX after years of input wraps
// instead of overflowing.
struct EventRing {
    // The pool is made first so that it outlives the taken events, which
    // hand their buffers back to it at exit.
    EventRing() { Pool(); }

    static EventRing& Get() {
        static EventRing ring;
        return ring;
    }

    size_t NextSlot() {
        if (head - tail >= EVENT_RING_SIZE) {
            Log::Notice("Com_QueueEvent: overflow");
            tail++;
        }
        size_t slot = head & (EVENT_RING_SIZE - 1);
        head++;
        return slot;
    }

    template <class Kind>
    void Put(const Kind& kind) {
        kinds[NextSlot()] = kind;
    }

    // The slot's buffer holding a copy of the bytes.
    size_t PutBytes(const uint8_t* data, size_t size) {
        size_t slot = NextSlot();
        std::vector<uint8_t>& buffer = bytes[slot];
        if (buffer.capacity() < size && size <= KEPT_BUFFER_BYTES) {
            BufferPool& pool = Pool();
            if (!pool.spare.empty() && pool.spare.back().capacity() >= size) {
                Recycle(buffer);
                buffer = std::move(pool.spare.back());
                pool.spare.pop_back();
            }
        }
        buffer.assign(data, data + size);
        return slot;
    }

    void PutLine(std::string_view text) {
        size_t slot = PutBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        kinds[slot] = LineMark();
    }

    void PutPacket(const PacketEvent& packet) {
        size_t slot = PutBytes(packet.data.data(), packet.data.size());
        kinds[slot] = PacketMark();
        addresses[slot] = packet.adr;
    }

    bool Take(Event& out) {
        if (head - tail == 0) {
            return false;
        }
        size_t slot = tail & (EVENT_RING_SIZE - 1);
        tail++;
        const SlotKind& kind = kinds[slot];
        if (kind.index() == CONSOLE_INPUT_EVENT || kind.index() == PACKET_EVENT) {
            // The event's views point into the buffer, which moves with it;
            // the slot gets the caller's old buffer to fill next time. Keys,
            // characters and motion have no bytes: the buffers stay where
            // they are.
            out.bytes_.swap(bytes[slot]);
            if (bytes[slot].capacity() > KEPT_BUFFER_BYTES) {
                std::vector<uint8_t>().swap(bytes[slot]);
            }
            const std::vector<uint8_t>& taken = out.bytes_;
            if (kind.index() == CONSOLE_INPUT_EVENT) {
                out.kind_ = ConsoleInputEvent(
                    std::string_view(reinterpret_cast<const char*>(taken.data()), taken.size()));
            } else {
                out.kind_ = PacketEvent(addresses[slot], taken.data(), taken.size());
            }
            return true;
        }
        switch (kind.index()) {
            case CONSOLE_KEY_EVENT:
                out.kind_ = ConsoleKeyEvent();
                break;
            case KEY_EVENT:
                out.kind_ = *std::get_if<KeyEvent>(&kind);
                break;
            case CHAR_EVENT:
                out.kind_ = *std::get_if<CharEvent>(&kind);
                break;
            case MOUSE_EVENT:
                out.kind_ = *std::get_if<MouseEvent>(&kind);
                break;
            case MOUSE_POS_EVENT:
                out.kind_ = *std::get_if<MousePosEvent>(&kind);
                break;
            case JOYSTICK_EVENT:
                out.kind_ = *std::get_if<JoystickEvent>(&kind);
                break;
            default:
                out.kind_ = *std::get_if<FocusEvent>(&kind);
                break;
        }
        return true;
    }

    std::array<SlotKind, EVENT_RING_SIZE> kinds;
    std::array<std::vector<uint8_t>, EVENT_RING_SIZE> bytes;
    std::array<netAddress_t, EVENT_RING_SIZE> addresses{};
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
