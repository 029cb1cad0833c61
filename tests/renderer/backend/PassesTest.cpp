// The passes' arithmetic that needs no GL: light records, light groups,
// the image grid and the debug-draw capacities.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/backend/Passes.h"

namespace {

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
    view.interactions = nullptr;
}

TEST(PassesLights, LightOriginInEntitySpaceAndAttenuation) {
    struct Case {
        bool world;
        Vec3 entityOrigin;
        Vec3 expected;
    } cases[] = {
        {true, {0, 0, 0}, {10, 20, 30}},
        {false, {10, 20, 30}, {0, 0, 0}},
        {false, {0, 20, 0}, {10, 0, 30}},
    };
    for (const Case& c : cases) {
        trRefLight_t light{};
        light.l.rlType = RL_OMNI;
        light.l.origin = {10, 20, 30};
        MatrixIdentity(light.viewMatrix);
        MatrixIdentity(light.projectionMatrix);
        trRefEntity_t entity{};
        entity.e.origin = c.entityOrigin;
        entity.e.axis[0] = {1, 0, 0};
        entity.e.axis[1] = {0, 1, 0};
        entity.e.axis[2] = {0, 0, 1};
        RB_SetupLightForEntity(&light, c.world ? nullptr : &entity);
        EXPECT_EQ(light.transformed, c.expected);
        // bias 0.5 scale, 0.5 offset for omni lights
        EXPECT_FLOAT_EQ(light.attenuationMatrix2[0], 0.5f);
        EXPECT_FLOAT_EQ(light.attenuationMatrix2[12], c.world ? 0.5f : 0.5f + 0.5f * c.entityOrigin.x);
    }
}

TEST(PassesLights, CasterBoundsCountWorldSurfacesInsideTheSplit) {
    // World surfaces are boxes at x = 10 * n; the split keeps x below 25.
    static Vec3 boxes[3][2] = {{{-1, -1, -1}, {1, 1, 1}}, {{9, -1, -1}, {11, 1, 1}}, {{29, -1, -1}, {31, 1, 1}}};
    static surfaceType_t surfaces[3] = {1, 2, 3};
    LightBatchHooks& hooks = RB_LightBatchHooks();
    LightBatchHooks saved = hooks;
    hooks.worldSurfaceBounds = [](const surfaceType_t* s, Vec3 b[2]) {
        int i = static_cast<int>(s - surfaces);
        if (i < 0 || i > 2) {
            return false;
        }
        b[0] = boxes[i][0];
        b[1] = boxes[i][1];
        return true;
    };
    ViewParams& view = RB_State().viewParms;
    // Every split alike: which one was set up last does not matter.
    for (auto& split : view.splitFrustum) {
        for (Plane& p : split) {
            p.normal = {0, 0, 1};
            p.dist = -1000;
        }
        split[1].normal = {-1, 0, 0};
        split[1].dist = -25;
    }
    trRefLight_t light{};
    interaction_t list[3] = {};
    for (int i = 0; i < 3; i++) {
        list[i].light = &light;
        list[i].surface = &surfaces[i];
        list[i].type = i == 0 ? IA_LIGHT : IA_DEFAULT;
    }
    Matrix4 identity;
    MatrixIdentity(identity);
    Vec3 bounds[2];
    EXPECT_EQ(RB_ShadowCasterBounds(identity, list, 3, bounds, true), 1);
    EXPECT_EQ(bounds[0], (Vec3{9, -1, -1}));
    EXPECT_EQ(bounds[1], (Vec3{11, 1, 1}));
    EXPECT_EQ(RB_ShadowCasterBounds(identity, list, 3, bounds, false), 2);
    EXPECT_EQ(bounds[0], (Vec3{-1, -1, -1}));
    EXPECT_EQ(RB_ShadowCasterBounds(identity, list, 0, bounds, false), 0);
    EXPECT_EQ(bounds[0].x, 99999.0f);
    hooks = saved;
    view = ViewParams{};
}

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
