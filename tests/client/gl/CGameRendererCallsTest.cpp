// The cgame's renderer calls with the whole renderer running in the test
// process, started by the client on a private X server: decals thrown at a
// map's wall, the visibility between points in the data the server handed
// over, plain and widened, skeletons built from an animation, tag
// orientations of a model, and the shader conditions that choose a script's
// alternatives. Every case shares the one window and context.

#include "support/GLTestContext.h"
#include "support/LogCapture.h"
#include "support/VmTestSupport.h"
#include "support/XvfbDisplay.h"

#include <filesystem>
#include <fstream>

#include "CGameCallArgs.h"
#include "client/cgame/CGameVM.h"
#include "client/client.h"
#include "server/CollisionMapSupport.h"
#include "server/server.h"
#include "worldfixtures/ModelFixtures.h"
#include "worldfixtures/WorldFixtures.h"
#include "audio/audio.h"

namespace {

using CGameCallTest::Args;
using CGameCallTest::Reply;
using VmTest::CaptureTarget;
using VmTest::LogReports;
using VmTest::PrepareModule;
using VmTest::RunAction;

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Shader "cgtest/choice" chooses "cgtest/other" when "tmbeta" is among the
// conditions; "cgtest/choice2" is the same script under another name, parsed
// after the conditions changed.
const char* const kConditionScript = R"(
cgtest/choice
{
	when tmbeta cgtest/other
	{
		map $whiteimage
	}
}
cgtest/choice2
{
	when tmbeta cgtest/other
	{
		map $whiteimage
	}
}
)";

// The client's renderer, started once for the whole program.
class ClientRenderer : public testing::Environment {
public:
    void SetUp() override {
        try {
            display_ = std::make_unique<TestSupport::XvfbDisplay>();
        } catch (const std::exception& e) {
            error_ = e.what();
            return;
        }
        VmTest::Paths& paths = VmTest::Paths::Get();
        std::filesystem::path pak = paths.lib + "/pkg/cgtest_1.0.kzpdir";
        WriteFile(pak / "maps/cgtest.bsp", WorldFixtures::ThreeClusterMap().Build());
        WorldFixtures::Md3 md3;
        md3.frames = 2;
        WriteFile(pak / "models/tagged.md3", md3.Build());
        WriteFile(pak / "models/joints.md5anim", WorldFixtures::Md5Anim(2, 3));
        WriteFile(pak / "scripts/cgtest.shader", kConditionScript);
        FS::PakPath::UnloadAllPaks();
        if (!FS_LoadPakByName("cgtest")) {
            error_ = "the test package did not load";
            return;
        }
        TestSupport::SetLatchedVariable("r_mode", "3");
        Cvar::SetValue("r_fullscreen", "0");
        Cvar_GetOrCreate("cl_running", "0", 0);
        Cvar_Set("cl_running", "1");
        // The server's collision map gives the world its visibility, as
        // the application wires it.
        CL_SetListenServerHooks({.visibilityData = [](const uint8_t*& rows, int& clusters, int& rowBytes) {
            CM_Visibility vis = CM_VisibilityData();
            rows = vis.rows;
            clusters = vis.clusters;
            rowBytes = vis.rowBytes;
        }});
        // The client keeps its own cgame besides the one the cases drive.
        PrepareModule("cgame", VM::TYPE_NATIVE_EXE);
        CL_StartRenderer();
        if (!CL_Renderer()) {
            error_ = "the renderer did not start";
        }
    }

    // Everything goes while the X server still runs.
    void TearDown() override {
        CL_StopCGame();
        if (const RendererExports* re = CL_Renderer()) {
            re->Shutdown(true);
            CL_ForgetRenderer();
        }
        Audio::Shutdown();
    }

    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    std::unique_ptr<TestSupport::XvfbDisplay> display_;
    std::string error_;
};

ClientRenderer* const kRenderer =
    static_cast<ClientRenderer*>(testing::AddGlobalTestEnvironment(new ClientRenderer));

class CGameRendererCalls : public testing::Test {
protected:
    void SetUp() override {
        if (!kRenderer->Ready()) {
            GTEST_SKIP() << kRenderer->Error();
        }
        PrepareModule(name_, VM::TYPE_NATIVE_EXE);
        host_.Start();
        LogReports(log_);
    }
    void TearDown() override { host_.Stop(); }

