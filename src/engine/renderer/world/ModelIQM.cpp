/*
 * Turns the bytes of an IQM file into an IQModel held in ordinary memory. Header counts and
 * offsets are checked against the file size before the tables they describe are read, so the reads
 * that follow can rely on those bounds. Meshes, joints and animations are read first, then joint
 * transforms are made absolute, frame channels are unpacked into poses, and the vertex arrays are
 * copied and rescaled. The last step points surfaces and animations at data inside the model,
 * which is why it waits until the arrays have their final sizes. A failed check gives up the whole
 * model; there is no partial result.
 */
#include "renderer/world/ModelLoaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/world/ByteReader.h"
#include "renderer/world/SkeletalMath.h"

namespace {

// The smallest file accepted. It covers the 16-byte magic and the header fields read after it
// without further bounds checks.
constexpr int IQM_HEADER = 124;
constexpr int IQM_VERSION = 2;
constexpr uint32_t IQM_MAX_FILE = 16 << 20;

// The values are the type codes stored in the file, so the order must not change.
enum { IQM_POSITION, IQM_TEXCOORD, IQM_NORMAL, IQM_TANGENT, IQM_BLENDINDEXES, IQM_BLENDWEIGHTS, IQM_COLOR };
// Also codes from the file, in fixed order. The formats named here are not all accepted: the
// loader refuses the 16-bit ones.
enum { IQM_BYTE, IQM_UBYTE, IQM_SHORT, IQM_USHORT, IQM_INT, IQM_UINT, IQM_HALF, IQM_FLOAT };

// The fields are filled in order through a pointer to the first one, so they must remain plain
// 32-bit integers in the order of the file. They follow the 16-byte magic and come to 92 bytes,
// which leaves the last 16 of the 124 header bytes unread.
struct Header {
    int32_t version, fileSize, flags, numText, ofsText, numMeshes, ofsMeshes, numVertexArrays, numVertexes,
        ofsVertexArrays, numTriangles, ofsTriangles, ofsAdjacency, numJoints, ofsJoints, numPoses, ofsPoses,
        numAnims, ofsAnims, numFrames, numFrameChannels, ofsFrames, ofsBounds;
};

// Logs a warning whose format takes the file name as its one argument. Callers that need more
// values in the text call Log::Warn themselves.
bool Fail(const char* format, const std::string& name) {
    Log::Warn(format, name);
    return false;
}

// True when the section is bad (with its warning).
bool CheckSection(int64_t fileSize, int64_t offset, int64_t count, int64_t elementSize, const std::string& name,
                  const char* section) {
    // An empty section is accepted whatever its offset says, so a caller must not rely on the
    // offset when the count is 0.
    if (count == 0) {
        return false;
    }
    if (count < 0) {
        Log::Warn("R_LoadIQM: %s has a negative count in the %s section (%d).", name, section,
                  static_cast<int>(count));
        return true;
    }
    if (offset < 0) {
        Log::Warn("R_LoadIQM: %s has a negative offset to the %s section (%d).", name, section,
                  static_cast<int>(offset));
        return true;
    }
    if (offset > fileSize) {
        Log::Warn("R_LoadIQM: %s has an offset behind the end of file to the %s section (%d).", name, section,
                  static_cast<int>(offset));
        return true;
    }
    // Computed in 64 bits, so large counts cannot wrap around to a small end. A section may end
    // exactly at the end of the file: 3 elements of 48 bytes at offset 100 end at 244, which fits
    // a file of 244 bytes.
    int64_t end = offset + count * elementSize;
    if (end > fileSize) {
        Log::Warn("R_LoadIQM: %s has the section %s exceeding the end of file (%d).", name, section,
                  static_cast<int>(end));
        return true;
    }
    return false;
}

// A name offset into the text that ends (with its NUL) inside the text.
bool TextName(const std::string& data, const Header& h, uint32_t offset, std::string& out) {
    // numText has passed the text section check by now and is not negative, so the cast is
    // harmless. With an empty text, every offset is refused.
    if (offset >= static_cast<uint32_t>(h.numText)) {
        return false;
    }
    const char* start = data.data() + h.ofsText + offset;
    // The search stops at the end of the text: with 10 bytes of text and offset 6 it looks at 4
    // bytes. A name without its NUL there is refused rather than read on into the next section.
    const void* nul = std::memchr(start, '\0', h.numText - offset);
    if (!nul) {
        return false;
    }
    out.assign(start, static_cast<const char*>(nul) - start);
    return true;
}

// A difference that truncates toward zero to 0 is one of magnitude below 1
// (NaN is not).
bool ValidScale(float x, float y, float z) {
    return !(x < 0.0f) && std::fabs(x - y) < 1.0f && std::fabs(y - z) < 1.0f;
}

}  // namespace

