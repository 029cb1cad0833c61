// The models' GPU buffers, made after a file has loaded on the processor
// side; the loaders stay free of GL.

#include <cmath>

#include "renderer/gl/Vars.h"
#include "renderer/world/ModelRegistry.h"
#include "renderer/world/TangentSpace.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldGL.h"

using namespace Renderer;

namespace {

const uint8_t kNoColor[4] = {0, 0, 0, 0};

// Leaves an exact zero vector alone, since it has no direction to scale to length one. A vertex
// that no usable triangle touches ends up here with a zero tangent and binormal.
void NormalizeIfNotZero(Vec3& v) {
    if (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f) {
        R_NormalizeVector3(v);
    }
}

// Builds one vertex buffer holding every animation frame of the surface, plus one index buffer
// shared by the frames, and appends the record to the model's vboSurfaces. Tangents are not taken
// from the surface but computed anew for each frame from its positions and the common texture
// coordinates. A surface whose arrays are too short for its frame and vertex counts is left out,
// and the model simply gets no record for it.
void BuildMDVSurface(const std::string& modelName, MDVModel& mdv, const MDVSurface& surface) {
    const int frames = mdv.FrameCount();
    const int verts = surface.vertexCount;
    if (verts <= 0 || frames <= 0 || surface.positions.size() < static_cast<size_t>(frames) * verts ||
        surface.normals.size() < static_cast<size_t>(frames) * verts ||
        surface.texCoords.size() < static_cast<size_t>(verts) * 2) {
        return;
    }
    // Both arrays run frame after frame, with vertex v of frame f at element f * verts + v. With
    // 100 vertices, vertex 5 of frame 2 is element 205, so its position starts at float 615 and
    // its qtangent at short 820.
    std::vector<float> positions(static_cast<size_t>(frames) * verts * 3);
    std::vector<int16_t> qtangents(static_cast<size_t>(frames) * verts * 4);
    std::vector<Vec3> tangents(verts), binormals(verts);
    for (int f = 0; f < frames; f++) {
        const Vec3* xyz = &surface.positions[static_cast<size_t>(f) * verts];
        const Vec3* normals = &surface.normals[static_cast<size_t>(f) * verts];
        for (int v = 0; v < verts; v++) {
            float* p = &positions[(static_cast<size_t>(f) * verts + v) * 3];
            // Positions are stored as normalized shorts, which hold only -1 to 1, so they are
            // scaled down first: 256 becomes 0.5. Whatever draws the buffer has to multiply by 512
            // again.
            p[0] = xyz[v].x / 512.0f;
            p[1] = xyz[v].y / 512.0f;
            p[2] = xyz[v].z / 512.0f;
            tangents[v] = binormals[v] = Vec3{0, 0, 0};
        }
        // All three corners are gathered before anything is added, so a triangle with an index
        // outside the surface contributes nothing to the sums of its valid corners.
        for (const SurfaceTriangle& t : surface.triangles) {
            Vec3 corners[3];
            float st[3][2];
            bool inside = true;
            for (int k = 0; k < 3; k++) {
                int i = t.indexes[k];
                if (i < 0 || i >= verts) {
                    inside = false;
                    break;
                }
                corners[k] = xyz[i];
                st[k][0] = surface.texCoords[i * 2];
                st[k][1] = surface.texCoords[i * 2 + 1];
            }
            if (!inside) {
                continue;
            }
            Vec3 tangent, binormal;
            R_TriangleTangents(tangent, binormal, corners, st);
            for (int k = 0; k < 3; k++) {
                // Each vertex sums the vectors of the triangles that share it; normalizing the sum
                // afterwards gives a smooth average direction across them.
                tangents[t.indexes[k]] = tangents[t.indexes[k]] + tangent;
                binormals[t.indexes[k]] = binormals[t.indexes[k]] + binormal;
            }
        }
        for (int v = 0; v < verts; v++) {
            NormalizeIfNotZero(tangents[v]);
            NormalizeIfNotZero(binormals[v]);
            BuildTangentFrame(tangents[v], binormals[v], normals[v],
                              &qtangents[(static_cast<size_t>(f) * verts + v) * 4]);
        }
    }
    // Only positions and qtangents carry the frames option, as they are the arrays holding frames
    // * verts entries. Texture coordinates are the same in each frame and are given once.
    const VertexAttribSource sources[] = {
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, surface.texCoords.data(), 2, 8, 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, kNoColor, 4, 0, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, qtangents.data(), 4, 8,
         ATTR_OPTION_NORMALIZE | ATTR_OPTION_HAS_FRAMES},
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, positions.data(), 3, 12,
         ATTR_OPTION_NORMALIZE | ATTR_OPTION_HAS_FRAMES},
    };
    std::string suffix = fmt::sprintf("%s '%s'", modelName, surface.name);
    auto record = std::make_unique<MDVVboSurface>();
    // The record keeps plain pointers back to the model and the surface, so neither may be moved
    // or freed while the record is in use.
    record->model = &mdv;
    record->surface = &surface;
    record->numIndexes = static_cast<int>(surface.triangles.size()) * 3;
    record->numVerts = verts;
    record->vbo = R_CreateVertexBuffer(("MD3 surface VBO " + suffix).c_str(), std::begin(sources),
                                       std::end(sources), verts, frames);
    // The second frame of an interpolation reads the same data.
    record->vbo->layout.attribs |= ATTR_POSITION2 | ATTR_QTANGENT2;
    // The layout entries are copied from the first-frame attributes, so this has to come after the
    // buffer's creation has filled them in.
    record->vbo->layout.attrib[ATTR_INDEX_POSITION2] = record->vbo->layout.attrib[ATTR_INDEX_POSITION];
    record->vbo->layout.attrib[ATTR_INDEX_QTANGENT2] = record->vbo->layout.attrib[ATTR_INDEX_QTANGENT];
    record->ibo = R_CreateIndexBufferFromTriangles(("MD3 surface IBO " + suffix).c_str(), surface.triangles.data(),
                                                   static_cast<int>(surface.triangles.size()));
    mdv.vboSurfaces.push_back(std::move(record));
}

