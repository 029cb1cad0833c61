#pragma once

// Engine events and the main thread's event ring. Producers (the input
// pump, the terminal console, the event loop's own socket reads) push owned
// events; the event loop takes them in order and dispatches them.
//
// Threads: main thread only; the ring has no lock. Other threads hand work
// to the main thread through the command buffer instead.
// Failure: a full ring gives up its oldest event with the notice
// "Com_QueueEvent: overflow"; pushing never fails.

#include <cstdint>
#include <memory>
#include <string>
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

class EventBase {
public:
    explicit EventBase(int type) : type(type) {}
    EventBase(const EventBase&) = delete;
    EventBase& operator=(const EventBase&) = delete;
    virtual ~EventBase() = default;

    const int type;
};

// The console toggle key was pressed.
class ConsoleKeyEvent : public EventBase {
public:
    ConsoleKeyEvent() : EventBase(CONSOLE_KEY_EVENT) {}
};

// Two identities of one physical key: the scancode key (or an invalid key)
// and the key of the keyboard layout.
class KeyEvent : public EventBase {
public:
    KeyEvent(Keyboard::Key key1, Keyboard::Key key2, bool down, bool repeat, int time)
        : EventBase(KEY_EVENT), key1(key1), key2(key2), down(down), repeat(repeat), time(time) {}
    Keyboard::Key key1;
    Keyboard::Key key2;
    bool down;
    bool repeat;
    int time;  // Sys::Milliseconds
};

class CharEvent : public EventBase {
public:
    explicit CharEvent(int ch) : EventBase(CHAR_EVENT), ch(ch) {}
    int ch;  // a Unicode code point
};

class MouseEvent : public EventBase {
public:
    MouseEvent(int dx, int dy) : EventBase(MOUSE_EVENT), dx(dx), dy(dy) {}
    int dx;
    int dy;
};

class MousePosEvent : public EventBase {
public:
    MousePosEvent(int x, int y) : EventBase(MOUSE_POS_EVENT), x(x), y(y) {}
    int x;
    int y;
};

class JoystickEvent : public EventBase {
public:
    JoystickEvent(int axis, int value) : EventBase(JOYSTICK_EVENT), axis(axis), value(value) {}
    int axis;
    int value;
};

// One line typed on the terminal.
class ConsoleInputEvent : public EventBase {
public:
    explicit ConsoleInputEvent(std::string text) : EventBase(CONSOLE_INPUT_EVENT), text(std::move(text)) {}
    std::string text;
};

class PacketEvent : public EventBase {
public:
    PacketEvent(const netAddress_t& adr, const uint8_t* data, size_t size)
        : EventBase(PACKET_EVENT), adr(adr), data(data, data + size) {}
    netAddress_t adr;
    std::vector<uint8_t> data;
};

class FocusEvent : public EventBase {
public:
    explicit FocusEvent(bool focus) : EventBase(FOCUS_EVENT), focus(focus) {}
    bool focus;
};

constexpr int EVENT_RING_SIZE = 1024;

// The oldest queued event (its slot cleared), or null when the ring is empty.
std::unique_ptr<EventBase> TakeQueuedEvent();
bool EventQueueEmpty();

}  // namespace Sys

void Com_QueueEvent(std::unique_ptr<Sys::EventBase> event);
