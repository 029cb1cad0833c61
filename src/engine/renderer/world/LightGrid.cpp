/*
 * Converts the map's eight-byte light samples into two four-byte texel lattices, uploads them as
 * 3D images and samples them for single points. LoadLightGrid derives the lattice from the grid
 * spacing and the bounds of submodel 0, encodes each point, fills black points from their
 * neighbours and then creates the images. If the lump does not match the lattice,
 * SetDefaultLightGrid replaces it with a single point. R_SetupEntityLightGrid is the weighted sum
 * behind both the filling and SampleLightGrid, and it reads the encoded texels. The spacing and
 * overbright values must have been set from the entity text beforehand.
 */
#include "renderer/world/LightGrid.h"

#include <cmath>

#include "renderer/world/Lightmaps.h"

namespace {

// The negated comparison sends not-a-number to 0 along with negatives. In the default rounding
// mode ties go to the even number, so 127.5 becomes 128 and 126.5 becomes 126.
uint8_t RoundByte(float v) {
    float r = std::nearbyint(v);
    return static_cast<uint8_t>(!(r > 0.0f) ? 0.0f : r > 255.0f ? 255.0f : r);
}

// Both images have the same size and settings, so one request is reused with a new name and pixel
// pointer. The pointers lead into the world's texel vectors, which must be filled by now.
void CreateGridImages(World& world, MapLoadEnvironment& env, MapLightingState& lighting, int filter) {
    MapImageRequest request;
    request.kind = MapImageRequest::PIXELS_3D;
    request.width = world.gridBounds[0];
    request.height = world.gridBounds[1];
    request.depth = world.gridBounds[2];
    request.flags = 0x40001;
    request.filter = filter;
    request.wrapS = request.wrapT = 2;
    request.name = "<lightGrid1>";
    request.pixels = world.gridColorTexels.data();
    lighting.lightGridImage1 = env.CreateImage(request);
    request.name = "<lightGrid2>";
    request.pixels = world.gridDirectionTexels.data();
    lighting.lightGridImage2 = env.CreateImage(request);
}

}  // namespace

void EncodeLightGridPoint(const Vec3& ambient, const Vec3& directed, const Vec3& direction, uint8_t color[4],
                          uint8_t dir[4]) {
    for (int c = 0; c < 3; c++) {
        // The colour is half the sum of both lights, so two full lights, 1 + 1, just reach 255.
        color[c] = RoundByte((ambient[c] + directed[c]) * 127.5f);
    }
    float a = VectorLength(ambient), d = VectorLength(directed);
    // Alpha is the ambient share of the total. Grey ambient 0.5 with directed 0.25 gives colour 96
    // and alpha 170, which decodes to about 0.502 and 0.251. A hue difference between the two
    // lights is lost, since they share one colour.
    color[3] = a + d > 0.0f ? RoundByte(255.0f * a / (a + d)) : 0;
    for (int c = 0; c < 3; c++) {
        // Maps -1, 0 and 1 to 1, 128 and 255, so zero has an exact byte.
        dir[c] = RoundByte(128.0f + std::nearbyint(127.0f * direction[c]));
    }
    dir[3] = 0;
}

void DecodeLightGridPoint(const uint8_t color[4], const uint8_t dir[4], Vec3& ambient, Vec3& directed,
                          Vec3& direction) {
    // Dividing by 127.5 instead of 255 doubles the share, which undoes the halving of the colour.
    // The ambient and directed factors add up to 2.
    float a = color[3] / 127.5f;
    for (int c = 0; c < 3; c++) {
        float v = color[c] / 255.0f;
        ambient[c] = v * a;
        directed[c] = v * (2.0f - a);
        // Byte 0 would come out slightly below -1.
        direction[c] = std::max(-1.0f, (dir[c] - 128.0f) / 127.0f);
    }
}

