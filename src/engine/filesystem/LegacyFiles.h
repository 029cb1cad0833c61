#pragma once

// Integer file handles for the C-style parts of the engine, the renderer
// and the game modules: one table of 63 usable handles (0 means none) for
// the whole process, each owned by the engine (owner 0) or by one module
// (its id). Package files are read whole into memory when opened; home-path
// files stay open. Writes may go through "<path>.tmp", which replaces the
// file only after a clean close, so a failed write never costs the old file.
//
// Main thread only. Misuse of a handle (out of range, closed, wrong owner,
// writing to a package file, a bad origin or length, a full table) is a
// drop; operating-system failures are logged and returned as 0 or -1.

#include <cstdint>
#include <string>

#include <fmt/printf.h>

#include "core/core.h"

using fileHandle_t = int;

// With a null handle pointer: 1 when the file exists in the packages or the
// home path, else 0. Otherwise its length (at most 1,000,000,000 bytes) and
// a new handle, or -1 and handle 0. The packages come first.
int FS_FOpenFileRead(const char* path, fileHandle_t* handle);
// A new handle on the home-relative path, truncated or created; 0 on
// failure.
fileHandle_t FS_OpenWriteHandle(const char* path, bool throughTemporary);
// 0, or -1 when closing or replacing failed; handle 0 does nothing.
int FS_CloseHandle(fileHandle_t handle);
int FS_Read(void* buffer, int length, fileHandle_t handle);
int FS_Write(const void* buffer, int length, fileHandle_t handle);
// Origins: 0 from the current position, 1 from the end, 2 from the start.
int FS_Seek(fileHandle_t handle, int32_t offset, int origin);
int64_t FS_TellHandle(fileHandle_t handle);
void FS_CheckHandle(fileHandle_t handle, bool forWriting);
void FS_CheckHandleOwner(fileHandle_t handle, int owner);
// Unfinished writes through a temporary file are discarded.
void FS_CloseAllHandlesOfOwner(int owner);
int FS_DeleteHomeFile(const char* path);
void FS_WriteArchivedCvars(fileHandle_t handle);

// At most 4,095 characters are written.
void FS_WriteFormattedText(fileHandle_t handle, const std::string& text);
template <typename... Args>
void FS_WriteFormatted(fileHandle_t handle, const char* format, const Args&... args) {
    FS_WriteFormattedText(handle, fmt::sprintf(format, args...));
}

// Renderer services. Buffers and arrays are malloc'ed and belong to the
// caller, who gives them back through the matching free function.
int FS_ReadWholeFile(const char* path, void** buffer);
void FS_FreeWholeFile(void* buffer);
void FS_WriteWholeFile(const char* path, const void* data, int length);
// The loaded packages' files directly in the directory, then the home
// path's entries; the filter "/" selects directories (of the home path).
char** FS_ListFilesArray(const char* directory, const char* extension, int* numFiles);
void FS_FreeFileArray(char** list);

// A game module's open request (paths below the home path's "game"): mode
// 0 read, 1 write, 2 append, 3 append with a flush after each write, 4
// write through a temporary file; another mode is a drop. The handle, when
// one is made, belongs to `owner`.
struct FS_GameOpenResult {
    int result;
    fileHandle_t handle;
};
FS_GameOpenResult FS_Game_FOpenFileByMode(Str::StringRef path, bool wantHandle, int mode, int owner);

// Moves the finished download "<finalName>.tmp" onto finalName (both home
// relative); failures are logged.
void FS_MoveDownloadedFile(const char* finalName);
