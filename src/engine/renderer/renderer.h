#pragma once

// The renderer's entry tables as the client holds them: the exports the
// client calls and the engine services handed to the renderer at its start.
//
// Threads: main thread only.
// Ownership: the table GetRefAPI returns lives as long as the process; the
// imports given to it must stay valid until RE_Shutdown.
// Failure: an entry the renderer does not offer is null and is not called.
//
// Stand-in: no window or GL context exists yet; the table offers exactly the
// entries below, and BeginRegistration reports a 0x0 video mode.

#include "core/core.h"
#include "filesystem/filesystem.h"

constexpr int REF_API_VERSION = 1;

// The renderer configuration records that registration fills and that the
// client forwards to the cgame.
struct glconfig_t {
    int vidWidth;
    int vidHeight;
    float windowAspect;
    int displayWidth;
    int displayHeight;
    int colorBits;
    int depthBits;
    int stencilBits;
    bool isFullscreen;
};

struct glconfig2_t {
    int glMajor;
    int glMinor;
    bool glCoreProfile;
};

struct fontInfo_t;

struct RendererImports {
    decltype(&::Hunk_Alloc) Hunk_Alloc;
    decltype(&::Hunk_AllocateTempMemory) Hunk_AllocateTempMemory;
    decltype(&::Hunk_FreeTempMemory) Hunk_FreeTempMemory;
    decltype(&::FS_ReadWholeFile) FS_ReadWholeFile;
    decltype(&::FS_FreeWholeFile) FS_FreeWholeFile;
    decltype(&::FS_ListFilesArray) FS_ListFilesArray;
    decltype(&::FS_FreeFileArray) FS_FreeFileArray;
    decltype(&::FS_WriteWholeFile) FS_WriteWholeFile;
    decltype(&::FS_Seek) FS_Seek;
    decltype(&::FS_TellHandle) FS_TellHandle;
    decltype(&::FS_Read) FS_Read;
    decltype(&::FS_CloseHandle) FS_CloseHandle;
    decltype(&::FS_FOpenFileRead) FS_FOpenFileRead;
};

struct RendererExports {
    // Removes the renderer's commands and frees its resources; with true
    // also destroys the window.
    void (*Shutdown)(bool destroyWindow);
    // Releases one font, or every font when given null.
    void (*UnregisterFont)(fontInfo_t* font);
    // Ends the frame; reports the front-end and back-end milliseconds of
    // the last frame (either pointer may be null).
    void (*EndFrame)(int* frontEndMsec, int* backEndMsec);
    // One frame of an AVI capture into the caller's buffers.
    void (*TakeVideoFrame)(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer,
                           bool motionJpeg);
    // Starts registration and fills the configuration records.
    void (*BeginRegistration)(glconfig_t* config, glconfig2_t* config2);
};

// Null on a version mismatch.
const RendererExports* GetRefAPI(int apiVersion, const RendererImports* imports);
