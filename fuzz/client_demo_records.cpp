// Demo files of any content: every record is read, or the file ends, is
// reported cut short, or drops, without reading past what the file holds.
#include "client/client.h"
#include "client/Periphery.h"

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

struct Home {
    Home() {
        char pattern[] = "/tmp/korvan-fuzz-demo-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "/tmp";
        FS::Initialize(path, path, {});
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Home home;
    if (size > 1 << 20)
        return 0;
    FS_WriteWholeFile("demos/fuzz.dm_86", data, static_cast<int>(size));
    fileHandle_t handle = 0;
    try {
        handle = CL_OpenDemoForPlayback("fuzz");
        std::vector<uint8_t> message;
        int sequence = 0;
        while (CL_ReadDemoRecord(handle, sequence, message) == DemoReadResult::MESSAGE) {
        }
    } catch (const Sys::DropErr&) {
    }
    FS_CloseHandle(handle);
    return 0;
}
