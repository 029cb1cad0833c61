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

// What a download whose size nobody announced may bring: more than any
// package of a game, less than the 32-bit counts of the protocol and the
// progress variables hold.
constexpr int64_t MAX_UNANNOUNCED_DOWNLOAD_BYTES = int64_t(1) << 30;

// The bytes of the current fetch received so far, for the user interface.
extern Cvar::Cvar<int> cl_downloadCount;

// Starts the transfer of `url` into `file`. It fails once it would pass
// maxBytes; a negative maxBytes takes the size the server announced
// (`cl_downloadSize`) when there is one, else MAX_UNANNOUNCED_DOWNLOAD_BYTES.
std::unique_ptr<CurlDownload> DL_BeginDownload(const std::string& url, FS::File& file, int64_t maxBytes = -1);
// Fetches `url` (the package server's "PAKSERVER" file) and passes when
// what arrives begins with the whole of "ALLOW_UNRESTRICTED_DOWNLOAD".
std::unique_ptr<CurlDownload> DL_BeginPakserverCheck(const std::string& url);
// The HTTP library's global start, once; false (with a warning) when it
// cannot start.
bool DL_Init();
// Stops and destroys both transfers and closes the partial file.
void DL_StopDownloads();

// Where the game server that redirects stands, seen from the client.
enum class RedirectingServer { LOOPBACK, LAN, REMOTE };
// Why a redirect to `url` (whose base is its first prefixLength characters)
// is refused, or "" when it may be followed: the base must end in "/", the
// scheme be http or https, and the host may be a loopback or unspecified
// address only when the game server is on the loopback too, and a
// link-local one only when the game server is on the local network: nobody
// else may point the client at services of its own machine or network.
std::string DL_CheckRedirect(const std::string& url, int prefixLength, RedirectingServer server);
// Whether a package file name from a server makes a valid path "pkg/<name>"
// of one component.
bool DL_ValidPakReference(const std::string& name);
