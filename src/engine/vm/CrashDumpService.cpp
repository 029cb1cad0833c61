/*
 * Gives a module shared memory for a crash dump and later writes the dump it sends back to disk.
 * The two requests are independent: the dump arrives as message bytes, not through a region
 * remembered here. Before writing, the dump's size, the caller's budget and the folder's current
 * size are checked in that order. An oversized region request is a drop, while a refused or failed
 * dump only logs a warning.
 */
#include "vm/CrashDumpService.h"
#include "vm/CommonVMServices.h"
#include "vm/SharedMemory.h"

#include "core/core.h"
#include "filesystem/filesystem.h"

#include <chrono>
#include <filesystem>
#include <cstring>

namespace VM {

using namespace CommonMsg;

namespace {

// Bytes of the regular files in the folder (0 when it does not exist).
uint64_t FolderSize(const std::string& folder) {
    // With an error code, a folder that cannot be opened yields an empty range instead of an
    // exception, so the total is 0. Subfolders are not entered.
    std::error_code err;
    uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, err)) {
        std::error_code sizeErr;
        if (entry.is_regular_file(sizeErr)) {
            uint64_t size = entry.file_size(sizeErr);
            // A file may vanish between listing and sizing; file_size then returns the largest
            // value, which would ruin the total.
            if (!sizeErr)
                total += size;
        }
    }
    return total;
}

}  // namespace

void HandleModuleCrashDump(int minor, IPC::Reader& reader, IPC::Channel& channel, const std::string& vmName,
                           CrashDumpBudget& budget) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<CrashDumpRegionMsg>(channel, reader, [](uint32_t size, IPC::OwnedHandle& region) {
                // Rounds up to whole granules: 1 becomes 65536, 65537 becomes 131072, and 0 stays
                // 0. Widening to 64 bits first keeps sizes near 4 GiB from wrapping round to a
                // small region.
                uint64_t rounded = (uint64_t{size} + CRASH_DUMP_REGION_GRANULE - 1) /
                                   CRASH_DUMP_REGION_GRANULE * CRASH_DUMP_REGION_GRANULE;
                // The limit applies after rounding: 1048576 passes, but 1048577 becomes 1114112
                // and drops.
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
            IPC::HandleMsg<CrashDumpWriteMsg>(channel, reader, [&](std::vector<uint8_t>& dump) {
                if (dump.size() > MAX_MODULE_CRASH_DUMP) {
                    Log::Warn("Ignoring NaCl crash dump request: size too large");
                    return;
                }
                std::string folder = FS::Path::Join(FS::homePath, "crashdump/");
                // The count is tested first, so the folder is scanned only while the module has
                // dumps left. The new dump counts towards the folder limit of 33554432 bytes: with
                // 33000000 present, 500000 more fit but 589824 do not.
                const char* full = budget.written >= MAX_CRASH_DUMPS_PER_START
                                       ? "too many dumps from this module"
                                   : FolderSize(folder) + dump.size() > MAX_CRASH_DUMP_FOLDER
                                       ? "the crash dump folder is full"
                                       : nullptr;
                if (full) {
                    // Both reasons share one flag, so after a warning about either the other stays
                    // silent too.
                    if (!budget.warned)
                        Log::Warn("Ignoring NaCl crash dump requests: %s", full);
                    budget.warned = true;
                    return;
                }
                // Counted before the write, so a failed attempt uses up one of the three as well.
                budget.written++;
                long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                std::string fileName = fmt::sprintf("crash-nacl-%s-%lld.dmp", vmName, now);
                std::string path = FS::Path::Join(folder, fileName);
                // Closing inside the try means that a system_error from it is also logged, and
                // success is reported only after the close.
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
