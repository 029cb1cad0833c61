/*
 * Writes model files byte by byte, or as text for the MD5 pair, from a few settable values whose
 * defaults give one small triangle model. The two binary builders fill separate buffers section by
 * section, work out offsets from the section sizes, and put the header in front once those offsets
 * are known. Caller overrides are patched in last, over finished bytes, so a forced value changes
 * what the file claims without moving its data. The values fed in are not checked, which lets a
 * caller produce inconsistent files as easily as valid ones. The MD5 functions return text
 * directly and must agree with each other on joint names and order.
 */
#pragma once

// Builders of small MD3, MD5 and IQM files for tests, benchmarks and fuzz
// seeds. Header-only.

#include <cstdint>
#include <string>
#include <vector>

#include "WorldFixtures.h"

namespace WorldFixtures {

// An MD3 of `frames` frames with one tag "tag_head" and one surface of a
// single triangle.
struct Md3 {
    int version = 15;
    int frames = 1;
    std::string surfaceName = "Head_1";
    std::string shader = "models/x/head";
    int numVerts = 3;
    // Vertex indexes, three per triangle, written without a check against numVerts. Keep the
    // length a multiple of three: the count is rounded down but each index is written, so
    // leftovers would push the later sections past their offsets.
    std::vector<int> triangle{0, 1, 2};
    // Header fields a test wants to force (offset in the header, value).
    std::vector<std::pair<size_t, int32_t>> headerOverrides;
    // Offsets here count from the start of the surface, not of the file, because they are patched
    // while the surface is still a separate buffer. For example, offset 80 is the surface's vertex
    // count (4 + 64 + 3 * 4).
    std::vector<std::pair<size_t, int32_t>> surfaceOverrides;

