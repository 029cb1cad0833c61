// Server messages as the client's channel hands them over: the command
// acknowledgement, then gamestates, server commands, download blocks and
// snapshots in any order, whatever the bytes say. Drops are the expected
// answer to malformed input; nothing may read outside the message.
#include "client/ClientLocal.h"

#include <cstring>

namespace {

struct Setup {
    Setup() {
        // The listen server's flag keeps the package loader out of it.
        Cvar_GetOrCreate("sv_running", "1", 0);
        Cvar_GetOrCreate("cl_shownet", "0", 0);
        Cvar_GetOrCreate("cl_allowDownload", "0", 0);
        std::vector<netField_t> table = {
            {"commandTime", 112, 32, 0}, {"origin[0]", 0, 0, 0},   {"origin[1]", 4, 0, 0},
            {"origin[2]", 8, 0, 0},      {"viewangles[0]", 100, 0, 0}, {"delta_angles[0]", 88, 16, 0},
            {"viewheight", 80, -16, 0},  {"clientNum", 84, 8, 0},  {"stats", 116, 99, 0},
        };
        MSG_SetPlayerStateNetcodeTable(table, 184);
    }
} setup;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    if (size > sizeof(buffer))
        return 0;
    std::memcpy(buffer, data, size);
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    msg.size = static_cast<int>(size);
    ClientConnection& clc = CL_Connection();
    CL_Static().state = CA_CONNECTED;
    // Snapshots delta-coded from earlier ones of the same run stay in step.
    clc.lastMessageNum++;
    try {
        CL_ParseServerMessage(&msg);
    } catch (const Sys::DropErr&) {
        CL_ClearClientState();
        clc = ClientConnection();
    }
    return 0;
}
