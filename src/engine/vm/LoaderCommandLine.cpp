/*
 * Builds argument lists as plain strings and starts nothing itself; their order matters, since
 * each program reads its own options before the path of what it runs.
 */
#include "vm/LoaderCommandLine.h"

#include "filesystem/filesystem.h"

namespace VM {

std::vector<std::string> NaClLoaderCommandLine(const NaClLoaderOptions& options) {
    std::string loader = FS::Path::Join(options.libPath, "nacl_loader");
    std::vector<std::string> args;
    if (options.bootstrap) {
        args.push_back(FS::Path::Join(options.libPath, "nacl_helper_bootstrap"));
        args.push_back(loader);
        // Placeholders that the bootstrap helper overwrites in place.
        args.push_back("--r_debug=0xXXXXXXXXXXXXXXXX");
        args.push_back("--reserved_at_zero=0xXXXXXXXXXXXXXXXX");
    } else {
        args.push_back(loader);
    }
    if (!options.qualification)
        args.push_back("-Q");
    if (options.debug)
        args.push_back("-g");
    // Repeats the letter in one argument: verbosity 3 gives "-vvv", and 0 adds nothing.
    if (options.verbosity > 0)
        args.push_back("-" + std::string(options.verbosity, 'v'));
    args.push_back("-B");
    args.push_back(FS::Path::Join(options.libPath, "irt_core-i686.nexe"));
    args.push_back("-e");
    args.push_back("-i");
    // Descriptor 7 gives "100:7"; the last argument repeats the 100, so the two have to change
    // together.
    args.push_back("100:" + std::to_string(options.moduleDescriptor));
    // Ends the loader's own options; what follows is the module and its arguments.
    args.push_back("--");
    args.push_back(options.modulePath);
    args.push_back("100");
    return args;
}

std::vector<std::string> NativeExeCommandLine(const std::string& path, int moduleDescriptor, bool debug) {
    std::vector<std::string> args;
    if (debug) {
        args.push_back("/usr/bin/gdbserver");
        args.push_back(DEBUG_SERVER_ADDRESS);
    }
    args.push_back(path);
    args.push_back(std::to_string(moduleDescriptor));
    return args;
}

}  // namespace VM