    Reply Call(int minor, const Args& args) {
        RunAction(host_, "syscall " + std::to_string(minor) + " " + args.Hex());
        std::vector<std::string> reports = LogReports(log_);
        const std::string prefix = "syscall ";
        EXPECT_FALSE(reports.empty() || reports.back().rfind(prefix, 0) != 0) << "no reply to " << minor;
        return Reply(reports.empty() ? "-" : reports.back().substr(prefix.size()));
    }
    void OneWay(int minor, const Args& args) {
        RunAction(host_, "syscallone " + std::to_string(minor) + " " + args.Hex());
        EXPECT_EQ(LogReports(log_), std::vector<std::string>{"syscallone sent"});
    }
    // The renderer loads one world map until it restarts. The server has
    // the same map with other visibility rows (cluster 0 sees 2, not 1),
    // which call 34 hands over; then the server changes map, which frees
    // the rows it handed over, while the renderer goes on using them.
    void LoadMap() {
        static bool loaded = false;
        if (!loaded) {
            WorldFixtures::Map server = WorldFixtures::ThreeClusterMap();
            server.visibility = WorldFixtures::VisibilityLump(3, {{0, 2}, {0, 1, 2}, {1, 2}});
            ServerTest::LoadCollisionMap("cgtest", server.Build());
            OneWay(34, Args().Str("maps/cgtest.bsp"));
            ServerTest::LoadCollisionMap("next", WorldFixtures::ThreeClusterMap().Build());
            ServerTest::ClearCollisionMap();
            loaded = true;
        }
    }

    const std::string name_ = "cgame_rcalls_logreport";
    CaptureTarget log_{Log::LOGFILE};
    CGameVM host_{name_};
};

// A square in front of the wall, thrown at it along +x; `y` moves it.
Args Square(float y) {
    Args a;
    a.U32(4);
    a.Vec(190, y - 8, 56).Vec(190, y + 8, 56).Vec(190, y + 8, 72).Vec(190, y - 8, 72);
    return a.Vec(32, 0, 0);
}

TEST_F(CGameRendererCalls, DecalsGiveTheWholePointBufferAndTheFragmentsFound) {
    LoadMap();
    Reply r = Call(2, Square(0).I32(10).I32(4));
    ASSERT_EQ(r.U32(), 10u);
    std::vector<std::array<float, 3>> points(10);
    for (auto& p : points) {
        p = {r.F32(), r.F32(), r.F32()};
    }
    uint32_t fragments = r.U32();
    ASSERT_GE(fragments, 1u);
    ASSERT_LE(fragments, 4u);
    int32_t used = 0;
    for (uint32_t f = 0; f < fragments; f++) {
        int32_t first = r.I32(), count = r.I32();
        EXPECT_GE(count, 3);
        ASSERT_LE(first + count, 10);
        for (int32_t p = first; p < first + count; p++) {
            EXPECT_NEAR(points[static_cast<size_t>(p)][0], 200.0f, 1e-3f);
        }
        used = std::max(used, first + count);
    }
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.Left(), 0u);
    // What no fragment used stays as the buffer was made: zero.
    for (size_t p = static_cast<size_t>(used); p < points.size(); p++) {
        EXPECT_EQ(points[p], (std::array<float, 3>{0, 0, 0})) << p;
    }

    // Far beside the wall: the whole buffer, no fragment.
    Reply miss = Call(2, Square(1000).I32(3).I32(2));
    EXPECT_EQ(miss.U32(), 3u);
    miss.Bytes(36);
    EXPECT_EQ(miss.U32(), 0u);
    EXPECT_TRUE(miss.ok);
}

