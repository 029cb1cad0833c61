#pragma once

// The argument vectors the engine gives to the programs that run a module
// process. Pure text; the caller checks that the files exist.

#include <string>
#include <vector>

namespace VM {

struct NaClLoaderOptions {
    std::string libPath;     // holds the loader, its bootstrap helper and the runtime
    std::string modulePath;  // the "-i686.nexe" file
    int moduleDescriptor = -1;
    bool bootstrap = true;
    bool qualification = true;
    bool debug = false;
    int verbosity = 0;  // 0 to 5 letters "v"
};

// [bootstrap helper, loader, "--r_debug=0xXXXXXXXXXXXXXXXX",
//  "--reserved_at_zero=0xXXXXXXXXXXXXXXXX"] or [loader], then "-Q" without
// qualification, "-g" for debugging, "-v..." for verbosity, then "-B",
// runtime, "-e", "-i", "100:<descriptor>", "--", module, "100".
std::vector<std::string> NaClLoaderCommandLine(const NaClLoaderOptions& options);

// [gdbserver, "127.0.0.1:4014"] when debugging, then the executable and the
// descriptor number.
std::vector<std::string> NativeExeCommandLine(const std::string& path, int moduleDescriptor, bool debug);

// Where the debugger server listens: this machine only.
constexpr const char* DEBUG_SERVER_ADDRESS = "127.0.0.1:4014";

}  // namespace VM
