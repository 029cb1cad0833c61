/*
 * Appends surfaces to the current batch as processor-written vertexes and indexes. Each adder
 * first reserves room with Tess_CheckOverflow, which may end the batch and empty it, and only then
 * reads the counters to find its base vertex and write positions. It advances the counters last,
 * since they mark where its own data starts. Polygons and quads build their tangent frames from
 * their corners, MD3 surfaces blend two frames, and MD5 and IQM surfaces are skinned with bones
 * from SetupSkinningBones. When skipTangents is set, the polygon and model adders leave the packed
 * frames unwritten.
 */
#include "renderer/world/Tessellator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/gl/GLState.h"
#include "renderer/world/SkeletalMath.h"
#include "renderer/world/TangentSpace.h"
#include "renderer/world/WorldDrop.h"

// verts and indexes are plain views of the arrays owned by cpuVerts and cpuIndexes. The adders
// write only through the views.
Tessellator::Tessellator()
    : cpuVerts(new TessVertex[SHADER_MAX_VERTEXES]), cpuIndexes(new uint32_t[SHADER_MAX_INDEXES]) {
    verts = cpuVerts.get();
    indexes = cpuIndexes.get();
}

// Only the counters, the queued ranges and the vertex-buffer modes are cleared. Array contents,
// skipTangents, the hooks and the stream positions stay, so an attribute an adder does not write
// keeps what the slot held before.
void Tessellator::Reset() {
    numIndexes = 0;
    numVertexes = 0;
    multiDraw.Clear();
    vboVertexSkinning = false;
    vboVertexAnimation = false;
    numBones = 0;
}

// Must run before a caller takes numVertexes, numIndexes or a write pointer, because ending the
// batch can change them all. A caller has to ask for its whole surface at once: a restart between
// its vertexes and its indexes would separate the two.
void Tess_CheckOverflow(Tessellator& tess, int v, int i) {
    if (TessFits(tess.numVertexes, v, tess.numIndexes, i)) {
        return;
    }
    if (tess.end) {
        tess.end();
    } else {
        tess.Reset();
    }
    // The size tests follow the flush, so geometry queued earlier has already gone to the end hook
    // when an oversized request drops. The largest accepted request is one below the limit, for
    // vertexes and indexes alike.
    if (v > SHADER_MAX_VERTEXES - 1) {
        WorldDrop("Tess_CheckOverflow: verts > max (%d > %d)", v, SHADER_MAX_VERTEXES);
    }
    if (i > SHADER_MAX_INDEXES - 1) {
        WorldDrop("Tess_CheckOverflow: indexes > max (%d > %d)", i, SHADER_MAX_INDEXES);
    }
    if (tess.begin) {
        tess.begin();
    }
}

void Tess_AddTriangles(Tessellator& tess, const SurfaceVertex* vertexes, const SurfaceTriangle* triangles,
                       int vertexCount, int triangleCount) {
    Tess_CheckOverflow(tess, vertexCount, triangleCount * 3);
    // Surface indexes count from the surface's own first vertex, so they are shifted by the
    // vertexes already in the batch: with 100 present, triangle 0, 1, 2 is stored as 100, 101,
    // 102.
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    for (int t = 0; t < triangleCount; t++) {
        for (int k = 0; k < 3; k++) {
            *index++ = base + static_cast<uint32_t>(triangles[t].indexes[k]);
        }
    }
    TessVertex* out = tess.verts + tess.numVertexes;
    for (int v = 0; v < vertexCount; v++) {
        const SurfaceVertex& in = vertexes[v];
        out[v].xyz = in.position;
        std::memcpy(out[v].color, in.color, 4);
        std::memcpy(out[v].qtangents, in.tangentFrame, 8);
        // One array of four carries both coordinate pairs: the surface's in 0 and 1, the
        // lightmap's in 2 and 3.
        out[v].texCoords[0] = in.texCoords[0];
        out[v].texCoords[1] = in.texCoords[1];
        out[v].texCoords[2] = in.lightmapCoords[0];
        out[v].texCoords[3] = in.lightmapCoords[1];
    }
    tess.numIndexes += triangleCount * 3;
    tess.numVertexes += vertexCount;
}

