/*
 * Translates SDL2 window, keyboard, text, mouse and joystick activity into engine events handed to
 * Com_QueueEvent. One static InputState holds the window, the open devices and the states last
 * reported, which the polling code compares with fresh readings to find changes. IN_PumpSDLEvents
 * drives a pass: it reads the clock, polls the controller or joystick, reports focus, then passes
 * SDL's queued events to HandleEvent. IN_Init needs SDL's video subsystem to be up and stores the
 * window that the mouse mode code works on. IN_Shutdown lets go of the devices and the window.
 */
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "sys/sys.h"

namespace {

Log::Logger mouseLog("client.mouse");

constexpr int MAX_JOYSTICK_BUTTONS = 32;
constexpr int MAX_CONTROLLER_BUTTONS = 17;
// Four is as many as fit, since PumpJoystick packs one byte per hat into a 32-bit word.
constexpr int MAX_HATS = 4;
constexpr int MAX_ANALOG_AXES = 16;

// State that outlives a pass. The device fields mirror what was last reported, so they must be
// reset whenever a device is closed.
struct InputState {
    SDL_Window* window = nullptr;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    // Indexed by controller button or by joystick button, depending on which pump runs; the array
    // is large enough for either.
    std::array<bool, MAX_JOYSTICK_BUTTONS> buttons{};
    // Hat h occupies bits 8h to 8h+7, holding SDL's direction bits.
    uint32_t hats = 0;
    // Last values queued in the analog mode of PumpJoystick.
    std::array<int, MAX_ANALOG_AXES> axes{};
    // For a joystick, axis n uses bit 2n for its negative direction and bit 2n+1 for its positive
    // one. For a controller, bits 4 and 5 hold the trigger states instead.
    uint16_t axisDirections = 0;
    // The focus value last queued, not the window's own focus.
    bool gameFocus = false;
    // 0 hides and grabs the pointer and reports relative motion, 1 hides it and reports positions,
    // 2 shows it and reports positions.
    int mouseMode = 2;
    // Makes the next IN_SetMouseMode go through even if the mode is unchanged; it starts true so
    // that the first request is applied.
    bool forceMouseMode = true;
    bool dropNextText = false;
    // One clock read per pump pass: each event's time is derived from it
    // and the event's own SDL timestamp.
    int passTime = 0;
    uint32_t passTicks = 0;
    InputClientQueries queries;
};

// The state is built on the first call, so it does not depend on the order in which static objects
// are initialised.
InputState& Input() {
    static InputState state;
    return state;
}

// A query that was never set counts as "no", so a pass can run before IN_SetClientQueries.
bool Query(bool (*query)()) {
    return query && query();
}

bool KeyHeld(Keyboard::Key key) {
    return Input().queries.keyHeld && Input().queries.keyHeld(key);
}

// The engine time of an SDL event of this pass; events SDL stamped after
// the pass began (or with no stamp) get the pass's time.
int EventTime(uint32_t timestamp) {
    const InputState& in = Input();
    // With passTicks 5000, passTime 90000 and a stamp of 4980, the age is 20 and the result 89980.
    // A stamp of 5003 would wrap to a huge unsigned age, so it must be turned away before the cast
    // to int.
    uint32_t age = in.passTicks - timestamp;
    if (timestamp == 0 || timestamp > in.passTicks || age > 60000) {
        return in.passTime;
    }
    return in.passTime - static_cast<int>(age);
}

// One valid key of the pair is enough to queue the event; it is dropped when neither is valid.
void QueueKey(Keyboard::Key first, Keyboard::Key second, bool down, bool repeat, int time) {
    if (!first.IsValid() && !second.IsValid()) {
        return;
    }
    Com_QueueEvent(Sys::KeyEvent(first, second, down, repeat, time));
}

// Numbers outside 1 to MAX_KEYNUM become NO_KEY, which makes QueueKey drop the event.
void QueueKeynum(int keynum, bool down, int time) {
    Keyboard::Key key =
        keynum >= 1 && keynum <= Keyboard::MAX_KEYNUM ? Keyboard::Key::FromKeynum(keynum) : Keyboard::NO_KEY;
    QueueKey(key, Keyboard::NO_KEY, down, false, time);
}

// For polled devices, whose changes carry no timestamp of their own. The time is that of the
// current pass, so IN_PumpSDLEvents has to set passTime before it polls.
void QueueKeynum(int keynum, bool down) {
    QueueKeynum(keynum, down, Input().passTime);
}

// Called on every pass but queues an event only when the value flips.
void QueueFocus(bool focus) {
    InputState& in = Input();
    if (focus != in.gameFocus) {
        in.gameFocus = focus;
        Com_QueueEvent(Sys::FocusEvent(focus));
    }
}

bool WindowUsable() {
    InputState& in = Input();
    if (!in.window) {
        return false;
    }
    uint32_t flags = SDL_GetWindowFlags(in.window);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & SDL_WINDOW_MINIMIZED);
}

