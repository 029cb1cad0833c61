#pragma once

// The image registry: every texture the renderer uses is an Image with a
// unique name, one GL texture and the parameters it was uploaded with.
//
// Threads: main thread with the GL context current (the back end's thread
// for binding). Ownership: the registry owns every Image and Texture from
// allocation until R_ShutdownImages; pointers stay valid until then.
// Failure: missing or bad files answer null; a name over 63 characters is a
// drop; GL errors are reported, not fatal.

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/gl/GLObjects.h"
#include "renderer/resources/ImageBits.h"
#include "renderer/resources/ImageReaders.h"

// The GL texture of an image, with its bindless handle.
struct Texture {
    GLTexture glTexture;
    uint64_t bindlessHandle = 0;
    bool hasHandle = false;
    GLenum target = GL_TEXTURE_2D;
    bool resident = false;
    // Level 0 only, limited to it (GL_TEXTURE_MAX_LEVEL 0) so it samples
    // complete; the chain is generated when the texture is first bound.
    bool mipmapsPending = false;
};

struct WrapType {
    uint32_t s = WT_REPEAT;
    uint32_t t = WT_REPEAT;
    WrapType() = default;
    WrapType(uint32_t both) : s(both), t(both) {}
    WrapType(uint32_t s_, uint32_t t_) : s(s_), t(t_) {}
    bool operator==(const WrapType&) const = default;
};

struct Image {
    char name[64] = {};
    GLenum type = 0;
    GLuint glTexture = 0;  // the name of texture->glTexture, which owns it
    Texture* texture = nullptr;
    uint16_t width = 0, height = 0;
    uint16_t layers = 1;
    uint16_t uploadedWidth = 0, uploadedHeight = 0;
    uint32_t lastBoundFrame = 0;
    GLenum internalFormat = 0;
    uint32_t bits = 0;
    int32_t filter = FT_DEFAULT;
    WrapType wrapType;
    Image* hashNext = nullptr;
};

struct ImageParams {
    uint32_t bits = 0;
    int32_t filter = FT_DEFAULT;
    WrapType wrapType;
    int32_t minDimension = 0;
    int32_t maxDimension = 0;
};

// What the upload and the built-in images need of the driver and the
// window. R_InitImages fills it from GL; the renderer's start-up may set the
// feature flags and the window size before.
struct ImageConfig {
    int windowWidth = 640;
    int windowHeight = 480;
    int maxTextureSize = 2048;
    int maxCubeMapTextureSize = 2048;
    int max3DTextureSize = 256;
    int maxCombinedUnits = 16;
    bool textureFloat = false;
    bool textureRG = false;
    bool textureInteger = false;
    int rgba16Blend = -1;  // -1 unknown, 0 unsupported, 1 supported
    bool s3tc = false;
    bool rgtc = false;
    bool anisotropy = false;
    float maxAnisotropy = 1.0f;
    bool renderThreadActive = false;
    bool bindlessTextures = false;
    bool materialSystem = false;
    bool colorGrading = true;
    bool bloom = false;
    bool realtimeLighting = true;
    int realtimeLightingRenderer = 1;
    int shadowingMode = 0;
    bool shadowMapping = false;
};

ImageConfig& R_ImageConfig();
// Reads the driver's limits and extensions into the config (the window size
// and feature flags are left as set).
void R_ReadImageConfigFromGL();

constexpr int IMAGE_HASH_SIZE = 4096;

int R_HashImageName(const char* name);
Image* R_AllocImage(const char* name, bool hashed);
Image* R_FindImageFile(const char* name, ImageParams& params);
Image* R_FindCubeImage(const char* name, ImageParams& params);
// The first image in the name's bucket equal to it without regard to case.
Image* R_LookupImage(const char* name);
// Deletes the image's texture and takes it out of the name table and the
// image list, so that the name can be read or made anew. The record stays
// (holding no texture) until the images are shut down, for any pointer
// still kept to it.
void R_FreeImage(Image* image);

void R_LoadImage(const char** buffer, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                 uint32_t* bits);
int R_ChooseImageReader(const char* baseName, std::string& prefix);

Image* R_CreateImage(const char* name, const byte** pic, int width, int height, int numMips,
                     const ImageParams& params);
Image* R_Create3DImage(const char* name, const byte* pic, int width, int height, int depth,
                       const ImageParams& params);
Image* R_CreateCubeImage(const char* name, const byte** pic, int width, int height, const ImageParams& params);
void R_UploadImage(const char* name, const byte** dataArray, int numLayers, int numMips, Image* image,
                   const ImageParams& params);
void R_ResampleTexture(const byte* in, int inWidth, int inHeight, byte* out, int outWidth, int outHeight,
                       bool normalMap);
// In place, 4 bytes per texel; alpha untouched.
void R_RenormalizeNormalMap(byte* pixels, size_t texels);
// One BC5 block into one DXT5 block.
void R_ConvertBC5ToDXT5(const byte* in, byte* out);

