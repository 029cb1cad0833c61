// The legacy file requests of game modules (common services major 1): file
// handles of the shared table, owned by the module that opened them, plus a
// module's fatal error, console command text and package look-ups.

#include "vm/CommonVMServices.h"

#include "filesystem/filesystem.h"

#include <algorithm>
#include <unordered_set>

namespace VM {

using namespace CommonMsg;

namespace {

// Module-chosen sizes are capped before anything is allocated from them.
constexpr int32_t MAX_MODULE_BUFFER = 1 << 20;

// A message string may hold a NUL, but code that takes c_str() stops at it, so a path could be
// checked under one name and opened under another.
bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Reads up to `length` bytes, growing the buffer only as data arrives, so a
// length far beyond the file costs nothing.
std::string ReadUpTo(fileHandle_t handle, int32_t length) {
    // With a length of 2500000 and 1500000 bytes left in the file, the first chunk takes 1048576;
    // the second asks for 1048576 again, gets 451424 and ends the loop.
    std::string data;
    int32_t remaining = length;
    while (remaining > 0) {
        int32_t chunk = std::min(remaining, MAX_MODULE_BUFFER);
        size_t old = data.size();
        data.resize(old + static_cast<size_t>(chunk));
        int got = FS_Read(data.data() + old, chunk, handle);
        // Cuts the buffer back to what arrived; a negative result counts as no bytes and, being
        // below the chunk size, ends the loop too.
        data.resize(old + static_cast<size_t>(std::max(got, 0)));
        if (got < chunk)
            break;
        remaining -= got;
    }
    return data;
}

// Finds the length by seeking to the end and reading the position there, then goes back to the
// saved position so that the module's next read is not moved. A failed seek reports 0, the same as
// an empty file.
int32_t FileLength(fileHandle_t handle) {
    int64_t position = FS_TellHandle(handle);
    if (FS_Seek(handle, 0, 1) != 0) {
        Log::Notice("Failed to get file length: %s", "seek failed");
        return 0;
    }
    int64_t length = FS_TellHandle(handle);
    FS_Seek(handle, static_cast<int32_t>(position), 2);
    return static_cast<int32_t>(length);
}

// The zero-separated name list of GetFileList: names that do not fit end the
// listing, and the rest of the buffer stays zero.
struct FileListBuilder {
    std::string buffer;
    size_t used = 0;
    int32_t count = 0;
    bool full = false;
    // Has to stay declared before extension: members are initialised in declaration order, and the
    // constructor compares ext before moving it away.
    bool dirsOnly;
    std::string extension;

    FileListBuilder(size_t size, std::string ext)
        : buffer(size, '\0'), dirsOnly(ext == "/"), extension(std::move(ext)) {}