// Can be called repeatedly, since closed handles are set to null. Clearing the remembered states
// means that the next device is compared with "everything released and centred".
void CloseDevices() {
    InputState& in = Input();
    if (in.controller) {
        SDL_GameControllerClose(in.controller);
        in.controller = nullptr;
    }
    if (in.joystick) {
        SDL_JoystickClose(in.joystick);
        in.joystick = nullptr;
    }
    in.buttons.fill(false);
    in.hats = 0;
    in.axes.fill(0);
    in.axisDirections = 0;
}

const char* YesNo(bool value) {
    return value ? "Yes" : "No";
}

// Opens the device chosen by in_joystickNo. On failure the handles stay null, and IN_PumpSDLEvents
// then polls nothing.
void OpenJoystick() {
    InputState& in = Input();
    // The subsystem may still be up after IN_Restart, which closes the devices but does not quit
    // it.
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
        Log::Debug("Calling SDL_Init(SDL_INIT_JOYSTICK)...");
        if (SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
            Log::Warn("SDL_Init(SDL_INIT_JOYSTICK) failed: %s", SDL_GetError());
            Log::Debug("------------------------------------");
            return;
        }
        Log::Debug("SDL_Init(SDL_INIT_JOYSTICK) passed.");
    }
    int count = SDL_NumJoysticks();
    Log::Debug("%d possible joysticks", count);
    for (int i = 0; i < count; i++) {
        const char* name = SDL_JoystickNameForIndex(i);
        Log::Debug("[%d] %s", i, name ? name : "<no name found>");
    }
    Cvar_GetOrCreate("in_joystickNo", "0", 0);
    Cvar_GetOrCreate("in_joystickUseAnalog", "0", 0);
    int index = Cvar_GetInteger("in_joystickNo");
    // With no devices, count is 0 and index 0 also lands here; SDL_JoystickOpen then fails and the
    // function returns below.
    if (index < 0 || index >= count) {
        Cvar_Set("in_joystickNo", "0");
        index = 0;
    }
    in.joystick = SDL_JoystickOpen(index);
    if (!in.joystick) {
        Log::Debug("No joystick opened: %s.", SDL_GetError());
        return;
    }
    // A device with a controller mapping is held through both handles. The pump then uses the
    // controller one, and CloseDevices closes both.
    if (SDL_IsGameController(index)) {
        in.controller = SDL_GameControllerOpen(index);
        if (in.controller) {
            Cvar_Set("in_gameControllerAvailable", "1");
            SDL_GameControllerEventState(SDL_QUERY);
        }
    }
    Log::Debug("Joystick %d opened", index);
    const char* name = SDL_JoystickName(in.joystick);
    Log::Debug("Name:    %s", name ? name : "<no name found>");
    Log::Debug("Axes:    %d", SDL_JoystickNumAxes(in.joystick));
    Log::Debug("Hats:    %d", SDL_JoystickNumHats(in.joystick));
    Log::Debug("Buttons: %d", SDL_JoystickNumButtons(in.joystick));
    Log::Debug("Balls: %d", SDL_JoystickNumBalls(in.joystick));
    Log::Debug("Use Analog: %s", YesNo(Cvar_GetInteger("in_joystickUseAnalog") != 0));
    Log::Debug("Use SDL2 GameController mappings: %s", YesNo(in.controller != nullptr));
    SDL_JoystickEventState(SDL_QUERY);
}

