#pragma once

// The file-system requests of game modules (common services major 6): a
// snapshot of the file system with the descriptors of the loaded archives,
// so that a module can read package files itself, and the module's own
// folder "game" under the home path. Main thread only. File-system failures
// reach the module as false or absent values, never as drops; malformed
// requests and unknown minors are drops.

#include "vm/Message.h"

#include "filesystem/filesystem.h"

#include <optional>
#include <string>
#include <vector>

namespace IPC {

// name, version, checksum (optional), type, path.
template <>
struct SerializeTraits<FS::PakInfo> {
    static constexpr size_t minSize = 4 + 4 + 1 + 4 + 4;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const FS::PakInfo& pak);
    static FS::PakInfo Read(Reader& r);
};

// The PakInfo fields, the real checksum (optional), the timestamp in seconds
// (64-bit), whether a descriptor follows in the handles (tag 2, read-only),
// the path prefix. The descriptor stays the file system's.
template <>
struct SerializeTraits<FS::LoadedPakInfo> {
    static constexpr size_t minSize = SerializeTraits<FS::PakInfo>::minSize + 1 + 8 + 1 + 4;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const FS::LoadedPakInfo& pak);
    // A received descriptor becomes the reader's caller's to close.
    static FS::LoadedPakInfo Read(Reader& r);
};

}  // namespace IPC

namespace FS {

// Whole seconds since 1970 as a module sees them: the nanosecond time cut to
// 32 bits and sign-extended.
int64_t ModuleTimestamp(int64_t nanoseconds);

// One entry of the snapshot's file map: path, loaded-package index, offset.
using SnapshotFileEntry = std::tuple<std::string, uint32_t, uint64_t>;

namespace ModuleFSMsg {
using IPC::Id;
using IPC::Message;
using IPC::Reply;
using IPC::SyncMessage;
using SnapshotMsg =
    SyncMessage<Message<Id<6, 0>>, Reply<std::string, std::string, std::vector<PakInfo>,
                                         std::vector<LoadedPakInfo>, std::vector<SnapshotFileEntry>>>;
using HomeFileExistsMsg = SyncMessage<Message<Id<6, 1>, std::string>, Reply<bool>>;
using HomeFileTimestampMsg = SyncMessage<Message<Id<6, 2>, std::string>, Reply<std::optional<int64_t>>>;
using HomeMoveFileMsg = SyncMessage<Message<Id<6, 3>, std::string, std::string>, Reply<bool>>;
using HomeDeleteFileMsg = SyncMessage<Message<Id<6, 4>, std::string>, Reply<bool>>;
using HomeListFilesMsg =
    SyncMessage<Message<Id<6, 5>, std::string>, Reply<std::optional<std::vector<std::string>>>>;
using HomeListFilesRecursiveMsg =
    SyncMessage<Message<Id<6, 6>, std::string>, Reply<std::optional<std::vector<std::string>>>>;
using PakFileTimestampMsg =
    SyncMessage<Message<Id<6, 7>, uint32_t, std::string>, Reply<std::optional<int64_t>>>;
using LoadPakMsg = SyncMessage<Message<Id<6, 8>, uint32_t, std::optional<uint32_t>, std::string, bool>>;
}  // namespace ModuleFSMsg

// One request; "Bad filesystem syscall number '%d' for VM '%s'" for an
// unknown minor.
void HandleFileSystemSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel,
                             const std::string& vmName);

}  // namespace FS
