/*
 * Turns the bytes of an MD3 file into an MDVModel and looks up tags in the result. LoadMD3 reads
 * the header, then the frames, the tags and the surfaces in turn, seeking to offsets taken from
 * the file; a block's range is checked against the file size before its records are allocated.
 * Later steps lean on earlier counts: the frame count sizes both the tag table and the vertex data
 * of a surface. FindModelTag relies on the frame-by-frame tag order that LoadMD3 stores.
 */
#include "renderer/world/ModelLoaders.h"
#include "renderer/world/WorldDrop.h"

#include <cmath>
#include <cstring>

#include "renderer/world/ByteReader.h"

namespace {

constexpr int MD3_VERSION = 15;
constexpr int MD3_HEADER = 108;
constexpr int MD3_SURFACE_HEADER = 108;
constexpr int MD3_MAX_VERTS = 10000;
constexpr int MD3_MAX_TRIANGLES = 20000;

Vec3 ReadVec3(ByteReader& r) {
    Vec3 v;
    v.x = r.F32();
    v.y = r.F32();
    v.z = r.F32();
    return v;
}

std::unique_ptr<MDVModel> Refuse(const std::string& name, const char* what) {
    Log::Warn("R_LoadMD3: %s has %s outside the file", name, what);
    return nullptr;
}

}  // namespace