TEST_F(CGameRendererCalls, DecalBatchesAnswerEachPolygonWithPointsUpToItsLastFragment) {
    LoadMap();
    Args batch;
    batch.I32(32).I32(8).U32(3);
    Args hit = Square(0), miss = Square(1000), low = Square(-30);
    // The polygons' own bytes follow the batch header.
    std::string hex = batch.Hex() + hit.Hex() + miss.Hex() + low.Hex();
    RunAction(host_, "syscall 3 " + hex);
    std::vector<std::string> reports = LogReports(log_);
    ASSERT_FALSE(reports.empty());
    Reply r(reports.back().substr(std::string("syscall ").size()));
    ASSERT_EQ(r.U32(), 3u);
    for (int polygon = 0; polygon < 3; polygon++) {
        SCOPED_TRACE(polygon);
        uint32_t points = r.U32();
        std::vector<float> xs;
        for (uint32_t p = 0; p < points; p++) {
            xs.push_back(r.F32());
            r.F32();
            r.F32();
        }
        uint32_t fragments = r.U32();
        if (polygon == 1) {
            EXPECT_EQ(points, 0u);
            EXPECT_EQ(fragments, 0u);
            continue;
        }
        ASSERT_GE(fragments, 1u);
        int32_t first = 0, count = 0;
        for (uint32_t f = 0; f < fragments; f++) {
            first = r.I32();
            count = r.I32();
        }
        EXPECT_EQ(static_cast<uint32_t>(first + count), points);
        for (float x : xs) {
            EXPECT_NEAR(x, 200.0f, 1e-3f);
        }
    }
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(CGameRendererCalls, VisibilityComesFromTheMapOrFromTheDataHandedOver) {
    LoadMap();
    auto pvs = [&](int minor, float from, float to) {
        Reply r = Call(minor, Args().Vec(from, 0, 10).Vec(to, 0, 10));
        bool visible = r.Bool();
        EXPECT_TRUE(r.ok);
        return visible;
    };
    // The rows handed over, widened by what the seen clusters see: cluster
    // 0 reaches cluster 1 through cluster 2.
    EXPECT_TRUE(pvs(33, -50, 250));
    EXPECT_TRUE(pvs(33, -50, 50));
    // The rows as the server had them, not as the map file stores them.
    EXPECT_TRUE(pvs(57, -50, 250));
    EXPECT_FALSE(pvs(57, -50, 50));

    Reply batch = Call(58, Args().Vec(-50, 0, 10).U32(3).Vec(50, 0, 10).Vec(250, 0, 10).Vec(-20, 5, 10));
    ASSERT_EQ(batch.U32(), 3u);
    EXPECT_FALSE(batch.Bool());
    EXPECT_TRUE(batch.Bool());
    EXPECT_TRUE(batch.Bool());
    EXPECT_TRUE(batch.ok);
    EXPECT_EQ(batch.Left(), 0u);

    Reply none = Call(58, Args().Vec(-50, 0, 10).U32(0));
    EXPECT_EQ(none.U32(), 0u);
    EXPECT_EQ(none.Left(), 0u);
}

TEST_F(CGameRendererCalls, SkeletonsAreBuiltFromARegisteredAnimation) {
    Reply registered = Call(60, Args().Str("models/joints.md5anim"));
    int32_t animation = registered.I32();
    ASSERT_GT(animation, 0);
    EXPECT_EQ(Call(63, Args().I32(animation)).I32(), 3);

    auto build = [&](int32_t start, int32_t end, float fraction) {
        Reply r = Call(61, Args().I32(animation).I32(start).I32(end).F32(fraction).U8(0));
        r.I32();  // type
        uint32_t bones = r.U32();
        EXPECT_EQ(bones, 2u);
        r.Bytes(28);
        std::vector<uint8_t> boneBytes = r.Bytes(bones * 48);
        EXPECT_EQ(r.I32(), 1);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.Left(), 0u);
        return boneBytes;
    };
    std::vector<uint8_t> first = build(0, 0, 0);
    std::vector<uint8_t> between = build(0, 1, 0.5f);
    std::vector<uint8_t> second = build(1, 1, 0);
    EXPECT_NE(first, between);
    EXPECT_NE(between, second);

    // No such animation: an empty skeleton and the renderer's failure.
    Reply none = Call(61, Args().I32(4000).I32(0).I32(0).F32(0).U8(0));
    none.I32();
    EXPECT_EQ(none.U32(), 0u);
    none.Bytes(28);
    EXPECT_EQ(none.I32(), 0);
    EXPECT_TRUE(none.ok);
}

// The renderer's 144-byte entity record with the fields a tag needs.
Args TagEntity(int32_t model, int32_t frame, int32_t oldFrame, float backLerp, uint32_t bones) {
    Args a;
    a.Zeros(8).I32(model).Zeros(64).I32(frame).Zeros(12).I32(oldFrame).F32(backLerp).Zeros(44);
    a.I32(0).U32(bones).Zeros(28).Zeros(bones * 48);
    return a;
}

TEST_F(CGameRendererCalls, TagsAreInterpolatedBetweenFrames) {
    int32_t model = Call(35, Args().Str("models/tagged.md3")).I32();
    ASSERT_GT(model, 0);

    // Frame 1's tag sits at x = 1, frame 0's at 0: a quarter back from
    // frame 1 is x = 0.75, axes as both frames have them.
    Reply r = Call(55, TagEntity(model, 1, 0, 0.25f, 0).Str("tag_head").I32(0));
    float tag[12];
    for (float& f : tag) {
        f = r.F32();
    }
    EXPECT_EQ(r.I32(), 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_NEAR(tag[0], 0.75f, 1e-5f);
    EXPECT_NEAR(tag[1], 0.0f, 1e-5f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) {
        EXPECT_NEAR(tag[3 + i], identity[i], 1e-5f) << i;
    }

    // A tag the model does not have; a skeleton of 256 bones is accepted.
    Reply missing = Call(55, TagEntity(model, 1, 0, 0, 256).Str("tag_none").I32(0));
    missing.Bytes(48);
    EXPECT_EQ(missing.I32(), -1);
    EXPECT_TRUE(missing.ok);
}

TEST_F(CGameRendererCalls, ShaderConditionsChooseWhatAScriptMayName) {
    TestSupport::LogCapture warnings(Log::TTY_CONSOLE);
    OneWay(29, Args().Str("tmalpha,tmbeta"));
    EXPECT_GT(Call(37, Args().Str("cgtest/choice").I32(0)).I32(), 0);
    EXPECT_FALSE(warnings.Has("for 'when' in"));

    // Only what the last list named counts.
    OneWay(29, Args().Str("tmalpha"));
    EXPECT_GT(Call(37, Args().Str("cgtest/choice2").I32(0)).I32(), 0);
    EXPECT_TRUE(warnings.Has("unknown parameter 'tmbeta' for 'when' in 'cgtest/choice2'"));
}

}  // namespace
