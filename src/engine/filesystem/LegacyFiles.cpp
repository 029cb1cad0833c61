/*
 * Maps small integers to open files, so C-style callers can read, write and seek without knowing
 * whether the bytes come from a package or the home path. An opening function takes a free slot
 * from one shared table, fills it and marks it open once that has worked; reading, seeking and
 * closing then branch on isPakFile. A write through a temporary file goes to a side name, which
 * FS_CloseHandle moves over the target only if no write and no close failed. The table has no
 * lock.
 */
#include "filesystem/LegacyFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesystem/FSCvars.h"
#include "filesystem/File.h"
#include "filesystem/FileSystem.h"
#include "filesystem/HomePath.h"
#include "filesystem/PakPath.h"
#include "filesystem/Path.h"
#include "filesystem/SysPath.h"

namespace {

constexpr int MAX_FILE_HANDLES = 64;
// Keeps lengths inside int, which the interface returns: 1,000,000,000 is below 2,147,483,647, so
// neither the casts nor the extra byte in FS_ReadWholeFile can overflow.
constexpr int64_t MAX_FILE_LENGTH = 1000000000;
// The client keeps the temporary download name in a buffer of this size.
constexpr size_t DOWNLOAD_NAME_BUFFER = 256;

// One slot; isOpen alone decides whether it is taken. A package entry uses fileData and filePos
// and has no stream. A home entry uses file, whose stream keeps its own position, and may carry in
// renameTo the absolute path of the final file.
struct FS_HandleEntry {
    bool isOpen = false;
    bool isPakFile = false;
    std::string renameTo;
    bool hasRenameTo = false;
    // A write through the temporary file failed: closing must not put the
    // incomplete file in place of the good one.
    bool writeFailed = false;
    int owner = 0;
    bool forceFlush = false;
    FS::File file;
    std::string fileData;
    uint32_t filePos = 0;
};

FS_HandleEntry* HandleTable() {
    static FS_HandleEntry table[MAX_FILE_HANDLES];
    return table;
}

// Finds and resets a slot but does not reserve it: isOpen stays false until the caller sets it. A
// failed open can therefore just return and the slot is still free, but two calls without setting
// isOpen in between give the same slot.
fileHandle_t AllocHandle() {
    FS_HandleEntry* table = HandleTable();
    for (int i = 1; i < MAX_FILE_HANDLES; i++) {
        if (!table[i].isOpen) {
            FS_HandleEntry& entry = table[i];
            entry.isPakFile = false;
            entry.renameTo.clear();
            entry.hasRenameTo = false;
            entry.owner = 0;
            entry.forceFlush = false;
            entry.file = FS::File();
            entry.fileData.clear();
            entry.filePos = 0;
            return i;
        }
    }
    Sys::Drop("FS_AllocHandle: none free");
}

// Does not touch file, so a home stream must be closed before this call. writeFailed goes back to
// false only here; without that, the next temporary file written through this slot would be
// discarded.
void ReleaseEntry(FS_HandleEntry& entry) {
    entry.isOpen = false;
    entry.isPakFile = false;
    entry.hasRenameTo = false;
    entry.writeFailed = false;
    entry.renameTo.clear();
    entry.fileData.clear();
    // clear() alone may keep the capacity, which would leave the memory of a large package file
    // tied to an idle slot.
    entry.fileData.shrink_to_fit();
}

// Opens a home file for reading into a fresh handle; -1 and handle 0 on
// failure.
int64_t OpenHomeRead(const std::string& path, fileHandle_t& handle, const char* tooLargeFormat) {
    handle = AllocHandle();
    FS_HandleEntry& entry = HandleTable()[handle];
    std::error_code err;
    entry.file = FS::HomePath::OpenWithMode(path, FS::OpenMode::READ, err);
    int64_t length = 0;
    if (!err) {
        length = entry.file.Length(err);
    }
    if (err) {
        entry.file = FS::File();
        Log::Debug("Failed to open '%s' for reading: %s", path, err.message());
        handle = 0;
        return -1;
    }
    // Set before the size check, because FS_CloseHandle drops on a slot that is not open.
    entry.isOpen = true;
    if (length > MAX_FILE_LENGTH) {
        Log::Warn(tooLargeFormat, path, length);
        FS_CloseHandle(handle);
        handle = 0;
        return -1;
    }
    return length;
}

}  // namespace

