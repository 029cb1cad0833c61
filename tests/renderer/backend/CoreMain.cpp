#include <dlfcn.h>
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "renderer/platform/platform.h"

namespace {

struct Fixture {
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home{"backend"};
    CoreTest::RendererState state;
    GLConfig config{};
    GLCapabilities capabilities{};

    Fixture() {
        // Cases add packages of their own under the home path.
        FS::Initialize(home.path(), home.path(),
                       {std::string(KORVAN_BUILD_BIN_DIR) + "/pkg", home.path() + "/pkg"});
        Cvar_GetOrCreate("r_mode", "3", 0x21);
        Cvar_Set("r_mode", "3");
        Cvar::SetValue("r_fullscreen", "0");
        // The back end's trace lines reach the log through the GL debug
        // callback.
        Cvar::SetValue("r_glDebugProfile", "1");
        Cvar::SetValue("r_glDebugMode", "6");
        Cvar::SetValue("r_glDebugSeverity", "3");
        Cvar::SetValue("logs.suppression.enabled", "0");
        static RendererImports imports{};
        state.re = GetRefAPI(REF_API_VERSION, &imports);
        state.started = state.re && state.re->BeginRegistration(&config, &capabilities);
        state.home = home.path();
    }
};

}  // namespace

CoreTest::RendererState& CoreTest::SharedRenderer() {
    static Fixture fixture;
    return fixture.state;
}

namespace {
// The cases provoke drops in quick succession on purpose.
int64_t SlowDropClock() {
    static int64_t now = 0;
    return now += 1000000000;
}
}  // namespace

int main(int argc, char** argv) {
    Sys::SetDropClock(&SlowDropClock);
    // Mesa's driver is unloaded when a display closes; kept mapped, the
    // leak checker can name it in its reports and the suppressions apply.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
