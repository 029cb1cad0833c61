#include "client/client.h"

namespace {

// No HTTP library is hooked up yet: every transfer fails at its first step.
class UnavailableDownload : public CurlDownload {
public:
    void Perform() override {
        if (status == RUNNING) {
            Log::Warn("Download request terminated with error: %s", "HTTP downloads are not available");
            status = FAILED;
        }
    }
};

}  // namespace

std::unique_ptr<CurlDownload> DL_BeginDownload(const std::string&, FS::File&) {
    return std::make_unique<UnavailableDownload>();
}

void DL_StopDownloads() {
    ClientStatic& cls = CL_Static();
    cls.packageServerCheck.reset();
    cls.fileDownload.reset();
    cls.downloadFile = FS::File();
}

void DL_Cleanup() {
    DL_StopDownloads();
}
