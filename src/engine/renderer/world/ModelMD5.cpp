/*
 * Parses MD5 mesh text into an MD5Model with vertices in the bind pose, then splits its surfaces
 * into pieces for GPU skinning. LoadMD5Mesh drives one Md5Text cursor through the file in order:
 * header, joints, then a ParseMesh call for each mesh. Joints must come first, because ParseMesh
 * checks weights against the bone count and uses the bones to place vertices. Bounds and scale
 * follow once the meshes are in, and BuildGpuPieces runs last, on the weights and triangles
 * ParseMesh stored.
 */
#include "renderer/world/ModelLoaders.h"
#include "renderer/world/WorldDrop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "renderer/world/TangentSpace.h"

namespace {

constexpr int MD5_VERSION = 10;
constexpr int MAX_BONES = 256;
constexpr int MAX_VERTS = 10000;
constexpr int MAX_TRIANGLES = 20000;
// The most weights one vertex may carry. It also fixes the four boneFactors entries per vertex and
// the size of the gathered array in BuildGpuPieces.
constexpr int MAX_WEIGHTS = 4;

// A forward-only token reader over its own copy of the text. The cursor points into that copy, so
// text_ has to be declared, and thus built, before cursor_, and a copied reader would still point
// into the first one's text. The name is held by reference and must outlive the reader.
class Md5Text {
public:
    Md5Text(const std::string& name, const std::string& text) : name_(name), text_(text), cursor_(text_.c_str()) {}

