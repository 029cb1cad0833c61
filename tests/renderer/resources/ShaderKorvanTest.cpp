// The real executable in a temporary home path with a package made by the
// test: its scripts are scanned at renderer start, the client's shaders
// resolve through them, and "shaderexp" and "listShaders" print their lines.

#include <cstdlib>
#include <filesystem>

#include "ResourcesTestSupport.h"
#include "support/KorvanProcess.h"

namespace {

using namespace ResourcesTest;

using TestSupport::KorvanRun;

// `dir`/home as the home path (support/KorvanProcess.h).
KorvanRun RunKorvan(const TestSupport::TempDir& dir, const std::string& args) {
    return TestSupport::RunKorvan(dir.path() + "/home", args);
}

TEST(ShaderKorvan, ScriptsResolveAndCommandsPrint) {
    TestSupport::TempDir dir("shaderkorvan");
    std::string pak = dir.path() + "/home/pkg/shadertest_1.kzpdir/";
    std::filesystem::create_directories(pak + "scripts");
    WriteBytes(pak + "scripts/ui.shader",
               "white\r\n{\r\n\t{\r\n\t\tmap $whiteimage\r\n\t\tblendFunc blend\r\n\t\trgbGen vertex\r\n\t}\r\n}\r\n"
               "lights/defaultPointLight\n{\n\t{\n\t\tmap $whiteimage\n\t}\n}\n"
               "console\n{\n\tnopicmip\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.1 0.1 0.1 )\n\t}\n}\n");
    // "+" starts a new command on the command line, so the expressions
    // come from a configuration file of the home path.
    std::filesystem::create_directories(dir.path() + "/home/config");
    WriteBytes(dir.path() + "/home/config/shaderexp.cfg", "shaderexp 1 + 2 * 3\nshaderexp 2 - - 1\nlistShaders\n");
    WriteBytes(pak + "scripts/broken.shader", "broken\n{\n\t{\n\t\tmap $whiteimage\n");
    KorvanRun run = RunKorvan(dir, "-set fs_extrapaks shadertest -set r_printShaders 1 -set logs.level.default debug "
                             "+exec shaderexp.cfg +delay 3f quit");
    ASSERT_EQ(run.status, 0) << run.output;
    const char* expected[] = {
        "loading 'scripts/ui.shader' shader file",
        "Bad shader file scripts/broken.shader has incorrect syntax.",
        "loading explicit shader 'lights/defaultPointLight'",
        "5 total ops",
        "7.000000 result",
        "4 total ops",
        "3.000000 result",
        "num   shaderType shaderSort     stageType              interactLight stageNumber:shaderName",
        "0:<default>",
        ":lights/defaultPointLight",
        "total shaders, ",
    };
    for (const char* e : expected) {
        EXPECT_NE(run.output.find(e), std::string::npos) << e << "\n" << run.output;
    }
}

}  // namespace
