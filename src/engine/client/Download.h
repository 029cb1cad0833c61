#pragma once

// Package downloads over HTTP or HTTPS: one transfer object per request,
// stepped by the client frame without blocking. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "client/client.h"

// One HTTP transfer, stepped by the client frame.
class CurlDownload {
public:
    enum Status : int {
        RUNNING = 0,
        DONE = 1,    // HTTP 200, or the check has all it needs
        FAILED = 2,  // the reason has been logged
    };

    CurlDownload() = default;
    CurlDownload(const CurlDownload&) = delete;
    CurlDownload& operator=(const CurlDownload&) = delete;
    virtual ~CurlDownload() = default;

    // Runs the transfer a step and updates the status.
    virtual void Perform() = 0;
    Status GetStatus() const { return status; }

protected:
    Status status = FAILED;
};

// The bytes of the current fetch received so far, for the user interface.
extern Cvar::Cvar<int> cl_downloadCount;

// Starts the transfer of `url` into `file`. It fails once it would pass
// maxBytes; a negative maxBytes takes the size the server announced
// (`cl_downloadSize`) when there is one.
std::unique_ptr<CurlDownload> DL_BeginDownload(const std::string& url, FS::File& file, int64_t maxBytes = -1);
// Fetches `url` (the package server's "PAKSERVER" file) and passes when
// what arrives agrees with "ALLOW_UNRESTRICTED_DOWNLOAD" as far as it goes.
std::unique_ptr<CurlDownload> DL_BeginPakserverCheck(const std::string& url);
// The HTTP library's global start, once; false (with a warning) when it
// cannot start.
bool DL_Init();
// Stops and destroys both transfers and closes the partial file.
void DL_StopDownloads();

// Why a redirect to `url` (whose base is its first prefixLength characters)
// is refused, or "" when it may be followed: the base must end in "/", the
// scheme be http or https, and the host must not be a loopback, link-local
// or unspecified address unless the game server itself is local.
std::string DL_CheckRedirect(const std::string& url, int prefixLength, bool serverIsLocal);
// Whether a package file name from a server makes a valid path "pkg/<name>"
// of one component.
bool DL_ValidPakReference(const std::string& name);
