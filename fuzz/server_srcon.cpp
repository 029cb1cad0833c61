// Remote-console requests: Base64, AES and padding of "srcon" and the
// argument handling of "rcon" over any request line.
#include "server/ServerLocal.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        Cvar::SetValueForce("rcon.server.password", "fuzz");
        return true;
    }();
    (void)once;
    std::string line(reinterpret_cast<const char*>(data), size);
    Cmd::Args args(line);
    std::string command;
    SV_DecodeRconRequest(args, command);
    return 0;
}
