#pragma once

// The render commands the front end records into a frame's command area and
// the back end runs in order on the thread that holds the GL context.
//
// Commands are built in place in the area and never destroyed: they hold
// only plain values and non-owning pointers. Each sits on an 8-byte
// boundary (its pointers and the scene copies stay aligned), and
// ExecuteSelf returns the command just past itself, or null at the end.
// The ExecuteSelf of the scene and 2D commands belongs to the back end; the
// front end's own code runs the end marker, draw-buffer, finish,
// video-frame and screenshot commands.

#include <cstddef>
#include <cstdint>
#include <new>

#include "renderer/frontend/Scene.h"

struct CullFrame;

constexpr size_t RENDER_COMMAND_AREA_SIZE = 0x200000;
constexpr size_t RENDER_COMMAND_ALIGN = 8;
// Always left free, so the end marker fits without a check.
constexpr size_t RENDER_COMMAND_RESERVE = 8;

constexpr size_t RenderCommandSlot(size_t size) {
    return (size + RENDER_COMMAND_ALIGN - 1) & ~(RENDER_COMMAND_ALIGN - 1);
}

class RenderCommand {
public:
    virtual ~RenderCommand() = default;
    virtual const RenderCommand* ExecuteSelf() const = 0;

protected:
    template <typename T>
    static const RenderCommand* After(const T* self) {
        return std::launder(reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(self) +
                                                                   RenderCommandSlot(sizeof(T))));
    }
};

class EndOfListCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};

class DrawViewCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    ViewParams viewParms;
    bool firstPass;
};

class PreparePortalCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    ViewParams viewParms;
    DrawSurface* surface;
};

class FinalisePortalCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    ViewParams viewParms;
    DrawSurface* surface;
};

class SetupLightsCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
};

class ClearBufferCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    ViewParams viewParms;
};

class RenderPostProcessCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    trRefdef_t refdef;
    ViewParams viewParms;
    // The views the scene recorded for the material system's cull pass,
    // kept in the frame record's storage; null when it recorded none.
    const CullFrame* cullSet;
};

class SetColorCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    float color[4];
};

class SetColorGradingCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    image_t* image;
    int slot;
};

class StretchPicCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    shader_t* shader;
    float x, y, w, h;
    float s1, t1, s2, t2;
};

class RotatedPicCommand : public StretchPicCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    float angle;
};

class GradientPicCommand : public StretchPicCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    uint8_t gradientColor[4];
    int gradientType;
};

class Poly2dCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    polyVert_t* verts;
    int numverts;
    shader_t* shader;
};

class Poly2dIndexedCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    polyVert_t* verts;
    int numverts;
    int* indexes;
    int numIndexes;
    shader_t* shader;
    int translation[2];
};

class ScissorSetCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    int x, y, w, h;
};

class SetMatrixTransformCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    float matrix[16];
};

class ResetMatrixTransformCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};

class DrawBufferCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    int buffer;  // GL_BACK or GL_FRONT
};

class SwapBuffersCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};

class VideoFrameCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    int width, height;
    uint8_t* captureBuffer;
    uint8_t* encodeBuffer;
    bool motionJpeg;
};

class RenderFinishCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};

enum class ScreenshotFormat : int { TGA, JPEG, PNG };

class ScreenshotCommand : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
    int x, y, width, height;
    char fileName[256];
    ScreenshotFormat format;
};

struct RenderCommandList {
    alignas(16) uint8_t cmds[RENDER_COMMAND_AREA_SIZE];
    int used;
};

// One frame's worth of front-end output; two exist with the render thread.
struct RenderFrameData {
    trRefEntity_t entities[MAX_REF_ENTITIES];
    trRefLight_t lights[MAX_REF_LIGHTS];
    DrawSurface drawSurfs[MAX_DRAWSURFS];
    interaction_t interactions[MAX_INTERACTIONS];
    VisTestRequest visTests[MAX_VISTESTS];
    int numVisTests;
    int numEntities;
    int numLights;
    int numDrawSurfs;
    int numInteractions;
    srfPoly_t* polys;        // r_maxpolys entries
    polyVert_t* polyVerts;   // r_maxpolyverts entries
    int* polyIndexes;        // r_maxpolyverts entries
    int numPolys;
    int numPolyVerts;
    int numPolyIndexes;
    RenderCommandList commands;
};

// Space for a command of `size` bytes in the current frame's area, or null
// (the command is then not queued).
void* R_AllocRenderCommand(size_t size);

template <typename T>
T* R_GetRenderCommand() {
    void* space = R_AllocRenderCommand(sizeof(T));
    return space ? new (space) T() : nullptr;
}

// Closes the current list, prints the statistics when asked and executes
// it or hands it to the render thread.
void R_IssueRenderCommands(bool runPerformanceCounters);
// Submits what is queued and, with the render thread, waits for it and
// takes the GL context back on the calling (main) thread.
void R_FlushAndSync();
void R_SwapCommandFrames();
void R_StartRenderThread();
void R_ShutdownRenderThread();
void R_WaitForRenderThread();
// The frame record the front end fills now.
RenderFrameData& R_CurrentFrame();
int R_CurrentFrameIndex();