int FS_FOpenFileRead(const char* path, fileHandle_t* handle) {
    if (handle == nullptr) {
        return FS::PakPath::FileExists(path) || FS::HomePath::FileExists(path) ? 1 : 0;
    }
    if (!FS::PakPath::FileExists(path)) {
        return static_cast<int>(OpenHomeRead(
            path, *handle, "FS_FOpenFileRead: Failed to open '%s' for reading: size %d is too large"));
    }

    *handle = AllocHandle();
    FS_HandleEntry& entry = HandleTable()[*handle];
    std::error_code err;
    // The size is checked before anything is read, so a huge package file
    // is refused without being loaded.
    uint64_t size = FS::PakPath::FileSize(path, err);
    if (!err && size > static_cast<uint64_t>(MAX_FILE_LENGTH)) {
        Log::Warn("FS_FOpenFileRead: Failed to open '%s' for reading: size %d is too large", path, size);
        *handle = 0;
        return -1;
    }
    if (!err) {
        entry.fileData = FS::PakPath::ReadFile(path, err);
    }
    if (err) {
        entry.fileData.clear();
        Log::Debug("Failed to open '%s' for reading: %s", path, err.message());
        *handle = 0;
        return -1;
    }
    entry.isOpen = true;
    entry.isPakFile = true;
    entry.filePos = 0;
    return static_cast<int>(entry.fileData.size());
}

fileHandle_t FS_OpenWriteHandle(const char* path, bool throughTemporary) {
    fileHandle_t handle = AllocHandle();
    FS_HandleEntry& entry = HandleTable()[handle];
    // With path a.cfg the stream writes a.cfg.tmp and a.cfg keeps its old content until the close;
    // without the temporary, opening empties a.cfg at once.
    std::string name = throughTemporary ? std::string(path) + ".tmp" : std::string(path);
    std::error_code err;
    entry.file = FS::HomePath::OpenWrite(name, err);
    if (err) {
        Log::Notice("Failed to open '%s' for writing: %s", path, err.message());
        return 0;
    }
    entry.isOpen = true;
    entry.isPakFile = false;
    entry.forceFlush = false;
    if (throughTemporary) {
        // Joined here because FS_CloseHandle passes the name straight to SysPath, while
        // HomePath::OpenWrite joins the home path itself.
        entry.renameTo = FS::Path::Join(FS::homePath, path);
        entry.hasRenameTo = true;
    }
    return handle;
}

void FS_CheckHandle(fileHandle_t handle, bool forWriting) {
    if (handle < 0 || handle >= MAX_FILE_HANDLES) {
        Sys::Drop("FS_CheckHandle: invalid handle");
    }
    const FS_HandleEntry& entry = HandleTable()[handle];
    // Handle 0 passes the range check but ends here, since AllocHandle starts at 1 and slot 0 is
    // never opened.
    if (!entry.isOpen) {
        Sys::Drop("FS_CheckHandle: closed handle");
    }
    if (forWriting && entry.isPakFile) {
        Sys::Drop("FS_CheckHandle: writing to file in pak");
    }
}

// Handle 0 passes for every owner. Call this before acting on a handle that a module hands in: the
// read, write, seek and close functions do not compare owners themselves.
void FS_CheckHandleOwner(fileHandle_t handle, int owner) {
    if (handle == 0) {
        return;
    }
    FS_CheckHandle(handle, false);
    if (HandleTable()[handle].owner != owner) {
        Sys::Drop("VM %d tried to access file handle it doesn't own", owner);
    }
}

