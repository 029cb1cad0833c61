/*
 * Works out an entity's ambient colour, directed colour and light direction. R_SetupEntityLighting
 * picks a sample point and R_SampleLightGridFrom blends the eight light grid points around it,
 * fetched through R_SampleLightGrid. The result is stored on the entity once; without a world
 * model or grid data, fixed values are stored instead.
 */
#include <cmath>

#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

Vec3 Normalized(Vec3 v) {
    R_NormalizeVector3(v);
    return v;
}

}  // namespace

// Returns 0 without writing the outputs when either grid array is absent.
int R_SampleLightGridFrom(const world_t& world, const float point[3], float ambientOut[3], float directedOut[3],
                          float dirOut[3], float forceAmbient) {
    if (!world.lightGridData1 || !world.lightGridData2) {
        return 0;
    }
    int index[3][2];
    float weight[3][2];
    for (int k = 0; k < 3; k++) {
        int bounds = world.lightGridBounds[k];
        float v = (point[k] - world.lightGridOrigin[k]) * world.lightGridInverseSize[k];
        float fl = std::floor(v);
        float f = v - fl;
        // Coordinates far outside the grid clamp before the conversion.
        float clamped = std::clamp(fl, -1.0f, static_cast<float>(bounds));
        int i = static_cast<int>(clamped);
        // Outside the grid the edge point takes the full weight, so lighting holds its border
        // value instead of extrapolating.
        if (i < 0) {
            index[k][0] = 0, index[k][1] = 1, weight[k][0] = 1.0f, weight[k][1] = 0.0f;
        } else if (i >= bounds - 1) {
            index[k][0] = bounds - 2, index[k][1] = bounds - 1, weight[k][0] = 0.0f, weight[k][1] = 1.0f;
        } else {
            index[k][0] = i, index[k][1] = i + 1, weight[k][0] = 1.0f - f, weight[k][1] = f;
        }
    }
    Vec3 ambient, directed, dir;
    float total = 0.0f;
    for (int corner = 0; corner < 8; corner++) {
        // Each bit of corner picks a side of one axis: 5 (binary 101) is upper x, lower y, upper
        // z.
        int x = index[0][corner & 1], y = index[1][(corner >> 1) & 1], z = index[2][(corner >> 2) & 1];
        // An axis with a single grid point yields a neighbour at -1 or 1; it has zero weight and
        // must not be read.
        if (x < 0 || y < 0 || z < 0 || x >= world.lightGridBounds[0] || y >= world.lightGridBounds[1] ||
            z >= world.lightGridBounds[2]) {
            continue;
        }
        int64_t p = x + static_cast<int64_t>(world.lightGridBounds[0]) *
                            (y + static_cast<int64_t>(world.lightGridBounds[1]) * z);
        const uint8_t* color = world.lightGridData1 + p * 4;
        const uint8_t* direction = world.lightGridData2 + p * 4;
        // Black points add neither colour nor weight; the rescale by total below makes up for
        // them.
        if (color[0] == 0 && color[1] == 0 && color[2] == 0) {
            continue;
        }
        float w = weight[0][corner & 1] * weight[1][(corner >> 1) & 1] * weight[2][(corner >> 2) & 1];
        // The fourth byte splits the colour: 255 makes a 2 and leaves nothing directed, 0 makes it
        // all directed.
        float a = color[3] * 2.0f / 255.0f;
        for (int k = 0; k < 3; k++) {
            ambient[k] += color[k] / 255.0f * w * a;
            directed[k] += color[k] / 255.0f * w * (2.0f - a);
            dir[k] += std::max((direction[k] - 128) / 127.0f, -1.0f) * w;
        }
        total += w;
    }
    if (total > 0.0f && total < 0.99f) {
        ambient = ambient * (1.0f / total);
        directed = directed * (1.0f / total);
        dir = dir * (1.0f / total);
    }
    // Octahedral decoding: z follows from x and y, and a negative z means they were folded. The
    // unfolded copies are needed by both lines: (0.8, 0.6) gives z -0.4 and becomes (0.4, 0.2).
    float x = dir.x, y = dir.y;
    dir.z = 1.0f - (std::fabs(x) + std::fabs(y));
    if (std::fabs(x) + std::fabs(y) > 1.0f) {
        dir.x = std::copysign(1.0f - std::fabs(y), x);
        dir.y = std::copysign(1.0f - std::fabs(x), y);
    }
    R_NormalizeVector3(dir);
    // Raised only when all three channels are below the minimum, so one bright channel keeps the
    // tint.
    if (ambient.x < forceAmbient && ambient.y < forceAmbient && ambient.z < forceAmbient) {
        ambient = Vec3{forceAmbient, forceAmbient, forceAmbient};
    }
    for (int k = 0; k < 3; k++) {
        ambientOut[k] = ambient[k];
        directedOut[k] = directed[k];
        dirOut[k] = dir[k];
    }
    return 1;
}

int R_SampleLightGrid(const float point[3], float ambient[3], float directed[3], float dir[3]) {
    const world_t* world = R_World();
    if (!world) {
        return 0;
    }
    return R_SampleLightGridFrom(*world, point, ambient, directed, dir, FloatOf(Vars().r_forceAmbient));
}

float R_MapLightFactor() {
    return RB_WorldImages().lightFactor;
}

float R_MapInverseLightFactor() {
    return RB_WorldImages().inverseLightFactor;
}

void R_SetupEntityLighting(const trRefdef_t& refdef, trRefEntity_t* ent, const Vec3* lightingOrigin) {
    if (ent->lightingCalculated) {
        return;
    }
    // Later calls return early, even with another lightingOrigin, until the flag is cleared.
    ent->lightingCalculated = true;
    const world_t* world = R_World();
    // Checked here because R_SampleLightGrid would otherwise leave the local arrays below unset.
    bool grid = world && world->lightGridData1 && world->lightGridData2;
    if ((refdef.rdflags & RDF_NOWORLDMODEL) || !grid) {
        ent->ambientLight = Vec3{64.0f / 255.0f, 64.0f / 255.0f, 96.0f / 255.0f};
        ent->directedLight = Vec3{1.0f, 232.0f / 255.0f, 224.0f / 255.0f};
        ent->lightDir = Normalized(Vec3{-1.0f, 1.0f, 1.25f});
    } else {
        Vec3 point = lightingOrigin                         ? *lightingOrigin
                     : (ent->e.renderfx & RF_LIGHTING_ORIGIN) ? ent->e.lightingOrigin
                                                             : ent->e.origin;
        float p[3] = {point.x, point.y, point.z}, a[3], d[3], dir[3];
        R_SampleLightGrid(p, a, d, dir);
        ent->ambientLight = Vec3{a[0], a[1], a[2]};
        ent->directedLight = Vec3{d[0], d[1], d[2]};
        ent->lightDir = Vec3{dir[0], dir[1], dir[2]};
    }
    if (ent->e.renderfx & RF_MINLIGHT) {
        ent->ambientLight = ent->ambientLight + Vec3{0.125f, 0.125f, 0.125f};
    }
}
