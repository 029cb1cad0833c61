#include "vm/CrashDumpService.h"
#include "vm/CommonVMServices.h"
#include "vm/SharedMemory.h"

#include "core/core.h"
#include "filesystem/filesystem.h"

#include <chrono>
#include <cstring>

namespace VM {

using namespace CommonMsg;

void HandleModuleCrashDump(int minor, IPC::Reader& reader, IPC::Channel& channel, const std::string& vmName) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<CrashDumpRegionMsg>(channel, reader, [](uint32_t size, IPC::OwnedHandle& region) {
                uint64_t rounded = (uint64_t{size} + CRASH_DUMP_REGION_GRANULE - 1) /
                                   CRASH_DUMP_REGION_GRANULE * CRASH_DUMP_REGION_GRANULE;
                if (rounded > MAX_CRASH_DUMP_REGION) {
                    Sys::Drop("IPC: Failed to create shared memory object of size %zu: %s", rounded,
                              "larger than any crash dump");
                }
                int fd = IPC::CreateShmRegion(rounded);
                if (fd == -1) {
                    Sys::Drop("IPC: Failed to create shared memory object of size %zu: %s", rounded,
                              rounded == 0 ? std::strerror(EINVAL) : std::strerror(errno));
                }
                // The engine keeps nothing of it: the descriptor closes once the
                // reply carrying it has been sent.
                region = IPC::OwnedHandle({fd, IPC::TAG_SHARED_MEMORY, rounded});
            });
            break;
        case 1:
            IPC::HandleMsg<CrashDumpWriteMsg>(channel, reader, [&vmName](std::vector<uint8_t>& dump) {
                if (dump.size() > MAX_MODULE_CRASH_DUMP) {
                    Log::Warn("Ignoring NaCl crash dump request: size too large");
                    return;
                }
                long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                std::string fileName = fmt::sprintf("crash-nacl-%s-%lld.dmp", vmName, now);
                std::string path = FS::Path::Join(FS::Path::Join(FS::homePath, "crashdump/"), fileName);
                try {
                    FS::File file = FS::SysPath::OpenWithMode(path, FS::OpenMode::WRITE);
                    file.Write(dump.data(), dump.size());
                    file.Close();
                    Log::Notice("Wrote crash dump to %s", path);
                } catch (const std::system_error& err) {
                    Log::Warn("Error while writing crash dump: %s", err.what());
                }
            });
            break;
        default:
            break;
    }
}

}  // namespace VM