void Tess_SurfacePolychain(Tessellator& tess, const PolyVertex* vertexes, int n) {
    // A polygon needs three points; fewer would make a negative index count.
    if (n < 3) {
        return;
    }
    // The polygon becomes a fan around point 0, with n - 2 triangles and so 3n - 6 indexes. Five
    // points give 0 1 2, 0 2 3 and 0 3 4, nine indexes. This only covers the outline correctly if
    // the polygon is convex.
    Tess_CheckOverflow(tess, n, 3 * n - 6);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    for (int j = 0; j + 2 < n; j++) {
        *index++ = base;
        *index++ = base + j + 1;
        *index++ = base + j + 2;
    }
    TessVertex* out = tess.verts + tess.numVertexes;
    if (tess.skipTangents) {
        for (int i = 0; i < n; i++) {
            out[i].xyz = vertexes[i].xyz;
            std::memcpy(out[i].color, vertexes[i].modulate, 4);
            out[i].texCoords[0] = vertexes[i].st[0];
            out[i].texCoords[1] = vertexes[i].st[1];
        }
    } else {
        std::vector<Vec3> tangents(n), binormals(n), normals(n);
        for (int j = 0; j + 2 < n; j++) {
            int corner[3] = {0, j + 1, j + 2};
            Vec3 normal = PlaneNormalFromPoints(vertexes[0].xyz, vertexes[j + 1].xyz, vertexes[j + 2].xyz);
            Vec3 t, b;
            TriangleTangents(t, b, vertexes[0].xyz, vertexes[j + 1].xyz, vertexes[j + 2].xyz, vertexes[0].st,
                             vertexes[j + 1].st, vertexes[j + 2].st);
            // Contributions are added per corner and normalised later, which smooths the frame
            // across the fan. Each triangle's vectors have unit length, so a large triangle weighs
            // no more than a small one. Point 0 belongs to every triangle and gathers them all.
            for (int c : corner) {
                tangents[c] = tangents[c] + t;
                binormals[c] = binormals[c] + b;
                normals[c] = normals[c] + normal;
            }
        }
        for (int i = 0; i < n; i++) {
            VectorNormalize(normals[i]);
            BuildTangentFrame(tangents[i], binormals[i], normals[i], out[i].qtangents);
            out[i].xyz = vertexes[i].xyz;
            std::memcpy(out[i].color, vertexes[i].modulate, 4);
            out[i].texCoords[0] = vertexes[i].st[0];
            out[i].texCoords[1] = vertexes[i].st[1];
        }
    }
    tess.numIndexes += 3 * n - 6;
    tess.numVertexes += n;
}

namespace {

void Trace(const char* text) {
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(text);
    }
}

// One quad of four corners, texture coordinates (0, 0), (1, 0), (1, 1),
// (0, 1) from corner 0 on, all with one tangent frame.
void AddQuad(Tessellator& tess, const Vec3 corners[4], const int16_t frame[4], const float color[4]) {
    Tess_CheckOverflow(tess, 4, 6);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    // The two triangles share the diagonal from corner 1 to corner 3 and wind the same way, so
    // culling treats both halves alike.
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int k = 0; k < 6; k++) {
        index[k] = base + order[k];
    }
    TessVertex* out = tess.verts + tess.numVertexes;
    for (int v = 0; v < 4; v++) {
        out[v].xyz = corners[v];
        out[v].texCoords[0] = kQuadTexCoords[v][0];
        out[v].texCoords[1] = kQuadTexCoords[v][1];
        std::memcpy(out[v].qtangents, frame, 8);
        for (int c = 0; c < 4; c++) {
            // The fraction is cut off, not rounded: 0.5 gives 127.5 and is stored as 127. There is
            // no clamp, so callers must pass components from 0 to 1.
            out[v].color[c] = static_cast<uint8_t>(static_cast<int>(color[c] * 255.0f));
        }
    }
    tess.numIndexes += 6;
    tess.numVertexes += 4;
}

}  // namespace

void Tess_AddQuadStampExt(Tessellator& tess, const Vec3& origin, const Vec3& left, const Vec3& up,
                          const float color[4], const Vec3& viewForward) {
    Trace("--- Tess_AddQuadStampExt ---\n");
    // left and up are half extents: with lengths of 8 the quad measures 16 by 16.
    const Vec3 corners[4] = {origin + left + up, origin - left + up, origin - left - up, origin + left - up};
    int16_t frame[4];
    // The quad is lit as if it faced the viewer: left and up act as tangent and binormal, and the
    // normal is the reversed view direction. Their lengths do not matter, as the frame is
    // normalised while it is built.
    BuildTangentFrame(left, up, -viewForward, frame);
    AddQuad(tess, corners, frame, color);
}

