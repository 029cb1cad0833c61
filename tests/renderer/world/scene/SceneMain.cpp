#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "renderer/frontend/frontend.h"
#include "renderer/world/world.h"
#include "SceneTestSupport.h"
#include "support/GLTestContext.h"

namespace {

// An uncompressed 24-bit TGA of one colour.
std::string FlatTga(int size, uint8_t value) {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = static_cast<char>(size);
    tga[14] = static_cast<char>(size);
    tga[16] = 24;
    tga.append(static_cast<size_t>(size) * size * 3, static_cast<char>(value));
    return tga;
}

// The default point light's attenuation image, which the base data lacks:
// without it a light has no attenuation stage to draw with.
bool WriteLightPackage(const std::string& packages) {
    std::filesystem::path light = std::filesystem::path(packages) / "lighttest_1.kzpdir/lights";
    std::filesystem::create_directories(light);
    std::ofstream(light / "defaultPointLight.tga", std::ios::binary) << FlatTga(8, 255);
    SceneTest::WriteModelFiles(light.parent_path().string());
    return true;
}

struct Fixture {
    TestSupport::TempDir packages{"worldscene-pkg"};
    bool lightPackage = WriteLightPackage(packages.path());
    SceneTest::RendererState state;
    TestSupport::GLTestRenderer renderer{
        {"worldscene", {std::string(KORVAN_BUILD_BIN_DIR) + "/pkg", packages.path()}, [this] {
             state.mapPackages = TestSupport::LoadBundledPackages({"lighttest"});
             // Lights as interactions of the forward renderer, without
             // shadows unless the run asks for a shadowing mode.
             Cvar::SetValue("r_realtimeLightingRenderer", "0");
             const char* shadows = std::getenv("KORVAN_SCENE_SHADOWS");
             Cvar::SetValue("cg_shadows", shadows ? shadows : "0");
             if (const char* lightMode = std::getenv("KORVAN_SCENE_LIGHTMODE")) {
                 Cvar::SetValue("r_lightMode", lightMode);
             }
             Cvar::SetValue("logs.suppression.enabled", "0");
         }}};

    Fixture() {
        state.re = renderer.Exports();
        state.started = renderer.Started();
    }
};

}  // namespace

SceneTest::RendererState& SceneTest::SharedRenderer() {
    static Fixture fixture;
    return fixture.state;
}

std::string SceneTest::LoadBundledMap() {
    static std::string why = [] {
        R_SyncIfRegistered();
        return TestSupport::LoadBundledMap(SharedRenderer().re, SharedRenderer().mapPackages);
    }();
    return why;
}

int main(int argc, char** argv) {
    TestSupport::KeepGLDriverMapped();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
