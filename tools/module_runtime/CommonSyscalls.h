/*
 * Declares typed wrappers that keep no state of their own and work on the Runtime passed in.
 * Functions that return a value wait for the engine, and so do some void ones such as SetCvar,
 * while the rest only send. During a wait the runtime's handler may be entered, so callers must be
 * ready for it to run before the function returns.
 */
#pragma once

// The common system calls every module may make, one function each, in the
// engine's numbering: major 1 legacy files, 2 crash dumps, 3 commands,
// 4 console variables, 5 logging, 6 the file system, 7 the command ring.

#include "ModuleRuntime.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Module::Syscalls {

// Major 1.
void Error(Runtime& rt, const std::string& message);
// One-way, so the engine may not have acted on the text when this returns.
void SendConsoleCommand(Runtime& rt, const std::string& text);
// The pair keeps the reply's order, with the result first.
std::pair<int32_t, int32_t> FOpenFileByMode(Runtime& rt, const std::string& path, bool wantHandle,
                                            int32_t mode);
std::pair<int32_t, int32_t> FOpenPakFile(Runtime& rt, const std::string& path);
// The string may contain zero bytes, so rely on its size and not on a terminator.
std::pair<std::string, int32_t> Read(Runtime& rt, int32_t handle, int32_t length);
int32_t Write(Runtime& rt, int32_t handle, const std::string& data);
int32_t Seek(Runtime& rt, int32_t handle, int32_t offset, int32_t origin);
int32_t Tell(Runtime& rt, int32_t handle);
int32_t FileLength(Runtime& rt, int32_t handle);
void Close(Runtime& rt, int32_t handle);
// The count comes with the list as one string, handed over unsplit.
std::pair<int32_t, std::string> GetFileList(Runtime& rt, const std::string& path,
                                            const std::string& extension, int32_t bufferSize, bool recursive);
bool FindPak(Runtime& rt, const std::string& name);
bool LoadPak(Runtime& rt, const std::string& name, const std::string& prefix);

// Major 2. The region's descriptor belongs to the caller.
Descriptor CrashDumpRegion(Runtime& rt, uint32_t size);
// Sends the dump inside the message itself, without using the region, and waits for the reply.
void CrashDumpWrite(Runtime& rt, const std::vector<uint8_t>& dump);

// Major 3.
void AddCommand(Runtime& rt, const std::string& name, const std::string& description);
void RemoveCommand(Runtime& rt, const std::string& name);
void EnvPrint(Runtime& rt, const std::string& text);
void EnvExecuteAfter(Runtime& rt, const std::string& text, bool parseCvars);

// Major 4.
void RegisterCvar(Runtime& rt, const std::string& name, const std::string& description, int32_t flags,
                  const std::string& defaultValue);
std::string GetCvar(Runtime& rt, const std::string& name);
void SetCvar(Runtime& rt, const std::string& name, const std::string& value);
bool AddCvarFlags(Runtime& rt, const std::string& name, int32_t flags);

// Major 5.
void LogDispatch(Runtime& rt, const std::string& text, int32_t targets);

// Major 6.
struct PakRecord {
    std::string name, version;
    // Empty when none was sent, which is not the same as a checksum of 0.
    std::optional<uint32_t> checksum;
    int32_t type = 0;
    std::string path;
};
// Copying a record copies the number in fd, not the open file, so a copy must not close it or use
// it once the snapshot is gone.
struct LoadedPakRecord : PakRecord {
    std::optional<uint32_t> realChecksum;
    int64_t timestamp = 0;
    int fd = -1;  // owned by the snapshot
    std::string pathPrefix;
};
// The index and offset have no defaults; FileSystemSnapshot sets both before it stores an entry.
struct FileEntry {
    std::string path;
    uint32_t pakIndex;
    uint64_t offset;
};
// Can be moved but not copied, because two copies would each close the same descriptors.
struct Snapshot {
    Snapshot() = default;
    // Moving the list out leaves the source empty, so its destructor finds nothing to close.
    Snapshot(Snapshot&&) = default;
    Snapshot& operator=(Snapshot&&) = default;
    ~Snapshot();
    std::string homePath, libPath;
    std::vector<PakRecord> available;
    std::vector<LoadedPakRecord> loaded;
    std::vector<FileEntry> files;
};
Snapshot FileSystemSnapshot(Runtime& rt);
bool HomeFileExists(Runtime& rt, const std::string& path);
std::optional<int64_t> HomeFileTimestamp(Runtime& rt, const std::string& path);
bool HomeMoveFile(Runtime& rt, const std::string& src, const std::string& dest);
bool HomeDeleteFile(Runtime& rt, const std::string& path);
std::optional<std::vector<std::string>> HomeListFiles(Runtime& rt, const std::string& path, bool recursive);
std::optional<int64_t> PakFileTimestamp(Runtime& rt, uint32_t loadedIndex, const std::string& path);
void LoadPakByIndex(Runtime& rt, uint32_t availableIndex, std::optional<uint32_t> checksum,
                    const std::string& prefix, bool loadDeps);

// Major 7 (the cgame's command ring).
void CommandBufferSetup(Runtime& rt, Descriptor region);
void CommandBufferConsume(Runtime& rt);

}  // namespace Module::Syscalls
