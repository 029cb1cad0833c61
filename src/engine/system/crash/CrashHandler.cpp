#include "system/crash/CrashHandler.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "system/terminal/ConsoleTerminal.h"
#include "system/crash/CrashExceptionHandler.h"
#include "system/crash/CrashServerLaunch.h"

namespace Crash {
namespace {

Cvar::Cvar<bool> breakpadEnabled("common.breakpad.enabled",
                                 "If enabled on startup, starts a process for recording crash dumps",
                                 Cvar::INIT_ONLY | Cvar::TEMPORARY, true);

Log::Logger breakpadLogger("common.breakpad");

// Lives until the process ends; deleted (restoring the previous signal
// handlers) only by the exit-time destructors of an exit through exit().
std::unique_ptr<ExceptionHandler> exceptionHandler;

}  // namespace

std::string CrashDumpPath() {
    return FS::Path::Join(FS::homePath, "crashdump/");
}

bool StartCrashServer() {
    std::optional<ReportChannel> channel = CreateReportChannel();
    if (!channel) {
        breakpadLogger.Warn("Failed to start crash logging server");
        return false;
    }
    CrashServerCommand command =
        MakeCrashServerCommand(*channel, FS::Path::Join(FS::libPath, "crash_server"), CrashDumpPath());
    if (breakpadLogger.IsEnabled(Log::Level::DEBUG)) {
        breakpadLogger.Debug("Starting crash server with the following command line: %s %s %s <child pid>",
                             command.program, command.serverEnd, command.folder);
    }
    if (int error = ForkCrashServer(*channel, command, Console::ShutdownTerminal); error != 0) {
        breakpadLogger.Warn("Failed to start crash logging server: %s", strerror(error));
        return false;
    }
    // Only the engine process gets here; the parent is the crash server now.
    exceptionHandler.reset();
    exceptionHandler = ExceptionHandler::Install(std::move(channel->clientEnd));
    return true;
}

bool SetUpCrashDumps() {
    const std::string folder = CrashDumpPath();
    breakpadLogger.Debug("Creating crash dump path: %s", folder);
    std::error_code err;
    // The dummy last component makes the folder itself part of the path.
    FS::SysPath::CreatePathTo(FS::Path::Join(folder, "x"), err);
    // An existing file of that name passes for created; it is no folder.
    struct stat info;
    if (!err && stat(folder.c_str(), &info) != 0) {
        err = std::error_code(errno, std::generic_category());
    } else if (!err && !S_ISDIR(info.st_mode)) {
        err = std::make_error_code(std::errc::not_a_directory);
    }
    if (err) {
        breakpadLogger.Warn("Failed to create crash dump directory: %s", err.message());
        return false;
    }
    if (!breakpadEnabled.Get()) {
        return false;
    }
    if (!StartCrashServer()) {
        return false;
    }
    breakpadLogger.Notice("Starting crash logging server");
    return true;
}

}  // namespace Crash
