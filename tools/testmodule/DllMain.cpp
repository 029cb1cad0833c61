// The test module as a library run on a thread of the engine: its name is
// that of the file the engine loaded.

#include "TestModule.h"

#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) int vmMain(int fd) {
    Dl_info info = {};
    std::string name = "testmodule";
    if (dladdr(reinterpret_cast<void*>(&vmMain), &info) && info.dli_fname)
        name = TestModule::ModuleNameFromPath(info.dli_fname);
    return TestModule::Run(fd, name, true);
}