// Joystick hat positions as keys, per hat: up, right, down, left.
constexpr int hatKeys[MAX_HATS][4] = {
    {Keyboard::K_JOY1 + 28, Keyboard::K_JOY1 + 29, Keyboard::K_JOY1 + 30, Keyboard::K_JOY1 + 31},
    {Keyboard::K_JOY1 + 24, Keyboard::K_JOY1 + 25, Keyboard::K_JOY1 + 26, Keyboard::K_JOY1 + 27},
    {Keyboard::K_JOY1 + 20, Keyboard::K_JOY1 + 21, Keyboard::K_JOY1 + 22, Keyboard::K_JOY1 + 23},
    {Keyboard::K_JOY1 + 16, Keyboard::K_JOY1 + 17, Keyboard::K_JOY1 + 18, Keyboard::K_JOY1 + 19},
};

// The keys of digital axis directions, by bit: axes 0 and 1 are the arrows,
// the rest run from JOY16.
int AxisDirectionKey(int bit) {
    static constexpr int arrows[4] = {Keyboard::K_LEFTARROW, Keyboard::K_RIGHTARROW, Keyboard::K_UPARROW,
                                      Keyboard::K_DOWNARROW};
    // Bit 4, the negative side of axis 2, gives K_JOY1 + 15; bit 15, the positive side of axis 7,
    // gives K_JOY1 + 26.
    return bit < 4 ? arrows[bit] : Keyboard::K_JOY1 + 15 + (bit - 4);
}

// Needs an open controller. Buttons and triggers are queued on change, while the four stick axes
// are queued on every call.
void PumpController() {
    InputState& in = Input();
    SDL_GameControllerUpdate();
    bool debug = Cvar_GetInteger("in_gameControllerDebug") != 0;
    for (int n = 0; n < MAX_CONTROLLER_BUTTONS; n++) {
        bool pressed = SDL_GameControllerGetButton(in.controller, static_cast<SDL_GameControllerButton>(n)) != 0;
        if (pressed != in.buttons[n]) {
            in.buttons[n] = pressed;
            // Relies on the controller key numbers running in the same order as SDL's button
            // enumeration.
            QueueKeynum(Keyboard::K_CONTROLLER_A + n, pressed);
            if (debug) {
                const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(n));
                Log::Notice("GameController button %s = %s", name ? name : "", pressed ? "Pressed" : "Released");
            }
        }
    }
    // Maps an SDL stick axis to the engine's axis number; the sign of scale sets its direction.
    struct StickAxis {
        SDL_GameControllerAxis axis;
        int joystickAxis;
        float scale;
    };
    static constexpr StickAxis sticks[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 0, 127.0f},
        {SDL_CONTROLLER_AXIS_LEFTY, 1, -127.0f},
        {SDL_CONTROLLER_AXIS_RIGHTX, 4, -127.0f},
        {SDL_CONTROLLER_AXIS_RIGHTY, 5, 127.0f},
    };
    float threshold = Cvar_GetFloat("in_joystickThreshold");
    for (const StickAxis& stick : sticks) {
        // Brings SDL's 16-bit reading to about -1 to 1. A right stick X of 0.5 is then scaled by
        // -127 to -63.5 and truncated to -63.
        float f = SDL_GameControllerGetAxis(in.controller, stick.axis) / 32767.0f;
        int value = 0;
        if (std::fabs(f) >= threshold) {
            if (debug) {
                Log::Notice("GameController axis %i = %f", static_cast<int>(stick.axis), f);
            }
            value = static_cast<int>(f * stick.scale);
        }
        // Sent even when the value is 0, which is how a stick falling back under the threshold
        // gets centred.
        Com_QueueEvent(Sys::JoystickEvent(stick.joystickAxis, value));
    }
    float deadzone = Cvar_GetFloat("in_gameControllerTriggerDeadzone");
    // The bits live in axisDirections, which PumpJoystick leaves alone while a controller is open
    // because only one of the two pumps runs.
    struct Trigger {
        SDL_GameControllerAxis axis;
        int keynum;
        uint16_t bit;
    };
    static constexpr Trigger triggers[] = {
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, Keyboard::K_CONTROLLER_LT, 1 << 4},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, Keyboard::K_CONTROLLER_RT, 1 << 5},
    };
    for (const Trigger& trigger : triggers) {
        float f = SDL_GameControllerGetAxis(in.controller, trigger.axis) / 32767.0f;
        bool pressed = f > deadzone;
        bool was = (in.axisDirections & trigger.bit) != 0;
        if (pressed != was) {
            // Reached only when the state differs, so flipping the bit stores the new state.
            in.axisDirections ^= trigger.bit;
            QueueKeynum(trigger.keynum, pressed);
            if (debug) {
                const char* name = SDL_GameControllerGetStringForAxis(trigger.axis);
                Log::Notice("GameController axis = %s to key = Q:0x%02x(%s), value = %f", name ? name : "",
                            trigger.keynum, Keyboard::KeyToString(Keyboard::Key::FromKeynum(trigger.keynum)), f);
            }
        }
    }
}