    // Takes a name whose trailing slash marks a folder. The extension "/" keeps folders only; any
    // other keeps files only, and an empty one lets every file through. The slash is removed
    // before storing.
    void Add(std::string name) {
        if (full)
            return;
        bool isDir = !name.empty() && name.back() == '/';
        if (isDir != dirsOnly)
            return;
        if (!dirsOnly && !extension.empty() && !Str::EndsWith(extension, name))
            return;
        if (isDir)
            name.pop_back();
        // used never exceeds the buffer size, so the subtraction cannot wrap. In 8 bytes, "ab"
        // takes 3 and "cde" 4; "x" then needs 2 with 1 left, so the list is full and later names
        // are dropped even if they would fit.
        if (name.size() + 1 > buffer.size() - used) {
            full = true;
            return;
        }
        std::copy(name.begin(), name.end(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        // The extra byte is the separator, already zero since the buffer starts zero-filled.
        used += name.size() + 1;
        count++;
    }
};

// Gathers package names first and the home folder's after them, so when space runs out the home
// names go missing first. The whole zero-padded buffer is returned, not just the used part.
std::pair<int32_t, std::string> ListFiles(const std::string& path, const std::string& extension,
                                          int32_t bufferSize, bool recursive) {
    // Sizes below 1 are turned away before the cast to size_t, which would make a huge number of
    // -1.
    if (bufferSize < 1)
        return {0, ""};
    FileListBuilder list(static_cast<size_t>(std::min(bufferSize, MAX_MODULE_BUFFER)), extension);
    if (path == "$modlist")
        return {0, std::move(list.buffer)};
    if (recursive) {
        for (const std::string& name : FS::PakPath::ListFilesRecursive(path))
            list.Add(name);
    } else {
        // The package tree holds files only: one level lists the files of
        // the folder and names each subfolder once, where its first file is.
        std::unordered_set<std::string> folders;
        for (const std::string& name : FS::PakPath::ListFilesRecursive(path)) {
            // For "a.cfg", "maps/x" and "maps/y" this adds "a.cfg" and a single "maps/": insert
            // reports whether the folder is new, and the slash is kept so that Add recognises a
            // folder.
            size_t slash = name.find('/');
            if (slash == std::string::npos)
                list.Add(name);
            else if (std::string folder = name.substr(0, slash + 1); folders.insert(folder).second)
                list.Add(std::move(folder));
        }
    }
    std::error_code err;
    // A home folder that cannot be listed adds nothing, and the package names still go back.
    FS::DirectoryRange home = FS::HomePath::ListFiles(FS::Path::Join("game", path), err);
    if (!err) {
        while (!home.Finished() && !list.full) {
            list.Add(home.Current());
            if (!home.Advance(err) || err)
                break;
        }
    }
    return {list.count, std::move(list.buffer)};
}

}  // namespace

// Package files are opened through the engine's own open, which gives the
// handle no owner; this object remembers them instead and treats them as the
// module's.
void CommonVMServices::CheckModuleHandle(int handle) const {
    // A recorded handle skips the owner check, having no owner to match, and only has to pass
    // FS_CheckHandle.
    if (handle != 0 && pakHandles.count(handle)) {
        FS_CheckHandle(handle, false);
        return;
    }
    FS_CheckHandleOwner(handle, vmId);
}

// Closes each recorded package handle; a drop from one is swallowed so that the others are still
// closed, and the final clear makes a second call do nothing.
void CommonVMServices::CloseModulePakHandles() {
    for (int handle : pakHandles) {
        try {
            FS_CloseHandle(handle);
        } catch (const Sys::DropErr&) {
            // Already closed by someone else.
        }
    }
    pakHandles.clear();
}

// HandleMsg decodes the request and passes outputs that start as zero, false or empty. A lambda
// that throws leaves before a reply goes out.
void CommonVMServices::HandleLegacyFileSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<FSErrorMsg>(
                channel, reader, [this](std::string& message) { Sys::Drop("%s VM: %s", vmName, message); });
            break;
        case 1:
            IPC::HandleMsg<SendConsoleCommandMsg>(channel, reader,
                                                  [](std::string& text) { Cmd::QueueCommandText(text); });
            break;
        case 2:
            IPC::HandleMsg<FSFOpenFileByModeMsg>(
                channel, reader,
                [this](std::string& path, bool wantHandle, int32_t mode, int32_t& result, int32_t& handle) {
                    FS_GameOpenResult opened = FS_Game_FOpenFileByMode(path, wantHandle, mode, vmId);
                    result = opened.result;
                    handle = opened.handle;
                });
            break;
        case 3:
            IPC::HandleMsg<FSFOpenPakFileMsg>(channel, reader,
                                              [this](std::string& path, int32_t& length, int32_t& handle) {
                                                  // Set first, since a refused path returns early and
                                                  // a length left at 0 would read as an empty file.
                                                  length = -1;
                                                  handle = 0;
                                                  if (HasNul(path) || !FS::PakPath::FileExists(path))
                                                      return;
                                                  fileHandle_t opened = 0;
                                                  length = FS_FOpenFileRead(path.c_str(), &opened);
                                                  handle = opened;
                                                  // Recorded so that CheckModuleHandle accepts the
                                                  // handle and CloseModulePakHandles can close it.
                                                  if (opened > 0)
                                                      pakHandles.insert(opened);
                                              });
            break;
        case 4:
            IPC::HandleMsg<FSReadMsg>(
                channel, reader, [this](int32_t handle, int32_t length, std::string& data, int32_t& count) {
                    CheckModuleHandle(handle);
                    if (length < 0)
                        Sys::Drop("FS_Read: invalid length");
                    data = ReadUpTo(handle, length);
                    count = static_cast<int32_t>(data.size());
                });
            break;
        case 5:
            IPC::HandleMsg<FSWriteMsg>(
                channel, reader, [this](int32_t handle, std::string& data, int32_t& count) {
                    CheckModuleHandle(handle);
                    count = FS_Write(data.data(), static_cast<int>(data.size()), handle);
                });
            break;
        case 6:
            IPC::HandleMsg<FSSeekMsg>(
                channel, reader, [this](int32_t handle, int32_t offset, int32_t origin, int32_t& result) {
                    CheckModuleHandle(handle);
                    result = FS_Seek(handle, offset, origin);
                });
            break;
        case 7:
            IPC::HandleMsg<FSTellMsg>(channel, reader, [this](int32_t handle, int32_t& position) {
                CheckModuleHandle(handle);
                position = static_cast<int32_t>(FS_TellHandle(handle));
            });
            break;
        case 8:
            IPC::HandleMsg<FSFileLengthMsg>(channel, reader, [this](int32_t handle, int32_t& length) {
                CheckModuleHandle(handle);
                FS_CheckHandle(handle, false);
                length = FileLength(handle);
            });
            break;
        case 9:
            IPC::HandleMsg<FSCloseMsg>(channel, reader, [this](int32_t handle) {
                CheckModuleHandle(handle);
                // Erased before closing: a stale entry would let a reused handle number pass as
                // this module's, and would have CloseModulePakHandles close it.
                pakHandles.erase(handle);
                FS_CloseHandle(handle);
            });
            break;
        case 10:
        case 11:
            IPC::HandleMsg<FSGetFileListMsg>(
                channel, reader,
                [minor](std::string& path, std::string& extension, int32_t bufferSize, int32_t& count,
                        std::string& buffer) {
                    std::tie(count, buffer) = ListFiles(path, extension, bufferSize, minor == 11);
                });
            break;
        case 12:
            IPC::HandleMsg<FSFindPakMsg>(channel, reader, [](std::string& name, bool& found) {
                found = FS::FindLatestPakWithPrefixes(name) != nullptr;
            });
            break;
        case 13:
            IPC::HandleMsg<FSLoadPakMsg>(
                channel, reader, [](std::string& name, std::string& prefix, bool& loaded) {
                    const FS::PakInfo* found = FS::FindLatestPakWithPrefixes(name);
                    if (!found)
                        return;
                    // Copied because loading may rescan the package list that found may point
                    // into.
                    FS::PakInfo pak = *found;
                    std::error_code err;
                    try {
                        FS::PakPath::LoadPakRecursive(pak, std::nullopt, prefix, true, err);
                    } catch (const std::system_error&) {
                        return;
                    }
                    loaded = !err;
                });
            break;
        default:
            Sys::Drop("Bad legacy filesystem syscall number '%d' for VM '%s'", minor, vmName);
    }
}

}  // namespace VM
