#include "vm/SyscallLog.h"

#include "core/core.h"

#include <chrono>

namespace VM {

void SyscallLog::Open(const std::string& moduleName) {
    std::string fileName = moduleName + ".syscallLog";
    std::error_code err;
    file_ = FS::HomePath::OpenWrite(fileName, err);
    if (err) {
        file_ = FS::File();
        Log::Warn("Couldn't open %s: %s", fileName, err.message());
    }
}

void SyscallLog::Close() {
    std::error_code ignored;
    file_.Close(ignored);
}

void SyscallLog::Log(Direction direction, Phase phase, uint32_t id) {
    if (!file_)
        return;
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    std::string line =
        fmt::sprintf("%s %s %u %u %d\n", direction == Direction::ENGINE_TO_VM ? "E->V" : "V->E",
                     phase == Phase::START ? "start" : "end", id >> 16, id & 0xFFFF, now);
    std::error_code err;
    file_.Write(line.data(), line.size(), err);
    // stdio buffers the line; flushing keeps it one write and keeps the file
    // current when the module takes the engine down with it.
    if (!err)
        file_.Flush(err);
    if (err)
        Log::Warn("Error while writing the VM syscall log: %s", err.message());
}

}  // namespace VM
