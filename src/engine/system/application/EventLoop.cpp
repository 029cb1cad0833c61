#include "system/application/EventLoop.h"

#include <memory>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "core/core.h"
#include "server/server.h"
#include "sys/sys.h"
#include "system/application/CommonState.h"
#include "system/application/NetBridge.h"
#include "system/terminal/ConsoleTerminal.h"

namespace Com {

namespace {

bool ServerRunning() {
    return Cvar_GetInteger("sv_running") != 0;
}

// The terminal hands over every complete line it has in one text; each line
// gets the same treatment. Lines go to the end of the buffer: text read in
// two polls would otherwise run in reverse order whenever the buffer had not
// run the first before the second arrived.
void HandleConsoleLine(const Sys::ConsoleInputEvent& ev) {
    std::string_view text = ev.text;
    for (;;) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && (line[0] == '/' || line[0] == '\\')) {
            Cmd::BufferCommandText(Str::StringRef(line.data() + 1, line.size() - 1), true, nullptr, true);
        } else {
            Cmd::BufferCommandText(fmt::sprintf("%s %s", Console::com_consoleCommand.Get(), line), false, nullptr, true);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

void HandlePacket(const Sys::PacketEvent& ev) {
    float dropsim = Cvar_GetFloat("com_dropsim");
    if (dropsim > 0.0f) {
        uint32_t& state = DropSimState();
        state = state * 69069u + 1u;
        if (dropsim > static_cast<float>(state & 0xffff) / 65536.0f) {
            return;
        }
    }
    // On the stack, not static: a consumer may run the event loop again
    // while it still reads this message (the client does so when a
    // gamestate needs no downloads), and the inner loop must not write
    // over it.
    uint8_t buffer[MAX_MSGLEN];
    if (ev.data.size() > sizeof(buffer)) {
        Log::Notice("Com_EventLoop: oversize packet");
        return;
    }
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::copy(ev.data.begin(), ev.data.end(), buffer);
    msg.size = static_cast<int32_t>(ev.data.size());
    if (ServerRunning()) {
        SV_PacketEvent(ev.adr, &msg);
    } else {
        CL_HandlePacket(ev.adr, &msg);
    }
}

struct MouseSum {
    int dx = 0;
    int dy = 0;
    bool moved = false;
};

void Dispatch(const Sys::Event& event, MouseSum& mouse) {
    switch (event.Type()) {
        case Sys::CONSOLE_KEY_EVENT:
            CL_ConsoleKeyEvent();
            break;
        case Sys::KEY_EVENT:
            CL_KeyEvent(event.As<Sys::KeyEvent>());
            break;
        case Sys::CHAR_EVENT:
            CL_CharEvent(event.As<Sys::CharEvent>().ch);
            break;
        case Sys::MOUSE_EVENT: {
            const auto& ev = event.As<Sys::MouseEvent>();
            mouse.dx += ev.dx;
            mouse.dy += ev.dy;
            mouse.moved = true;
            break;
        }
        case Sys::MOUSE_POS_EVENT: {
            const auto& ev = event.As<Sys::MousePosEvent>();
            cgvm.SendPointerPosition(ev.x, ev.y);
            break;
        }
        case Sys::JOYSTICK_EVENT: {
            const auto& ev = event.As<Sys::JoystickEvent>();
            if (ev.axis < 0 || ev.axis >= MAX_JOYSTICK_AXIS) {
                Sys::Drop("CL_JoystickEvent: bad axis %i", ev.axis);
            }
            CL_Active().joystickAxis[ev.axis] = ev.value;
            break;
        }
        case Sys::CONSOLE_INPUT_EVENT:
            HandleConsoleLine(event.As<Sys::ConsoleInputEvent>());
            break;
        case Sys::PACKET_EVENT:
            HandlePacket(event.As<Sys::PacketEvent>());
            break;
        case Sys::FOCUS_EVENT:
            cgvm.SendFocusChange(event.As<Sys::FocusEvent>().focus);
            break;
        default:
            Sys::Error("Com_EventLoop: bad event type %s", std::to_string(event.Type()));
    }
}

void PollSources() {
    if (std::optional<std::string> line = Console::PollInput()) {
        Com_QueueEvent(Sys::ConsoleInputEvent(*line));
    }
    // A datagram that fills this buffer is refused as oversize by the reader.
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    Sys::PollNetworkSockets(msg);
}

}  // namespace

uint32_t& DropSimState() {
    static uint32_t state = 0;
    return state;
}

void EventLoop() {
    MouseSum mouse;
    // Per call: a consumer may run the loop again while it still reads the
    // event it was given.
    Sys::Event event;
    {
        // The "keyup" lines of the keys released here enter the command
        // buffer together.
        Cmd::CommandBatch batch;
        for (;;) {
            if (Sys::EventQueueEmpty()) {
                PollSources();
                if (Sys::EventQueueEmpty()) {
                    break;
                }
            }
            if (!Sys::TakeQueuedEvent(event)) {
                break;
            }
            Dispatch(event, mouse);
        }
    }

    if (mouse.moved) {
        if (CL_Static().keyCatchers & KEYCATCH_CGAME) {
            cgvm.SendMouseMotion(mouse.dx, mouse.dy);
        } else {
            CL_Active().mouseDx += mouse.dx;
            CL_Active().mouseDy += mouse.dy;
        }
    }

    // Per call, for the same reason as the packet buffer.
    uint8_t loopBuffer[MAX_MSGLEN];
    msg_t msg;
    netAddress_t from{};
    InitNetMessage(&msg, loopBuffer, sizeof(loopBuffer));
    while (Sys::TakeLoopbackPacket(NS_CLIENT, from, msg)) {
        CL_HandlePacket(from, &msg);
        InitNetMessage(&msg, loopBuffer, sizeof(loopBuffer));
    }
    while (Sys::TakeLoopbackPacket(NS_SERVER, from, msg)) {
        if (ServerRunning()) {
            SV_PacketEvent(from, &msg);
        }
        InitNetMessage(&msg, loopBuffer, sizeof(loopBuffer));
    }
}

}  // namespace Com
