/*
 * Feeds made-up SDL events to the input layer and compares the engine events that result, written
 * out as short texts. A test pushes events with the helpers, then Pump() lets the input layer
 * translate them and drains the engine queue into lines for one comparison. The tests share a
 * single window, one initialised input layer and its console variables, so a test that changes a
 * variable or attaches a device has to put it back. The two flags that steer the client's answers
 * are cleared before each test.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "sys/sys.h"

namespace {

using Keyboard::Key;
using Lines = std::vector<std::string>;

std::string Describe(const Key& key) {
    return key.IsValid() ? Keyboard::KeyToString(key) : "-";
}

// The queued engine events, one text each.
Lines TakeEvents() {
    Lines out;
    Sys::Event event;
    while (Sys::TakeQueuedEvent(event)) {
        switch (event.Type()) {
            case Sys::KEY_EVENT: {
                auto& e = event.As<Sys::KeyEvent>();
                out.push_back(fmt::sprintf("key %s %s %s%s", Describe(e.key1), Describe(e.key2),
                                           e.down ? "down" : "up", e.repeat ? " repeat" : ""));
                break;
            }
            case Sys::CHAR_EVENT:
                out.push_back(fmt::sprintf("char %d", event.As<Sys::CharEvent>().ch));
                break;
            case Sys::CONSOLE_KEY_EVENT:
                out.push_back("console");
                break;
            case Sys::MOUSE_EVENT: {
                auto& e = event.As<Sys::MouseEvent>();
                out.push_back(fmt::sprintf("mouse %d %d", e.dx, e.dy));
                break;
            }
            case Sys::MOUSE_POS_EVENT: {
                auto& e = event.As<Sys::MousePosEvent>();
                out.push_back(fmt::sprintf("pos %d %d", e.x, e.y));
                break;
            }
            case Sys::JOYSTICK_EVENT: {
                auto& e = event.As<Sys::JoystickEvent>();
                out.push_back(fmt::sprintf("axis %d %d", e.axis, e.value));
                break;
            }
            // Focus changes are left out, so the expected lists do not depend on when the window
            // gains or loses focus.
            case Sys::FOCUS_EVENT:
                break;
            // A kind that no test expects still leaves a line, so it fails the comparison instead
            // of vanishing.
            default:
                out.push_back(fmt::sprintf("event %d", static_cast<int>(event.Type())));
        }
    }
    return out;
}

// These are globals so that the query callbacks, which capture nothing, can read their current
// values each time the input layer asks.
bool altHeld = false;
bool discarding = false;

class SDLInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The dummy window never has focus, and SDL ignores controllers of
        // an unfocused program by default.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("input", 0, 0, 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        InputClientQueries queries;
        queries.keyHeld = [](Key key) { return altHeld && key == Key::FromKeynum(Keyboard::K_ALT); };
        queries.discardInput = [] { return discarding; };
        IN_SetClientQueries(queries);
        // The command only records its first argument, so a quit request can be tested without
        // ending the test program.
        Cmd_AddLegacyCommand("quit", [] { quitArgs = Cmd_GetArgument(1); });
        IN_Init(window);
    }
    static void TearDownTestSuite() {
        // The input layer was given the window, so it shuts down while the window still exists.
        IN_Shutdown();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override {
        altHeld = false;
        discarding = false;
        // Events left by an earlier test or by the window itself are translated and thrown away,
        // so the first Pump() of a test sees just what that test pushed. The flags are cleared
        // before this.
        IN_PumpSDLEvents();
        TakeEvents();
    }

    // SDL copies the event, and taking it by value lets callers go on changing their own. A failed
    // assertion returns from this helper only, so the test itself runs on.
    static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    static void PushKey(bool down, SDL_Scancode scancode, SDL_Keycode sym, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = sym;
        e.key.repeat = repeat;
        Push(e);
    }
    static void PushText(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The text field has a fixed size; a longer text is cut and still ends in a zero byte.
        snprintf(e.text.text, sizeof(e.text.text), "%s", text);
        Push(e);
    }
    static Lines Pump() {
        IN_PumpSDLEvents();
        return TakeEvents();
    }

    static SDL_Window* window;
    static std::string quitArgs;
};

SDL_Window* SDLInputTest::window = nullptr;
std::string SDLInputTest::quitArgs;

TEST_F(SDLInputTest, KeysCarryLayoutAndScancodeKeys) {
    PushKey(true, SDL_SCANCODE_A, SDLK_a);
    PushText("a");
    PushKey(true, SDL_SCANCODE_A, SDLK_a, true);
    PushKey(false, SDL_SCANCODE_A, SDLK_a);
    PushKey(true, SDL_SCANCODE_F1, SDLK_F1);
    PushKey(true, SDL_SCANCODE_KP_EQUALS, SDLK_KP_EQUALS);
    PushKey(true, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN);
    // A press lists the layout's key first and the scancode's second, and a release lists them the
    // other way round. A key known only by scancode keeps its place with a dash for the missing
    // half: the keypad equals sign is scancode 103, 0x67. The last push has neither half and gives
    // no event, so seven pushes make six lines.
    EXPECT_EQ(Pump(), (Lines{"key char:a hw:a down", "char 97", "key char:a hw:a down repeat", "key hw:a char:a up",
                             "key F1 0x3a down", "key - 0x67 down"}));
}

// A console key press swallows the one text event that follows it, so the 'x' after it still
// arrives as 120. With Alt held the same key is an ordinary one, and its text comes through as 96.
TEST_F(SDLInputTest, ConsoleKeyTakesItsTextEvent) {
    PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    PushText("`");
    PushText("x");
    EXPECT_EQ(Pump(), (Lines{"console", "char 120"}));
    altHeld = true;
    PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    PushText("`");
    EXPECT_EQ(Pump(), (Lines{"key char:` hw:` down", "char 96"}));
}

// SDL's queue is taken in batches: a pass far longer than one batch keeps
// every event in order, and the console key's text is dropped even when the
// two fall on either side of a batch's end.
TEST_F(SDLInputTest, LongPassKeepsOrderAcrossBatches) {
    Lines expected;
    for (int length : {1, 63, 64, 65, 200}) {
        SCOPED_TRACE(length);
        expected.clear();
        // The length counts the events up to and including the console key. For 64, 63 motions
        // come first, the key is the 64th event and its text the 65th, so a batch of 64 ends
        // exactly between the two. Length 1 has no motion at all. The differing positions reveal a
        // lost or swapped event.
        for (int i = 0; i < length - 1; i++) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.x = i;
            e.motion.y = -i;
            Push(e);
            expected.push_back(fmt::sprintf("pos %d %d", i, -i));
        }
        PushKey(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
        expected.push_back("console");
        PushText("`");
        PushText("z");
        expected.push_back("char 122");
        EXPECT_EQ(Pump(), expected);
    }
}

TEST_F(SDLInputTest, MouseButtonsAndWheel) {
    for (int button = 1; button <= 7; button++) {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = static_cast<uint8_t>(button);
        Push(e);
    }
    for (int y : {0, -2, 1}) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.x = y == 0 ? 3 : 0;
        e.wheel.y = y;
        Push(e);
    }
    // SDL numbers the middle button 2 and the right one 3, while the engine's MOUSE2 is the right
    // one, so the two trade places. The wheel has no release of its own, so each wheel event makes
    // a press and a release at once; a step of -2 still makes a single pair.
    EXPECT_EQ(Pump(), (Lines{"key MOUSE1 - down", "key MOUSE3 - down", "key MOUSE2 - down", "key MOUSE4 - down",
                             "key MOUSE5 - down", "key AUX1 - down", "key AUX2 - down", "key MWHEELDOWN - down",
                             "key MWHEELDOWN - up", "key MWHEELDOWN - down", "key MWHEELDOWN - up",
                             "key MWHEELUP - down", "key MWHEELUP - up"}));
}

TEST_F(SDLInputTest, DiscardDropsKeysAndMouseButNotText) {
    discarding = true;
    PushKey(true, SDL_SCANCODE_B, SDLK_b);
    PushText("b");
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = 1;
    Push(e);
    // SDL_Event is a union, so without this reset the button's bytes would be read as part of the
    // motion.
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 5;
    Push(e);
    EXPECT_EQ(Pump(), (Lines{"char 98"}));
}

TEST_F(SDLInputTest, MotionIsAPositionOutsideModeZero) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 10;
    e.motion.y = 20;
    // The relative motion differs from the position, so using the wrong pair of fields would show
    // in the result.
    e.motion.xrel = 3;
    e.motion.yrel = -4;
    Push(e);
    EXPECT_EQ(IN_GetMouseMode(), 2);
    EXPECT_EQ(Pump(), (Lines{"pos 10 20"}));
}

TEST_F(SDLInputTest, NoGrabTurnsModeZeroIntoTwo) {
    Cvar_Set("in_nograb", "1");
    IN_SetMouseMode(0);
    EXPECT_EQ(IN_GetMouseMode(), 2);
    // Cleared before the next request, so that the mode staying at 2 comes from rejecting 7 and
    // not from this variable.
    Cvar_Set("in_nograb", "0");
    IN_SetMouseMode(7);
    EXPECT_EQ(IN_GetMouseMode(), 2);
}

TEST_F(SDLInputTest, WindowEventsSetTheirVariables) {
    Cvar_GetOrCreate("r_allowResize", "1", 0);
    Cvar_GetOrCreate("r_customwidth", "0", 0);
    Cvar_GetOrCreate("r_customheight", "0", 0);
    Cvar_GetOrCreate("r_mode", "3", 0);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_RESIZED;
    e.window.data1 = 800;
    e.window.data2 = 600;
    Push(e);
    e.window.event = SDL_WINDOWEVENT_MINIMIZED;
    Push(e);
    Pump();
    EXPECT_STREQ(Cvar_GetString("r_customwidth"), "800");
    EXPECT_STREQ(Cvar_GetString("r_customheight"), "600");
    EXPECT_STREQ(Cvar_GetString("r_mode"), "-1");
    EXPECT_STREQ(Cvar_GetString("com_minimized"), "1");
    // Gaining focus alone clears the minimised state; no restore event is sent first.
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    Push(e);
    Pump();
    EXPECT_STREQ(Cvar_GetString("com_minimized"), "0");
    EXPECT_STREQ(Cvar_GetString("com_unfocused"), "0");
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(e);
    Pump();
    EXPECT_STREQ(Cvar_GetString("com_unfocused"), "1");
}

TEST_F(SDLInputTest, QuitRunsAtOnce) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    Push(e);
    // No command buffer is run here, so the argument can only have been recorded while the events
    // were being pumped.
    Pump();
    EXPECT_EQ(quitArgs, "Closed");
}

TEST_F(SDLInputTest, VirtualJoystickButtonsHatsAndAxes) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 4, 3, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    Cvar_Set("in_joystick", "1");
    Cvar_GetOrCreate("in_joystickNo", "0", 0);
    Cvar_Set("in_joystickNo", std::to_string(index).c_str());
    IN_Restart();
    // SDL finds a joystick by instance only while it is open, so a result here shows that the
    // restart opened the device chosen by the variables.
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(joystick, nullptr);
    Pump();
    SDL_JoystickSetVirtualButton(joystick, 2, 1);
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualAxis(joystick, 0, -32000);
    SDL_JoystickSetVirtualAxis(joystick, 3, 20000);
    // Button numbers start at 1 in key names, so button 2 is JOY3. A diagonal hat position holds
    // two keys at once, JOY29 for up and JOY30 for right. Axes act as keys too, one for each
    // direction pushed.
    EXPECT_EQ(Pump(), (Lines{"key JOY3 - down", "key JOY29 - down", "key JOY30 - down", "key LEFTARROW - down",
                             "key JOY19 - down"}));
    SDL_JoystickSetVirtualButton(joystick, 2, 0);
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_DOWN);
    SDL_JoystickSetVirtualAxis(joystick, 0, 0);
    // The hat releases both old directions before it presses the new one. Axis 3 has not moved, so
    // JOY19 stays down and gives no line.
    EXPECT_EQ(Pump(), (Lines{"key JOY3 - up", "key JOY29 - up", "key JOY30 - up", "key JOY31 - down",
                             "key LEFTARROW - up"}));
    Cvar_Set("in_joystickUseAnalog", "1");
    SDL_JoystickSetVirtualAxis(joystick, 1, 1000);  // inside the dead zone
    SDL_JoystickSetVirtualAxis(joystick, 2, 30000);
    // Axis 3 still stands at 20000 from the first step and is reported now that axes send values.
    // The next pump gives nothing, because here a value is sent only when it changes.
    EXPECT_EQ(Pump(), (Lines{"axis 2 30000", "axis 3 20000"}));
    EXPECT_EQ(Pump(), Lines{});
    Cvar_Set("in_joystickUseAnalog", "0");
    Cvar_Set("in_joystick", "0");
    // Restarting with the joystick turned off lets go of the device before it is detached.
    IN_Restart();
    SDL_JoystickDetachVirtual(index);
}

TEST_F(SDLInputTest, VirtualGameControllerSticksAndTriggers) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    if (!SDL_IsGameController(index)) {
        SDL_JoystickDetachVirtual(index);
        GTEST_SKIP() << "SDL gives the virtual joystick no controller mapping";
    }
    Cvar_Set("in_joystick", "1");
    Cvar_Set("in_joystickNo", std::to_string(index).c_str());
    IN_Restart();
    EXPECT_STREQ(Cvar_GetString("in_gameControllerAvailable"), "1");
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(joystick, nullptr);
    Pump();
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);
    // Full deflection of 32767 scales to 127, and the right stick's horizontal axis comes out
    // negated, as the next step shows with -127 on axis 4. Unlike the plain joystick, the four
    // stick values come with each pump here, changed or not. The trigger acts as a key.
    EXPECT_EQ(Pump(), (Lines{"key CONTROLLER_A - down", "axis 0 127", "axis 1 0", "axis 4 0", "axis 5 127",
                             "key CONTROLLER_LT - down"}));
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    EXPECT_EQ(Pump(), (Lines{"axis 0 127", "axis 1 0", "axis 4 -127", "axis 5 127", "key CONTROLLER_LT - up"}));
    Cvar_Set("in_joystick", "0");
    IN_Restart();
    SDL_JoystickDetachVirtual(index);
}

// Start-up, restart and the key debugging line, as the log shows them.
TEST_F(SDLInputTest, RestartAndKeyboardDebugLines) {
    Cvar::SetValue("logs.level.default", "debug");
    TestSupport::LogCapture log(Log::TTY_CONSOLE, TestSupport::LogCapture::Backlog::DISCARD,
                                TestSupport::LogCapture::Colours::STRIP);
    IN_Restart();
    Lines lines = log.Take();
    // The mouse's own lines have their own logger and level.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.find("Mouse mode") != std::string::npos; }),
                lines.end());
    // The restart may log other lines before this heading, so the comparison starts from it.
    auto at = std::find(lines.begin(), lines.end(), "Debug: ------- Input Initialization -------");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(Lines(at, lines.end()),
              (Lines{"Debug: ------- Input Initialization -------", "Debug: Joystick is not active.",
                     "Debug: Gamepad is not active.", "Debug: ------------------------------------"}));
    Cvar::SetValue("logs.level.default", "notice");

    Cvar_Set("in_keyboardDebug", "1");
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_Q;
    e.key.keysym.sym = 'q';
    e.key.keysym.mod = KMOD_LSHIFT | KMOD_NUM;
    Push(e);
    e.type = SDL_KEYUP;
    e.key.keysym.mod = 0;
    Push(e);
    EXPECT_EQ(Pump(), (Lines{"key char:q hw:q down", "key hw:q char:q up"}));
    Cvar_Set("in_keyboardDebug", "0");
    // Scancode 20 is written as 0x014, and the plus and minus signs mark press and release.
    // Modifier names come before the sign, so the release, sent without modifiers, starts with the
    // minus.
    EXPECT_EQ(log.Take(), (Lines{
                              "KMOD_LSHIFT KMOD_NUM + scancode = 0x014 | SDL name = \"Q\" | keycode bind = char:q | "
                              "scancode bind = hw:q",
                              "- scancode = 0x014 | SDL name = \"Q\" | keycode bind = char:q | scancode bind = hw:q",
                          }));
}

// A new cgame's first request is applied even when it names the mode the
// input layer already holds.
TEST_F(SDLInputTest, ForgettingTheFocusAppliesTheNextMouseMode) {
    Cvar::SetValue("logs.level.client.mouse", "debug");
    TestSupport::LogCapture log(Log::TTY_CONSOLE, TestSupport::LogCapture::Backlog::DISCARD,
                                TestSupport::LogCapture::Colours::STRIP);
    // What the first request logs depends on the mode and focus left by earlier tests, so only the
    // last two lines are compared. The second request is then a certain repeat.
    IN_SetMouseMode(2);
    IN_SetMouseMode(2);
    IN_ForgetReportedFocus();
    IN_SetMouseMode(2);
    Cvar::SetValue("logs.level.client.mouse", "notice");
    Lines lines = log.Take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"Debug: Mouse mode: already in mode 2", "Mouse mode: changing to 2"}));
}

}  // namespace