// Returns null after any failed check. The model is held by a local unique_ptr, so an early return
// frees whatever was built. An empty `find` is allowed and leaves the surfaces without materials.
std::unique_ptr<IQModel> LoadIQM(const std::string& name, const std::string& data, const FindModelMaterial& find) {
    const int64_t size = static_cast<int64_t>(data.size());
    if (size < IQM_HEADER) {
        Fail("R_LoadIQModel: file size of %s is too small.", name);
        return nullptr;
    }
    // Sixteen bytes are compared, the 15 letters and the NUL that ends them.
    if (std::memcmp(data.data(), "INTERQUAKEMODEL", 16) != 0) {
        Fail("R_LoadIQModel: file %s doesn't contain an IQM header.", name);
        return nullptr;
    }
    ByteReader r(data.data(), data.size());
    r.Skip(16);
    Header h;
    int32_t* fields = &h.version;
    for (size_t i = 0; i < sizeof(Header) / 4; i++) {
        fields[i] = r.S32();
    }
    if (h.version != IQM_VERSION) {
        Log::Warn("R_LoadIQM: %s is a unsupported IQM version (%d), only version %d is supported.", name, h.version,
                  IQM_VERSION);
        return nullptr;
    }
    // The casts turn a negative size into a huge one, so the same comparisons refuse it. The
    // stated size may be smaller than the data, and from here on sections are measured against the
    // stated size.
    if (static_cast<uint32_t>(h.fileSize) > static_cast<uint64_t>(size) ||
        static_cast<uint32_t>(h.fileSize) > IQM_MAX_FILE) {
        Log::Warn("R_LoadIQM: %s has an invalid file size %d.", name, h.fileSize);
        return nullptr;
    }
    const int64_t fileSize = h.fileSize;
    // The text must be checked before any TextName call, and the vertex array table before its
    // count is used to size a vector.
    if (CheckSection(fileSize, h.ofsText, h.numText, 1, name, "text") ||
        CheckSection(fileSize, h.ofsVertexArrays, h.numVertexArrays, 20, name, "vertexarray")) {
        return nullptr;
    }
    // Several of these counts are later cast to unsigned or used as array sizes, where a negative
    // value would become enormous.
    if (h.numVertexes < 0 || h.numTriangles < 0 || h.numJoints < 0 || h.numFrames < 0 || h.numMeshes < 0 ||
        h.numAnims < 0 || h.numFrameChannels < 0 || h.numPoses < 0) {
        Fail("R_LoadIQM: file %s has a negative count.", name);
        return nullptr;
    }

    struct VertexArray {
        uint32_t type, flags, format, size, offset;
    };
    std::vector<VertexArray> arrays(h.numVertexArrays);
    r.Seek(h.ofsVertexArrays);
    for (VertexArray& va : arrays) {
        va.type = r.U32();
        va.flags = r.U32();
        va.format = r.U32();
        va.size = r.U32();
        va.offset = r.U32();
        if (va.size < 1 || va.size > 4) {
            Fail("R_LoadIQM: %s contains an invalid vertexarray size.", name);
            return nullptr;
        }
        // The component size is needed for the bounds check below. Formats other than 1-byte and
        // 4-byte ones are refused, even in arrays of a type the loader does not use.
        int componentSize;
        if (va.format == IQM_BYTE || va.format == IQM_UBYTE) {
            componentSize = 1;
        } else if (va.format == IQM_INT || va.format == IQM_UINT || va.format == IQM_FLOAT) {
            componentSize = 4;
        } else {
            Fail("R_LoadIQM: file %s uses an unsupported vertex format.", name);
            return nullptr;
        }
        // The data of the array is size * numVertexes components, multiplied in 64 bits: 1000
        // vertices with 3 floats take 12000 bytes.
        if (va.offset > static_cast<uint32_t>(INT32_MAX) ||
            CheckSection(fileSize, va.offset, static_cast<int64_t>(va.size) * h.numVertexes, componentSize, name,
                         "vertexarray")) {
            return nullptr;
        }
        // The copying code further down assumes one layout for each known type, so anything else
        // is refused here. Unknown types pass and are ignored when the arrays are copied.
        bool ok = true;
        switch (va.type) {
            case IQM_POSITION:
            case IQM_NORMAL:
                ok = va.format == IQM_FLOAT && va.size == 3;
                break;
            case IQM_TEXCOORD:
                ok = va.format == IQM_FLOAT && va.size == 2;
                break;
            case IQM_TANGENT:
                ok = va.format == IQM_FLOAT && va.size == 4;
                break;
            case IQM_BLENDINDEXES:
            case IQM_BLENDWEIGHTS:
            case IQM_COLOR:
                ok = va.format == IQM_UBYTE && va.size == 4;
                break;
            default:
                break;
        }
        if (!ok) {
            Fail("R_LoadIQM: file %s uses an unsupported vertex format.", name);
            return nullptr;
        }
    }

    // Checked before the vector is sized, so the count cannot ask for more triangles than the file
    // holds at 12 bytes each.
    if (CheckSection(fileSize, h.ofsTriangles, h.numTriangles, 12, name, "triangle")) {
        return nullptr;
    }
    std::vector<SurfaceTriangle> triangles(h.numTriangles);
    r.Seek(h.ofsTriangles);
    for (SurfaceTriangle& tri : triangles) {
        for (int32_t& index : tri.indexes) {
            uint32_t v = r.U32();
            // Read as unsigned, so a negative index becomes a large one and fails the same test.
            // Later users can index the vertex arrays without checking again.
            if (v >= static_cast<uint32_t>(h.numVertexes)) {
                return nullptr;
            }
            index = static_cast<int32_t>(v);
        }
    }

    if (CheckSection(fileSize, h.ofsMeshes, h.numMeshes, 24, name, "mesh")) {
        return nullptr;
    }
    auto model = std::make_unique<IQModel>();
    r.Seek(h.ofsMeshes);
    for (int m = 0; m < h.numMeshes; m++) {
        uint32_t nameOfs = r.U32(), material = r.U32(), firstVertex = r.U32(), numVertexes = r.U32(),
                 firstTriangle = r.U32(), numTriangles = r.U32();
        auto surface = std::make_unique<IQMSurface>();
        // The sums are taken in 64 bits: in 32 bits, first vertex 10 plus a count of 4294967290
        // would wrap to 4 and look valid. The start must lie inside its array even if the mesh is
        // empty.
        if (firstVertex >= static_cast<uint32_t>(h.numVertexes) ||
            static_cast<uint64_t>(firstVertex) + numVertexes > static_cast<uint64_t>(h.numVertexes) ||
            firstTriangle >= static_cast<uint32_t>(h.numTriangles) ||
            static_cast<uint64_t>(firstTriangle) + numTriangles > static_cast<uint64_t>(h.numTriangles) ||
            !TextName(data, h, nameOfs, surface->name) || !TextName(data, h, material, surface->shaderName)) {
            Fail("R_LoadIQM: file %s contains an invalid mesh.", name);
            return nullptr;
        }
        surface->firstVertex = static_cast<int>(firstVertex);
        surface->numVertexes = static_cast<int>(numVertexes);
        surface->firstTriangle = static_cast<int>(firstTriangle);
        surface->numTriangles = static_cast<int>(numTriangles);
        model->surfaces.push_back(std::move(surface));
    }

    std::vector<std::string> jointNameList;
    if (h.numJoints > 0) {
        // A joint record takes 48 bytes: name offset, parent, then 3 floats of translation, 4 of
        // rotation and 3 of scale.
        if (CheckSection(fileSize, h.ofsJoints, h.numJoints, 48, name, "joint")) {
            return nullptr;
        }
        r.Seek(h.ofsJoints);
        model->jointParents.resize(h.numJoints);
        model->joints.resize(h.numJoints);
        for (int j = 0; j < h.numJoints; j++) {
            uint32_t nameOfs = r.U32();
            int32_t parent = r.S32();
            float t[3], q[4], s[3];
            for (float& v : t) {
                v = r.F32();
            }
            for (float& v : q) {
                v = r.F32();
            }
            for (float& v : s) {
                v = r.F32();
            }
            std::string jointName;
            // A parent of -1 marks a root. Only the range is tested here; that parents come before
            // their children is tested when the transforms are combined.
            if (!TextName(data, h, nameOfs, jointName) || parent < -1 || parent >= h.numJoints) {
                Fail("R_LoadIQM: file %s contains an invalid joint.", name);
                return nullptr;
            }
            if (!ValidScale(s[0], s[1], s[2])) {
                Log::Warn("R_LoadIQM: file %s contains an invalid scale: %f %f %f", name, s[0], s[1], s[2]);
                return nullptr;
            }
            jointNameList.push_back(jointName);
            model->jointParents[j] = parent;
            // At this point the transform is still relative to the parent joint.
            model->joints[j].rot = {q[0], q[1], q[2], q[3]};
            model->joints[j].trans = {t[0], t[1], t[2]};
            model->joints[j].scale = s[0];
        }
    }
    if (h.ofsPoses != 0) {
        if (CheckSection(fileSize, h.ofsPoses, h.numPoses, 88, name, "pose")) {
            return nullptr;
        }
    }
    if (h.ofsBounds != 0 && CheckSection(fileSize, h.ofsBounds, h.numFrames, 32, name, "bounds")) {
        return nullptr;
    }
    if (h.ofsAnims != 0 && CheckSection(fileSize, h.ofsAnims, h.numAnims, 20, name, "animation")) {
        return nullptr;
    }
    // Counts that no section bounds still size arrays: each vertex and
    // each pose of each frame must cost the file at least a byte.
    // A file of animations only has no joints: its poses stand for the
    // joints of the model it animates, parents included.
    const int animJoints = h.numJoints > 0 ? h.numJoints : h.numPoses;
    if (h.numVertexes > fileSize || static_cast<int64_t>(h.numFrames) * std::max(animJoints, 1) > fileSize) {
        Fail("R_LoadIQM: file %s has counts its size cannot hold.", name);
        return nullptr;
    }
    if (h.numFrames > 0) {
        // Repeated without the offset test above, because the pose table is going to be read
        // whenever there are frames, even if its offset is 0.
        if (CheckSection(fileSize, h.ofsPoses, h.numPoses, 88, name, "pose")) {
            return nullptr;
        }
        // Pose j drives joint j, so the two counts must agree. A file without joints is exempt,
        // its poses taking the place of the joints.
        if (h.numJoints > 0 && h.numPoses != h.numJoints) {
            Fail("R_LoadIQM: file %s has a pose count other than its joint count.", name);
            return nullptr;
        }
        // Each channel value is an unsigned 16-bit number, hence 2 bytes.
        if (CheckSection(fileSize, h.ofsFrames, static_cast<int64_t>(h.numFrames) * h.numFrameChannels, 2, name,
                         "frame")) {
            return nullptr;
        }
    }

    model->numVertexes = h.numVertexes;
    model->numTriangles = h.numTriangles;
    model->numFrames = h.numFrames;
    model->numJoints = h.numJoints;
    // The names are joined into one string, each followed by a NUL, in joint order. The animations
    // point to this string later.
    for (const std::string& jointName : jointNameList) {
        model->jointNames += jointName;
        model->jointNames += '\0';
    }

    if (h.ofsAnims != 0 && h.numAnims > 0) {
        r.Seek(h.ofsAnims);
        for (int a = 0; a < h.numAnims; a++) {
            uint32_t nameOfs = r.U32(), firstFrame = r.U32(), numFrames = r.U32();
            float frameRate = r.F32();
            uint32_t flags = r.U32();
            auto anim = std::make_unique<IQAnim>();
            // The frame range must lie inside the file's frames, as the animation later points
            // directly into the shared pose and bounds arrays.
            if (!TextName(data, h, nameOfs, anim->name) ||
                static_cast<uint64_t>(firstFrame) + numFrames > static_cast<uint64_t>(h.numFrames)) {
                Fail("R_LoadIQM: file %s contains an invalid animation.", name);
                return nullptr;
            }
            if (numFrames == 0) {
                Fail("file %s has animation with no frames", name);
                return nullptr;
            }
            anim->numFrames = static_cast<int>(numFrames);
            anim->numJoints = animJoints;
            // The rate is cut to a whole number, so 29.97 becomes 29. NaN, infinity and values
            // from 1e9 up become 0, since converting a float that does not fit an int is
            // undefined.
            anim->frameRate = std::isfinite(frameRate) && std::fabs(frameRate) < 1e9f ? static_cast<int>(frameRate) : 0;
            anim->flags = static_cast<int>(flags);
            anim->firstFrame = static_cast<int>(firstFrame);
            model->anims.push_back(std::move(anim));
        }
    }

    for (int j = 0; j < h.numJoints; j++) {
        int parent = model->jointParents[j];
        // A parent must come before its child, and the first joint must be a root. The loop below
        // relies on this: the parent's entry is already absolute when the child is combined with
        // it, so one pass is enough and cycles are impossible.
        if ((j == 0 && parent >= 0) || (j > 0 && parent >= j)) {
            Fail("R_LoadIQModel: file %s contains an invalid parent joint number.", name);
            return nullptr;
        }
        if (parent >= 0) {
            model->joints[j] = TransformCombine(model->joints[parent], model->joints[j]);
        }
    }

    if (h.numFrames > 0 && animJoints > 0) {
        // Eight floats for each joint of each frame. The earlier limit on frames times joints
        // keeps this product within eight times the file size.
        model->poses.resize(static_cast<size_t>(h.numFrames) * animJoints * 8);
        ByteReader poses(data.data() + h.ofsPoses, static_cast<size_t>(h.numPoses) * 88);
        ByteReader frames(data.data() + h.ofsFrames, static_cast<size_t>(h.numFrames) * h.numFrameChannels * 2);
        // One 88-byte pose record without its parent field. Each of the ten channels has a base
        // offset and a scale, and a mask bit tells whether the frames hold a value for it.
        struct Pose {
            uint32_t mask;
            float offset[10], scale[10];
        };
        std::vector<Pose> poseList(h.numPoses);
        for (Pose& p : poseList) {
            int32_t parent = poses.S32();
            // In a file of animations only, the hierarchy comes from the poses and gets the same
            // parent-first check as joints do. With joints present the parent is read just to move
            // past it, and jointParents is used instead.
            if (h.numJoints == 0) {
                int j = static_cast<int>(model->poseParents.size());
                if ((j == 0 && parent >= 0) || (j > 0 && parent >= j) || parent < -1) {
                    Fail("R_LoadIQModel: file %s contains an invalid parent joint number.", name);
                    return nullptr;
                }
                model->poseParents.push_back(parent);
            }
            p.mask = poses.U32();
            for (float& v : p.offset) {
                v = poses.F32();
            }
            for (float& v : p.scale) {
                v = poses.F32();
            }
        }
        for (int f = 0; f < h.numFrames; f++) {
            for (int j = 0; j < animJoints; j++) {
                const Pose& p = poseList[j];
                float channel[10];
                // Only channels with their mask bit set use up frame data, so the loops must run
                // in the file's order: frame, joint, channel. With offset 1.0 and scale 0.001, a
                // stored 500 gives 1.5; a channel without its bit stays at 1.0 and reads nothing.
                for (int k = 0; k < 10; k++) {
                    channel[k] = p.offset[k];
                    if (p.mask & (1u << k)) {
                        channel[k] += frames.U16() * p.scale[k];
                    }
                }
                // Channels 7 to 9 are the scale, and only the first of them is stored below.
                if (!ValidScale(channel[7], channel[8], channel[9])) {
                    Fail("R_LoadIQM: file %s contains an invalid scale.", name);
                    return nullptr;
                }
                float* out = &model->poses[(static_cast<size_t>(f) * animJoints + j) * 8];
                // The order changes on the way: the file has translation, rotation, scale, while a
                // stored pose has rotation in 0 to 3, translation in 4 to 6 and scale in 7.
                out[0] = channel[3];
                out[1] = channel[4];
                out[2] = channel[5];
                out[3] = channel[6];
                out[4] = channel[0];
                out[5] = channel[1];
                out[6] = channel[2];
                out[7] = channel[7];
            }
        }
        // The masks decide how many values are read, and nothing ties that to numFrameChannels
        // beforehand. Reading past the frame data is therefore detected here, once, after the
        // loops.
        if (!frames.Ok()) {
            Fail("R_LoadIQM: file %s has fewer frame channels than its poses read.", name);
            return nullptr;
        }
    }

    // The box starts inside out, so the first point added sets both corners.
    model->bounds[0] = {99999, 99999, 99999};
    model->bounds[1] = {-99999, -99999, -99999};
    // Until a weight array replaces them, the weights are 255, 0, 0, 0, which binds each vertex
    // wholly to its first bone.
    model->blendWeights.assign(static_cast<size_t>(h.numVertexes) * 4, 0);
    for (int v = 0; v < h.numVertexes; v++) {
        model->blendWeights[v * 4] = 255;
    }
    for (const VertexArray& va : arrays) {
        ByteReader in(data.data() + va.offset, static_cast<size_t>(fileSize - va.offset));
        size_t n = static_cast<size_t>(h.numVertexes) * va.size;
        switch (va.type) {
            case IQM_POSITION:
                model->positions.resize(n);
                for (float& v : model->positions) {
                    v = in.F32();
                }
                for (int v = 0; v < h.numVertexes; v++) {
                    const float* p = &model->positions[v * 3];
                    BoundsAddPoint(Vec3{p[0], p[1], p[2]}, model->bounds[0], model->bounds[1]);
                }
                break;
            case IQM_TEXCOORD:
                model->texcoords.resize(n);
                for (float& v : model->texcoords) {
                    v = in.F32();
                }
                break;
            case IQM_NORMAL:
                model->normals.resize(n);
                for (float& v : model->normals) {
                    v = in.F32();
                }
                break;
            case IQM_TANGENT:
                model->tangents.resize(static_cast<size_t>(h.numVertexes) * 3);
                model->bitangents.resize(static_cast<size_t>(h.numVertexes) * 3);
                for (int v = 0; v < h.numVertexes; v++) {
                    // Braces make the three reads happen from left to right, which plain function
                    // arguments would not guarantee.
                    Vec3 t{in.F32(), in.F32(), in.F32()};
                    float w = in.F32();
                    Vec3 normal;
                    if (model->normals.size() >= static_cast<size_t>(v + 1) * 3) {
                        normal = {model->normals[v * 3], model->normals[v * 3 + 1], model->normals[v * 3 + 2]};
                    }
                    // The file stores no bitangent, only its sign in w. Normal (0, 0, 1) and
                    // tangent (1, 0, 0) give (0, 1, 0), or (0, -1, 0) when w is -1. The normals
                    // are taken from the model, so their array has to come before the tangents in
                    // the file.
                    Vec3 b = CrossProduct(normal, t) * w;
                    for (int k = 0; k < 3; k++) {
                        model->tangents[v * 3 + k] = t[k];
                        model->bitangents[v * 3 + k] = b[k];
                    }
                }
                break;
            case IQM_BLENDINDEXES:
                model->blendIndexes.resize(n);
                in.Bytes(model->blendIndexes.data(), n);
                model->hasBlendIndexes = true;
                if (h.numJoints > 0) {
                    // Skinning uses these as indexes into the joints, so one that is too large
                    // rejects the file. Without joints there is nothing to compare with.
                    for (uint8_t index : model->blendIndexes) {
                        if (index >= h.numJoints) {
                            Fail("R_LoadIQM: file %s has a blend index past its joints.", name);
                            return nullptr;
                        }
                    }
                }
                break;
            case IQM_BLENDWEIGHTS:
                for (int v = 0; v < h.numVertexes; v++) {
                    uint8_t w[4];
                    in.Bytes(w, 4);
                    model->blendWeights[v * 4 + 1] = w[1];
                    model->blendWeights[v * 4 + 2] = w[2];
                    model->blendWeights[v * 4 + 3] = w[3];
                    // The first weight in the file is ignored and worked out from the other three
                    // to make the total 255: stored weights 100, 80, 50, 20 become 105, 80, 50,
                    // 20.
                    model->blendWeights[v * 4] = static_cast<uint8_t>(255 - w[1] - w[2] - w[3]);
                }
                model->hasBlendWeights = true;
                break;
            case IQM_COLOR:
                model->colors.resize(n);
                in.Bytes(model->colors.data(), n);
                break;
            default:
                break;
        }
    }
    // The largest absolute coordinate becomes the model's scale, and dividing by it brings
    // positions into -1 to 1, as normalized short storage needs. With coordinates from -20 to 40
    // the scale is 40, and 10 is stored as 0.25. The bounds keep the original units. The test for
    // a positive scale avoids dividing by zero when every vertex is at the origin.
    model->scale = BoundsMaxAbsCoordinate(model->bounds[0], model->bounds[1]);
    if (!model->positions.empty() && model->scale > 0.0f) {
        float inv = 1.0f / model->scale;
        for (float& v : model->positions) {
            v *= inv;
        }
    }
    model->triangles = std::move(triangles);

    for (auto& surface : model->surfaces) {
        // The model lives on the heap, so this pointer remains valid when the unique_ptr is
        // returned and handed on.
        surface->model = model.get();
        surface->material = find ? find(surface->shaderName) : nullptr;
    }
    if (h.ofsBounds != 0 && h.numFrames > 0) {
        // Six floats are kept from each 32-byte record; the skip passes over the remaining 8
        // bytes.
        model->frameBounds.resize(static_cast<size_t>(h.numFrames) * 6);
        ByteReader b(data.data() + h.ofsBounds, static_cast<size_t>(h.numFrames) * 32);
        for (int f = 0; f < h.numFrames; f++) {
            for (int k = 0; k < 6; k++) {
                model->frameBounds[f * 6 + k] = b.F32();
            }
            b.Skip(8);
        }
    }
    // The animations own none of this data: they point into the model's own vectors and string, so
    // those must not be resized afterwards and the model must outlive any use of its animations.
    // Data the file lacks is marked by a null pointer.
    for (auto& anim : model->anims) {
        size_t firstFrame = static_cast<size_t>(anim->firstFrame);
        const std::vector<int32_t>& parents = h.numJoints > 0 ? model->jointParents : model->poseParents;
        anim->jointParents = parents.empty() ? nullptr : parents.data();
        // Points at the animation's own first frame, so its users count frames from 0. With 20
        // joints and first frame 10, that is float 1600.
        anim->poses = model->poses.empty() ? nullptr : &model->poses[firstFrame * animJoints * 8];
        anim->bounds = model->frameBounds.empty() ? nullptr : &model->frameBounds[firstFrame * 6];
        anim->jointNames = &model->jointNames;
    }
    return model;
}