void Tess_AddQuadStampExt2(Tessellator& tess, const Vec3 corners[4], const float color[4]) {
    Trace("--- Tess_AddQuadStampExt2 ---\n");
    Vec3 tangent, binormal;
    // Corner 3 has no part in the frame, so the four corners should lie in one plane for the
    // shared frame to fit the whole quad.
    TriangleTangents(tangent, binormal, corners[0], corners[1], corners[2], kQuadTexCoords[0], kQuadTexCoords[1],
                     kQuadTexCoords[2]);
    int16_t frame[4];
    BuildTangentFrame(tangent, binormal, PlaneNormalFromPoints(corners[0], corners[1], corners[2]), frame);
    AddQuad(tess, corners, frame, color);
}

void Tess_SurfaceMDV(Tessellator& tess, const MDVSurface& surface, int frame, int oldFrame, float backLerp) {
    const int frames = surface.model ? surface.model->FrameCount() : 1;
    const int n = surface.vertexCount;
    if (frames <= 0 || n <= 0) {
        return;
    }
    // Frame numbers come from the entity and may lie outside the model, so both are clamped before
    // they select a block of the arrays.
    frame = std::clamp(frame, 0, frames - 1);
    oldFrame = std::clamp(oldFrame, 0, frames - 1);
    // Equal frames need no blend, and a zero here also selects the plain copy below.
    float b = frame == oldFrame ? 0.0f : backLerp;
    const int triangles = static_cast<int>(surface.triangles.size());
    Tess_CheckOverflow(tess, n, triangles * 3);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    for (const SurfaceTriangle& t : surface.triangles) {
        for (int k = 0; k < 3; k++) {
            *index++ = base + static_cast<uint32_t>(t.indexes[k]);
        }
    }
    // Positions and normals are stored frame after frame, n entries each. With n = 100, vertex 5
    // of frame 2 is entry 205.
    const Vec3* newPos = &surface.positions[static_cast<size_t>(frame) * n];
    const Vec3* oldPos = &surface.positions[static_cast<size_t>(oldFrame) * n];
    const Vec3* newNormal = &surface.normals[static_cast<size_t>(frame) * n];
    const Vec3* oldNormal = &surface.normals[static_cast<size_t>(oldFrame) * n];
    TessVertex* out = tess.verts + tess.numVertexes;
    std::vector<Vec3> positions(n), tangents(n), binormals(n), normals(n);
    for (int v = 0; v < n; v++) {
        if (b != 0.0f) {
            // b is the share of the old frame: 0.25 takes three quarters from the new one and a
            // quarter from the old. The blended normal is shorter than one wherever the two
            // differ, hence its normalisation.
            positions[v] = newPos[v] * (1 - b) + oldPos[v] * b;
            normals[v] = VectorNormalized(oldNormal[v] * b + newNormal[v] * (1 - b));
        } else {
            positions[v] = newPos[v];
            normals[v] = newNormal[v];
        }
    }
    if (!tess.skipTangents) {
        // Tangents are derived from the blended positions on each call, so they follow the
        // animated shape. Vertexes shared by several triangles collect the sum.
        for (const SurfaceTriangle& t : surface.triangles) {
            Vec3 tangent, binormal;
            const int* i = t.indexes;
            TriangleTangents(tangent, binormal, positions[i[0]], positions[i[1]], positions[i[2]],
                             &surface.texCoords[i[0] * 2], &surface.texCoords[i[1] * 2], &surface.texCoords[i[2] * 2]);
            for (int k = 0; k < 3; k++) {
                tangents[i[k]] = tangents[i[k]] + tangent;
                binormals[i[k]] = binormals[i[k]] + binormal;
            }
        }
    }
    for (int v = 0; v < n; v++) {
        out[v].xyz = positions[v];
        out[v].texCoords[0] = surface.texCoords[v * 2];
        out[v].texCoords[1] = surface.texCoords[v * 2 + 1];
        if (!tess.skipTangents) {
            BuildTangentFrame(tangents[v], binormals[v], normals[v], out[v].qtangents);
        }
    }
    tess.numIndexes += triangles * 3;
    tess.numVertexes += n;
}

