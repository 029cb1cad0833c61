#pragma once

// HTTP package downloads. Main thread only.

#include <memory>
#include <string>

#include "filesystem/filesystem.h"

// One HTTP transfer, stepped by the client frame.
class CurlDownload {
public:
    enum Status : int {
        RUNNING = 0,
        DONE = 1,    // HTTP 200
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
    Status status = RUNNING;
};

// Starts the transfer of `url` into `file`.
std::unique_ptr<CurlDownload> DL_BeginDownload(const std::string& url, FS::File& file);
// Stops and destroys both transfers and closes the partial file.
void DL_StopDownloads();
// Stops the downloads and releases the HTTP library, when it was started.
void DL_Cleanup();
