// Binding images to texture units: the unit and binding records are the GL
// state cache's; this adds the images' own checks, bindless residency and
// the material system's recording.

#include "core/core.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/Image.h"

namespace {

constexpr int kMaxUnits = GL_MAX_CACHED_TEXTURE_UNITS;

// The state this file keeps between calls, reached through Units().
struct UnitState {
    // Counts only the GL_Bind calls for which the state cache returned true, not every call.
    uint64_t binds = 0;
    // Written from outside through the reference R_FrameCount() returns; GL_Bind stamps it on the
    // images.
    uint32_t frameCount = 0;
    GLint minFilter = GL_LINEAR_MIPMAP_NEAREST;
    GLint magFilter = GL_LINEAR;
    // Textures that GL_BindToTMU has made resident at some time. Evicted ones stay listed with
    // their resident flag cleared, so the flag tells the present state, not the list.
    std::vector<Texture*> resident;
    // While this is set, GL_BindToTMU in bindless mode notes textures in the command instead of
    // making them resident. The pointer is borrowed and must stay valid until it is replaced or
    // set to null.
    MaterialDrawCommandTextures* recording = nullptr;
};

UnitState& Units() {
    static UnitState state;
    return state;
}

// The entry points are null when the driver lacks the extension. These wrappers then give 0, do
// nothing or answer false, so the table below can be called without a check.
uint64_t GetHandle(GLuint texture) {
    return glGetTextureHandleARB ? glGetTextureHandleARB(texture) : 0;
}
void MakeResident(uint64_t handle) {
    if (glMakeTextureHandleResidentARB) {
        glMakeTextureHandleResidentARB(handle);
    }
}
void MakeNonResident(uint64_t handle) {
    if (glMakeTextureHandleNonResidentARB) {
        glMakeTextureHandleNonResidentARB(handle);
    }
}
bool IsResident(uint64_t handle) {
    return glIsTextureHandleResidentARB && glIsTextureHandleResidentARB(handle);
}

}  // namespace

// The table is handed out by reference and can be changed by callers; the residency code below
// goes through it rather than calling GL directly.
BindlessFunctions& GL_Bindless() {
    static BindlessFunctions functions{GetHandle, MakeResident, MakeNonResident, IsResident};
    return functions;
}

uint32_t& R_FrameCount() {
    return Units().frameCount;
}

uint64_t GL_BindCount() {
    return Units().binds;
}

std::vector<Texture*>& R_ResidentTextures() {
    return Units().resident;
}

void R_SetRecordingDrawCommand(MaterialDrawCommandTextures* command) {
    Units().recording = command;
}

void R_SelectTextureUnit(int unit) {
    if (unit == GL_ActiveTextureUnit()) {
        return;
    }
    // The limit is the smaller of the cache's size and the driver's unit count, as the unit must
    // be valid for both.
    if (unit < 0 || unit >= std::min(kMaxUnits, R_ImageConfig().maxCombinedUnits)) {
        Sys::Error("GL_SelectTexture: unit = %i", unit);
    }
    GL_ActivateTextureUnit(unit);
}

// Binds to whichever unit is active. A null image is replaced by the default image after a
// warning, and nothing is bound if that is missing too.
void GL_Bind(Image* image) {
    if (!image) {
        Log::Warn("GL_Bind: NULL image");
        image = R_Builtins().defaultImage;
        if (!image) {
            return;
        }
    } else if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("--- GL_Bind( %s ) ---\n", image->name).c_str());
    }
    // With r_nobind every image samples black: what is left on the screen
    // is what the textures do not draw. A 2D texture bound to another
    // target is a GL error: cube and 3D images keep their own.
    const GLenum target = image->type ? image->type : GL_TEXTURE_2D;
    GLuint name = image->glTexture;
    const Image* black = R_Builtins().blackImage;
    if (black && target == GL_TEXTURE_2D && RB_Int(RB_Vars().r_nobind) != 0) {
        name = black->glTexture;
    }
    UnitState& u = Units();
    if (GL_BindTextureCached(target, name)) {
        u.binds++;
    }
    // When the black image was put in place of this one, its own texture is not bound, so its
    // mipmaps are left for a later bind.
    if (image->texture && name == image->glTexture) {
        R_FinishMipmaps(*image->texture);
    }
    // Stamped even when the cache had nothing to do, so it tells use and not GL traffic.
    image->lastBoundFrame = u.frameCount;
}

// A null image, or one without a type, clears the 2D target.
void GL_Unbind(Image* image) {
    GL_LogTraceComment("--- GL_Unbind() ---\n");
    GL_UnbindTexture(image && image->type ? image->type : GL_TEXTURE_2D);
}

void GL_ResetTextureUnits() {
    GL_ForgetTextureBindings();
}

void GL_GenBindlessHandle(Texture* texture) {
    // A handle freezes the texture's state: its chain must be there first.
    if (texture->mipmapsPending) {
        GL_BindTextureCached(texture->target, texture->glTexture);
        R_FinishMipmaps(*texture);
    }
    texture->bindlessHandle = GL_Bindless().getTextureHandle(texture->glTexture);
    // 0 is never a valid handle; the wrapper also returns it when the extension is missing.
    if (texture->bindlessHandle == 0) {
        Sys::Drop("Failed to generate bindless texture handle");
    }
    texture->hasHandle = true;
}

