#pragma once

// The interleaved layout and bytes of a static vertex buffer, built from the
// caller's attribute arrays: static attributes in one block, per-frame
// attributes (animation frames) in a second block after it. No GL call is
// made here; the buffer code uploads the bytes. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "renderer/gl/GLState.h"

// The attribute indexes and bits and the per-buffer layout record are the
// GL state cache's.
using VertexAttribute = VertexAttribLayout::Attribute;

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
    VertexAttribLayout layout;
    std::vector<uint8_t> bytes;
};

// 1, 2 or 4 bytes; another type is fatal ("VBO ComponentSize: unknown type").
int R_ComponentSize(GLenum type);

PackedVertexBuffer PackVertexAttributes(const std::vector<VertexAttribSource>& sources, int vertexCount,
                                        int frameCount, bool halfFloatVertexes);