// Makes a vertex and an index buffer for each GPU piece of the model. A piece selects some
// triangles of a surface and has its own bone factors, yet its buffer holds the surface's full
// vertex list, so the triangle indexes need no renumbering. Pieces with a bad surface index, too
// few bone factors or no triangles are passed over.
void BuildMD5Pieces(const std::string& modelName, MD5Model& md5) {
    int number = 0;
    for (MD5GpuPiece& piece : md5.gpuPieces) {
        if (piece.surfaceIndex < 0 || piece.surfaceIndex >= static_cast<int>(md5.surfaces.size())) {
            continue;
        }
        const MD5Surface& surface = *md5.surfaces[piece.surfaceIndex];
        const int verts = static_cast<int>(surface.vertexes.size());
        if (piece.boneFactors.size() < static_cast<size_t>(verts) * 4 || piece.triangles.empty()) {
            continue;
        }
        std::vector<int16_t> qtangents(static_cast<size_t>(verts) * 4);
        for (int v = 0; v < verts; v++) {
            const MD5Vertex& x = surface.vertexes[v];
            BuildTangentFrame(Vec3{x.tangent[0], x.tangent[1], x.tangent[2]},
                              Vec3{x.binormal[0], x.binormal[1], x.binormal[2]},
                              Vec3{x.normal[0], x.normal[1], x.normal[2]}, &qtangents[static_cast<size_t>(v) * 4]);
        }
        // Position and texture coordinates are read straight out of the interleaved MD5Vertex
        // array, hence the struct size as their stride; the other arrays are tightly packed.
        const int stride = sizeof(MD5Vertex);
        const VertexAttribSource sources[] = {
            {ATTR_INDEX_BONE_FACTORS, GL_UNSIGNED_SHORT, GL_UNSIGNED_SHORT, piece.boneFactors.data(), 4, 8, 0},
            {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, surface.vertexes.data()->position, 3, stride,
             ATTR_OPTION_NORMALIZE},
            {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, qtangents.data(), 4, 8, ATTR_OPTION_NORMALIZE},
            {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, surface.vertexes.data()->texCoords, 2, stride, 0},
            {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, kNoColor, 4, 0, ATTR_OPTION_NORMALIZE},
        };
        // The counter advances only for pieces that are really built, so the buffer names are
        // numbered without gaps and need not match the piece's place in gpuPieces.
        std::string suffix = fmt::sprintf("%s %d", modelName, number++);
        piece.model = &md5;
        piece.material = surface.material;
        piece.numVerts = verts;
        piece.numIndexes = static_cast<int>(piece.triangles.size()) * 3;
        piece.vbo = R_CreateVertexBuffer(("MD5 surface VBO " + suffix).c_str(), std::begin(sources),
                                         std::end(sources), verts, 0);
        piece.ibo = R_CreateIndexBufferFromTriangles(("MD5 surface IBO " + suffix).c_str(), piece.triangles.data(),
                                                     static_cast<int>(piece.triangles.size()));
    }
}

