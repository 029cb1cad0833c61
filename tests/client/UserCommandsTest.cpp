// The movement buttons as keys drive them and the user commands built from
// them: two keys on one button, the key-up release through the keys a
// button holds, typed presses, the double taps of the five movement
// directions, and mouse motion with and without its averaging.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ClientLocal.h"
#include "client/input/KeyBindings.h"

namespace {

class UserCommands : public testing::Test {
protected:
    void SetUp() override {
        Cvar_GetOrCreate("cl_run", "1", 0);
        Cvar_GetOrCreate("cl_doubletapdelay", "250", 0);
        // The input cases put recorders under these names.
        Cmd_RemoveLegacyCommand("keyup");
        IN_RegisterCommands();
        Cmd_RemoveLegacyCommand("setkeydata");
        Cmd_AddLegacyCommand("setkeydata", CL_SetKeyData_f);
        CL_ClearButtons();
        // An open console sets the button bit these cases read (a case of
        // another fixture run before in the process may leave it open).
        CL_Static().keyCatchers = 0;
        CL_Active() = ClientActive();
        CL_Static().frametime = 16;
        CL_Static().realtime = 1000;
    }

    // The button command as a binding of `keyText` runs it.
    static void FromKey(const std::string& command, const std::string& keyText, int time) {
        Cmd::ExecuteCommand(fmt::sprintf("setkeydata %d %s %d", Keyboard::KeyDataSequence(), keyText, time));
        Cmd::ExecuteCommand(command);
        Cmd::ExecuteCommand("setkeydata");
    }
    static usercmd_t Build(int realtime) {
        CL_Static().realtime = realtime;
        usercmd_t cmd;
        CL_BuildUserCommand(cmd);
        return cmd;
    }
    static int Earlier() { return Sys::Milliseconds() - 1000; }
};

TEST_F(UserCommands, ButtonsStayHeldWhileAnyOfTheirKeysIs) {
    CL_RegisterCGameButtons({"", "+tmfire"});
    auto held = [](int realtime) { return (Build(realtime).buttons & 2) != 0; };
    FromKey("+tmfire", "hw:w", Earlier());
    FromKey("+tmfire", "hw:e", Earlier());
    EXPECT_TRUE(held(1000));
    // A repeat of a key already down, and a third key, change nothing.
    FromKey("+tmfire", "hw:w", Earlier());
    FromKey("+tmfire", "hw:r", Earlier());
    FromKey("-tmfire", "hw:w", Sys::Milliseconds());
    EXPECT_TRUE(held(1016));
    // The third key was not taken: its release changes nothing either.
    FromKey("-tmfire", "hw:r", Sys::Milliseconds());
    EXPECT_TRUE(held(1032));
    // "keyup" of the last key releases the button through the keys it holds.
    Cmd::ExecuteCommand(fmt::sprintf("keyup %d hw:e %d", Keyboard::KeyDataSequence(), Sys::Milliseconds()));
    EXPECT_FALSE(held(1048));

    // Typed at the console: held until a release with an argument.
    Cmd::ExecuteCommand("+tmfire");
    EXPECT_TRUE(held(1064));
    Cmd::ExecuteCommand("-tmfire from the console");
    EXPECT_FALSE(held(1080));
    CL_RegisterCGameButtons({});
}

TEST_F(UserCommands, DoubleTapsOfTheMovementDirections) {
    struct Frame {
        int time;
        const char* command;  // run from its key before the frame, or null
        int tap;
    };
    struct Case {
        const char* what;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"press, release, press inside the window",
         {{1000, "+moveleft", 0}, {1050, "-moveleft", 0}, {1100, "+moveleft", 1}, {1150, nullptr, 0}}},
        {"each direction has its number",
         {{1000, "+moveup", 0}, {1050, "-moveup", 0}, {1100, "+moveup", 5}}},
        {"a release after the window",
         {{1000, "+forward", 0}, {1300, "-forward", 0}, {1350, "+forward", 0}, {1400, "-forward", 0}}},
        {"a second press after the window",
         {{1000, "+back", 0}, {1050, "-back", 0}, {1400, "+back", 0}}},
        {"the latest direction clears the others",
         {{1000, "+moveright", 0}, {1040, "-moveright", 0}, {1060, "+forward", 0}, {1080, "+moveright", 0}}},
        {"no second tap right after a tap",
         {{1000, "+moveleft", 0},
          {1020, "-moveleft", 0},
          {1040, "+moveleft", 1},
          {1060, "-moveleft", 0},
          {1080, "+moveleft", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const Frame& f : c.frames) {
            SCOPED_TRACE(f.time);
            if (f.command) {
                std::string key = std::string(f.command).substr(1) == "forward" ? "hw:w" : "hw:a";
                FromKey(f.command, key, Sys::Milliseconds());
            }
            EXPECT_EQ(Build(f.time).tapDirection, f.tap);
        }
    }
}

// With `m_filter` each command turns by the mean of its own motion and the
// previous command's: one frame's motion counts half in its command and
// half in the next.
TEST_F(UserCommands, MouseMotionWithAndWithoutAveraging) {
    for (const char* name : {"m_filter", "sensitivity", "m_yaw", "m_pitch", "cl_mouseAccel", "cl_freelook"}) {
        Cvar_GetOrCreate(name, "0", 0);
    }
    Cvar::SetValue("sensitivity", "1");
    Cvar::SetValue("m_yaw", "1");
    Cvar::SetValue("m_pitch", "0.5");
    Cvar::SetValue("cl_mouseAccel", "0");
    Cvar::SetValue("cl_freelook", "1");
    struct Case {
        const char* filter;
        std::vector<int> motion;  // x per frame; y is twice as much, downwards
        std::vector<float> yaw;   // after each frame
    };
    const Case cases[] = {
        {"0", {10, 0, 0}, {-10, -10, -10}},
        {"1", {10, 0, 0}, {-5, -10, -10}},
        {"1", {10, 20, 0, -6}, {-5, -20, -30, -27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("m_filter ") + c.filter);
        SetUp();
        Cvar::SetValue("m_filter", c.filter);
        for (size_t i = 0; i < c.motion.size(); i++) {
            CL_Active().mouseDx += c.motion[i];
            CL_Active().mouseDy -= 2 * c.motion[i];
            Build(1000 + 16 * static_cast<int>(i));
            EXPECT_FLOAT_EQ(CL_Active().viewangles[1], c.yaw[i]) << i;
            EXPECT_FLOAT_EQ(CL_Active().viewangles[0], c.yaw[i]) << i;
            EXPECT_EQ(CL_Active().mouseDx, 0);
        }
    }
    Cvar::SetValue("m_filter", "0");
}

// An axis variable names one of the six stored axes; any other number
// moves nothing rather than reading past them.
TEST_F(UserCommands, AxisVariablesOutsideTheSixAxesMoveNothing) {
    Cvar_GetOrCreate("in_gameControllerAvailable", "0", 0);
    Cvar::SetValue("in_gameControllerAvailable", "0");
    Cvar_GetOrCreate("j_forward", "-0.25", 0);
    Cvar::SetValue("j_forward", "-0.25");
    Cvar_GetOrCreate("j_forward_axis", "1", 0);
    struct Case {
        const char* axis;
        int forward;
    };
    const Case cases[] = {{"1", -10}, {"5", -30}, {"0", -5}, {"6", 0}, {"-1", 0}, {"2147483647", 0}, {"-2147483648", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        SetUp();
        CL_Active().joystickAxis = {20, 40, 60, 80, 100, 120};
        Cvar::SetValue("j_forward_axis", c.axis);
        EXPECT_EQ(Build(1000).forwardmove, c.forward);
    }
    Cvar::SetValue("j_forward_axis", "1");
}

}  // namespace
