// The test module as a process: argv[1] is the descriptor of its end of the
// engine's socket pair (given by the engine, or mapped by the sandbox
// loader).

#include "TestModule.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
// The engine stops a module by killing it; a leak check running at that
// moment in a process of its own would outlive the module.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif
#endif

int main(int argc, char** argv) {
    if (argc < 2)
        return 1;
    return TestModule::Run(std::atoi(argv[1]), TestModule::ModuleNameFromPath(argv[0]), false);
}