// Moves what it still needs into locals, frees the slot, then settles the temporary file: a failed
// close or an earlier failed write deletes it and returns -1, otherwise it is moved over the
// target. Without a temporary file only the close error counts, as FS_Write has already reported
// failed writes.
int FS_CloseHandle(fileHandle_t handle) {
    if (handle == 0) {
        return 0;
    }
    FS_CheckHandle(handle, false);
    FS_HandleEntry& entry = HandleTable()[handle];
    entry.isOpen = false;
    if (entry.isPakFile) {
        ReleaseEntry(entry);
        return 0;
    }
    std::error_code err;
    // Must come before the move: buffered data is written out here, and a full disk may show up
    // only now.
    entry.file.Close(err);
    std::string target = std::move(entry.renameTo);
    bool replace = entry.hasRenameTo;
    bool writeFailed = entry.writeFailed;
    ReleaseEntry(entry);
    if (replace && (err || writeFailed)) {
        // A separate error code keeps the close error for the message and the result below.
        std::error_code deleteErr;
        FS::SysPath::DeleteFile(target + ".tmp", deleteErr);
    }
    if (err) {
        Log::Notice("Failed to close file: %s", err.message());
        return -1;
    }
    if (!replace) {
        return 0;
    }
    if (writeFailed) {
        Log::Notice("Not replacing file %s: a write to it failed", target);
        return -1;
    }
    FS::SysPath::MoveFile(target, target + ".tmp", err);
    if (err) {
        Log::Notice("Failed to replace file %s: %s", target, err.message());
        return -1;
    }
    return 0;
}

int FS_Read(void* buffer, int length, fileHandle_t handle) {
    FS_CheckHandle(handle, false);
    if (length < 0) {
        Sys::Drop("FS_Read: invalid length");
    }
    FS_HandleEntry& entry = HandleTable()[handle];
    if (!entry.isPakFile) {
        std::error_code err;
        size_t count = entry.file.Read(buffer, static_cast<size_t>(length), err);
        if (err) {
            Log::Notice("FS_Read failed: %s", err.message());
            return 0;
        }
        return static_cast<int>(count);
    }
    if (length == 0 || entry.filePos >= entry.fileData.size()) {
        return 0;
    }
    // The check above keeps this subtraction from wrapping. With 10 bytes, filePos 8 and length 5,
    // count is 2 and filePos becomes 10; the next call returns 0.
    size_t count = std::min<size_t>(static_cast<size_t>(length), entry.fileData.size() - entry.filePos);
    std::memcpy(buffer, entry.fileData.data() + entry.filePos, count);
    entry.filePos += static_cast<uint32_t>(count);
    return static_cast<int>(count);
}

int FS_Write(const void* buffer, int length, fileHandle_t handle) {
    FS_CheckHandle(handle, true);
    if (length < 0) {
        Sys::Drop("FS_Write: invalid length");
    }
    FS_HandleEntry& entry = HandleTable()[handle];
    std::error_code err;
    entry.file.Write(buffer, static_cast<size_t>(length), err);
    if (!err && entry.forceFlush) {
        entry.file.Flush(err);
    }
    if (err) {
        // Stays set even if later writes succeed, since the file may already lack bytes;
        // FS_CloseHandle then refuses the replacement.
        entry.writeFailed = true;
        Log::Notice("FS_Write failed: %s", err.message());
        return 0;
    }
    return length;
}

void FS_WriteFormattedText(fileHandle_t handle, const std::string& text) {
    // Stops at the first zero byte or at 4095, whichever comes first: a text of 5,000 characters
    // is cut to 4095.
    size_t length = std::min<size_t>(std::strlen(text.c_str()), 4095);
    FS_Write(text.data(), static_cast<int>(length), handle);
}