// Needs an open joystick. Reports trackball motion, then buttons, hats and axes, the last as
// analog values or as key presses depending on in_joystickUseAnalog.
void PumpJoystick() {
    InputState& in = Input();
    SDL_JoystickUpdate();
    int balls = SDL_JoystickNumBalls(in.joystick);
    int ballX = 0, ballY = 0;
    for (int i = 0; i < balls; i++) {
        int dx = 0, dy = 0;
        SDL_JoystickGetBall(in.joystick, i, &dx, &dy);
        ballX += dx;
        ballY += dy;
    }
    // Doubles all but the smallest movements: 1 stays 1, 2 becomes 4 and -3 becomes -6.
    if (std::abs(ballX) >= 2) {
        ballX *= 2;
    }
    if (std::abs(ballY) >= 2) {
        ballY *= 2;
    }
    if (ballX || ballY) {
        Com_QueueEvent(Sys::MouseEvent(ballX, ballY));
    }
    // The cap keeps the index inside the buttons array on devices that have more.
    int buttons = std::min(SDL_JoystickNumButtons(in.joystick), MAX_JOYSTICK_BUTTONS);
    for (int n = 0; n < buttons; n++) {
        bool pressed = SDL_JoystickGetButton(in.joystick, n) != 0;
        if (pressed != in.buttons[n]) {
            in.buttons[n] = pressed;
            QueueKeynum(Keyboard::K_JOY1 + n, pressed);
        }
    }
    int hats = std::min(SDL_JoystickNumHats(in.joystick), MAX_HATS);
    uint32_t hatWord = 0;
    for (int h = 0; h < hats; h++) {
        // Hat 1 held right and down reads 6 and adds 0x600 to the word.
        hatWord |= static_cast<uint32_t>(SDL_JoystickGetHat(in.joystick, h) & 0xff) << (8 * h);
    }
    if (hatWord != in.hats) {
        for (int h = 0; h < MAX_HATS; h++) {
            unsigned before = (in.hats >> (8 * h)) & 0xff;
            unsigned after = (hatWord >> (8 * h)) & 0xff;
            if (before == after) {
                continue;
            }
            // SDL's hat bits are up 1, right 2, down 4, left 8; diagonals
            // hold two of them.
            for (int dir = 0; dir < 4; dir++) {
                if (before & (1u << dir)) {
                    QueueKeynum(hatKeys[h][dir], false);
                }
            }
            for (int dir = 0; dir < 4; dir++) {
                if (after & (1u << dir)) {
                    QueueKeynum(hatKeys[h][dir], true);
                }
            }
        }
        in.hats = hatWord;
    }
    int axes = std::min(SDL_JoystickNumAxes(in.joystick), MAX_ANALOG_AXES);
    float threshold = Cvar_GetFloat("in_joystickThreshold");
    if (Cvar_GetInteger("in_joystickUseAnalog")) {
        for (int n = 0; n < axes; n++) {
            int v = SDL_JoystickGetAxis(in.joystick, n);
            // With the default threshold of 0.15, readings up to 4915 either way count as 0.
            // Larger ones are passed on unscaled.
            if (std::fabs(v / 32767.0f) < threshold) {
                v = 0;
            }
            if (v != in.axes[n]) {
                in.axes[n] = v;
                Com_QueueEvent(Sys::JoystickEvent(n, v));
            }
        }
        // Analog mode ends here, so no direction keys are queued for the same axes.
        return;
    }
    uint16_t directions = 0;
    // Eight axes at two bits each fill the 16-bit mask. Pushing axis 1 to its positive side sets
    // bit 3, which AxisDirectionKey maps to the down arrow.
    for (int n = 0; n < axes && n < 8; n++) {
        float f = SDL_JoystickGetAxis(in.joystick, n) / 32767.0f;
        if (f < -threshold) {
            directions |= 1u << (2 * n);
        } else if (f > threshold) {
            directions |= 1u << (2 * n + 1);
        }
    }
    // A set bit marks a direction whose state differs from the last pass; its new value in
    // directions tells press from release.
    uint16_t changed = directions ^ in.axisDirections;
    for (int bit = 0; bit < 16; bit++) {
        if (changed & (1u << bit)) {
            QueueKeynum(AxisDirectionKey(bit), (directions & (1u << bit)) != 0);
        }
    }
    in.axisDirections = directions;
}

