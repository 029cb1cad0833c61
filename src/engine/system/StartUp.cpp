#include "system/StartUp.h"

#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <vector>

#include "filesystem/filesystem.h"
#include "system/application/Application.h"
#include "system/CommandLine.h"
#include "system/crash/CrashHandler.h"
#include "core/core.h"
#include "system/Signals.h"
#include "system/SingleInstance.h"
#include "system/terminal/ConsoleTerminal.h"
#include "system/Version.h"
#include "system/ConsoleHistoryFile.h"

namespace Sys {

namespace {

void WriteToStdout(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    // The exit that follows skips the C library's buffers.
    fflush(stdout);
}

// A setting given with "-set"; the entry stays for the final pass.
void ApplySetting(const CmdlineArgs& args, const char* name) {
    auto it = args.cvars.find(name);
    if (it != args.cvars.end()) {
        Cvar::SetValue(it->first, it->second);
    }
}

// Settings of variables that can only be set at start-up take effect
// before anything reads them, through the forced set.
void ApplyEarlySettings(CmdlineArgs& args) {
    for (auto it = args.cvars.begin(); it != args.cvars.end();) {
        const Cvar::LegacyView* view = Cvar_FindRecord(it->first.c_str());
        if (view && (view->flags & Cvar::INIT_ONLY)) {
            Cvar::SetValueForce(it->first, it->second);
            it = args.cvars.erase(it);
        } else {
            ++it;
        }
    }
}

bool TrySetLocale(const char* name) {
    return setlocale(LC_CTYPE, name) != nullptr;
}

}  // namespace

std::string ExecutableDirectory() {
    std::vector<char> buffer(64);
    for (;;) {
        ssize_t len = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (len < 0) {
            return "";
        }
        if (static_cast<size_t>(len) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(len));
            size_t slash = path.rfind('/');
            return slash == std::string::npos ? "" : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void SetUtf8Locale() {
    // Each name is tried only after the one before it was accepted.
    if (TrySetLocale("C.UTF-8") && TrySetLocale("UTF-8") && TrySetLocale("en_US.UTF-8")) {
        return;
    }
    const char* current = setlocale(LC_CTYPE, "");
    if (!current) {
        setlocale(LC_CTYPE, "C");
        Log::Warn("Could not set locale to UTF-8, unicode characters may not display correctly");
        return;
    }
    std::string name = current;
    if (Str::EndsWith(".UTF-8", name)) {
        return;
    }
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name = name.substr(0, dot) + ".UTF-8";
    }
    if (!TrySetLocale(name.c_str())) {
        setlocale(LC_CTYPE, "C");
        Log::Warn("Could not set locale to UTF-8, unicode characters may not display correctly");
    }
}

void StartUp(int argc, const char* const* argv) {
    Application::Application& app = Application::GetApp();
    const Application::Traits& traits = app.GetTraits();

    CmdlineArgs args;
    args.homePath = traits.defaultHomepath;
    args.useCurses = traits.useCurses;
    args.libPath = ExecutableDirectory();

    Log::Notice(FULL_VERSION_BANNER);
    Log::Notice(CmdlineLogLine(argc, argv));

    InstallCrashHandlers();

    switch (ParseCmdline(argc, argv, args)) {
        case CmdlineAction::SHOW_HELP:
            WriteToStdout(HelpText(argc > 0 ? argv[0] : "korvan", traits.supportsUri));
            OSExit(0);
        case CmdlineAction::SHOW_VERSION:
            WriteToStdout(fmt::sprintf("%s %s\n", Version::PRODUCT_NAME, Version::PRODUCT_VERSION));
            OSExit(0);
        case CmdlineAction::RUN:
            break;
    }

    // Blocked now, so that one arriving during start-up waits for the signal
    // thread. That thread starts only after the crash server's fork: a fork
    // while another thread may hold the allocator's or libc's locks leaves
    // the child engine with locks that nobody will ever release.
    BlockTerminationSignals();

    SetUtf8Locale();

    if (args.useCurses) {
        signal(SIGTTIN, SIG_IGN);
        signal(SIGTTOU, SIG_IGN);
    }
    Console::StartTerminal(args.useCurses && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));

    ApplyEarlySettings(args);

    std::vector<std::string> searchPaths;
    searchPaths.push_back(FS::Path::Join(args.libPath, "pkg"));
    searchPaths.insert(searchPaths.end(), args.pakPaths.begin(), args.pakPaths.end());
    searchPaths.push_back(FS::Path::Join(args.homePath, "pkg"));

    ApplySetting(args, "fs_legacypaks");
    FS::Initialize(args.homePath, args.libPath, searchPaths);

    SingleInstanceCheck(args.commands);

    ApplySetting(args, "logs.logFile.active");
    Log::OpenLogFile();

    // With a crash server the engine now runs in the forked child.
    Crash::SetUpCrashDumps();
    StartSignalThread();

    StartSingleInstanceListener();

    ApplySetting(args, "fs_basepak");
    ApplySetting(args, "fs_extrapaks");
    ApplySetting(args, "fs_pakprefixes");

    app.LoadStartupConfig(args.resetConfig);
    Cmd::ExecuteCommandBuffer();

    for (const auto& [name, value] : args.cvars) {
        Cvar::SetValue(name, value);
    }

    Console::LoadHistory();

    app.Initialize();

    Cmd::QueueCommandText(args.commands);
}

}  // namespace Sys