// With bindless textures the unit is ignored and the texture's handle is returned; otherwise the
// image is bound to the unit and the result is 0.
uint64_t GL_BindToTMU(int unit, Image* image) {
    if (!image) {
        Log::Warn("GL_BindToTMU: NULL image");
        image = R_Builtins().defaultImage;
        if (!image) {
            return 0;
        }
    }
    UnitState& u = Units();
    if (R_ImageConfig().bindlessTextures) {
        Texture* t = image->texture;
        if (u.recording) {
            // The last slot used is index 63, so the 65th texture drops. Repeats are not merged: a
            // texture bound twice takes two slots.
            if (u.recording->count > 63) {
                Sys::Drop("Exceeded max DrawCommand textures");
            }
            u.recording->textures[u.recording->count++] = t;
            return t->bindlessHandle;
        }
        if (t->resident) {
            return t->bindlessHandle;
        }
        // An evicted texture is still in the list, so it is looked up first and keeps its old
        // place when it comes back.
        if (std::find(u.resident.begin(), u.resident.end(), t) == u.resident.end()) {
            u.resident.push_back(t);
        }
        if (!t->hasHandle) {
            GL_GenBindlessHandle(t);
        }
        BindlessFunctions& gl = GL_Bindless();
        gl.makeResident(t->bindlessHandle);
        t->resident = true;
        // Evict from the newest end until the driver takes this one.
        auto it = u.resident.end();
        // Walks back through the list, evicting one resident texture at a time and trying again
        // after each. With A, B, C and the new t listed, t itself is passed over and C goes first;
        // if that makes room, A and B stay resident. Reaching the front without success means
        // nothing is left to evict.
        while (!gl.isResident(t->bindlessHandle)) {
            if (it == u.resident.begin()) {
                Sys::Drop("No texture space available");
            }
            --it;
            Texture* other = *it;
            if (other != t && other->resident) {
                gl.makeNonResident(other->bindlessHandle);
                other->resident = false;
                gl.makeResident(t->bindlessHandle);
            }
        }
        return t->bindlessHandle;
    }
    if (unit < 0 || unit >= std::min(kMaxUnits, R_ImageConfig().maxCombinedUnits)) {
        Sys::Drop("GL_BindToTMU: unit %i is out of range\n", unit);
    }
    // When the unit already holds the texture, neither the active unit nor the image's frame stamp
    // changes, so callers cannot rely on the unit being active afterwards.
    if (GL_TextureOnUnit(unit) != image->glTexture) {
        R_SelectTextureUnit(unit);
        GL_Bind(image);
    }
    return 0;
}

GLint GL_TextureMinFilter() {
    return Units().minFilter;
}

GLint GL_TextureMagFilter() {
    return Units().magFilter;
}

// Sets the default filter by its GL name, ignoring case, and applies it to the loaded images that
// use the default. An unknown name warns and changes nothing.
void GL_TextureFilterByName(const char* name) {
    struct Mode {
        const char* name;
        GLint min, mag;
    };
    // Magnification has no mipmap modes in GL, so its column keeps only the part that applies
    // inside a level: GL_NEAREST_MIPMAP_LINEAR magnifies with GL_NEAREST.
    static const Mode kModes[] = {
        {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
        {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
        {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
        {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
        {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
        {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
    };
    const Mode* mode = nullptr;
    for (const Mode& m : kModes) {
        if (Str::EqualsIgnoreCase(name, m.name)) {
            mode = &m;
        }
    }
    if (!mode) {
        Log::Warn("bad filter name");
        return;
    }
    UnitState& u = Units();
    u.minFilter = mode->min;
    u.magFilter = mode->mag;
    const ImageConfig& cfg = R_ImageConfig();
    for (Image* image : R_ImageList()) {
        // Images that ask for a filter of their own keep it.
        if (image->filter != FT_DEFAULT) {
            continue;
        }
        // glTexParameter acts on the bound texture, so each image has to be bound first.
        GL_Bind(image);
        glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, u.minFilter);
        glTexParameteri(image->type, GL_TEXTURE_MAG_FILTER, u.magFilter);
        if (cfg.anisotropy) {
            glTexParameterf(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, cfg.maxAnisotropy);
        }
        if (cfg.bindlessTextures) {
            GL_GenBindlessHandle(image->texture);
        }
    }
}

ImageConfig& R_ImageConfig() {
    static ImageConfig config;
    return config;
}

// Needs a current GL context with GLEW already set up. For most limits an answer of 0 or less
// keeps the value the configuration had before.
void R_ReadImageConfigFromGL() {
    ImageConfig& c = R_ImageConfig();
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    c.maxTextureSize = v > 0 ? v : c.maxTextureSize;
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &v);
    c.maxCubeMapTextureSize = v > 0 ? v : c.maxCubeMapTextureSize;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &v);
    c.max3DTextureSize = v;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &v);
    c.maxCombinedUnits = v > 0 ? v : c.maxCombinedUnits;
    c.textureFloat = GLEW_ARB_texture_float;
    c.textureRG = GLEW_ARB_texture_rg;
    // Integer textures are core from GL 3.0 on, and a core-profile context
    // does not list the extensions that brought them.
    c.textureInteger = GLEW_VERSION_3_0 || (GLEW_EXT_texture_integer && GLEW_EXT_gpu_shader4);
    c.s3tc = GLEW_EXT_texture_compression_s3tc || GLEW_EXT_texture_compression_dxt1;
    c.rgtc = GLEW_ARB_texture_compression_rgtc;
    c.anisotropy = GLEW_EXT_texture_filter_anisotropic;
    // The limit may be queried only with the extension present; without it the name is an invalid
    // enum.
    if (c.anisotropy) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &c.maxAnisotropy);
    }
    // Without the extension there is nothing to fall back from.
    if (!GLEW_ARB_bindless_texture) {
        c.bindlessTextures = false;
    }
    // Takes away an error flag a query may have left, so that a later check does not report it as
    // its own.
    glGetError();
}