// The sums are not normalised. Points outside the grid or without light add no weight, so the
// total may be below 1 and the caller has to divide by it. Each weight array needs high - low + 1
// entries.
float R_SetupEntityLightGrid(const World& world, const int low[3], const int high[3], const float* const weights[3],
                             Vec3& ambient, Vec3& directed, Vec3& direction) {
    ambient = directed = direction = Vec3{};
    float total = 0.0f;
    for (int z = low[2]; z <= high[2]; z++) {
        if (z < 0 || z >= world.gridBounds[2]) {
            continue;
        }
        for (int y = low[1]; y <= high[1]; y++) {
            if (y < 0 || y >= world.gridBounds[1]) {
                continue;
            }
            for (int x = low[0]; x <= high[0]; x++) {
                if (x < 0 || x >= world.gridBounds[0]) {
                    continue;
                }
                // x runs fastest, then y, then z, the same order as the points in the lump.
                size_t index = (static_cast<size_t>(z) * world.gridBounds[1] + y) * world.gridBounds[0] + x;
                const uint8_t* color = &world.gridColorTexels[index * 4];
                // Black colour marks an empty point. Counting it would darken its surroundings.
                if (!color[0] && !color[1] && !color[2]) {
                    continue;
                }
                float w = weights[0][x - low[0]] * weights[1][y - low[1]] * weights[2][z - low[2]];
                Vec3 a, d, dir;
                DecodeLightGridPoint(color, &world.gridDirectionTexels[index * 4], a, d, dir);
                ambient = ambient + a * w;
                directed = directed + d * w;
                direction = direction + dir * w;
                total += w;
            }
        }
    }
    return total;
}

bool SampleLightGrid(const World& world, const Vec3& point, Vec3& ambient, Vec3& directed, Vec3& direction) {
    if (world.gridColorTexels.empty()) {
        return false;
    }
    int low[3], high[3];
    float w[3][2];
    for (int i = 0; i < 3; i++) {
        float v = (point[i] - world.gridOrigin[i]) * world.gridInverseSpacing[i];
        // floor rather than a plain cast, so points just before the origin work: -0.25 gives low =
        // -1 with weight 0.25 and high = 0 with weight 0.75.
        float f = std::floor(v);
        low[i] = static_cast<int>(f);
        high[i] = low[i] + 1;
        w[i][1] = v - f;
        w[i][0] = 1.0f - w[i][1];
    }
    const float* weights[3] = {w[0], w[1], w[2]};
    float total = R_SetupEntityLightGrid(world, low, high, weights, ambient, directed, direction);
    // Where no lit point is near, the results stay zero and the function still returns true.
    if (total > 0.0f) {
        ambient = ambient * (1.0f / total);
        directed = directed * (1.0f / total);
        direction = direction * (1.0f / total);
    }
    // Averaging directions that differ shortens the vector.
    VectorNormalize(direction);
    return true;
}

// One point whose cell runs from -50000 to 50000 on each axis. Its texels decode to ambient and
// directed light of about 0.25 each, coming from straight up.
void SetDefaultLightGrid(World& world, MapLoadEnvironment& env, MapLightingState& lighting) {
    world.gridOrigin = {0, 0, 0};
    world.gridSpacing = {100000, 100000, 100000};
    world.gridInverseSpacing = {0.00001f, 0.00001f, 0.00001f};
    world.gridTextureOrigin = {-50000, -50000, -50000};
    world.gridTextureScale = {0.00001f, 0.00001f, 0.00001f};
    world.gridBounds[0] = world.gridBounds[1] = world.gridBounds[2] = 1;
    world.gridPointCount = 1;
    world.gridColorTexels = {64, 64, 64, 128};
    world.gridDirectionTexels = {128, 128, 255, 0};
    CreateGridImages(world, env, lighting, 0);
}