void R_InitImages();
// While one lives, mipmapped uploads put only their level 0 in place and
// leave the chain to the texture's first bind (R_FinishMipmaps). The
// built-in images are made so: the driver's first mipmap generation
// compiles its blit programs, which a software rasteriser does slowly, and
// the first frames need none of them.
class DeferredMipmaps {
public:
    DeferredMipmaps();
    ~DeferredMipmaps();
    DeferredMipmaps(const DeferredMipmaps&) = delete;
    DeferredMipmaps& operator=(const DeferredMipmaps&) = delete;

private:
    bool outer_;
};
// Generates the chain of a texture whose mipmaps were deferred, on the
// texture bound to its target on the active unit now.
void R_FinishMipmaps(Texture& texture);
void R_ShutdownImages();
// The shift of lightmap images read from files (IMG_LIGHTMAP): the map's
// overbright bits when its colours are clamped. R_InitImages takes the
// defaults; the world sets its own before its lightmaps are read.
void R_SetLightmapColorShift(int overbrightBits, bool clamp);
// Every image in allocation order.
const std::vector<Image*>& R_ImageList();

// The built-in images (filled by R_CreateBuiltinImages).
struct BuiltinImageSlots {
    Image* defaultImage = nullptr;
    Image* whiteImage = nullptr;
    Image* blackImage = nullptr;
    Image* redImage = nullptr;
    Image* greenImage = nullptr;
    Image* blueImage = nullptr;
    Image* flatImage = nullptr;
    Image* cinematicImage[32] = {};
    Image* quadraticImage = nullptr;
    Image* randomNormalsImage = nullptr;
    Image* fogImage = nullptr;
    Image* noFalloffImage = nullptr;
    Image* contrastRenderFBOImage = nullptr;
    Image* bloomRenderFBOImage[2] = {};
    Image* currentRenderImage[2] = {};
    Image* currentDepthImage = nullptr;
    Image* portalRenderImage = nullptr;
    Image* depthImage = nullptr;
    int depthImageLevels = 0;
    Image* depthtile1RenderImage = nullptr;
    Image* depthtile2RenderImage = nullptr;
    Image* lighttileRenderImage = nullptr;
    Image* shadowMapFBOImage[10] = {};
    Image* shadowClipMapFBOImage[10] = {};
    Image* sunShadowMapFBOImage[10] = {};
    Image* sunShadowClipMapFBOImage[10] = {};
    Image* shadowCubeFBOImage[5] = {};
    Image* shadowClipCubeFBOImage[5] = {};
    Image* blackCubeImage = nullptr;
    Image* whiteCubeImage = nullptr;
    Image* colorGradeImage = nullptr;
};
BuiltinImageSlots& R_Builtins();
BuiltinImageSlots& R_BuiltinImages();
void R_CreateBuiltinImages();
// The cgame's own pixels as an image shader; 0 for a bad size.
int RE_GenerateTexture(const byte* pixels, int width, int height);

// Texture units (the state cache of the units the resources share with the
// back end).
void R_SelectTextureUnit(int unit);
void GL_Bind(Image* image);
void GL_Unbind(Image* image);
void GL_ResetTextureUnits();
uint64_t GL_BindToTMU(int unit, Image* image);
void GL_GenBindlessHandle(Texture* texture);
void GL_TextureFilterByName(const char* name);
// The global mode for default-filter images.
GLint GL_TextureMinFilter();
GLint GL_TextureMagFilter();
// The frame counter copied into images at bind.
uint32_t& R_FrameCount();
// Number of glBindTexture calls made by GL_Bind (for the redundant-bind
// check).
uint64_t GL_BindCount();

// Bindless entry points; tests may put a table of their own in place.
struct BindlessFunctions {
    uint64_t (*getTextureHandle)(GLuint texture);
    void (*makeResident)(uint64_t handle);
    void (*makeNonResident)(uint64_t handle);
    bool (*isResident)(uint64_t handle);
};
BindlessFunctions& GL_Bindless();
// The texture manager's list of textures made resident, in order.
std::vector<Texture*>& R_ResidentTextures();
// The material system's draw command under construction, when recording.
struct MaterialDrawCommandTextures {
    int count = 0;
    Texture* textures[64] = {};
};
void R_SetRecordingDrawCommand(MaterialDrawCommandTextures* command);

// listImages: the table of images matching the pattern (all when empty).
void R_ListImages(const std::string& pattern);

// Writes the texture as "texexp/<name>.ktx" (see the 'z' rule).
void R_ExportTexture(Image* image);
// Writes the image's levels as a KTX file at a home-path path; false, after
// a warning, when its format has no KTX form or the file cannot be written.
bool R_ExportTextureKTX(Image* image, const std::string& path);
std::string R_ExportTexturePath(const char* name);
void R_ImageList_f();