    std::string Build() const {
        Bytes frameBytes, tagBytes, surface;
        for (int f = 0; f < frames; f++) {
            frameBytes.Vec(-1.0f * (f + 1), -1, -1);
            frameBytes.Vec(1.0f * (f + 1), 1, 1);
            frameBytes.Vec(0, 0, 0);
            frameBytes.F32(1);
            frameBytes.Text("frame", 16);
            tagBytes.Text("tag_head", 64);
            // The tag's x equals the frame number and its axes stay the identity, so a position
            // halfway between frames 2 and 3 should come out as 2.5.
            tagBytes.Vec(static_cast<float>(f), 0, 0);
            tagBytes.Vec(1, 0, 0);
            tagBytes.Vec(0, 1, 0);
            tagBytes.Vec(0, 0, 1);
        }
        // Surface: header 108, shader 68, triangles, st, xyz normals.
        int triangles = static_cast<int>(triangle.size() / 3);
        // These offsets are relative to the surface start and must follow the order of the writes
        // below. With the defaults: shader at 108, triangles at 176, st at 188, xyz at 212, end at
        // 236. The vertex block is repeated for each frame, while st is stored once.
        int ofsShaders = 108, ofsTriangles = ofsShaders + 68, ofsSt = ofsTriangles + triangles * 12,
            ofsXyz = ofsSt + numVerts * 8, ofsEnd = ofsXyz + numVerts * frames * 8;
        surface.Raw("IDP3", 4);
        surface.Text(surfaceName, 64);
        surface.I32(0);
        surface.I32(frames);
        surface.I32(1);
        surface.I32(numVerts);
        surface.I32(triangles);
        surface.I32(ofsTriangles);
        surface.I32(ofsShaders);
        surface.I32(ofsSt);
        surface.I32(ofsXyz);
        surface.I32(ofsEnd);
        surface.Text(shader, 64);
        surface.I32(0);
        for (int v : triangle) {
            surface.I32(v);
        }
        for (int v = 0; v < numVerts; v++) {
            surface.F32(static_cast<float>(v));
            surface.F32(0.5f);
        }
        for (int f = 0; f < frames; f++) {
            for (int v = 0; v < numVerts; v++) {
                // MD3 positions are fixed point with 64 steps per unit, so vertex v lies at x = v
                // and y = frame, and only vertex 2 is raised to z = 1. From v or f = 512 on, the
                // product no longer fits in 16 bits.
                surface.I16(static_cast<int16_t>(64 * v));
                surface.I16(static_cast<int16_t>(64 * f));
                surface.I16(static_cast<int16_t>(64 * (v == 2)));
                surface.U16(0);
            }
        }
        for (const auto& o : surfaceOverrides) {
            surface.PatchI32(o.first, o.second);
        }
        Bytes out;
        // A frame record takes 56 bytes and a tag 112, so the default file has its tags at 164,
        // its surface at 276 and its end at 512.
        int ofsFrames = 108, ofsTags = ofsFrames + static_cast<int>(frameBytes.Size()),
            ofsSurfaces = ofsTags + static_cast<int>(tagBytes.Size()),
            end = ofsSurfaces + static_cast<int>(surface.Size());
        out.Raw("IDP3", 4);
        out.I32(version);
        out.Text("model", 64);
        out.I32(0);
        out.I32(frames);
        out.I32(1);
        out.I32(1);
        out.I32(0);
        out.I32(ofsFrames);
        out.I32(ofsTags);
        out.I32(ofsSurfaces);
        out.I32(end);
        out.Raw(frameBytes.data.data(), frameBytes.Size());
        out.Raw(tagBytes.data.data(), tagBytes.Size());
        out.Raw(surface.data.data(), surface.Size());
        // Runs on the finished file, so offsets count from the file start and an override wins
        // over any computed field, such as offset 76 for the frame count.
        for (const auto& o : headerOverrides) {
            out.PatchI32(o.first, o.second);
        }
        return out.data;
    }
};

// MD5 mesh text of `joints` joints in a chain and one mesh of one triangle.
inline std::string Md5Mesh(int joints = 2, const std::string& triangle = "0 1 2", int weights = 1,
                           const std::string& parentOfLast = "") {
    std::string s = "MD5Version 10\ncommandline \"\"\nnumJoints " + std::to_string(joints) + "\nnumMeshes 1\n";
    s += "joints {\n";
    // Joint 0 gets parent -1, which marks the root. At least one joint is needed, because the
    // weight loop further down takes w % joints.
    for (int j = 0; j < joints; j++) {
        std::string parent = std::to_string(j - 1);
        // The text goes in as it stands, so it can name a later joint, the joint itself or no
        // number at all. With a single joint it replaces the root's -1.
        if (j == joints - 1 && !parentOfLast.empty()) {
            parent = parentOfLast;
        }
        s += "\t\"bone" + std::to_string(j) + "\" " + parent + " ( 0 0 " + std::to_string(j) + " ) ( 0 0 0 )\n";
    }
    s += "}\nmesh {\n\tshader \"models/m/skin\"\n\tnumverts 3\n";
    for (int v = 0; v < 3; v++) {
        // Vertex v starts at weight v and uses `weights` of them, so neighbouring vertexes share
        // weights. With weights = 2 they use 0-1, 1-2 and 2-3, which is why 3 + 2 - 1 = 4 weights
        // are written.
        s += "\tvert " + std::to_string(v) + " ( 0 0 ) " + std::to_string(v) + " " + std::to_string(weights) + "\n";
    }
    s += "\tnumtris 1\n\ttri 0 " + triangle + "\n\tnumweights " + std::to_string(3 + weights - 1) + "\n";
    for (int w = 0; w < 3 + weights - 1; w++) {
        s += "\tweight " + std::to_string(w) + " " + std::to_string(w % joints) + " 1 ( " + std::to_string(w) +
             " 1 0 )\n";
    }
    s += "}\n";
    return s;
}

// MD5 animation text with the joints of Md5Mesh and `frames` frames that
// move joint 0 along x.
inline std::string Md5Anim(int joints = 2, int frames = 3, bool skipFrameNumber = false) {
    std::string s = "MD5Version 10\ncommandline \"\"\nnumFrames " + std::to_string(frames) + "\nnumJoints " +
                    std::to_string(joints) + "\nframeRate 24\nnumAnimatedComponents 1\nhierarchy {\n";
    for (int j = 0; j < joints; j++) {
        // Only joint 0 has a flag set, for x, and it reads component 0. The others stay at the
        // base frame, so each frame holds a single number: 0, 10, 20 for three frames.
        s += "\t\"bone" + std::to_string(j) + "\" " + std::to_string(j - 1) + " " + (j == 0 ? "1 0" : "0 0") + "\n";
    }
    s += "}\nbounds {\n";
    for (int f = 0; f < frames; f++) {
        s += "\t( -1 -1 -1 ) ( 1 1 1 )\n";
    }
    s += "}\nbaseframe {\n";
    for (int j = 0; j < joints; j++) {
        s += "\t( 0 0 " + std::to_string(j) + " ) ( 0 0 0 )\n";
    }
    s += "}\n";
    for (int f = 0; f < frames; f++) {
        // Skipping renames the second frame to 2 and leaves the rest alone, so three frames are
        // numbered 0, 2, 2: number 1 is absent and 2 occurs twice. With one frame the flag changes
        // nothing.
        int number = (skipFrameNumber && f == 1) ? 2 : f;
        s += "frame " + std::to_string(number) + " {\n\t" + std::to_string(f * 10) + "\n}\n";
    }
    return s;
}

// An IQM of `joints` joints (a chain), `frames` frames in one animation
// "run" (flags 1 = looping), and one mesh of one triangle.
struct Iqm {
    int joints = 2;
    int frames = 10;
    int animFlags = 1;
    // Joint of each vertex's first influence, cut to 8 bits. The other three influences name joint
    // 0, so a value of `joints` or more gives an index out of range.
    int blendIndex = 1;
    std::vector<std::pair<size_t, int32_t>> headerOverrides;
    bool noAnimation = false;

