/*
 * Tracks which buttons the keys hold and turns them, with mouse and joystick input, into one user
 * command at a time. "+name" and "-name" commands reach ButtonCommand, which updates the shared
 * button table with the key and time stored by "setkeydata". CL_BuildUserCommand then reads the
 * table, adjusts the view angles and fills in the movement, button bits and angles. Reading uses
 * input up: held time, short presses and mouse motion are cleared as they are taken, so each
 * should be read once per command. "keyup" learns through a hook which buttons a key still holds.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"
#include "client/input/KeyBindings.h"

#include <cmath>
#include <cstring>

namespace {

// A button can be held by two keys at once and stays held until both are up. pressTime is 0 after
// a press without a key, and KeyState moves it forward at each read. heldMsec gathers the time of
// presses that ended since the last read. pressedSinceRead keeps a press that ended before a
// command could see it.
struct KeyButton {
    std::array<Keyboard::Key, 2> keys{};
    int pressTime = 0;
    int heldMsec = 0;
    bool held = false;
    bool pressedSinceRead = false;
};

// The movement buttons come first, in the order of movementNames, which is indexed by these
// values. The 16 cgame buttons follow, and slot i of them becomes bit i of the command's buttons.
enum : int {
    BUTTON_LEFT,
    BUTTON_RIGHT,
    BUTTON_FORWARD,
    BUTTON_BACK,
    BUTTON_LOOKUP,
    BUTTON_LOOKDOWN,
    BUTTON_MOVELEFT,
    BUTTON_MOVERIGHT,
    BUTTON_STRAFE,
    BUTTON_SPEED,
    BUTTON_MOVEUP,
    BUTTON_MOVEDOWN,
    BUTTON_MLOOK,
    BUTTON_CGAME_FIRST,
    NUM_BUTTONS = BUTTON_CGAME_FIRST + 16,
};

constexpr const char* movementNames[BUTTON_CGAME_FIRST] = {"left",   "right",    "forward",   "back", "lookup",
                                                           "lookdown", "moveleft", "moveright", "strafe",
                                                           "speed",  "moveup",   "movedown",  "mlook"};

std::array<KeyButton, NUM_BUTTONS>& Buttons() {
    static std::array<KeyButton, NUM_BUTTONS> buttons;
    return buttons;
}

// Names are stored as registered, with their leading sign; lookups skip the first character. An
// empty name is an unused slot.
std::array<std::string, 16>& CGameButtonNames() {
    static std::array<std::string, 16> names;
    return names;
}

// Takes the name without its sign. Cgame names are searched first, so one that equals a movement
// name takes over that button.
int FindButton(Str::StringRef name) {
    const auto& cgameNames = CGameButtonNames();
    for (int i = 0; i < 16; i++) {
        const std::string& registered = cgameNames[i];
        if (registered.size() > 1 && Str::EqualsIgnoreCase(Str::StringRef(registered).view().substr(1), name))
            return BUTTON_CGAME_FIRST + i;
    }
    for (int i = 0; i < BUTTON_CGAME_FIRST; i++) {
        if (Str::EqualsIgnoreCase(movementNames[i], name))
            return i;
    }
    return -1;
}

// The key that runs a button command: the stored key data when the
// command came alone from a binding, else no key.
Keyboard::KeyData CommandKey() {
    if (Cmd::LegacyArgCount() != 1)
        return {};
    // A binding is queued between a "setkeydata" that stores its key and time and a bare one after
    // it, so this key belongs to the binding now running. A command typed by hand gets the invalid
    // key.
    return Keyboard::CurrentKeyData();
}

// Records the key as a holder, and starts the press only if the button was not held yet: a second
// key must not move pressTime, or the time held so far would be lost.
void ButtonDown(KeyButton& b, const Keyboard::KeyData& data) {
    const Keyboard::Key key = data.key;
    if (key.IsValid() && (b.keys[0] == key || b.keys[1] == key))
        return;  // key repeat
    if (b.keys[0].IsValid()) {
        if (b.keys[1].IsValid()) {
            Log::Debug("Three keys down for a button!");
            return;
        }
        b.keys[1] = key;
    } else {
        b.keys[0] = key;
    }
    if (b.held)
        return;
    // A press without a key has no event time; 0 makes KeyState count it as held for the whole
    // command.
    b.pressTime = key.IsValid() ? data.time : 0;
    b.held = true;
    b.pressedSinceRead = true;
}

void ButtonUp(KeyButton& b, const Keyboard::KeyData& data) {
    const Keyboard::Key key = data.key;
    // A release without a key, such as "-forward" typed at the console, lets go of the button
    // whatever keys hold it.
    if (!key.IsValid()) {
        b.keys = {};
        b.held = false;
        return;
    }
    if (b.keys[0] == key || !b.keys[0].IsValid())
        b.keys[0] = {};
    // Another key still holds the button, so it stays down. The check of both slots below covers
    // the case where the first slot is the one left.
    if (b.keys[1].IsValid() && b.keys[1] != key)
        return;
    b.keys[1] = {};
    if (b.keys[0].IsValid() || b.keys[1].IsValid())
        return;
    b.held = false;
    // Adds only the part not yet read. Pressed at 1000, read at 1010 and released at 1016, the
    // button gains 6 ms, because the read moved pressTime to 1010. Without an event time, half a
    // command is assumed.
    b.heldMsec += data.time ? data.time - b.pressTime : std::max(CL_Active().commandMsec, 1) / 2;
}

void ButtonCommand() {
    std::string word = Cmd_GetArgument(0);
    if (word.size() < 2)
        return;
    // "+" and "-" forms share this handler: the name is looked up without its sign, and the sign
    // then picks press or release.
    int index = FindButton(Str::StringRef(word).view().substr(1));
    if (index < 0)
        return;
    KeyButton& b = Buttons()[index];
    if (word[0] == '+')
        ButtonDown(b, CommandKey());
    else
        ButtonUp(b, CommandKey());
}

// What "keyup" releases for a key: the buttons it holds, cgame buttons
// first.
std::vector<std::string> ButtonsHeldBy(Keyboard::Key key) {
    // Matches either key slot, so a button that a second key also holds is listed too; ButtonUp
    // then decides whether it really goes up.
    std::vector<std::string> names;
    const auto& buttons = Buttons();
    const auto& cgameNames = CGameButtonNames();
    for (int i = 0; i < 16; i++) {
        const KeyButton& b = buttons[BUTTON_CGAME_FIRST + i];
        if (cgameNames[i].size() > 1 && (b.keys[0] == key || b.keys[1] == key))
            names.push_back(cgameNames[i].substr(1));
    }
    for (int i = 0; i < BUTTON_CGAME_FIRST; i++) {
        if (buttons[i].keys[0] == key || buttons[i].keys[1] == key)
            names.emplace_back(movementNames[i]);
    }
    return names;
}

// Index 0 is a filler, since direction 0 means no double tap.
constexpr int tapButtons[6] = {-1, BUTTON_MOVELEFT, BUTTON_MOVERIGHT, BUTTON_FORWARD, BUTTON_BACK, BUTTON_MOVEUP};

// The direction of a double tap this frame, 0 for none.
int DoubleTap(int now) {
    ClientActive& cl = CL_Active();
    // The window grows by the frame time, as taps are sampled only once a frame. With a delay of
    // 100 and 16 ms frames, it is 116 ms.
    int window = Cvar_GetInteger("cl_doubletapdelay") + CL_Static().frametime;
    // A new double tap must wait until the window after the last one has passed. The subtraction
    // is done in 64 bits so that it cannot overflow.
    if (cl.lastTapTime && int64_t{now} - cl.lastTapTime <= window)
        return 0;
    // Only the direction touched last keeps its times, so tapping left and then right does not
    // count as a double tap.
    int latest = 0, latestTime = 0;
    for (int d = 1; d <= 5; d++) {
        int t = std::max(cl.tapPress[d], cl.tapRelease[d]);
        if (t > latestTime) {
            latest = d;
            latestTime = t;
        }
    }
    for (int d = 1; d <= 5; d++) {
        if (d != latest)
            cl.tapPress[d] = cl.tapRelease[d] = 0;
    }
    int direction = 0;
    // Each direction goes through press, release and second press. With a window of 116, a press
    // at 1000, a release at 1040 and a press at 1080 qualify, being 80 and 40 ms old.
    for (int d = 1; d <= 5; d++) {
        bool held = Buttons()[tapButtons[d]].held;
        int& press = cl.tapPress[d];
        int& release = cl.tapRelease[d];
        if (held && !press) {
            press = now;
        } else if (!held && press && !release) {
            if (int64_t{now} - press < window)
                release = now;
            else
                press = release = 0;
        } else if (!held && release) {
            // The second press did not come in time, so the direction starts over.
            if (int64_t{now} - press >= window)
                press = release = 0;
        } else if (held && press && release) {
            if (int64_t{now} - press < window && int64_t{now} - release < window) {
                press = release = 0;
                direction = d;
                cl.lastTapTime = now;
            }
        }
    }
    return direction;
}

// The fraction of the command's time the button was held.
float KeyState(KeyButton& b) {
    int now = Sys::Milliseconds();
    int msec = b.heldMsec;
    b.heldMsec = 0;
    if (b.held) {
        // With a 20 ms command, a button pressed 5 ms ago gives 0.25. A pressTime of 0 adds the
        // whole clock value, which the clamp below turns into 1.
        msec += b.pressTime ? now - b.pressTime : now;
        b.pressTime = now;
    }
    int frame = std::max(CL_Active().commandMsec, 1);
    return std::clamp(static_cast<float>(msec) / frame, 0.0f, 1.0f);
}

// Movement fields are signed bytes; without the clamp, a sum such as 127 + 127 would wrap to -2.
int8_t ClampMove(int value) {
    return static_cast<int8_t>(std::clamp(value, -128, 127));
}

int JoystickAxis(const char* variable) {
    int axis = Cvar_GetInteger(variable);
    // An axis number outside the table moves nothing.
    if (axis < 0 || axis >= MAX_JOYSTICK_AXIS)
        return 0;
    return CL_Active().joystickAxis[axis];
}

// A full turn is 65536 steps, and the mask wraps negative angles: 90 degrees gives 16384, -90
// gives 49152.
int AngleToShort(float degrees) {
    return static_cast<int>(degrees * 65536.0f / 360.0f) & 0xFFFF;
}

}  // namespace

// Forgets the holding keys as well, so a key still down no longer holds its button. The registered
// cgame names stay.
void CL_ClearButtons() {
    Buttons() = {};
}

void CL_RegisterCGameButtons(const std::vector<std::string>& names) {
    auto& registered = CGameButtonNames();
    // All old names go first: a name listed again may move to another slot.
    for (std::string& name : registered) {
        if (name.size() > 1) {
            Cmd_RemoveLegacyCommand(name.c_str());
            Cmd_RemoveLegacyCommand(va("-%s", name.c_str() + 1));
        }
        name.clear();
    }
    // A name's position decides its bit, so a name too short to register still takes up its slot.
    // Names after the sixteenth are ignored.
    for (size_t i = 0; i < registered.size() && i < names.size(); i++) {
        registered[i] = names[i];
        if (registered[i].size() > 1) {
            Cmd_AddLegacyCommand(va("-%s", registered[i].c_str() + 1), ButtonCommand);
            Cmd_AddLegacyCommand(va("+%s", registered[i].c_str() + 1), ButtonCommand);
        }
    }
}

void IN_RegisterCommands() {
    Cmd_AddLegacyCommand("centerview", [] {
        int32_t delta;
        std::memcpy(&delta, CL_Active().snap.ps.data() + 88, sizeof(delta));
        // The low 16 bits are read as a signed angle, so 16384 sets the pitch to -90 degrees.
        CL_Active().viewangles[0] = -static_cast<float>(static_cast<int16_t>(delta & 0xFFFF)) * 360.0f / 65536.0f;
    });
    for (const char* button : movementNames) {
        Cmd_AddLegacyCommand(va("-%s", button), ButtonCommand);
        Cmd_AddLegacyCommand(va("+%s", button), ButtonCommand);
    }
    Cmd_AddLegacyCommand("keyup", CL_KeyUp_f);
    Keyboard::KeyUpHooks hooks;
    hooks.buttonsHeldBy = ButtonsHeldBy;
    hooks.takeReleaseCommands = CL_TakeKeyReleaseCommands;
    Keyboard::SetKeyUpHooks(hooks);
}

void CL_BuildUserCommand(usercmd_t& cmd) {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    auto& buttons = Buttons();
    // Kept for the limit at the end, which must cover the pitch changes from keys, mouse and
    // joystick together.
    float oldPitch = cl.viewangles[0];

    bool speedHeld = buttons[BUTTON_SPEED].held;
    bool strafeHeld = buttons[BUTTON_STRAFE].held;
    float speed = cls.frametime * 0.001f * (speedHeld ? Cvar_GetFloat("cl_anglespeedkey") : 1.0f);
    // While strafing, left and right are read further down as sideways movement. They must not be
    // read here too, since KeyState uses their time up.
    if (!strafeHeld) {
        cl.viewangles[1] -= Cvar_GetFloat("cl_yawspeed") * speed * KeyState(buttons[BUTTON_RIGHT]);
        cl.viewangles[1] += Cvar_GetFloat("cl_yawspeed") * speed * KeyState(buttons[BUTTON_LEFT]);
    }
    cl.viewangles[0] -= Cvar_GetFloat("cl_pitchspeed") * speed * KeyState(buttons[BUTTON_LOOKUP]);
    cl.viewangles[0] += Cvar_GetFloat("cl_pitchspeed") * speed * KeyState(buttons[BUTTON_LOOKDOWN]);

    cmd = usercmd_t{};
    for (int i = 0; i < 16; i++) {
        KeyButton& b = buttons[BUTTON_CGAME_FIRST + i];
        // pressedSinceRead makes a press and release that both fell between two commands still
        // show up in one of them.
        if (b.held || b.pressedSinceRead)
            cmd.buttons |= 1 << i;
        b.pressedSinceRead = false;
    }
    if (cls.keyCatchers & (KEYCATCH_CONSOLE | KEYCATCH_UI))
        cmd.buttons |= 1 << 1;
    else if (Keyboard::KeysDownCount() > 0)
        cmd.buttons |= 1 << 7;

    // The speed key inverts cl_run: with cl_run on, holding it walks; with cl_run off, not holding
    // it walks.
    bool walking = speedHeld == (Cvar_GetInteger("cl_run") != 0);
    int moveSpeed = walking ? 64 : 127;
    if (walking)
        cmd.buttons |= 1 << 4;
    int side = static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_MOVERIGHT])) -
               static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_MOVELEFT]));
    if (strafeHeld) {
        side += static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_RIGHT])) -
                static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_LEFT]));
    }
    int up = static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_MOVEUP])) -
             static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_MOVEDOWN]));
    int forward = static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_FORWARD])) -
                  static_cast<int>(moveSpeed * KeyState(buttons[BUTTON_BACK]));
    cmd.rightmove = ClampMove(side);
    cmd.upmove = ClampMove(up);
    cmd.forwardmove = ClampMove(forward);

    for (int button : {BUTTON_MOVELEFT, BUTTON_MOVERIGHT, BUTTON_FORWARD, BUTTON_BACK, BUTTON_MOVEUP})
        buttons[button].pressedSinceRead = false;
    cmd.tapDirection = static_cast<uint8_t>(DoubleTap(cls.realtime));

    float mx = static_cast<float>(cl.mouseDx);
    float my = static_cast<float>(cl.mouseDy);
    // The filter averages this motion with the previous one, so 10 followed by 0 still moves by 5.
    // The raw values are stored for the next command, not the averages.
    if (Cvar_GetInteger("m_filter")) {
        mx = (mx + static_cast<float>(cl.previousMouseDx)) * 0.5f;
        my = (my + static_cast<float>(cl.previousMouseDy)) * 0.5f;
    }
    cl.previousMouseDx = cl.mouseDx;
    cl.previousMouseDy = cl.mouseDy;
    cl.mouseDx = 0;
    cl.mouseDy = 0;
    if (mx != 0.0f || my != 0.0f) {
        float sensitivity = Cvar_GetFloat("sensitivity");
        float accel = Cvar_GetFloat("cl_mouseAccel");
        float frame = static_cast<float>(std::max(cl.commandMsec, 1));
        if (accel != 0.0f && Cvar_GetInteger("cl_mouseAccelStyle") == 0) {
            float rate = std::sqrt(mx * mx + my * my) / frame;
            float a = sensitivity + rate * accel;
            mx *= a;
            my *= a;
        } else if (accel != 0.0f) {
            float offset = Cvar_GetFloat("cl_mouseAccelOffset");
            for (float* v : {&mx, &my}) {
                float rate = std::fabs(*v) / frame;
                // An offset of 0 would divide by zero, so it adds no acceleration.
                float p = offset != 0.0f ? std::pow(rate / offset, accel) : 0.0f;
                *v = (*v + (*v < 0 ? -1.0f : 1.0f) * p * offset) * sensitivity;
            }
        }
        mx *= sensitivity * cl.cgameSensitivity;
        my *= sensitivity * cl.cgameSensitivity;
        // Strafing turns mouse motion into movement on both axes. Otherwise x turns the view, and
        // y tilts it with mouse look or free look, or else moves forward and back.
        if (strafeHeld) {
            cmd.rightmove = ClampMove(cmd.rightmove + static_cast<int>(Cvar_GetFloat("m_side") * mx));
            cmd.forwardmove = ClampMove(cmd.forwardmove - static_cast<int>(Cvar_GetFloat("m_forward") * my));
        } else {
            cl.viewangles[1] -= Cvar_GetFloat("m_yaw") * mx;
            if (buttons[BUTTON_MLOOK].held || Cvar_GetInteger("cl_freelook"))
                cl.viewangles[0] += Cvar_GetFloat("m_pitch") * my;
            else
                cmd.forwardmove = ClampMove(cmd.forwardmove - static_cast<int>(Cvar_GetFloat("m_forward") * my));
        }
    }

    float angleSpeed = cls.frametime * (speedHeld ? Cvar_GetFloat("cl_anglespeedkey") : 1.0f);
    const auto& axes = cl.joystickAxis;
    if (Cvar_GetInteger("in_gameControllerAvailable")) {
        // Divided by 127 so that an axis reading of 127 turns as fast as a key held for the whole
        // command.
        float factor = angleSpeed * 0.001f / 127.0f;
        cl.viewangles[0] += axes[5] * Cvar_GetFloat("cl_pitchspeed") * factor;
        cl.viewangles[1] += axes[4] * Cvar_GetFloat("cl_yawspeed") * factor;
        cmd.rightmove = ClampMove(cmd.rightmove + axes[0]);
        cmd.forwardmove = ClampMove(cmd.forwardmove + axes[1]);
        cmd.upmove = ClampMove(cmd.upmove + axes[2]);
    } else {
        float factor = angleSpeed * 0.001f;
        // Strafe swaps the yaw and side axes together with their scales, as mouse look does below
        // for pitch and forward.
        const char* yawVar = strafeHeld ? "j_side" : "j_yaw";
        const char* yawAxis = strafeHeld ? "j_side_axis" : "j_yaw_axis";
        const char* sideVar = strafeHeld ? "j_yaw" : "j_side";
        const char* sideAxis = strafeHeld ? "j_yaw_axis" : "j_side_axis";
        cl.viewangles[1] += factor * Cvar_GetFloat(yawVar) * JoystickAxis(yawAxis);
        cmd.rightmove = ClampMove(cmd.rightmove + static_cast<int>(Cvar_GetFloat(sideVar) * JoystickAxis(sideAxis)));
        bool mlook = buttons[BUTTON_MLOOK].held;
        const char* pitchVar = mlook ? "j_forward" : "j_pitch";
        const char* pitchAxis = mlook ? "j_forward_axis" : "j_pitch_axis";
        const char* forwardVar = mlook ? "j_pitch" : "j_forward";
        const char* forwardAxis = mlook ? "j_pitch_axis" : "j_forward_axis";
        cl.viewangles[0] += factor * Cvar_GetFloat(pitchVar) * JoystickAxis(pitchAxis);
        cmd.forwardmove =
            ClampMove(cmd.forwardmove + static_cast<int>(Cvar_GetFloat(forwardVar) * JoystickAxis(forwardAxis)));
        cmd.upmove = ClampMove(cmd.upmove + static_cast<int>(Cvar_GetFloat("j_up") * JoystickAxis("j_up_axis")));
    }

    // One command can change the pitch by at most 90 degrees either way. This must come before the
    // angles are packed into the command.
    cl.viewangles[0] = std::clamp(cl.viewangles[0], oldPitch - 90.0f, oldPitch + 90.0f);
    cmd.weapon = static_cast<uint8_t>(cl.cgameWeapon);
    cmd.flags = static_cast<uint8_t>(cl.cgameFlags);
    cmd.serverTime = cl.serverTime;
    for (int i = 0; i < 3; i++)
        cmd.angles[i] = AngleToShort(cl.viewangles[i]);
}