void LoadLightGrid(World& world, const MapLump& lump, const MapLoadSettings& settings, MapLoadEnvironment& env,
                   MapLightingState& lighting) {
    // No grid texels are written on this path, and both images are null.
    if (!settings.has3DTextures) {
        Log::Warn("Grid lighting disabled because of missing 3D texture support.");
        if (settings.deluxeMappingAllowed) {
            Log::Warn("Grid deluxe mapping disabled because of missing 3D texture support.");
        }
        lighting.lightGridImage1 = lighting.lightGridImage2 = nullptr;
        return;
    }
    if (settings.precomputedLighting == 0 || world.submodels.empty()) {
        SetDefaultLightGrid(world, env, lighting);
        return;
    }
    Log::Debug("...loading light grid");
    const Vec3 s = world.gridSpacing;
    const WorldSubmodel& bounds = world.submodels[0];
    int64_t pointCount = 1;
    for (int i = 0; i < 3; i++) {
        // The lattice is the multiples of the spacing inside the bounds. For mins -100, maxs 200
        // and spacing 64 the origin is -64, the top 192, and the count 256 / 64 + 1 = 5.
        float origin = s[i] * std::ceil(bounds.mins[i] / s[i]);
        float top = s[i] * std::floor(bounds.maxs[i] / s[i]);
        world.gridOrigin[i] = origin;
        world.gridInverseSpacing[i] = 1.0f / s[i];
        double count = std::trunc((static_cast<double>(top) - origin) / s[i]) + 1.0;
        // Counts come from outside numbers: keep them in a range whose
        // product cannot overflow, and let the size check below refuse them.
        if (!(count >= 1.0)) {
            count = 0.0;
        } else if (count > 1 << 20) {
            count = 1 << 20;
        }
        world.gridBounds[i] = static_cast<int>(count);
        // Three factors of at most 2^20 give at most 2^60, which fits in 64 bits.
        pointCount *= world.gridBounds[i];
        // Half a cell of offset puts grid points on texel centres: point i gets the texture
        // coordinate (i + 0.5) / count.
        world.gridTextureOrigin[i] = origin - 0.5f * s[i];
        world.gridTextureScale[i] = world.gridBounds[i] ? (1.0f / s[i]) / world.gridBounds[i] : 0.0f;
    }
    Log::Debug("grid size (%i %i %i)", static_cast<int>(s.x), static_cast<int>(s.y), static_cast<int>(s.z));
    Log::Debug("grid bounds (%i %i %i)", world.gridBounds[0], world.gridBounds[1], world.gridBounds[2]);
    // The lump must hold exactly eight bytes per point. The fields already written above do no
    // harm, as the default grid overwrites them.
    if (pointCount <= 0 || lump.length % 8 != 0 || pointCount != lump.length / 8) {
        Log::Warn("light grid mismatch, default light grid used");
        SetDefaultLightGrid(world, env, lighting);
        return;
    }
    world.gridPointCount = static_cast<int>(pointCount);
    world.gridColorTexels.assign(pointCount * 4, 0);
    world.gridDirectionTexels.assign(pointCount * 4, 0);
    for (int64_t p = 0; p < pointCount; p++) {
        const uint8_t* in = lump.data + p * 8;
        uint8_t ambientBytes[3] = {in[0], in[1], in[2]};
        uint8_t directedBytes[3] = {in[3], in[4], in[5]};
        if (lighting.overbrightClamping) {
            R_ShiftLightingColor(ambientBytes, lighting.mapOverBrightBits);
            R_ShiftLightingColor(directedBytes, lighting.mapOverBrightBits);
        }
        Vec3 ambient{ambientBytes[0] / 255.0f, ambientBytes[1] / 255.0f, ambientBytes[2] / 255.0f};
        Vec3 directed{directedBytes[0] / 255.0f, directedBytes[1] / 255.0f, directedBytes[2] / 255.0f};
        // Byte 6 is the angle from the z axis and byte 7 the turn around it, with 255 as a full
        // circle. Two zero bytes point straight up.
        float phi = DEG2RAD(in[6] * 360.0f / 255.0f);
        float theta = DEG2RAD(in[7] * 360.0f / 255.0f);
        Vec3 direction{std::cos(theta) * std::sin(phi), std::sin(theta) * std::sin(phi), std::cos(phi)};
        EncodeLightGridPoint(ambient, directed, direction, &world.gridColorTexels[p * 4],
                             &world.gridDirectionTexels[p * 4]);
    }

    // Weights for the neighbours at -1, 0 and +1. The middle one belongs to the empty point
    // itself, which is skipped as black, so the result comes from its lit neighbours.
    static const float boxWeights[3] = {0.25f, 0.5f, 0.25f};
    const float* weights[3] = {boxWeights, boxWeights, boxWeights};
    for (int z = 0; z < world.gridBounds[2]; z++) {
        for (int y = 0; y < world.gridBounds[1]; y++) {
            for (int x = 0; x < world.gridBounds[0]; x++) {
                size_t index = (static_cast<size_t>(z) * world.gridBounds[1] + y) * world.gridBounds[0] + x;
                uint8_t* color = &world.gridColorTexels[index * 4];
                if (color[0] || color[1] || color[2]) {
                    continue;
                }
                int low[3] = {x - 1, y - 1, z - 1};
                int high[3] = {x + 1, y + 1, z + 1};
                Vec3 ambient, directed, direction;
                float w = R_SetupEntityLightGrid(world, low, high, weights, ambient, directed, direction);
                if (w > 0.0f) {
                    float inv = 1.0f / w;
                    // Written in place, so a point filled here counts as lit for the points after
                    // it. A point with no lit neighbour stays black, and samplers skip it.
                    EncodeLightGridPoint(ambient * inv, directed * inv, direction * inv, color,
                                         &world.gridDirectionTexels[index * 4]);
                }
            }
        }
    }
    // Created last, because the images take their pixels from the filled lattice.
    CreateGridImages(world, env, lighting, 1);
    Log::Debug("%i light grid points created", world.gridPointCount);
}