int FS_Seek(fileHandle_t handle, int32_t offset, int origin) {
    FS_CheckHandle(handle, false);
    FS_HandleEntry& entry = HandleTable()[handle];
    if (entry.isPakFile) {
        // Held in 64 bits so that adding the signed offset cannot overflow before the cast. Origin
        // 1 with offset -10 in a 100-byte file gives 90, leaving 10 bytes to read.
        int64_t base;
        switch (origin) {
            case 0:
                base = entry.filePos;
                break;
            case 1:
                base = static_cast<int64_t>(entry.fileData.size());
                break;
            case 2:
                base = 0;
                break;
            default:
                Sys::Drop("Bad origin in FS_Seek");
        }
        // Not range-checked: a position past the end reads nothing.
        entry.filePos = static_cast<uint32_t>(base + offset);
        return 0;
    }
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_CUR;
            break;
        case 1:
            whence = SEEK_END;
            break;
        case 2:
            whence = SEEK_SET;
            break;
        default:
            Sys::Drop("Bad origin in FS_Seek");
    }
    if (fseeko(entry.file.GetHandle(), static_cast<off_t>(offset), whence) != 0) {
        Log::Notice("FS_Seek failed: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int64_t FS_TellHandle(fileHandle_t handle) {
    FS_CheckHandle(handle, false);
    const FS_HandleEntry& entry = HandleTable()[handle];
    if (entry.isPakFile) {
        return entry.filePos;
    }
    return ftello(entry.file.GetHandle());
}

// Closes what one owner left open. Handles start with owner 0 in AllocHandle, so passing 0 closes
// the engine's own files too.
void FS_CloseAllHandlesOfOwner(int owner) {
    FS_HandleEntry* table = HandleTable();
    int count = 0;
    for (int i = 1; i < MAX_FILE_HANDLES; i++) {
        FS_HandleEntry& entry = table[i];
        if (!entry.isOpen || entry.owner != owner) {
            continue;
        }
        // FS_CloseHandle would put the temporary file in place. The owner never finished it, so it
        // is closed and deleted instead and the old file stays.
        if (entry.hasRenameTo) {
            std::error_code err;
            entry.file.Close(err);
            std::string temp = entry.renameTo + ".tmp";
            FS::SysPath::DeleteFile(temp, err);
            if (err) {
                Log::Notice("Failed to delete file '%s': %s", temp, err.message());
            }
            ReleaseEntry(entry);
        } else {
            FS_CloseHandle(i);
        }
        count++;
    }
    FS::fsLogger.Verbose("Closed %d outstanding handles for owner %d", count, owner);
}

int FS_DeleteHomeFile(const char* path) {
    std::error_code err;
    FS::HomePath::DeleteFile(path, err);
    if (err) {
        Log::Notice("Failed to delete file '%s': %s", path, err.message());
    }
    return 0;
}

void FS_WriteArchivedCvars(fileHandle_t handle) {
    std::string text;
    Cvar::WriteVariables(text);
    // Uses FS_Write directly, because the limit in FS_WriteFormattedText would cut a long list.
    FS_Write(text.data(), static_cast<int>(text.size()), handle);
}

int FS_ReadWholeFile(const char* path, void** buffer) {
    fileHandle_t handle;
    int length = FS_FOpenFileRead(path, &handle);
    if (length < 0) {
        if (buffer != nullptr) {
            *buffer = nullptr;
        }
        return -1;
    }
    if (buffer == nullptr) {
        FS_CloseHandle(handle);
        return length;
    }
    // The extra byte holds the terminator. It also keeps an empty file from asking malloc for 0
    // bytes, which may return null and look like a lack of memory.
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (data == nullptr) {
        FS_CloseHandle(handle);
        Sys::Error("FS_ReadWholeFile: Out of memory");
    }
    int got = FS_Read(data, static_cast<int>(length), handle);
    // Ends the text after the bytes really read: 5 of 5 put the zero at index 5, a failed read
    // puts it at index 0.
    data[got > 0 ? got : 0] = '\0';
    FS_CloseHandle(handle);
    *buffer = data;
    return length;
}

void FS_FreeWholeFile(void* buffer) {
    std::free(buffer);
}

void FS_WriteWholeFile(const char* path, const void* data, int length) {
    // Refused before the file is opened, which would already empty it.
    if (length < 0) {
        Log::Notice("Failed to write file '%s': %s", path, "invalid length");
        return;
    }
    std::error_code err;
    FS::File file = FS::HomePath::OpenWrite(path, err);
    if (!err) {
        file.Write(data, static_cast<size_t>(length), err);
    }
    if (!err) {
        // Closed explicitly because the destructor would drop an error that appears only when
        // buffered data is written out.
        file.Close(err);
    }
    if (err) {
        Log::Notice("Failed to write file '%s': %s", path, err.message());
    }
}

char** FS_ListFilesArray(const char* directory, const char* extension, int* numFiles) {
    bool dirsOnly = extension != nullptr && std::strcmp(extension, "/") == 0;
    std::vector<std::string> names;
    auto consider = [&](const std::string& name) {
        if (extension != nullptr && !Str::EndsWith(extension, name)) {
            return;
        }
        // Directory entries end in a slash, which is taken off before storing: maps/ is kept only
        // under the filter / and comes out as maps.
        bool isDir = !name.empty() && name.back() == '/';
        if (isDir != dirsOnly) {
            return;
        }
        names.push_back(isDir ? name.substr(0, name.size() - 1) : name);
    };
    FS::PakPath::DirectoryRange paks = FS::PakPath::ListFiles(directory);
    for (bool more = !paks.Finished(); more; more = paks.Advance(FS::throw_sentinel)) {
        consider(paks.Current());
    }
    std::error_code err;
    FS::DirectoryRange home = FS::HomePath::ListFiles(directory, err);
    // The first error ends the loop but keeps the names found so far, so a directory that exists
    // only in packages still gives a list.
    for (bool more = !err && !home.Finished(); more; more = home.Advance(err) && !err) {
        consider(home.Current());
    }

    // The extra zeroed element ends the list; FS_FreeFileArray stops at it and so needs no count.
    char** list = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
    if (list == nullptr) {
        Sys::Error("FS_ListFilesArray: Out of memory");
    }
    for (size_t i = 0; i < names.size(); i++) {
        list[i] = strdup(names[i].c_str());
        if (list[i] == nullptr) {
            Sys::Error("FS_ListFilesArray: Out of memory");
        }
    }
    if (numFiles != nullptr) {
        *numFiles = static_cast<int>(names.size());
    }
    return list;
}

void FS_FreeFileArray(char** list) {
    if (list == nullptr) {
        return;
    }
    for (char** p = list; *p != nullptr; p++) {
        std::free(*p);
    }
    std::free(list);
}

// Reading looks in the home path only, not in the packages. Without wantHandle no file is opened:
// mode 0 answers 1 or 0 for existence and modes 1 to 4 answer -1.
FS_GameOpenResult FS_Game_FOpenFileByMode(Str::StringRef path, bool wantHandle, int mode, int owner) {
    std::string gamePath = FS::Path::Join("game", path);
    FS_GameOpenResult reply{0, 0};
    switch (mode) {
        case 0:
            if (!wantHandle) {
                reply.result = FS::HomePath::FileExists(gamePath) ? 1 : 0;
                return reply;
            }
            reply.result = static_cast<int>(
                OpenHomeRead(gamePath, reply.handle,
                             "FS_SV_FOpenFileRead: Failed to open '%s' for reading: size %d is too large"));
            break;
        case 1:
        case 4:
            if (!wantHandle) {
                // Opening for writing without keeping the handle would only
                // truncate the file.
                reply.result = -1;
                return reply;
            }
            reply.handle = FS_OpenWriteHandle(gamePath.c_str(), mode == 4);
            reply.result = reply.handle == 0 ? -1 : 0;
            break;
        case 2:
        case 3: {
            if (!wantHandle) {
                reply.result = -1;
                return reply;
            }
            fileHandle_t handle = AllocHandle();
            FS_HandleEntry& entry = HandleTable()[handle];
            std::error_code err;
            entry.file = FS::HomePath::OpenWithMode(gamePath, FS::OpenMode::APPEND, err);
            if (err) {
                Log::Notice("Failed to open '%s' for appending: %s", gamePath, err.message());
                reply.result = -1;
                return reply;
            }
            entry.isOpen = true;
            entry.forceFlush = mode == 3;
            reply.handle = handle;
            reply.result = 0;
            break;
        }
        default:
            Sys::Drop("FS_Game_FOpenFileByMode: bad mode %s", std::to_string(mode));
    }
    if (reply.handle != 0) {
        FS_CheckHandle(reply.handle, false);
        // AllocHandle set the owner to 0, so up to here the handle counts as the engine's. Without
        // this line FS_CheckHandleOwner would drop when the module uses it, and
        // FS_CloseAllHandlesOfOwner would miss it.
        HandleTable()[reply.handle].owner = owner;
    }
    return reply;
}

void FS_MoveDownloadedFile(const char* finalName) {
    // The limit leaves room for the terminating zero: a finalName of 251 characters gives 255 with
    // .tmp and passes, 252 gives 256 and is refused.
    std::string temp = fmt::sprintf("%s.tmp", finalName);
    // The client's buffer would cut a longer name into another file's name.
    if (temp.size() >= DOWNLOAD_NAME_BUFFER) {
        Log::Notice("Failed to move '%s' to '%s': %s", temp, finalName, strerror(ENAMETOOLONG));
        return;
    }
    std::error_code err;
    FS::HomePath::MoveFile(finalName, temp, err);
    if (err) {
        Log::Notice("Failed to move '%s' to '%s': %s", temp, finalName, err.message());
    }
}
