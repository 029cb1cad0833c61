/*
 * Provides a renderer interface that draws nothing: GetRefAPI hands out one constant table whose
 * entries do nothing or only clear their outputs.
 */
#include "renderer/renderer.h"

namespace {

void Shutdown(bool) {}

void UnregisterFont(fontInfo_t*) {}

void EndFrame(int* frontEndMsec, int* backEndMsec) {
    if (frontEndMsec) {
        *frontEndMsec = 0;
    }
    if (backEndMsec) {
        *backEndMsec = 0;
    }
}

void TakeVideoFrame(int, int, uint8_t*, uint8_t*, bool) {}

void BeginRegistration(glconfig_t* config, glconfig2_t* config2) {
    *config = {};
    *config2 = {};
}

constexpr RendererExports exports = {
    Shutdown, UnregisterFont, EndFrame, TakeVideoFrame, BeginRegistration,
};

}  // namespace

// A caller asking for another interface version gets null, so the result must be checked before
// use.
const RendererExports* GetRefAPI(int apiVersion, const RendererImports*) {
    if (apiVersion != REF_API_VERSION) {
        return nullptr;
    }
    return &exports;
}