    std::string Next() { return COM_ParseExt(&cursor_, true); }
    // False (with the warning) when the next token is not the keyword.
    bool Expect(const char* keyword) {
        std::string token = Next();
        if (Q_StrCaseCompare(token.c_str(), keyword) != 0) {
            Log::Warn("R_LoadMD5: expected '%s' found '%s' in model '%s'", keyword, token, name_);
            return false;
        }
        return true;
    }
    // A token that is not a number reads as 0 without a warning. Text that has slipped out of step
    // is noticed at the next Expect, not here.
    int Int() { return std::atoi(Next().c_str()); }
    // Counts are read this way because strtol saturates on overflow: an absurdly long number
    // becomes a huge value that the range checks still catch.
    long Long() { return std::strtol(Next().c_str(), nullptr, 10); }
    float Float() { return static_cast<float>(std::atof(Next().c_str())); }
    // Reads n numbers between round brackets; out must have room for n floats.
    bool Vector(float* out, int n) {
        if (!Expect("(")) {
            return false;
        }
        for (int i = 0; i < n; i++) {
            out[i] = Float();
        }
        return Expect(")");
    }

private:
    const std::string& name_;
    std::string text_;
    const char* cursor_;
};

// The file stores just x, y and z of a unit quaternion, and w is rebuilt from the unit length with
// a negative sign. For (0.6, 0, 0), t is 0.64 and w is -0.8. Rounding can push the sum of squares
// past 1, so a negative t gives 0 instead of the root of a negative number.
float QuatW(float x, float y, float z) {
    float t = 1.0f - (x * x + y * y + z * z);
    return t < 0.0f ? 0.0f : -std::sqrt(t);
}

bool Refuse(const std::string& name, const char* what) {
    Log::Warn("R_LoadMD5: '%s' has %s", name, what);
    return false;
}

// Reads one mesh block and derives its bind-pose vertices and tangent frames. The block is read in
// full first, since vertices name weights that come later in the text. False means a warning was
// logged, and the caller gives up the whole model.
bool ParseMesh(Md5Text& in, const std::string& name, int meshNumber, MD5Model& model, MD5Surface& surface,
               const FindModelMaterial& find) {
    const int numBones = static_cast<int>(model.bones.size());
    if (!in.Expect("mesh") || !in.Expect("{") || !in.Expect("shader")) {
        return false;
    }
    surface.shaderName = in.Next().substr(0, 63);
    surface.material = find ? find(surface.shaderName) : nullptr;
    if (!in.Expect("numVerts")) {
        return false;
    }
    long numVerts = in.Long();
    if (numVerts > MAX_VERTS) {
        WorldDrop("R_LoadMD5: '%s' has more than %i verts on a surface (%i)", name, MAX_VERTS,
                  static_cast<int>(numVerts));
    }
    if (numVerts < 0) {
        return Refuse(name, "a negative vertex count");
    }
    surface.vertexes.resize(numVerts);
    for (long v = 0; v < numVerts; v++) {
        MD5Vertex& vertex = surface.vertexes[v];
        if (!in.Expect("vert")) {
            return false;
        }
        // The vertex's own number is skipped: records are stored in the order they appear. The
        // same holds for triangles and weights below.
        in.Next();
        if (!in.Vector(vertex.texCoords, 2)) {
            return false;
        }
        vertex.firstWeight = in.Int();
        vertex.numWeights = in.Int();
        if (vertex.numWeights > MAX_WEIGHTS) {
            WorldDrop("R_LoadMD5: vertex %i requires more than %i weights on surface (%i) in model '%s'",
                      static_cast<int>(v), MAX_WEIGHTS, meshNumber, name);
        }
        if (vertex.numWeights < 0) {
            return Refuse(name, "a vertex with a negative weight count");
        }
    }
    if (!in.Expect("numTris")) {
        return false;
    }
    long numTris = in.Long();
    if (numTris > MAX_TRIANGLES) {
        WorldDrop("R_LoadMD5: '%s' has more than %i triangles on a surface (%i)", name, MAX_TRIANGLES,
                  static_cast<int>(numTris));
    }
    if (numTris < 0) {
        return Refuse(name, "a negative triangle count");
    }
    surface.triangles.resize(numTris);
    for (SurfaceTriangle& tri : surface.triangles) {
        if (!in.Expect("tri")) {
            return false;
        }
        in.Next();
        for (int32_t& index : tri.indexes) {
            long value = in.Long();
            // Checked as a long before narrowing, so a large value cannot wrap into the valid
            // range.
            if (value < 0 || value >= numVerts) {
                return Refuse(name, "a triangle vertex number out of range");
            }
            index = static_cast<int32_t>(value);
        }
    }
    if (!in.Expect("numWeights")) {
        return false;
    }
    long numWeights = in.Long();
    // The ceiling is 10000 * 4 = 40000, enough for a full mesh in which no vertices share a
    // weight.
    if (numWeights < 0 || numWeights > MAX_VERTS * MAX_WEIGHTS) {
        return Refuse(name, "a weight count out of range");
    }
    surface.weights.resize(numWeights);
    for (MD5Weight& weight : surface.weights) {
        if (!in.Expect("weight")) {
            return false;
        }
        in.Next();
        long joint = in.Long();
        if (joint < 0 || joint >= numBones) {
            return Refuse(name, "a weight on a joint out of range");
        }
        // The cast to 8 bits loses nothing: joint is below numBones, which LoadMD5Mesh holds to
        // 256.
        weight.boneIndex = static_cast<uint8_t>(joint);
        weight.boneWeight = in.Float();
        float offset[3];
        if (!in.Vector(offset, 3)) {
            return false;
        }
        weight.offset = {offset[0], offset[1], offset[2]};
    }
    if (!in.Expect("}")) {
        return false;
    }

    for (MD5Vertex& vertex : surface.vertexes) {
        // This has to wait until the weight count is known. The sum is made in 64 bits, so a first
        // weight near the top of the int range cannot wrap past the test.
        if (static_cast<int64_t>(vertex.firstWeight) < 0 ||
            static_cast<int64_t>(vertex.firstWeight) + vertex.numWeights > numWeights) {
            return Refuse(name, "a vertex whose weights lie outside its mesh");
        }
        Vec3 position;
        for (int w = 0; w < vertex.numWeights; w++) {
            const MD5Weight& weight = surface.weights[vertex.firstWeight + w];
            const MD5Bone& bone = model.bones[weight.boneIndex];
            Vec3 rotated;
            QuatTransformVector(bone.rotation, weight.offset, rotated);
            // Each weight holds a point in its bone's space; it is rotated, moved by the bone's
            // origin and added in by its share. Points at x = 4 and x = 8 with weights 0.75 and
            // 0.25 give 3 + 2 = 5. No parent is applied, so joint transforms are taken as already
            // in model space.
            position = position + (rotated + bone.origin) * weight.boneWeight;
            vertex.boneIndexes[w] = weight.boneIndex;
            vertex.boneWeights[w] = weight.boneWeight;
        }
        vertex.position[0] = position.x;
        vertex.position[1] = position.y;
        vertex.position[2] = position.z;
        vertex.position[3] = 1.0f;
    }
    auto pos = [&](int v) {
        const float* p = surface.vertexes[v].position;
        return Vec3{p[0], p[1], p[2]};
    };
    // Each triangle adds its tangent, binormal and normal to its three corners, and the loop after
    // this normalizes the sums, which smooths them across shared vertices. Positions must be final
    // for the whole surface by now.
    for (const SurfaceTriangle& tri : surface.triangles) {
        Vec3 p0 = pos(tri.indexes[0]), p1 = pos(tri.indexes[1]), p2 = pos(tri.indexes[2]);
        Vec3 normal = PlaneNormalFromPoints(p0, p1, p2);
        Vec3 tangent, binormal;
        TriangleTangents(tangent, binormal, p0, p1, p2, surface.vertexes[tri.indexes[0]].texCoords,
                         surface.vertexes[tri.indexes[1]].texCoords, surface.vertexes[tri.indexes[2]].texCoords);
        for (int32_t index : tri.indexes) {
            MD5Vertex& v = surface.vertexes[index];
            for (int k = 0; k < 3; k++) {
                v.tangent[k] += tangent[k];
                v.binormal[k] += binormal[k];
                v.normal[k] += normal[k];
            }
        }
    }
    for (MD5Vertex& v : surface.vertexes) {
        for (float* vector : {v.tangent, v.binormal, v.normal}) {
            Vec3 value{vector[0], vector[1], vector[2]};
            VectorNormalize(value);
            vector[0] = value.x;
            vector[1] = value.y;
            vector[2] = value.z;
            // Directions get 0 in the fourth component where positions get 1, so a 4x4 transform
            // would not translate them.
            vector[3] = 0.0f;
        }
    }
    return true;
}

// Splits each surface into pieces that use at most boneLimit bones. Each pass starts an empty
// piece and walks the triangles not yet placed, taking those whose new bones still fit; what is
// left over goes to the next pass. Every pass that continues places at least one triangle, so the
// loop ends.
void BuildGpuPieces(const std::string& name, MD5Model& model, int boneLimit) {
    for (size_t s = 0; s < model.surfaces.size(); s++) {
        const MD5Surface& surface = *model.surfaces[s];
        std::vector<bool> used(surface.triangles.size(), false);
        size_t remaining = surface.triangles.size();
        while (remaining > 0) {
            bool referenced[MAX_BONES] = {};
            int boneCount = 0;
            MD5GpuPiece piece;
            piece.surfaceIndex = static_cast<int>(s);
            for (size_t t = 0; t < surface.triangles.size(); t++) {
                if (used[t]) {
                    continue;
                }
                // Three corners with four weights each give at most 12 new bones. They are
                // collected here first, so a triangle that turns out not to fit leaves the piece's
                // bone set unchanged.
                int gathered[12];
                int gatheredCount = 0;
                bool skip = false, weighted = false;
                for (int k = 0; k < 3 && !skip; k++) {
                    const MD5Vertex& v = surface.vertexes[surface.triangles[t].indexes[k]];
                    for (int w = 0; w < v.numWeights && w < MAX_WEIGHTS; w++) {
                        weighted = true;
                        int bone = v.boneIndexes[w];
                        if (referenced[bone]) {
                            continue;
                        }
                        // With a limit of 32 and 30 bones in the piece, a triangle bringing three
                        // new bones gathers two and is skipped at the third, as 30 + 2 reaches the
                        // limit.
                        if (boneCount + gatheredCount >= boneLimit) {
                            skip = true;
                            break;
                        }
                        if (std::find(gathered, gathered + gatheredCount, bone) == gathered + gatheredCount) {
                            gathered[gatheredCount++] = bone;
                        }
                    }
                }
                if (skip) {
                    continue;
                }
                for (int g = 0; g < gatheredCount; g++) {
                    referenced[gathered[g]] = true;
                }
                boneCount += gatheredCount;
                // A triangle with no weights at all is never marked as used, so it stays in
                // remaining until a pass comes out empty.
                if (weighted) {
                    used[t] = true;
                    remaining--;
                    piece.triangles.push_back(surface.triangles[t]);
                }
            }
            // Nothing could be placed, either because a triangle needs more bones than the limit
            // or because it has no weights. Without this break the loop would spin forever. The
            // leftover triangles get no GPU piece but stay in surface.triangles, and the next
            // surface is still handled.
            if (piece.triangles.empty()) {
                Log::Warn("R_LoadMD5: could not add triangles to a remaining VBO surfaces for model '%s'", name);
                break;
            }
            piece.boneRemap.assign(MAX_BONES, 0);
            piece.boneRemapInverse.assign(MAX_BONES, 0);
            // Bones get slots in ascending order: if the piece uses bones 3, 7 and 20, they map to
            // 0, 1 and 2, and the inverse table turns slot 1 back into 7. Bones outside the piece
            // keep 0 in boneRemap, so a 0 there does not show that a bone is used.
            for (int b = 0; b < MAX_BONES; b++) {
                if (referenced[b]) {
                    piece.boneRemap[b] = piece.boneCount;
                    piece.boneRemapInverse[piece.boneCount] = b;
                    piece.boneCount++;
                }
            }
            // Sized for the whole surface because the piece's triangles keep the surface's vertex
            // numbers. Entries of vertices the piece does not draw are filled too, but their slots
            // mean nothing.
            piece.boneFactors.assign(surface.vertexes.size() * 4, 0);
            for (size_t v = 0; v < surface.vertexes.size(); v++) {
                const MD5Vertex& vertex = surface.vertexes[v];
                for (int w = 0; w < vertex.numWeights && w < MAX_WEIGHTS; w++) {
                    // A weight from the file may be any float: only 0..1 maps onto a byte.
                    float scaled = 255.0f * vertex.boneWeights[w];
                    int weight = std::isfinite(scaled)
                                     ? static_cast<int>(std::nearbyint(std::clamp(scaled, 0.0f, 255.0f)))
                                     : 0;
                    // The weight goes in the high byte and the bone's slot in the low byte. A
                    // weight of 0.5 scales to 127.5 and rounds to 128, so with slot 3 the entry is
                    // 128 * 256 + 3 = 32771.
                    piece.boneFactors[v * 4 + w] =
                        static_cast<uint16_t>((weight << 8) | (piece.boneRemap[vertex.boneIndexes[w]] & 0xFF));
                }
            }
            model.gpuPieces.push_back(std::move(piece));
        }
    }
}

}  // namespace

