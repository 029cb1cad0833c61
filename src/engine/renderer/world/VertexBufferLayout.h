#pragma once

// The interleaved layout and bytes of a static vertex buffer, built from the
// caller's attribute arrays: static attributes in one block, per-frame
// attributes (animation frames) in a second block after it. No GL call is
// made here; the buffer code uploads the bytes. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include <GL/glew.h>

enum VertexAttribute {
    ATTR_INDEX_POSITION = 0,
    ATTR_INDEX_TEXCOORD = 1,
    ATTR_INDEX_QTANGENT = 2,
    ATTR_INDEX_COLOR = 3,
    ATTR_INDEX_BONE_FACTORS = 4,
    ATTR_INDEX_POSITION2 = 5,
    ATTR_INDEX_QTANGENT2 = 6,
    ATTR_INDEX_MAX = 7,
};

enum VertexAttributeBit {
    ATTR_POSITION = 1 << ATTR_INDEX_POSITION,
    ATTR_TEXCOORD = 1 << ATTR_INDEX_TEXCOORD,
    ATTR_QTANGENT = 1 << ATTR_INDEX_QTANGENT,
    ATTR_COLOR = 1 << ATTR_INDEX_COLOR,
    ATTR_BONE_FACTORS = 1 << ATTR_INDEX_BONE_FACTORS,
    ATTR_POSITION2 = 1 << ATTR_INDEX_POSITION2,
    ATTR_QTANGENT2 = 1 << ATTR_INDEX_QTANGENT2,
};

struct VertexAttribLayout {
    int32_t numComponents = 0;
    GLenum componentType = 0;
    uint8_t normalize = 0;
    int32_t stride = 0;
    int32_t offset = 0;
    int32_t frameOffset = 0;
};

constexpr uint8_t ATTR_OPTION_NORMALIZE = 1;
constexpr uint8_t ATTR_OPTION_HAS_FRAMES = 2;

struct VertexAttribSource {
    int32_t attrIndex = 0;
    GLenum componentInputType = GL_FLOAT;
    GLenum componentStorageType = GL_FLOAT;
    const void* data = nullptr;
    int32_t numComponents = 0;
    int32_t stride = 0;  // source stride in bytes; 0 repeats one value
    uint8_t attrOptions = 0;
};

struct PackedVertexBuffer {
    VertexAttribLayout attribs[ATTR_INDEX_MAX];
    uint32_t attribBits = 0;
    std::vector<uint8_t> bytes;
};

// 1, 2 or 4 bytes; another type is fatal ("VBO ComponentSize: unknown type").
int R_ComponentSize(GLenum type);

PackedVertexBuffer PackVertexAttributes(const std::vector<VertexAttribSource>& sources, int vertexCount,
                                        int frameCount, bool halfFloatVertexes);