// The four magic bytes are skipped unchecked, so the caller must have matched them, as
// LoadMD3Levels does. The model stays in a local owner until the end, so an early return frees
// what was read so far.
std::unique_ptr<MDVModel> LoadMD3(const std::string& name, const std::string& data, const FindModelMaterial& find) {
    const uint64_t size = data.size();
    ByteReader r(data.data(), size);
    if (size < MD3_HEADER) {
        Log::Warn("R_LoadMD3: %s is too short for its header", name);
        return nullptr;
    }
    r.Skip(4);
    int32_t version = r.S32();
    if (version != MD3_VERSION) {
        Log::Warn("R_LoadMD3: %s has wrong version (%i should be %i)", name, version, MD3_VERSION);
        return nullptr;
    }
    r.Skip(64 + 4);
    int32_t numFrames = r.S32();
    int32_t numTags = r.S32();
    int32_t numSurfaces = r.S32();
    r.Skip(4);
    int32_t ofsFrames = r.S32();
    int32_t ofsTags = r.S32();
    int32_t ofsSurfaces = r.S32();
    int32_t ofsEnd = r.S32();

    auto model = std::make_unique<MDVModel>();
    model->fileEnd = ofsEnd;
    if (numFrames < 1) {
        Log::Warn("R_LoadMD3: %s has no frames", name);
        return nullptr;
    }
    // A frame record is 56 bytes: three vectors of 12, a 4-byte radius and 16 bytes that are
    // skipped.
    if (!RangeInside(ofsFrames, numFrames, 56, size)) {
        return Refuse(name, "frames");
    }
    // The product is taken in 64 bits because two large counts would overflow 32. A tag record is
    // 112 bytes: a 64-byte name, an origin of 12 and three axes of 12.
    if (numTags < 0 || !RangeInside(ofsTags, static_cast<int64_t>(numFrames) * numTags, 112, size)) {
        return Refuse(name, "tags");
    }
    if (numSurfaces < 0) {
        return Refuse(name, "surfaces");
    }
    model->frames.resize(numFrames);
    r.Seek(ofsFrames);
    for (MDVFrame& frame : model->frames) {
        frame.mins = ReadVec3(r);
        frame.maxs = ReadVec3(r);
        frame.localOrigin = ReadVec3(r);
        frame.radius = r.F32();
        r.Skip(16);
    }
    model->tags.resize(static_cast<size_t>(numFrames) * numTags);
    model->tagNames.resize(numTags);
    r.Seek(ofsTags);
    for (size_t i = 0; i < model->tags.size(); i++) {
        std::string tagName = r.FixedString(64);
        // Names come from the first frame's tags; later frames are taken to list the same tags in
        // the same order. With 3 tags, entry 7 is tag 1 of frame 2.
        if (i < static_cast<size_t>(numTags)) {
            model->tagNames[i] = tagName.substr(0, 63);
        }
        model->tags[i].origin = ReadVec3(r);
        for (Vec3& axis : model->tags[i].axis) {
            axis = ReadVec3(r);
        }
    }

    int64_t surfaceStart = ofsSurfaces;
    // The surface count has no upper limit of its own: too large a count ends in a refusal once
    // the next header falls outside the file.
    for (int s = 0; s < numSurfaces; s++) {
        if (!RangeInside(surfaceStart, 1, MD3_SURFACE_HEADER, size)) {
            return Refuse(name, "a surface");
        }
        r.Seek(surfaceStart);
        r.Skip(4);
        std::string surfaceName = r.FixedString(64);
        r.Skip(4);
        r.S32();  // the surface's own frame count; the model's is used
        int32_t numShaders = r.S32();
        int32_t numVerts = r.S32();
        int32_t numTriangles = r.S32();
        int32_t ofsTriangles = r.S32();
        int32_t ofsShaders = r.S32();
        int32_t ofsSt = r.S32();
        int32_t ofsXyzNormals = r.S32();
        int32_t ofsSurfaceEnd = r.S32();
        if (numVerts > MD3_MAX_VERTS) {
            WorldDrop("R_LoadMD3: %s has more than %i verts on a surface (%i)", name, MD3_MAX_VERTS, numVerts);
        }
        // Widened before the multiplication, so a huge count from the file cannot wrap and slip
        // under the limit.
        if (static_cast<int64_t>(numTriangles) * 3 > MD3_MAX_TRIANGLES * 3) {
            WorldDrop("R_LoadMD3: %s has more than %i triangles on a surface (%i)", name, MD3_MAX_TRIANGLES,
                      numTriangles);
        }
        // Offsets count from the start of the surface, and surfaceStart is 64 bits wide, so the
        // sums cannot wrap. Just the first shader record is checked, because no other is read.
        if (numVerts < 0 || numTriangles < 0 || numShaders < 0 ||
            !RangeInside(surfaceStart + ofsTriangles, numTriangles, 12, size) ||
            (numShaders > 0 && !RangeInside(surfaceStart + ofsShaders, 1, 68, size)) ||
            !RangeInside(surfaceStart + ofsSt, numVerts, 8, size) ||
            !RangeInside(surfaceStart + ofsXyzNormals, static_cast<int64_t>(numVerts) * numFrames, 8, size) ||
            ofsTriangles < 0 || ofsSt < 0 || ofsXyzNormals < 0 || ofsShaders < 0) {
            return Refuse(name, "surface data");
        }

        auto surface = std::make_unique<MDVSurface>();
        surface->model = model.get();
        std::string lower = surfaceName.substr(0, 63);
        Q_StrToLower(lower.data());
        // A one-character suffix after an underscore is dropped, so "head_1" becomes "head".
        if (lower.size() > 2 && lower[lower.size() - 2] == '_') {
            lower.resize(lower.size() - 2);
        }
        surface->name = lower;
        if (numShaders > 0) {
            r.Seek(surfaceStart + ofsShaders);
            surface->shaderName = r.FixedString(64);
        }
        surface->material = find ? find(surface->shaderName) : nullptr;

        r.Seek(surfaceStart + ofsTriangles);
        surface->triangles.resize(numTriangles);
        for (SurfaceTriangle& tri : surface->triangles) {
            for (int32_t& index : tri.indexes) {
                index = r.S32();
                // One bad index refuses the whole model, not just this surface.
                if (index < 0 || index >= numVerts) {
                    Log::Warn("R_LoadMD3: %s has a triangle vertex number out of range (%i)", name, index);
                    return nullptr;
                }
            }
        }
        surface->vertexCount = numVerts;
        size_t total = static_cast<size_t>(numVerts) * numFrames;
        surface->positions.resize(total);
        surface->normals.resize(total);
        r.Seek(surfaceStart + ofsXyzNormals);
        // The records hold frame 0's vertices, then frame 1's and so on, so vertex v of frame f
        // sits at f * vertexCount + v.
        for (size_t v = 0; v < total; v++) {
            int16_t x = r.S16(), y = r.S16(), z = r.S16();
            uint16_t packed = r.U16();
            // Coordinates are fixed point in steps of 1/64: a stored 96 is 1.5, and 16 bits reach
            // about 512 units either way.
            surface->positions[v] = Vec3{x * (1.0f / 64), y * (1.0f / 64), z * (1.0f / 64)};
            // The high byte is the angle around z and the low byte the angle away from z, each
            // spreading 0..255 over a full turn. A packed 0 gives (0, 0, 1).
            float lat = (packed >> 8) * (2.0f * static_cast<float>(M_PI) / 255.0f);
            float lng = (packed & 0xFF) * (2.0f * static_cast<float>(M_PI) / 255.0f);
            surface->normals[v] =
                Vec3{std::cos(lat) * std::sin(lng), std::sin(lat) * std::sin(lng), std::cos(lng)};
        }
        surface->texCoords.resize(static_cast<size_t>(numVerts) * 2);
        r.Seek(surfaceStart + ofsSt);
        for (float& st : surface->texCoords) {
            st = r.F32();
        }
        if (!r.Ok()) {
            return Refuse(name, "surface data");
        }
        model->surfaces.push_back(std::move(surface));
        if (ofsSurfaceEnd <= 0) {
            // A surface that does not move the cursor on would be read again.
            if (s + 1 < numSurfaces) {
                return Refuse(name, "a surface");
            }
        }
        // The end offset is relative to this surface, so it is added, not assigned; the range
        // check at the top of the loop tests the new position.
        surfaceStart += ofsSurfaceEnd;
    }
    return model;
}

int FindModelTag(const MDVModel& model, int frame, const char* tagName, int first, const MDVTag** out) {
    *out = nullptr;
    // Refusing an empty frame list keeps the clamp below from getting an upper bound of -1. A
    // first equal to the tag count passes and finds nothing, so a search can resume at the last
    // hit plus one.
    if (model.TagCount() < first || first < 0 || model.frames.empty()) {
        return -1;
    }
    frame = std::clamp(frame, 0, model.FrameCount() - 1);
    for (int i = first; i < model.TagCount(); i++) {
        if (model.tagNames[i] == tagName) {
            *out = &model.tags[static_cast<size_t>(frame) * model.TagCount() + i];
            return i;
        }
    }
    return -1;
}
