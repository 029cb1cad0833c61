/*
 * Gives callers the renderer's functions as one table of function pointers. The table is filled
 * once during static initialisation and is constant afterwards, so each successful GetRefAPI call
 * returns the same address. GetRefAPI also works in the other direction: it passes the caller's
 * own functions to the renderer through Renderer::SetImports.
 */
#include "renderer/frontend/frontend.h"
#include "renderer/Init.h"
#include "renderer/resources/Fonts.h"
#include "renderer/resources/resources.h"
#include "renderer/resources/ShaderRegistry.h"
#include "renderer/world/world.h"

namespace {

// The braces start the table zeroed, so a function pointer added to RendererExports stays null
// until it is assigned here.
RendererExports MakeExports() {
    RendererExports re{};
    re.Shutdown = RE_Shutdown;
    re.BeginRegistration = R_Init;
    re.RegisterModel = RE_RegisterModel;
    re.RegisterSkin = RE_RegisterSkin;
    re.RegisterShader = RE_RegisterShader;
    re.LoadWorld = RE_LoadWorldMap;
    re.SetWorldVisData = RE_SetWorldVisData;
    re.RegisterFont = RE_RegisterFont;
    re.UnregisterFont = RE_ReleaseFont;
    re.GlyphForString = RE_GlyphForString;
    // A lambda without captures converts to a plain function pointer, which lets it adapt a
    // function to the table's signature.
    re.GlyphForChar = [](fontInfo_t* font, int codePoint, glyphInfo_t* glyph) {
        RE_GlyphForChar(font, codePoint, glyph);
    };
    re.GetTextureSize = RE_GetTextureSize;
    re.GenerateTexture = RE_GenerateTexture;
    // The caller gets a pointer to the name held by the shader, not a copy. The lookup result is
    // dereferenced at once, so it must yield a shader for every handle passed in.
    re.ShaderNameFromHandle = [](qhandle_t shader) -> const char* {
        return RE_ShaderNameFromHandle(shader)->name;
    };
    re.EndRegistration = RE_EndRegistration;
    re.ClearScene = RE_ClearScene;
    re.AddRefEntityToScene = RE_AddRefEntityToScene;
    re.LightForPoint = RE_LightForPoint;
    re.AddPolyToScene = RE_AddPolyToScene;
    re.AddPolysToScene = RE_AddPolysToScene;
    re.AddLightToScene = RE_AddDynamicLightToScene;
    re.AddAdditiveLightToScene = RE_AddAdditiveLightToScene;
    re.RenderScene = RE_RenderScene;
    re.SetColor = RE_SetColor;
    re.SetClipRegion = RE_SetClipRegion;
    re.DrawStretchPic = RE_StretchPic;
    re.DrawRotatedPic = RE_RotatedPic;
    re.DrawStretchPicGradient = RE_StretchPicGradient;
    re.Add2dPolys = RE_2DPolyies;
    re.BeginFrame = RE_BeginFrame;
    re.EndFrame = RE_EndFrame;
    re.MarkFragments = RE_ProjectDecal;
    re.LerpTag = RE_InterpolateTag;
    re.ModelBounds = RE_GetModelBounds;
    re.RemapShader = R_RemapShader;
    re.GetEntityToken = RE_NextEntityToken;
    re.inPVS = RE_InPVSExternal;
    re.inPVVS = RE_InPVSWorld;
    re.LoadDynamicShader = RE_LoadDynamicShader;
    re.Finish = RE_Finish;
    re.TakeVideoFrame = RE_TakeVideoFrame;
    re.RegisterAnimation = RE_RegisterAnimation;
    re.CheckSkeleton = RE_CheckSkeleton;
    re.BuildSkeleton = RE_BuildSkeleton;
    re.BlendSkeleton = RE_BlendSkeleton;
    re.BoneIndex = RE_FindBoneIndex;
    re.AnimNumFrames = RE_AnimationFrameCount;
    re.AnimFrameRate = RE_AnimationFrameRate;
    re.RegisterVisTest = RE_RegisterVisTest;
    re.AddVisTestToScene = RE_AddVisTestToScene;
    re.CheckVisibility = RE_CheckVisibility;
    re.UnregisterVisTest = RE_UnregisterVisTest;
    re.SetColorGrading = RE_SetColorGrading;
    re.ScissorEnable = RE_ScissorEnable;
    re.ScissorSet = RE_ScissorSet;
    re.SplitCommaList = RE_SplitCommaList;
    re.Add2dPolysIndexed = RE_2DPolyiesIndexed;
    re.SendBotDebugDrawCommands = RE_SendBotDebugDrawCommands;
    re.SetMatrixTransform = RE_SetMatrixTransform;
    re.ResetMatrixTransform = RE_ResetMatrixTransform;
    return re;
}

// MakeExports only takes addresses, so it does not depend on other static objects being ready.
const RendererExports exports = MakeExports();

}  // namespace

// The version must match exactly; any other gives a warning and null, and the imports are then not
// installed.
const RendererExports* GetRefAPI(int apiVersion, const RendererImports* imports) {
    if (apiVersion != REF_API_VERSION) {
        Log::Warn("Mismatched REF_API_VERSION: expected %i, got %i", REF_API_VERSION, apiVersion);
        return nullptr;
    }
    // Null imports leave those set earlier in place.
    if (imports) {
        Renderer::SetImports(*imports);
    }
    // The table has static storage: it is valid for the whole run, and the caller must not free
    // it.
    return &exports;
}

void RE_WaitForRenderThread() {
    R_WaitForRenderThread();
}