// For a bone with an absolute pose, the result undoes the bind transform and then applies the
// pose, so it can be used directly on vertexes stored in bind position. The entity's scale d
// enlarges both offset and scale, while modelScale enters the scale alone, since it applies to the
// stored vertexes and not to the skeleton.
void SetupSkinningBones(TransformRTS* out, int boneCount, const BindBone* bind, const refSkeleton_t* skeleton,
                        float modelScale, bool skipTangents, const int* slotToBone) {
    const float d = skeleton ? skeleton->scale : 1.0f;
    const bool absolute = skeleton && skeleton->type == SK_ABSOLUTE;
    for (int i = 0; i < boneCount; i++) {
        const int bone = slotToBone ? slotToBone[i] : i;
        // A skeleton with fewer bones than the model poses only those it has; the rest take one of
        // the fallbacks below.
        if (absolute && bone < skeleton->numBones) {
            const TransformRTS& k = skeleton->bones[bone].t;
            const BindBone& b = bind[bone];
            // A bind scale of zero has no inverse. Using 0 collapses the bone's vertexes onto one
            // point instead of spreading infinities.
            float invScale = b.scale != 0.0f ? 1.0f / b.scale : 0.0f;
            Quat inverse = QuatConjugate(b.rot);
            out[i].rot = QuatMultiply(k.rot, inverse);
            // This is the offset of the inverted bind transform. With no rotation, unit scales, a
            // bind offset of (10, 0, 0) and a pose offset of (12, 0, 0), local is (-10, 0, 0) and
            // the final offset (2, 0, 0), so a vertex at x = 10 moves to 12.
            Vec3 local = QuatRotate(inverse, -b.trans) * invScale;
            out[i].trans = (k.trans + QuatRotate(k.rot, local) * k.scale) * d;
            out[i].scale = d * k.scale * invScale * modelScale;
        } else if (skipTangents) {
            out[i].rot = bind[bone].rot;
            out[i].trans = bind[bone].trans;
            out[i].scale = bind[bone].scale * modelScale;
        } else {
            // No rotation and no offset leave vertexes in their stored pose, changed only in size.
            out[i].rot = Quat{};
            out[i].trans = Vec3{};
            out[i].scale = d * modelScale;
        }
    }
}

// surface.model is read without a test, so the caller must check it first, as the surface dispatch
// does.
void Tess_SurfaceMD5(Tessellator& tess, const MD5Surface& surface, const refSkeleton_t* skeleton) {
    const MD5Model& model = *surface.model;
    const int n = static_cast<int>(surface.vertexes.size());
    const int triangles = static_cast<int>(surface.triangles.size());
    Tess_CheckOverflow(tess, n, triangles * 3);
    // The static array is shared by all calls and refilled by each, which is sound only because
    // tessellation stays on the back-end thread.
    static TransformRTS bones[MAX_BONES];
    BindBone bind[MAX_BONES];
    const int boneCount = std::min<int>(static_cast<int>(model.bones.size()), MAX_BONES);
    for (int i = 0; i < boneCount; i++) {
        bind[i] = {model.bones[i].bindRotation, model.bones[i].bindTranslation, model.bones[i].bindScale};
    }
    SetupSkinningBones(bones, boneCount, bind, skeleton, model.scale, tess.skipTangents);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    for (const SurfaceTriangle& t : surface.triangles) {
        for (int k = 0; k < 3; k++) {
            *index++ = base + static_cast<uint32_t>(t.indexes[k]);
        }
    }
    TessVertex* out = tess.verts + tess.numVertexes;
    for (int v = 0; v < n; v++) {
        const MD5Vertex& in = surface.vertexes[v];
        Vec3 p{in.position[0], in.position[1], in.position[2]};
        Vec3 pos, normal, tangent, binormal;
        for (int w = 0; w < in.numWeights && w < 4; w++) {
            // The bone list may have been cut at MAX_BONES, so a higher index falls back to the
            // last bone kept.
            const TransformRTS& bone = bones[std::min(in.boneIndexes[w], boneCount - 1)];
            float weight = in.boneWeights[w];
            // Each bone moves the original point and the results are averaged by weight: x = 4 at
            // weight 0.75 and x = 8 at 0.25 give 5. The sum is not divided by the total, so the
            // weights must add up to one.
            pos = pos + TransformPoint(bone, p) * weight;
            if (!tess.skipTangents) {
                // Directions are only rotated: an offset has no meaning for them, and a uniform
                // scale would change just their length, which is normalised after the loop.
                normal = normal + QuatRotate(bone.rot, {in.normal[0], in.normal[1], in.normal[2]}) * weight;
                tangent = tangent + QuatRotate(bone.rot, {in.tangent[0], in.tangent[1], in.tangent[2]}) * weight;
                binormal =
                    binormal + QuatRotate(bone.rot, {in.binormal[0], in.binormal[1], in.binormal[2]}) * weight;
            }
        }
        out[v].xyz = pos;
        out[v].texCoords[0] = in.texCoords[0];
        out[v].texCoords[1] = in.texCoords[1];
        if (!tess.skipTangents) {
            VectorNormalize(normal);
            VectorNormalize(tangent);
            VectorNormalize(binormal);
            BuildTangentFrame(tangent, binormal, normal, out[v].qtangents);
        }
    }
    tess.numIndexes += triangles * 3;
    tess.numVertexes += n;
}

