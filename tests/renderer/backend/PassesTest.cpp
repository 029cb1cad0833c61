// The passes' arithmetic that needs no GL: light records, light groups,
// the image grid and the debug-draw capacities.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/backend/Passes.h"

namespace {

// The packing tests read these values back after RB_PackLights. Every type gets the same
// projTarget and projUp, so a record that ignores them can be told from one that uses them. The
// negative flag goes into inverseShadows, which makes RB_PackLights leave the light out.
trRefLight_t Light(trRefLightType_t type, bool negative) {
    trRefLight_t light{};
    light.l.rlType = type;
    light.l.origin = {1, 2, 3};
    light.l.radius = 100;
    light.l.color = {0.5f, 0.25f, 1};
    light.l.scale = 2;
    light.l.projTarget = {0, 0, 10};
    light.l.projUp = {0, 10, 0};
    light.l.inverseShadows = negative;
    return light;
}

TEST(PassesLights, PackedRecordsFollowTheLightType) {
    // An omni light must pack a zero direction although its projTarget is set. The other two carry
    // projTarget through unnormalised, as 0, 0, 10. Only the projected light has an angle: the
    // cosine of atan2(10, 10), 45 degrees, about 0.707.
    struct Case {
        trRefLightType_t type;
        float typeValue;
        float direction[3];
        float angle;
    } cases[] = {
        {RL_OMNI, 0, {0, 0, 0}, 0},
        {RL_PROJ, 1, {0, 0, 10}, std::cos(std::atan2(10.0f, 10.0f))},
        {RL_DIRECTIONAL, 2, {0, 0, 10}, 0},
    };
    for (const Case& c : cases) {
        trRefLight_t light = Light(c.type, false);
        PackedLight out[1];
        ASSERT_EQ(RB_PackLights(&light, 1, out, 1), 1);
        EXPECT_FLOAT_EQ(out[0].center[0], 1);
        EXPECT_FLOAT_EQ(out[0].center[2], 3);
        EXPECT_FLOAT_EQ(out[0].radius, 100);
        // colour times scale times 4
        EXPECT_FLOAT_EQ(out[0].color[0], 4);
        EXPECT_FLOAT_EQ(out[0].color[1], 2);
        EXPECT_FLOAT_EQ(out[0].color[2], 8);
        EXPECT_FLOAT_EQ(out[0].type, c.typeValue);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(out[0].direction[i], c.direction[i]) << c.typeValue;
        }
        EXPECT_NEAR(out[0].angle, c.angle, 1e-6) << c.typeValue;
    }
}

TEST(PassesLights, NegativeLightsGetNoRecordAndTheCapacityHolds) {
    // Entries 0 and 2 are negative, so the records written close up over them: lights 1, 3 and 4
    // land in slots 0, 1 and 2. The distinct radii show which light went where.
    std::vector<trRefLight_t> lights = {Light(RL_OMNI, true), Light(RL_OMNI, false), Light(RL_PROJ, true),
                                        Light(RL_DIRECTIONAL, false), Light(RL_OMNI, false)};
    lights[1].l.radius = 11;
    lights[3].l.radius = 33;
    lights[4].l.radius = 44;
    struct Case {
        int capacity;
        std::vector<float> radii;
    } cases[] = {{8, {11, 33, 44}}, {2, {11, 33}}, {0, {}}};
    for (const Case& c : cases) {
        // One slot more than the capacity passed in holds a guard radius of -1, which no light
        // has. It also keeps the vector non-empty when the capacity is 0.
        std::vector<PackedLight> out(static_cast<size_t>(c.capacity) + 1);
        out.back().radius = -1;
        int written = RB_PackLights(lights.data(), static_cast<int>(lights.size()), out.data(), c.capacity);
        ASSERT_EQ(written, static_cast<int>(c.radii.size()));
        for (int i = 0; i < written; i++) {
            EXPECT_FLOAT_EQ(out[i].radius, c.radii[i]);
        }
        EXPECT_FLOAT_EQ(out.back().radius, -1) << "written past the capacity";
    }
}

// A group is a run of neighbouring interactions with the same light, so light a at index 4 starts
// a new group although it also had the first one.
TEST(PassesLights, LightGroupsWalkTheInteractionList) {
    trRefLight_t a{}, b{};
    interaction_t list[5] = {};
    list[0].light = &a;
    list[1].light = &a;
    list[2].light = &b;
    list[3].light = &b;
    list[4].light = &a;
    ViewParams& view = RB_State().viewParms;
    view.interactions = list;
    view.numInteractions = 5;
    EXPECT_EQ(R_NextLightGroup(nullptr), &list[0]);
    EXPECT_EQ(R_NextLightGroup(&list[0]), &list[2]);
    EXPECT_EQ(R_NextLightGroup(&list[2]), &list[4]);
    EXPECT_EQ(R_NextLightGroup(&list[4]), nullptr);
    view.numInteractions = 0;
    EXPECT_EQ(R_NextLightGroup(nullptr), nullptr);
    // The view belongs to the shared backend state and list is a local array, so the pointer must
    // not outlive this test.
    view.interactions = nullptr;
}

// Cells are a twentieth of the width and a fifteenth of the height, rounded down: 650 x 485 gives
// 32 x 32. Index 24 is column 4 of row 1.
TEST(PassesImages, GridCellsOfTwentyColumns) {
    struct Case {
        int index, width, height;
        ImageCell cell;
    } cases[] = {
        {0, 1280, 720, {0, 0, 64, 48}},
        {24, 1280, 720, {4 * 64, 48, 64, 48}},
        {19, 640, 480, {19 * 32, 0, 32, 32}},
        {20, 650, 485, {0, 32, 32, 32}},
    };
    for (const Case& c : cases) {
        ImageCell got = RB_ShowImagesCell(c.index, c.width, c.height);
        EXPECT_EQ(got.x, c.cell.x) << c.index;
        EXPECT_EQ(got.y, c.cell.y) << c.index;
        EXPECT_EQ(got.width, c.cell.width) << c.index;
        EXPECT_EQ(got.height, c.cell.height) << c.index;
    }
}

// Each capacity is the largest whole multiple of the primitive's vertex count below 10000, so
// quads get 4 * 2499 = 9996.
TEST(PassesDebugDraw, CapacitiesAreWholePrimitivesBelowTheStreamWindow) {
    EXPECT_EQ(DebugDraw_Capacity(DRAW_MODE_POINTS), 9999);
    EXPECT_EQ(DebugDraw_Capacity(DRAW_MODE_LINES), 9998);
    EXPECT_EQ(DebugDraw_Capacity(DRAW_MODE_TRIANGLES), 9999);
    EXPECT_EQ(DebugDraw_Capacity(DRAW_MODE_QUADS), 9996);
    EXPECT_FLOAT_EQ(debugColors[4][2], 1);
    EXPECT_FLOAT_EQ(debugColors[17][1], 0.6f);
    EXPECT_FLOAT_EQ(debugColors[31][2], 0.5f);
}

}  // namespace