int MouseButtonKey(int button) {
    // SDL counts left, middle, right as 1, 2, 3, so middle becomes K_MOUSE3 and right K_MOUSE2.
    static constexpr int firstFive[5] = {Keyboard::K_MOUSE1, Keyboard::K_MOUSE3, Keyboard::K_MOUSE2,
                                         Keyboard::K_MOUSE4, Keyboard::K_MOUSE5};
    if (button >= 1 && button <= 5) {
        return firstFive[button - 1];
    }
    // Higher buttons share 16 keys in a cycle: 6 gives K_AUX1, 21 gives K_AUX1 + 15, and 22 gives
    // K_AUX1 again.
    return Keyboard::K_AUX1 + (button - 6) % 16;
}

// A match on either the physical key or the layout's key is enough. The validity test keeps NO_KEY
// from matching an entry.
bool IsConsoleKey(const std::vector<Keyboard::Key>& keys, Keyboard::Key scancodeKey, Keyboard::Key layoutKey) {
    auto listed = [&](Keyboard::Key key) {
        return key.IsValid() && std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    return listed(scancodeKey) || listed(layoutKey);
}

// What a pass reads once for all its events: nothing an event does changes
// them before the pass ends.
struct PassState {
    // When set, key, mouse motion and mouse button events are dropped; text, wheel and window
    // events are still handled.
    bool discard;
    const std::vector<Keyboard::Key>& consoleKeys;
};

// Handles one event taken from SDL's queue. Cases that leave by break reach the reset of
// dropNextText at the end, while those that return skip it.
void HandleEvent(const SDL_Event& e, const PassState& pass) {
    InputState& in = Input();
    bool discard = pass.discard;
    switch (e.type) {
        case SDL_QUIT:
            Cmd::ExecuteCommand("quit Closed window");
            break;
        // The com_unfocused and com_minimized values set here are read by QueueFocus before the
        // queue is drained, so a change shows up as a focus event on the next pass.
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_RESIZED:
                    if (Cvar_GetInteger("r_allowResize")) {
                        Cvar_Set("r_customwidth", fmt::sprintf("%d", e.window.data1).c_str());
                        Cvar_Set("r_customheight", fmt::sprintf("%d", e.window.data2).c_str());
                        Cvar_Set("r_mode", "-1");
                    }
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    Cvar_Set("com_minimized", "1");
                    break;
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                    Cvar_Set("com_minimized", "0");
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    Cvar_Set("com_unfocused", "0");
                    Cvar_Set("com_minimized", "0");
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    Cvar_Set("com_unfocused", "1");
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (discard) {
                break;
            }
            bool down = e.type == SDL_KEYDOWN;
            int scancode = e.key.keysym.scancode;
            // Scancodes outside 1 to MAX_SCANCODE become NO_KEY; the layout key alone can still
            // carry the event.
            Keyboard::Key scancodeKey =
                scancode >= 1 && scancode <= Keyboard::MAX_SCANCODE ? Keyboard::Key::FromScancode(scancode)
                                                                    : Keyboard::NO_KEY;
            Keyboard::Key layoutKey = IN_TranslateKey(e.key.keysym.sym, down, scancode, e.key.keysym.mod);
            if (down) {
                // Applies to presses only, and holding Alt lets the key through as an ordinary
                // one. The release of a console key is queued like any other.
                if (IsConsoleKey(pass.consoleKeys, scancodeKey, layoutKey) &&
                    !KeyHeld(Keyboard::Key::FromKeynum(Keyboard::K_ALT))) {
                    Com_QueueEvent(Sys::ConsoleKeyEvent{});
                    in.dropNextText = true;
                    // Returning instead of breaking keeps dropNextText set for the text event that
                    // this key press may produce.
                    return;
                }
                // The layout key comes first on a press and the scancode key first on a release,
                // so the receiver gets the pair in a different order.
                QueueKey(layoutKey, scancodeKey, true, e.key.repeat != 0, EventTime(e.key.timestamp));
            } else {
                QueueKey(scancodeKey, layoutKey, false, false, EventTime(e.key.timestamp));
            }
            break;
        }
        case SDL_TEXTINPUT: {
            if (in.dropNextText) {
                in.dropNextText = false;
                return;
            }
            // Typed text is nearly always plain ASCII, which needs no
            // decoding buffer.
            const char* text = e.text.text;
            // The length is bounded by the array, so a buffer without a terminator is not read
            // past its end.
            size_t length = strnlen(text, sizeof(e.text.text));
            bool ascii = std::all_of(text, text + length, [](char c) { return (c & 0x80) == 0; });
            if (ascii) {
                for (size_t i = 0; i < length; i++) {
                    Com_QueueEvent(Sys::CharEvent(text[i]));
                }
                break;
            }
            // Queues one event per code point, not per byte: the two bytes C3 A9 give a single
            // event with 0xE9.
            for (char32_t ch : Str::Utf8ToUtf32(Str::StringRef(text, length))) {
                Com_QueueEvent(Sys::CharEvent(static_cast<int>(ch)));
            }
            break;
        }
        case SDL_MOUSEMOTION:
            if (discard) {
                break;
            }
            // Only mode 0 puts SDL in relative mode, so the other modes report the pointer's
            // position in the window.
            if (in.mouseMode == 0) {
                Com_QueueEvent(Sys::MouseEvent(e.motion.xrel, e.motion.yrel));
            } else {
                Com_QueueEvent(Sys::MousePosEvent(e.motion.x, e.motion.y));
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (discard) {
                break;
            }
            QueueKeynum(MouseButtonKey(e.button.button), e.type == SDL_MOUSEBUTTONDOWN, EventTime(e.button.timestamp));
            break;
        case SDL_MOUSEWHEEL: {
            int key = e.wheel.y < 1 ? Keyboard::K_MWHEELDOWN : Keyboard::K_MWHEELUP;
            // A wheel step has no release of its own, so press and release are queued together
            // with the same time.
            QueueKeynum(key, true, EventTime(e.wheel.timestamp));
            QueueKeynum(key, false, EventTime(e.wheel.timestamp));
            break;
        }
        default:
            break;
    }
    // Only the text event right after the console key belongs to it.
    if (e.type != SDL_TEXTINPUT && e.type != SDL_TEXTEDITING) {
        in.dropNextText = false;
    }
}

}  // namespace

