#pragma once

// Engine events and the main thread's event ring. Producers (the input
// pump, the terminal console, the event loop's own socket reads) push events
// by value; the event loop takes them in order and dispatches them.
//
// The ring is allocated once: each slot holds its event's fields, and the
// bytes of a terminal line or a datagram in a buffer that is reused from
// event to event, so queuing input costs no allocation once the buffers have
// grown to the sizes seen.
//
// Threads: main thread only; the ring has no lock. Other threads hand work
// to the main thread through the command buffer instead.
// Failure: a full ring gives up its oldest event with the notice
// "Com_QueueEvent: overflow"; pushing never fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "net/net.h"
#include "sys/Keyboard.h"

namespace Sys {

enum EventType : int {
    CONSOLE_KEY_EVENT = 0,
    KEY_EVENT = 1,
    CHAR_EVENT = 2,
    MOUSE_EVENT = 3,
    MOUSE_POS_EVENT = 4,
    JOYSTICK_EVENT = 5,
    CONSOLE_INPUT_EVENT = 6,
    PACKET_EVENT = 7,
    FOCUS_EVENT = 8,
};

// The console toggle key was pressed.
struct ConsoleKeyEvent {};

// Two identities of one physical key: the scancode key (or an invalid key)
// and the key of the keyboard layout.
struct KeyEvent {
    KeyEvent(Keyboard::Key key1, Keyboard::Key key2, bool down, bool repeat, int time)
        : key1(key1), key2(key2), down(down), repeat(repeat), time(time) {}
    Keyboard::Key key1;
    Keyboard::Key key2;
    bool down;
    bool repeat;
    int time;  // Sys::Milliseconds
};

struct CharEvent {
    explicit CharEvent(int ch) : ch(ch) {}
    int ch;  // a Unicode code point
};

struct MouseEvent {
    MouseEvent(int dx, int dy) : dx(dx), dy(dy) {}
    int dx;
    int dy;
};

struct MousePosEvent {
    MousePosEvent(int x, int y) : x(x), y(y) {}
    int x;
    int y;
};

struct JoystickEvent {
    JoystickEvent(int axis, int value) : axis(axis), value(value) {}
    int axis;
    int value;
};

// One line typed on the terminal. The text is not owned: pushing copies it
// into the ring, and a taken event's text lives as long as that Event.
struct ConsoleInputEvent {
    explicit ConsoleInputEvent(std::string_view text) : text(text) {}
    std::string_view text;
};

// A datagram; its bytes are held the same way as a terminal line's.
struct PacketEvent {
    PacketEvent(const netAddress_t& adr, const uint8_t* data, size_t size) : adr(adr), data(data, size) {}
    netAddress_t adr;
    std::span<const uint8_t> data;
};

struct FocusEvent {
    explicit FocusEvent(bool focus) : focus(focus) {}
    bool focus;
};

// One event taken from the ring (or waiting in it). Moving is not offered:
// the views of a line or datagram point into this object's own buffer.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    EventType Type() const { return static_cast<EventType>(kind_.index()); }
    // The fields of the event's kind; asking for another kind throws
    // std::bad_variant_access.
    template <class Kind>
    const Kind& As() const {
        return std::get<Kind>(kind_);
    }

private:
    friend struct EventRing;
    using Kind = std::variant<ConsoleKeyEvent, KeyEvent, CharEvent, MouseEvent, MousePosEvent, JoystickEvent,
                              ConsoleInputEvent, PacketEvent, FocusEvent>;
    Kind kind_;
    // The bytes a ConsoleInputEvent or PacketEvent of kind_ refers to.
    std::vector<uint8_t> bytes_;
};

constexpr int EVENT_RING_SIZE = 1024;

// Moves the oldest queued event into `out` (its slot is then free) and says
// true; false, with `out` left alone, when the ring is empty.
bool TakeQueuedEvent(Event& out);
bool EventQueueEmpty();

}  // namespace Sys

void Com_QueueEvent(const Sys::ConsoleKeyEvent& event);
void Com_QueueEvent(const Sys::KeyEvent& event);
void Com_QueueEvent(const Sys::CharEvent& event);
void Com_QueueEvent(const Sys::MouseEvent& event);
void Com_QueueEvent(const Sys::MousePosEvent& event);
void Com_QueueEvent(const Sys::JoystickEvent& event);
// The text or bytes are copied; the caller keeps its own.
void Com_QueueEvent(const Sys::ConsoleInputEvent& event);
void Com_QueueEvent(const Sys::PacketEvent& event);
void Com_QueueEvent(const Sys::FocusEvent& event);
