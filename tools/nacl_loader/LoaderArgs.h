#pragma once

#include <string>
#include <variant>
#include <vector>

namespace NaClLoader {

// One "-i <target>:<source>" option: the module sees descriptor <source> of
// the loader as descriptor number <target>.
struct DescriptorMapping {
    int target = -1;
    int source = -1;
};

// The loader's command line:
//   nacl_loader [-B <runtime>] [-e] [-Q] [-g] [-v...] [-i <target>:<source>]... -- <module> [args...]
// The module's argument vector is the module path followed by the words
// after it.
struct LoaderOptions {
    std::string runtimePath;
    bool exceptionHandling = false;
    bool skipQualification = false;
    bool debugStub = false;
    int verbosity = 0;
    std::vector<DescriptorMapping> descriptors;
    std::string modulePath;
    std::vector<std::string> moduleArgs;  // argv of the module, module path first
};

struct ArgsError {
    std::string message;
};

// Parses argv[1..]; never touches the system.
std::variant<LoaderOptions, ArgsError> ParseLoaderArgs(const std::vector<std::string>& args);

}  // namespace NaClLoader