    std::string Build() const {
        Bytes text;
        // The leading zero byte makes text offset 0 the empty string. Real names therefore start
        // at 1: "body" is at 1, "models/i/skin" at 6 and "run" at 20.
        text.U8(0);
        auto addText = [&](const std::string& s) {
            uint32_t ofs = static_cast<uint32_t>(text.Size());
            text.Raw(s.c_str(), s.size() + 1);
            return ofs;
        };
        uint32_t meshName = addText("body"), material = addText("models/i/skin"), animName = addText("run");
        std::vector<uint32_t> jointNames;
        for (int j = 0; j < joints; j++) {
            jointNames.push_back(addText("joint" + std::to_string(j)));
        }
        const int verts = 3;
        Bytes body;
        // The header takes 16 bytes of magic and 27 integers of 4, which is 124. The body is built
        // first, so file offsets add this base, and here() must be read before a section's first
        // byte is written.
        size_t base = 124;
        auto here = [&]() { return static_cast<int32_t>(base + body.Size()); };
        int32_t ofsText = here();
        // Names have to be added before this copy; text added later would get an offset but never
        // reach the file. Two joints give 38 bytes, ending at 162, so padding moves the positions
        // to 164.
        body.Raw(text.data.data(), text.Size());
        while ((base + body.Size()) % 4) {
            body.U8(0);
        }
        int32_t ofsPositions = here();
        for (int v = 0; v < verts; v++) {
            body.Vec(static_cast<float>(v), static_cast<float>(v == 2), 0);
        }
        int32_t ofsTex = here();
        for (int v = 0; v < verts; v++) {
            body.F32(0);
            body.F32(0);
        }
        int32_t ofsBlendIdx = here();
        for (int v = 0; v < verts; v++) {
            body.U8(static_cast<uint8_t>(blendIndex));
            body.U8(0);
            body.U8(0);
            body.U8(0);
        }
        int32_t ofsBlendW = here();
        for (int v = 0; v < verts; v++) {
            // The weights add up to 100 rather than 255. Once normalised, the first influence
            // counts for 0.1 and joint 0 gets the other 0.9.
            body.U8(10);
            body.U8(20);
            body.U8(30);
            body.U8(40);
        }
        int32_t ofsArrays = here();
        auto array = [&](uint32_t type, uint32_t format, uint32_t size, int32_t offset) {
            body.U32(type);
            body.U32(0);
            body.U32(format);
            body.U32(size);
            body.U32(static_cast<uint32_t>(offset));
        };
        array(0, 7, 3, ofsPositions);
        array(1, 7, 2, ofsTex);
        array(4, 1, 4, ofsBlendIdx);
        array(5, 1, 4, ofsBlendW);
        int32_t ofsTriangles = here();
        body.U32(0);
        body.U32(1);
        body.U32(2);
        int32_t ofsMeshes = here();
        body.U32(meshName);
        body.U32(material);
        body.U32(0);
        body.U32(verts);
        body.U32(0);
        body.U32(1);
        int32_t ofsJoints = here();
        for (int j = 0; j < joints; j++) {
            body.U32(jointNames[j]);
            body.I32(j - 1);
            body.Vec(0, 0, 1);
            body.F32(0);
            body.F32(0);
            body.F32(0);
            body.F32(1);
            body.Vec(1, 1, 1);
        }
        int32_t ofsPoses = here();
        for (int j = 0; j < joints; j++) {
            body.I32(j - 1);
            body.U32(1);  // translation x animated
            // A channel is its offset plus its scale times the stored frame value, so only x
            // moves, by 1 per step. Joints are relative to their parents and add up along the
            // chain: in frame 3 joint 0 is at x = 3 and joint 1 at x = 6.
            float offsets[10] = {0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
            float scales[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            body.Raw(offsets, 40);
            body.Raw(scales, 40);
        }
        int32_t ofsAnims = here();
        if (!noAnimation) {
            body.U32(animName);
            body.U32(0);
            body.U32(static_cast<uint32_t>(frames));
            body.F32(24);
            body.U32(static_cast<uint32_t>(animFlags));
        }
        int32_t ofsFrames = here();
        for (int f = 0; f < frames; f++) {
            for (int j = 0; j < joints; j++) {
                // One value per joint and frame, because each pose animates a single channel. The
                // header's channel count is `joints` for the same reason.
                body.U16(static_cast<uint16_t>(f));
            }
        }
        int32_t ofsBounds = here();
        for (int f = 0; f < frames; f++) {
            body.Vec(-1, -1, -1);
            body.Vec(1, 1, static_cast<float>(f));
            body.F32(0);
            body.F32(0);
        }
        Bytes out;
        out.Raw("INTERQUAKEMODEL\0", 16);
        // Without an animation only its count and offset become 0; poses, frames and bounds are
        // still written and counted.
        int32_t header[27] = {2, static_cast<int32_t>(124 + body.Size()), 0, static_cast<int32_t>(text.Size()),
                              ofsText, 1, ofsMeshes, 4, verts, ofsArrays, 1, ofsTriangles, 0, joints, ofsJoints,
                              joints, ofsPoses, noAnimation ? 0 : 1, noAnimation ? 0 : ofsAnims, frames, joints,
                              ofsFrames, ofsBounds, 0, 0, 0, 0};
        out.Raw(header, sizeof(header));
        out.Raw(body.data.data(), body.Size());
        for (const auto& o : headerOverrides) {
            out.PatchI32(o.first, o.second);
        }
        return out.data;
    }
};

}  // namespace WorldFixtures
