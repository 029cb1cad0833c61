// Key releases and new console lines reach the running cgame (the bundled
// one, the test module under its default name) as messages 5 and 11, unless
// the console holds the keyboard; the engine's trace of its calls into the
// module shows which messages went.

#include "support/VmTestSupport.h"

#include "client/client.h"
#include "client/console/Console.h"

namespace {

using Keyboard::Key;

// The minor numbers of the engine's calls into the module traced since the
// last look.
class CallTrace {
public:
    std::vector<int> Take() {
        std::string text = VmTest::ReadFile(VmTest::Paths::Get().home + "/cgame.syscallLog");
        std::vector<int> minors;
        const std::string start = "E->V start 0 ";
        size_t pos = seen_;
        while ((pos = text.find(start, pos)) != std::string::npos) {
            pos += start.size();
            minors.push_back(std::stoi(text.substr(pos)));
        }
        seen_ = text.size();
        return minors;
    }

private:
    size_t seen_ = 0;
};

struct StepCase {
    const char* name;
    bool consoleOpen;
    Key key1;
    Key key2;
    const char* line;  // a log line instead of a key release when set
    std::vector<int> minors;
};

TEST(KeyConsoleMessages, ReleasesAndLinesGoToTheCgameWhileTheConsoleIsClosed) {
    VmTest::PrepareModule("cgame", VM::TYPE_NATIVE_EXE);
    Cvar::SetValue("vm.cgame.logSyscalls", "on");
    cgvm.Start();
    ASSERT_TRUE(cgvm.IsRunning());
    // Lines are taken once a window exists; those of the start go first.
    CL_Static().glconfig.vidWidth = 640;
    CL_Static().glconfig.vidHeight = 480;
    Con_RewrapTo(60);
    // The first line offered also brings the lines that waited for the window.
    Log::DispatchToTargets("the test begins", 1 << Log::GRAPHICAL_CONSOLE);
    Con_RunFrame(16);
    CallTrace trace;
    trace.Take();

    const Key f5 = Key::FromKeynum(Keyboard::K_F1 + 4);
    const Key hw = Key::FromScancode(26);
    const StepCase cases[] = {
        {"both keys of a stroke", false, hw, Key::FromCharacter('w'), nullptr, {5, 5}},
        {"one key", false, f5, Keyboard::NO_KEY, nullptr, {5}},
        {"console holds the keyboard", true, f5, hw, nullptr, {}},
        {"a new line", false, {}, {}, "a line for the cgame", {11}},
        {"a line while the console is open", true, {}, {}, "a line for the console only", {}},
        {"a line not to notify", false, {}, {}, "[skipnotify]quiet", {}},
        {"an excluded line", false, {}, {}, "EXCL: not for the cgame", {}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        CL_Static().keyCatchers = c.consoleOpen ? KEYCATCH_CONSOLE : 0;
        if (c.line) {
            Log::DispatchToTargets(c.line, 1 << Log::GRAPHICAL_CONSOLE);
            Con_RunFrame(16);
        } else {
            CL_KeyEvent(Sys::KeyEvent(c.key1, c.key2, false, false, 100));
        }
        EXPECT_EQ(trace.Take(), c.minors);
    }
    // Every line reached the console, the notified ones too.
    const ConsoleRecord& con = Con_Record();
    std::string all;
    for (const std::string& line : con.lines) {
        all += line + "\n";
    }
    for (const char* text : {"a line for the cgame", "a line for the console only", "quiet", "EXCL: not for"}) {
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    }
    EXPECT_EQ(all.find("[skipnotify]"), std::string::npos) << all;
    cgvm.Stop();
    Cvar::SetValue("vm.cgame.logSyscalls", "off");
}

}  // namespace
