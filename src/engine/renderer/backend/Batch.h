#pragma once

// The back end's private view of the batch: the geometry record, the
// shader and light shader it is drawn with, its stage iterator, the
// stream buffers it is uploaded into and the per-stage shading values the
// iterators compute. Back-end thread only.

#include "renderer/backend/backend.h"
#include "renderer/backend/ShaderAccess.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/world/Tessellator.h"

#include "renderer/world/world.h"


struct Batch {
    StageIterator iterator = nullptr;
    shader_t* surfaceShader = nullptr;
    shader_t* lightShader = nullptr;
    int lightmapNum = -1;
    int fogNum = 0;
    bool bspSurface = false;
    bool mapped = false;
    bool skyFlush = false;
    // Results of the colour and texture-matrix computations of the stage
    // being drawn.
    float svarsColor[4] = {1, 1, 1, 1};
    Matrix4 svarsTexMatrices[5];
    GLBuffer colorGradePBO;  // made on first use
};
Batch& RB_Batch();
// The layout of the tessellator's stream vertex buffer.
const VertexAttribLayout& RB_StreamLayout();
Tessellator& RB_Tess();
// True when the batch is drawn from the stream buffers (nothing else bound).
bool RB_BatchUsesStream();
void RB_ShutdownBatch();
void RB_CheckErrors(const char* file, int line);

void Tess_StageIteratorShadowFill();
void Tess_StageIteratorLighting();