void Tess_SurfaceIQMCpu(Tessellator& tess, const IQMSurface& surface, const refSkeleton_t* skeleton) {
    const IQModel& model = *surface.model;
    const int n = surface.numVertexes;
    Tess_CheckOverflow(tess, n, surface.numTriangles * 3);
    static TransformRTS bones[MAX_BONES];
    BindBone bind[MAX_BONES];
    const int boneCount = std::min(model.numJoints, MAX_BONES);
    for (int i = 0; i < boneCount; i++) {
        bind[i] = {model.joints[i].rot, model.joints[i].trans, model.joints[i].scale};
    }
    SetupSkinningBones(bones, boneCount, bind, skeleton, model.scale, tess.skipTangents);
    const uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    // Triangles number vertexes across the whole model, while only this surface's range is copied.
    // With firstVertex 200 and base 100, index 205 becomes 105.
    for (int t = 0; t < surface.numTriangles; t++) {
        for (int k = 0; k < 3; k++) {
            *index++ = base + static_cast<uint32_t>(
                                  model.triangles[surface.firstTriangle + t].indexes[k] - surface.firstVertex);
        }
    }
    const float d = skeleton ? skeleton->scale : 1.0f;
    // An array too short for vertex v yields a zero vector instead of a read past its end; vertex
    // 2 needs nine floats. BuildTangentFrame has substitutes for zero normals and tangents.
    auto vec = [](const std::vector<float>& a, int v) {
        return a.size() >= static_cast<size_t>(v + 1) * 3 ? Vec3{a[v * 3], a[v * 3 + 1], a[v * 3 + 2]} : Vec3{};
    };
    const bool skinned = boneCount > 0 && model.hasBlendIndexes && model.hasBlendWeights;
    TessVertex* out = tess.verts + tess.numVertexes;
    for (int i = 0; i < n; i++) {
        int v = surface.firstVertex + i;
        Vec3 p = vec(model.positions, v), normal = vec(model.normals, v), tangent = vec(model.tangents, v),
             bitangent = vec(model.bitangents, v);
        Vec3 pos, nn, tt, bb;
        if (!skinned) {
            // Without usable blend data the stored pose is scaled by the same factor as the
            // identity fallback in SetupSkinningBones.
            pos = p * (d * model.scale);
            nn = normal;
            tt = tangent;
            bb = bitangent;
        } else {
            for (int w = 0; w < 4; w++) {
                uint8_t weightByte = model.blendWeights[v * 4 + w];
                if (!weightByte) {
                    continue;
                }
                const TransformRTS& bone = bones[std::min<int>(model.blendIndexes[v * 4 + w], boneCount - 1)];
                // Weights are bytes where 255 stands for one, and the factor is 1/255. Bytes 191
                // and 64 become about 0.749 and 0.251.
                float weight = weightByte * 0.003921569f;
                pos = pos + TransformPoint(bone, p) * weight;
                nn = nn + QuatRotate(bone.rot, normal) * weight;
                tt = tt + QuatRotate(bone.rot, tangent) * weight;
                bb = bb + QuatRotate(bone.rot, bitangent) * weight;
            }
        }
        out[i].xyz = pos;
        if (model.texcoords.size() >= static_cast<size_t>(v + 1) * 2) {
            out[i].texCoords[0] = model.texcoords[v * 2];
            out[i].texCoords[1] = model.texcoords[v * 2 + 1];
        }
        if (!tess.skipTangents) {
            VectorNormalize(nn);
            VectorNormalize(tt);
            VectorNormalize(bb);
            BuildTangentFrame(tt, bb, nn, out[i].qtangents);
        }
    }
    tess.numIndexes += surface.numTriangles * 3;
    tess.numVertexes += n;
}