void IN_SetClientQueries(const InputClientQueries& queries) {
    Input().queries = queries;
}

// The next pass that finds the game focused queues the focus event again, and the next
// IN_SetMouseMode is applied even for the current mode.
void IN_ForgetReportedFocus() {
    Input().gameFocus = false;
    Input().forceMouseMode = true;
}

// Applies a mode to the cursor, the grab and SDL's relative mode. A refused request leaves the
// state untouched, so the same call can succeed later.
void IN_SetMouseMode(int mode) {
    InputState& in = Input();
    // Done before the comparison below, so with in_nograb set a request for mode 0 is treated
    // throughout as one for mode 2.
    if (mode == 0 && Cvar_GetInteger("in_nograb")) {
        mode = 2;
    }
    if (mode == in.mouseMode && !in.forceMouseMode) {
        mouseLog.Debug("Mouse mode: already in mode %d", mode);
        return;
    }
    if (mode < 0 || mode > 2) {
        mouseLog.Warn("Invalid mouse mode requested");
        mouseLog.Debug("Mouse mode: mode %d not allowed now", mode);
        return;
    }
    // Modes 0 and 1 hide the pointer and need a focused window that is not minimized. Mode 2 gives
    // the pointer back and needs only a window.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !in.window || ((mode == 0 || mode == 1) && !WindowUsable())) {
        mouseLog.Debug("Mouse mode: mode %d not allowed now", mode);
        return;
    }
    mouseLog.Verbose("Mouse mode: changing to %d", mode);
    in.forceMouseMode = false;
    SDL_ShowCursor(mode == 2 ? SDL_ENABLE : SDL_DISABLE);
    SDL_SetWindowGrab(in.window, mode == 0 ? SDL_TRUE : SDL_FALSE);
    SDL_SetRelativeMouseMode(mode == 0 ? SDL_TRUE : SDL_FALSE);
    // Leaving relative mode puts the pointer in the middle, at 640, 360 in a 1280 by 720 window.
    // The test needs the old mode, so in.mouseMode is updated last.
    if (in.mouseMode == 0 && mode != 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(in.window, &w, &h);
        SDL_WarpMouseInWindow(in.window, w / 2, h / 2);
    }
    in.mouseMode = mode;
}