// Uploads the whole model as one vertex and one index buffer that its surfaces share. Every early
// return leaves the surfaces' buffer pointers as they were. The bone limit is tested against the
// joint count of the entire model, because the model is not split into pieces as MD5 models are.
void BuildIQMBuffers(const std::string& modelName, IQModel& iqm) {
    // The variable as the renderer started with it: a change waits for the
    // next start, as every draw decision does.
    if (r_vboModels.Int() == 0 || !glConfig2.vboVertexSkinningAvailable ||
        glConfig2.maxVertexSkinningBones < iqm.numJoints) {
        return;
    }
    // Joints without blend data draw unskinned, which only the processor
    // path does.
    if (iqm.numJoints > 0 && (!iqm.hasBlendIndexes || !iqm.hasBlendWeights)) {
        return;
    }
    const int verts = iqm.numVertexes;
    const size_t n = static_cast<size_t>(verts);
    if (verts <= 0 || iqm.triangles.empty() || iqm.positions.size() < n * 3 || iqm.texcoords.size() < n * 2) {
        return;
    }
    std::vector<uint16_t> boneFactors(n * 4, 0);
    std::vector<int16_t> qtangents(n * 4, 0);
    for (size_t v = 0; v < n; v++) {
        for (int k = 0; k < 4; k++) {
            uint16_t index = iqm.blendIndexes.size() >= n * 4 ? iqm.blendIndexes[v * 4 + k] : 0;
            // Without weights, the first of the four influences gets the full 255 and the others
            // 0, so the vertex follows a single bone.
            uint16_t weight = iqm.blendWeights.size() >= n * 4 ? iqm.blendWeights[v * 4 + k] : (k == 0 ? 255 : 0);
            // Weight and bone index share one 16-bit value, the weight in the high byte: weight
            // 255 on bone 3 gives 65283 (0xFF03).
            boneFactors[v * 4 + k] = static_cast<uint16_t>((weight << 8) | index);
        }
        // An array that is absent or too short yields zero vectors instead of being read past its
        // end.
        auto vec = [&](const std::vector<float>& a) {
            return a.size() >= n * 3 ? Vec3{a[v * 3], a[v * 3 + 1], a[v * 3 + 2]} : Vec3{0, 0, 0};
        };
        BuildTangentFrame(vec(iqm.tangents), vec(iqm.bitangents), vec(iqm.normals), &qtangents[v * 4]);
    }
    static const uint8_t white[4] = {255, 255, 255, 255};
    // Vertex colours are used only if there are four bytes for each vertex. Otherwise the stride
    // drops to 0 and the one white entry serves for all vertices.
    const bool colors = iqm.colors.size() >= n * 4;
    const VertexAttribSource sources[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, iqm.positions.data(), 3, 12, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, qtangents.data(), 4, 8, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, iqm.texcoords.data(), 2, 8, 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, colors ? iqm.colors.data() : white, 4, colors ? 4 : 0,
         ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_BONE_FACTORS, GL_UNSIGNED_SHORT, GL_UNSIGNED_SHORT, boneFactors.data(), 4, 8, 0},
    };
    VBO* vbo = R_CreateVertexBuffer(("IQM surface VBO " + modelName).c_str(), std::begin(sources),
                                    std::end(sources), verts, 0);
    IBO* ibo = R_CreateIndexBufferFromTriangles(("IQM surface IBO " + modelName).c_str(), iqm.triangles.data(),
                                                static_cast<int>(iqm.triangles.size()));
    // The index buffer covers the triangles of all surfaces, so a surface has to be drawn through
    // its own triangle range within it.
    for (auto& surface : iqm.surfaces) {
        surface->vbo = vbo;
        surface->ibo = ibo;
    }
}

}  // namespace

// Entry point for all three model types, to be called once the loader has filled the model.
// Without GL it does nothing, so tools can load models through the same path.
void R_BuildModelBuffers(Model& model) {
    if (!R_WorldHasGL()) {
        return;
    }
    switch (model.type) {
        case MODEL_MDV:
            for (auto& lod : model.mdv) {
                // Detail levels may be missing, hence the null test. A level that already has
                // records is skipped, so a second call does not append duplicates.
                if (lod && lod->vboSurfaces.empty()) {
                    for (auto& surface : lod->surfaces) {
                        BuildMDVSurface(model.name, *lod, *surface);
                    }
                }
            }
            break;
        case MODEL_MD5:
            if (model.md5) {
                BuildMD5Pieces(model.name, *model.md5);
            }
            break;
        case MODEL_IQM:
            if (model.iqm) {
                BuildIQMBuffers(model.name, *model.iqm);
            }
            break;
        default:
            break;
    }
}