std::unique_ptr<MD5Model> LoadMD5Mesh(const std::string& name, const std::string& text, const FindModelMaterial& find,
                                      int gpuBoneLimit) {
    Md5Text in(name, text);
    if (!in.Expect("MD5Version")) {
        return nullptr;
    }
    int version = in.Int();
    if (version != MD5_VERSION) {
        Log::Warn("R_LoadMD5: %s has wrong version (%i should be %i)", name, version, MD5_VERSION);
        return nullptr;
    }
    // Two tokens, the command line keyword and its value, are passed over without a check.
    in.Next();
    in.Next();
    if (!in.Expect("numJoints")) {
        return nullptr;
    }
    long numBones = in.Long();
    if (!in.Expect("numMeshes")) {
        return nullptr;
    }
    long numMeshes = in.Long();
    if (numBones <= 0) {
        Log::Warn("R_LoadMD5: '%s' has no bones", name);
        return nullptr;
    }
    if (numBones > MAX_BONES) {
        Log::Warn("R_LoadMD5: '%s' has more than %i bones (%i)", name, MAX_BONES, static_cast<int>(numBones));
        return nullptr;
    }
    auto model = std::make_unique<MD5Model>();
    model->bones.resize(numBones);
    if (!in.Expect("joints") || !in.Expect("{")) {
        return nullptr;
    }
    for (MD5Bone& bone : model->bones) {
        bone.name = in.Next().substr(0, 63);
        long parent = in.Long();
        // A parent of -1 marks a root bone, so it is the one negative value let through.
        if (parent < -1 || parent >= numBones) {
            WorldDrop("R_LoadMD5: '%s' has bone '%s' with bad parent index %i while numBones is %i", name, bone.name,
                      static_cast<int>(parent), static_cast<int>(numBones));
        }
        bone.parentIndex = static_cast<int8_t>(parent);
        float origin[3], q[3];
        if (!in.Vector(origin, 3) || !in.Vector(q, 3)) {
            return nullptr;
        }
        bone.origin = {origin[0], origin[1], origin[2]};
        bone.rotation = {q[0], q[1], q[2], QuatW(q[0], q[1], q[2])};
        // The file's pose is kept a second time as the bind pose.
        bone.bindRotation = bone.rotation;
        bone.bindTranslation = bone.origin;
        bone.bindScale = 1.0f;
    }
    if (!in.Expect("}")) {
        return nullptr;
    }
    if (numMeshes <= 0) {
        Log::Warn("R_LoadMD5: '%s' has no surfaces", name);
        return nullptr;
    }
    // Every mesh takes text; a count the file cannot hold is refused when its
    // keywords run out, but the records are not allocated ahead of that.
    for (long m = 0; m < numMeshes; m++) {
        auto surface = std::make_unique<MD5Surface>();
        // A plain back pointer. It stays good because the model owns its surfaces and sits on the
        // heap, so handing over the unique_ptr does not move it.
        surface->model = model.get();
        if (!ParseMesh(in, name, static_cast<int>(m), *model, *surface, find)) {
            return nullptr;
        }
        model->surfaces.push_back(std::move(surface));
    }
    // The box starts inside out, so the first point added sets both corners.
    model->bounds[0] = {99999, 99999, 99999};
    model->bounds[1] = {-99999, -99999, -99999};
    for (const auto& surface : model->surfaces) {
        for (const MD5Vertex& v : surface->vertexes) {
            BoundsAddPoint(Vec3{v.position[0], v.position[1], v.position[2]}, model->bounds[0], model->bounds[1]);
        }
    }
    // The scale is the largest absolute coordinate, and vertex positions are divided by it to lie
    // within -1..1: with a scale of 64, a vertex at 32 becomes 0.5. The bounds, bone origins and
    // weight offsets keep their full size. The test for a positive scale avoids dividing by zero
    // when each vertex is at the origin.
    model->scale = BoundsMaxAbsCoordinate(model->bounds[0], model->bounds[1]);
    if (model->scale > 0.0f) {
        float inv = 1.0f / model->scale;
        for (auto& surface : model->surfaces) {
            for (MD5Vertex& v : surface->vertexes) {
                for (int k = 0; k < 3; k++) {
                    v.position[k] *= inv;
                }
            }
        }
    }
    BuildGpuPieces(name, *model, gpuBoneLimit);
    return model;
}
