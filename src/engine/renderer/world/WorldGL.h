#pragma once

// The GL side of a map load: the static world buffers and the lightmap,
// deluxe-map and light-grid images, made through the buffer lists and the
// image registry. Main thread; each waits for the render thread first.

#include <vector>

#include "renderer/world/MapLoader.h"

// Whether a GL context is current on this thread (else nothing is made).
bool R_WorldHasGL();

// "staticWorld_VBO" (52-byte world vertexes) and "staticWorld_IBO".
void R_CreateStaticWorldBuffers(const std::vector<SurfaceVertex>& vertexes,
                                const std::vector<SurfaceTriangle>& triangles, VBO*& vbo, IBO*& ibo);

// The image of a lightmap, deluxe map or light-grid request; null when the
// file is missing or without GL.
const void* R_CreateMapImage(const MapImageRequest& request);

struct Model;
// The GPU copies of a loaded model: every MD3 surface with all its frames,
// every MD5 piece, and the IQM model's one buffer pair when the GPU skins
// it (r_vboModels on, vertex skinning available, enough bones). Nothing
// without GL.
void R_BuildModelBuffers(Model& model);
