// Demo files of any content: every record is read, or the file ends, is
// reported cut short, or drops, without reading past what the file holds;
// each record read is played through the server-message parser as
// playback does.
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "filesystem/filesystem.h"
#include "support/TempHome.h"

#include <string>
#include <system_error>
#include <vector>

namespace {

struct Home {
    Home() {
        FS::Initialize(folder.Path(), folder.Path(), {});
        // The listen server's flag keeps the package loader out of it.
        Cvar_GetOrCreate("sv_running", "1", 0);
        Cvar_GetOrCreate("cl_shownet", "0", 0);
        Cvar_GetOrCreate("cl_allowDownload", "0", 0);
        std::vector<netField_t> table = {
            {"commandTime", 112, 32, 0}, {"origin[0]", 0, 0, 0},       {"origin[1]", 4, 0, 0},
            {"origin[2]", 8, 0, 0},      {"viewangles[0]", 100, 0, 0}, {"delta_angles[0]", 88, 16, 0},
        };
        MSG_SetPlayerStateNetcodeTable(table, 184);
    }
    FuzzSupport::TempHome folder{"demo"};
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
        CL_Connection().demoplaying = true;
        CL_Static().state = CA_CONNECTED;
        while (CL_ReadDemoRecord(handle, sequence, message) == DemoReadResult::MESSAGE) {
            CL_Connection().lastMessageNum = sequence;
            msg_t msg;
            InitNetMessage(&msg, message.data(), static_cast<int>(message.size()));
            msg.size = static_cast<int>(message.size());
            CL_ParseServerMessage(&msg);
        }
    } catch (const Sys::DropErr&) {
    }
    CL_ClearClientState();
    CL_Connection() = ClientConnection();
    FS_CloseHandle(handle);
    // Written afresh each time: the file system flushes a file emptied by
    // opening it for writing when it is closed, which made every input wait
    // for the disk.
    std::error_code ignored;
    FS::HomePath::DeleteFile("demos/fuzz.dm_86", ignored);
    return 0;
}
