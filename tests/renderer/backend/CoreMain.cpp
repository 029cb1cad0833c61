#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "renderer/frontend/frontend.h"
#include "support/GLTestContext.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    // Cases add packages of their own here.
    TestSupport::TempDir packages{"backend-pkg"};
    TestSupport::GLTestRenderer renderer{
        {"backend", {std::string(KORVAN_BUILD_BIN_DIR) + "/pkg", packages.path()}, [] {
             // The back end's trace lines reach the log through the
             // GL debug callback.
             Cvar::SetValue("r_glDebugProfile", "1");
             Cvar::SetValue("r_glDebugMode", "6");
             Cvar::SetValue("r_glDebugSeverity", "3");
             Cvar::SetValue("logs.suppression.enabled", "0");
         }}};
    CoreTest::RendererState state;

    Fixture() {
        state.re = renderer.Exports();
        state.started = renderer.Started();
        state.home = renderer.Home();
        state.packages = packages.path();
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
    TestSupport::KeepGLDriverMapped();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