int IN_GetMouseMode() {
    return Input().mouseMode;
}

// The pointer must be an SDL_Window. A null one is accepted: the mouse mode request is then
// refused and com_unfocused becomes 1.
void IN_Init(void* window) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        Sys::Error("IN_Init called before SDL_Init( SDL_INIT_VIDEO )");
    }
    InputState& in = Input();
    in.window = static_cast<SDL_Window*>(window);
    Log::Debug("------- Input Initialization -------");
    Cvar_GetOrCreate("in_keyboardDebug", "0", Cvar::TEMPORARY);
    Cvar_GetOrCreate("in_nograb", "0", 0);
    Cvar_GetOrCreate("in_joystick", "0", 0x20);
    Cvar_GetOrCreate("in_joystickThreshold", "0.15", 0);
    Cvar_GetOrCreate("in_gameControllerTriggerDeadzone", "0.5", 0);
    Cvar_GetOrCreate("in_gameControllerDebug", "0", Cvar::TEMPORARY);
    Cvar_GetOrCreate("in_gameControllerAvailable", "0", 0x40);
    Cvar_GetOrCreate("com_unfocused", "0", 0x40);
    Cvar_GetOrCreate("com_minimized", "0", 0x40);
    SDL_StartTextInput();
    IN_SetMouseMode(2);
    // SDL reports focus and minimizing only as they change, so the starting values are read from
    // the window. com_minimized receives the masked flag, which is 0 or some nonzero number;
    // QueueFocus tests it only against 0.
    uint32_t flags = in.window ? SDL_GetWindowFlags(in.window) : 0;
    Cvar_Set("com_unfocused", (flags & SDL_WINDOW_INPUT_FOCUS) ? "0" : "1");
    Cvar_Set("com_minimized", fmt::sprintf("%d", flags & SDL_WINDOW_MINIMIZED).c_str());
    // Lets IN_Init run again without leaking handles from an earlier call.
    CloseDevices();
    if (!Cvar_GetInteger("in_joystick")) {
        Log::Debug("Joystick is not active.");
        if (!in.controller) {
            Log::Debug("Gamepad is not active.");
        }
    } else {
        OpenJoystick();
    }
    Log::Debug("------------------------------------");
}

