/*
 * Installs the shutdown, drop and unknown-command handlers before the guarded start-up, since
 * start-up can already need them, then runs guarded frames in a loop that has no exit of its own.
 */
#include "system/system.h"

#include "core/core.h"
#include "system/application/Application.h"
#include "system/Shutdown.h"
#include "system/StartUp.h"

namespace Sys {

void Main(int argc, const char* const* argv) {
    SetShutdownHandler(Shutdown);
    SetDropHandler([](bool error, Str::StringRef message) { Application::GetApp().OnDrop(error, message); });
    Cmd::SetUnknownCommandHook([](const Cmd::Args& args) { Application::GetApp().OnUnknownCommand(args); });

    RunGuardedInitialization([&] { StartUp(argc, argv); });
    for (;;) {
        RunGuardedFrame([] { Application::GetApp().Frame(); });
    }
}

}  // namespace Sys
