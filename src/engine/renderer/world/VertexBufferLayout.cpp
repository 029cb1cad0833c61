/*
 * Packs separate attribute arrays into one interleaved byte image. PackVertexAttributes first
 * picks stored types and hands out offsets, then sets strides and block positions once the totals
 * are known, and finally has CopyVertexAttribute write the elements into place. Attributes flagged
 * as per-frame go into a second block behind the static one, one whole frame after another.
 */
#include "renderer/world/VertexBufferLayout.h"

#include <cstring>

#include "core/core.h"
#include "renderer/world/VertexConversion.h"

int R_ComponentSize(GLenum type) {
    switch (type) {
        case GL_UNSIGNED_BYTE:
            return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT:
            return 2;
        case GL_FLOAT:
            return 4;
        default:
            Sys::Error("VBO ComponentSize: unknown type %d", static_cast<int>(type));
    }
}

namespace {

// Equal types are copied bytewise; otherwise each component is converted by itself, and an
// unsupported pair of types ends in Sys::Error. A source stride of 0 reads the same element for
// every vertex.
void CopyVertexAttribute(const VertexAttribSource& src, GLenum stored, int count, uint8_t* dest, int destStride) {
    const auto* in = static_cast<const uint8_t*>(src.data);
    const int inSize = R_ComponentSize(src.componentInputType);
    const int outSize = R_ComponentSize(stored);
    const bool normalize = (src.attrOptions & ATTR_OPTION_NORMALIZE) != 0;
    for (int e = 0; e < count; e++) {
        const uint8_t* element = in + static_cast<size_t>(e) * src.stride;
        uint8_t* out = dest + static_cast<size_t>(e) * destStride;
        if (src.componentInputType == stored) {
            std::memcpy(out, element, static_cast<size_t>(src.numComponents) * inSize);
            continue;
        }
        // Each supported conversion starts from GL_FLOAT, hence the source step of 4 bytes; the
        // output step follows the stored type.
        for (int c = 0; c < src.numComponents; c++) {
            float value;
            std::memcpy(&value, element + c * 4, 4);
            if (src.componentInputType == GL_FLOAT && stored == GL_HALF_FLOAT) {
                uint16_t h = FloatToHalfTruncated(value);
                std::memcpy(out + c * outSize, &h, 2);
            } else if (src.componentInputType == GL_FLOAT && stored == GL_SHORT && normalize) {
                int16_t s = FloatToNormalizedShort(value);
                std::memcpy(out + c * outSize, &s, 2);
            } else if (src.componentInputType == GL_FLOAT && stored == GL_UNSIGNED_SHORT && normalize) {
                uint16_t s = FloatToNormalizedUnsignedShort(value);
                std::memcpy(out + c * outSize, &s, 2);
            } else {
                Sys::Error("Unsupported GL type conversion (%d to %d)", static_cast<int>(src.componentInputType),
                           static_cast<int>(stored));
            }
        }
    }
}

}  // namespace

PackedVertexBuffer PackVertexAttributes(const std::vector<VertexAttribSource>& sources, int vertexCount,
                                        int frameCount, bool halfFloatVertexes) {
    PackedVertexBuffer out;
    int staticOffset = 0, frameOffset = 0;
    std::vector<GLenum> storedTypes(sources.size());
    for (size_t i = 0; i < sources.size(); i++) {
        const VertexAttribSource& s = sources[i];
        VertexAttribute& layout = out.layout.attrib[s.attrIndex];
        GLenum stored = s.componentStorageType;
        // Without half-float vertexes the attribute is stored as full floats, which also changes
        // its size and the offsets after it.
        if (stored == GL_HALF_FLOAT && !halfFloatVertexes) {
            stored = GL_FLOAT;
        }
        // The copy pass needs the type after this fallback, not the one the source asked for.
        storedTypes[i] = stored;
        out.layout.attribs |= 1u << s.attrIndex;
        layout.components = s.numComponents;
        layout.type = stored;
        layout.normalize = (s.attrOptions & ATTR_OPTION_NORMALIZE) ? GL_TRUE : GL_FALSE;
        // Rounded up to 4 bytes to keep each attribute aligned: three half floats take 6 bytes and
        // get 8.
        int size = (s.numComponents * R_ComponentSize(stored) + 3) & ~3;
        if (s.attrOptions & ATTR_OPTION_HAS_FRAMES) {
            layout.offset = frameOffset;
            frameOffset += size;
        } else {
            layout.offset = staticOffset;
            staticOffset += size;
        }
    }
    // The frame block starts on a multiple of 32: 3 vertexes of 24 bytes are 72, rounded up to 96.
    int64_t staticBlock = (static_cast<int64_t>(vertexCount) * staticOffset + 31) & ~int64_t(31);
    for (const VertexAttribSource& s : sources) {
        VertexAttribute& layout = out.layout.attrib[s.attrIndex];
        if (s.attrOptions & ATTR_OPTION_HAS_FRAMES) {
            layout.stride = frameOffset;
            // Until here the offset was relative to the frame block.
            layout.offset += static_cast<uintptr_t>(staticBlock);
            layout.frameOffset = static_cast<uintptr_t>(vertexCount) * frameOffset;
        } else {
            layout.stride = staticOffset;
            layout.frameOffset = 0;
        }
    }
    int64_t size = staticBlock + static_cast<int64_t>(frameCount) * vertexCount * frameOffset;
    // The zero fill is what padding and attributes without data keep.
    out.bytes.assign(static_cast<size_t>(size), 0);
    for (size_t i = 0; i < sources.size(); i++) {
        const VertexAttribSource& s = sources[i];
        const VertexAttribute& layout = out.layout.attrib[s.attrIndex];
        // Frames lie back to back in source and destination, so all of them are copied as a single
        // run.
        int count = (s.attrOptions & ATTR_OPTION_HAS_FRAMES) ? frameCount * vertexCount : vertexCount;
        if (count > 0 && s.data) {
            CopyVertexAttribute(s, storedTypes[i], count, out.bytes.data() + layout.offset, layout.stride);
        }
    }
    return out;
}
