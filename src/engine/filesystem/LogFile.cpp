#include "filesystem/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "filesystem/File.h"
#include "filesystem/HomePath.h"

namespace Log {

namespace {

Cvar::Cvar<bool> logFileActive("logs.logFile.active", "are the logs sent in the logfile", 0, true);
Cvar::Cvar<std::string> logFileName("logs.logFile.filename", "the name of the logfile",
                                    Cvar::INIT_ONLY | Cvar::TEMPORARY, "korvan.log");
Cvar::Cvar<bool> logFileOverwrite(
    "logs.logFile.overwrite", "if true the logfile is deleted at each run else the logs are just appended",
    Cvar::INIT_ONLY | Cvar::TEMPORARY, true);
Cvar::Cvar<bool> logFileForceFlush("logs.logFile.forceFlush",
                                   "are all the logs flushed immediately (more accurate but slower)",
                                   Cvar::INIT_ONLY | Cvar::TEMPORARY, false);

// Log text carries outside bytes (member names, module log lines): their
// control characters must not forge or hide lines of the file.
void AppendLogSafe(std::string& out, const std::string& line) {
    Str::AppendWithoutControls(out, line);
}

class LogFileTarget : public Target {
public:
    LogFileTarget() { RegisterTarget(LOGFILE, this); }
    // Lines logged by later exit-time destructors find an empty slot.
    ~LogFileTarget() override { RegisterTarget(LOGFILE, nullptr); }

    bool Process(const std::vector<std::string>& lines) override {
        if (!logFileActive.Get()) {
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_) {
            return false;
        }
        std::string text;
        for (const std::string& line : lines) {
            text.clear();
            AppendLogSafe(text, line);
            text += '\n';
            file_.Write(text.data(), text.size(), FS::throw_sentinel);
        }
        return true;
    }

    // Opening happens on the main thread while other threads may log.
    void SetFile(FS::File file) {
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = std::move(file);
    }

    void Flush(std::error_code& err) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_) {
            file_.Flush(err);
        } else {
            FS::ClearError(err);
        }
    }

private:
    std::mutex mutex_;
    FS::File file_;
};

LogFileTarget logFileTarget;

}  // namespace

void OpenLogFile() {
    if (!logFileActive.Get()) {
        return;
    }
    std::string name = logFileName.Get();
    std::error_code err;
    // The log holds what the user typed and what the engine was told: for
    // the user's eyes only.
    FS::File file = FS::HomePath::OpenPrivate(
        name, logFileOverwrite.Get() ? FS::OpenMode::WRITE : FS::OpenMode::APPEND, err);
    if (!err && logFileForceFlush.Get() && setvbuf(file.GetHandle(), nullptr, _IOLBF, 8192) != 0) {
        err.assign(errno != 0 ? errno : EINVAL, std::generic_category());
    }
    if (err) {
        Sys::Error("Could not open log file %s: %s", name, err.message());
    }
    logFileTarget.SetFile(std::move(file));
}

void FlushLogFile(std::error_code& err) {
    logFileTarget.Flush(err);
}

}  // namespace Log
