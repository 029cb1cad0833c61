/*
 * Turns what the map loader has parsed into GL objects: one vertex and index buffer pair for the
 * static world, and the images the map asks for. Both makers first check that a GL context is
 * current on the calling thread and hand back null without one, which callers must expect. For an
 * image, the request's kind picks the creation path.
 */
#include "renderer/world/WorldGL.h"

#include <SDL.h>

#include <cstddef>

#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

bool R_WorldHasGL() {
    return SDL_GL_GetCurrentContext() != nullptr;
}

void R_CreateStaticWorldBuffers(const std::vector<SurfaceVertex>& vertexes,
                                const std::vector<SurfaceTriangle>& triangles, VBO*& vbo, IBO*& ibo) {
    // Cleared before the early return, so the caller's pointers are defined even when no buffer is
    // made.
    vbo = nullptr;
    ibo = nullptr;
    if (!R_WorldHasGL() || vertexes.empty() || triangles.empty()) {
        return;
    }
    static_assert(sizeof(SurfaceVertex) == 52, "the world vertex layout");
    const auto* base = reinterpret_cast<const uint8_t*>(vertexes.data());
    constexpr int stride = sizeof(SurfaceVertex);
    // The attributes read one interleaved array: the field's offset finds the first vertex's
    // value, the stride steps to the next.
    const VertexAttribSource sources[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, base + offsetof(SurfaceVertex, position), 3, stride, 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, base + offsetof(SurfaceVertex, color), 4, stride,
         ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, base + offsetof(SurfaceVertex, tangentFrame), 4, stride,
         ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, base + offsetof(SurfaceVertex, texCoords), 4, stride, 0},
    };
    vbo = R_CreateVertexBuffer("staticWorld_VBO", std::begin(sources), std::end(sources),
                               static_cast<int>(vertexes.size()), 1);
    ibo = R_CreateIndexBufferFromTriangles("staticWorld_IBO", triangles.data(), static_cast<int>(triangles.size()));
}

const void* R_CreateMapImage(const MapImageRequest& request) {
    if (!R_WorldHasGL()) {
        return nullptr;
    }
    R_SyncIfRegistered();
    ImageParams params;
    params.bits = static_cast<uint32_t>(request.flags);
    params.filter = request.filter;
    params.wrapType = WrapType(static_cast<uint32_t>(request.wrapS), static_cast<uint32_t>(request.wrapT));
    switch (request.kind) {
        case MapImageRequest::PIXELS_2D: {
            // The image call takes the address of a picture pointer, hence the local.
            const byte* pic = request.pixels;
            return R_CreateImage(request.name.c_str(), &pic, request.width, request.height, 1, params);
        }
        case MapImageRequest::PIXELS_3D:
            return R_Create3DImage(request.name.c_str(), request.pixels, request.width, request.height,
                                   request.depth, params);
        case MapImageRequest::FILE_IMAGE:
            return R_FindImageFile(request.name.c_str(), params);
    }
    // Reached for a kind outside the cases above.
    return nullptr;
}
