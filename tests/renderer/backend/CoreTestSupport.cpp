/*
 * Runs one front-end frame from a caller's scene, waits for the render thread, then reads the
 * window back as packed RGB that can be averaged block by block. FinalFrame builds on
 * DrawSceneFrame, and MeanOfBlock expects the layout FinalFrame returns. The renderer must be
 * running first, since the sizes come from glConfig.
 */
#include "CoreTestSupport.h"

#include "renderer/frontend/RenderCommands.h"

void CoreTest::AddWhitePolygon(qhandle_t shader, const float (&corners)[4][3]) {
    polyVert_t verts[4] = {};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            verts[i].xyz[k] = corners[i][k];
        }
        for (uint8_t& channel : verts[i].modulate) {
            channel = 255;
        }
    }
    RE_AddPolyToScene(shader, 4, verts);
}

void CoreTest::DrawSceneFrame(const refdef_t& fd, const std::function<void()>& addToScene) {
    RE_BeginFrame();
    RE_ClearScene();
    if (addToScene) {
        addToScene();
    }
    RE_RenderScene(&fd);
    R_FlushAndSync();
}

std::vector<uint8_t> CoreTest::FinalFrame(const refdef_t& fd, const std::function<void()>& addToScene) {
    DrawSceneFrame(fd, addToScene);
    // The camera pass drew into the window's back buffer; no swap follows.
    R_BindNullFBO();
    glReadBuffer(GL_BACK);
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;
    std::vector<uint8_t> rgba = TestSupport::ReadPixels(0, 0, w, h);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Drops each fourth byte, so the pixel at RGBA offset 4 lands at RGB offset 3.
    for (size_t i = 0, o = 0; i + 3 < rgba.size(); i += 4, o += 3) {
        rgb[o] = rgba[i];
        rgb[o + 1] = rgba[i + 1];
        rgb[o + 2] = rgba[i + 2];
    }
    return rgb;
}

std::array<int, 3> CoreTest::MeanOfBlock(const std::vector<uint8_t>& rgb, int x, int y, int size) {
    const int w = glConfig.vidWidth;
    std::array<int, 3> sum{};
    // Half open: size 16 at y = 100 covers rows 92 to 107. The size must be even and the block
    // inside the frame, as nothing is clamped.
    for (int row = y - size / 2; row < y + size / 2; row++) {
        for (int column = x - size / 2; column < x + size / 2; column++) {
            for (int c = 0; c < 3; c++) {
                sum[c] += rgb[(static_cast<size_t>(row) * w + column) * 3 + c];
            }
        }
    }
    for (int& c : sum) {
        c /= size * size;
    }
    return sum;
}