// Closes the devices but keeps the window and SDL's subsystems; IN_Restart or IN_Init can open
// them again.
void IN_ReleaseDevices() {
    CloseDevices();
}

void IN_Shutdown() {
    InputState& in = Input();
    SDL_StopTextInput();
    // Must run while in.window is still set, or the pointer would not be given back. The force
    // flag is set afterwards because a successful mode change clears it.
    IN_SetMouseMode(2);
    in.forceMouseMode = true;
    // The handles are closed before the joystick subsystem that owns them is shut down.
    CloseDevices();
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    }
    in.window = nullptr;
}

void IN_Restart() {
    CloseDevices();
    // "in_restart" typed before the window exists must not reach the fatal
    // check of IN_Init.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        return;
    }
    // Reuses the stored window, which closing the devices does not touch.
    IN_Init(Input().window);
}

void IN_PumpSDLEvents() {
    InputState& in = Input();
    // Both clocks are read side by side because EventTime uses them to convert SDL ticks to engine
    // time; a gap between the reads would shift the event times.
    in.passTime = Sys::Milliseconds();
    in.passTicks = SDL_GetTicks();
    // A mapped device has both handles set, so testing the controller first keeps it from being
    // polled twice.
    if (in.controller) {
        PumpController();
    } else if (in.joystick) {
        PumpJoystick();
    }
    // The game has focus only if the console does not hold the keyboard and the window is neither
    // unfocused nor minimized.
    QueueFocus(!Query(in.queries.consoleHasKeyboard) && Cvar_GetInteger("com_unfocused") == 0 &&
               Cvar_GetInteger("com_minimized") == 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        return;
    }
    // The video driver is pumped once a pass and SDL's queue taken in
    // batches, where polling takes the queue's lock (and, in older SDL,
    // pumps) for every event. Events that reach SDL during the pass wait
    // for the next one, as they do with polling.
    SDL_PumpEvents();
    const PassState pass{Query(in.queries.discardInput), Keyboard::ParseConsoleKeys()};
    constexpr int BATCH = 64;
    SDL_Event batch[BATCH];
    int taken;
    do {
        taken = SDL_PeepEvents(batch, BATCH, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (int i = 0; i < taken; i++) {
            HandleEvent(batch[i], pass);
            // A quit or a window change may take the video subsystem down
            // under the batch; what SDL still held is gone with it.
            if ((batch[i].type == SDL_QUIT || batch[i].type == SDL_WINDOWEVENT) &&
                !SDL_WasInit(SDL_INIT_VIDEO)) {
                return;
            }
        }
    } while (taken == BATCH);
}
