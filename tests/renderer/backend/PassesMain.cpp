#include <dlfcn.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Mesa's driver is unloaded when a display closes; kept mapped, the
    // leak checker can name it in its reports and the suppressions apply.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
