/*
 * Owns the images and their textures, finds them by name through a hash table, and loads from disk
 * those not yet known. R_FindImageFile looks a name up, otherwise loads the pixels, brightens
 * lightmaps and passes them to R_CreateImage, which registers the result through R_AllocImage. All
 * of it shares one Registry, whose list and hash chains point into its deques. R_InitImages comes
 * before use, and R_ShutdownImages invalidates every image pointer handed out.
 */
#include <algorithm>
#include <deque>
#include <memory>

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ShaderRegistry.h"

using namespace Renderer;

namespace {

struct Registry {
    // Deques, because growing at the end leaves existing elements in place, and the list, the hash
    // chains and callers hold raw pointers to them.
    std::deque<Image> images;
    std::deque<Texture> textures;
    std::vector<Image*> list;
    Image* hash[IMAGE_HASH_SIZE] = {};
    int lightShiftExponent = 2;
    bool lightShiftClamp = false;
    // Textures still registered at process exit went with the context.
    ~Registry() {
        for (Texture& texture : textures) {
            texture.glTexture.Forget();
        }
    }
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

int LowerAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Compares at most n characters and stops early at a shared terminator, so a length that includes
// the terminator demands a whole match.
bool EqualsNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int ca = LowerAscii(static_cast<unsigned char>(a[i]));
        int cb = LowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return false;
        }
        if (ca == 0) {
            return true;
        }
    }
    return true;
}

// Overflow scales all three channels by the largest, which keeps the hue. With shift 1, (200, 100,
// 50) becomes (400, 200, 100) and then (255, 127, 63).
void ShiftLightingColor(byte* rgb, int shift) {
    if (shift == 0) {
        return;
    }
    int r = rgb[0] << shift, g = rgb[1] << shift, b = rgb[2] << shift;
    if ((r | g | b) > 255) {
        int m = std::max(r, std::max(g, b));
        r = r * 255 / m;
        g = g * 255 / m;
        b = b * 255 / m;
    }
    rgb[0] = static_cast<byte>(r);
    rgb[1] = static_cast<byte>(g);
    rgb[2] = static_cast<byte>(b);
}

// Brightens a colour block by changing its two 5:6:5 endpoints and leaving the texel indices
// alone. A red of 10 widens to 80, shifts by 1 to 160 and packs back as 20.
void ShiftDXTEndpoints(byte* block, int shift) {
    for (int e = 0; e < 2; e++) {
        uint32_t c = block[2 * e] | (block[2 * e + 1] << 8);
        byte rgb[3] = {static_cast<byte>(((c >> 11) & 31) * 8), static_cast<byte>(((c >> 5) & 63) * 4),
                       static_cast<byte>((c & 31) * 8)};
        ShiftLightingColor(rgb, shift);
        c = ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3);
        block[2 * e] = static_cast<byte>(c);
        block[2 * e + 1] = static_cast<byte>(c >> 8);
    }
}

// The map's shift: the exponent, when the clamp applies.
int LightShift() {
    const Registry& r = Reg();
    return r.lightShiftClamp ? r.lightShiftExponent : 0;
}

}  // namespace

// Case and slash direction don't affect the bucket, and each character is weighted by its
// position. The mask yields a valid index, even for a negative sum, provided IMAGE_HASH_SIZE is a
// power of two.
int R_HashImageName(const char* name) {
    int64_t sum = 0;
    for (int i = 0; name[i]; i++) {
        int c = LowerAscii(static_cast<unsigned char>(name[i]));
        if (c == '\\') {
            c = '/';
        }
        sum += static_cast<int8_t>(c) * static_cast<int64_t>(i + 119);
    }
    return static_cast<int>(sum & (IMAGE_HASH_SIZE - 1));
}

Image* R_AllocImage(const char* name, bool hashed) {
    Log::Debug("Allocating image %s", name);
    if (std::strlen(name) > 63) {
        Sys::Drop("R_AllocImage: \"%s\" image name is too long", name);
    }
    Registry& r = Reg();
    Image& image = r.images.emplace_back();
    Texture& texture = r.textures.emplace_back();
    image.texture = &texture;
    image.glTexture = texture.glTexture.Generate();
    r.list.push_back(&image);
    std::strncpy(image.name, name, sizeof(image.name) - 1);
    if (hashed) {
        int h = R_HashImageName(name);
        // New images go to the head of the chain, so of two with the same name the newer is found
        // first.
        image.hashNext = r.hash[h];
        r.hash[h] = &image;
    }
    image.layers = 1;
    return &image;
}

Image* R_LookupImage(const char* name) {
    for (Image* image = Reg().hash[R_HashImageName(name)]; image; image = image->hashNext) {
        if (EqualsNoCase(name, image->name, 64)) {
            return image;
        }
    }
    return nullptr;
}

// Takes the image out of every lookup structure and releases its GL texture. The Image and Texture
// objects themselves stay in the deques until R_ShutdownImages.
void R_FreeImage(Image* image) {
    Registry& r = Reg();
    // Walking the links rather than the images lets the head and inner entries be removed alike;
    // an image that was never hashed simply isn't found.
    for (Image** link = &r.hash[R_HashImageName(image->name)]; *link; link = &(*link)->hashNext) {
        if (*link == image) {
            *link = image->hashNext;
            break;
        }
    }
    image->hashNext = nullptr;
    r.list.erase(std::remove(r.list.begin(), r.list.end(), image), r.list.end());
    Texture* texture = image->texture;
    // Residency ends while the texture still exists, since the handle depends on it.
    if (texture->resident) {
        GL_Bindless().makeNonResident(texture->bindlessHandle);
        texture->resident = false;
    }
    std::vector<Texture*>& resident = R_ResidentTextures();
    resident.erase(std::remove(resident.begin(), resident.end(), texture), resident.end());
    texture->bindlessHandle = 0;
    texture->hasHandle = false;
    texture->glTexture.Reset();
    image->glTexture = 0;
    // The units remember bound textures by GL name, and the name is free
    // for the next texture made.
    GL_ResetTextureUnits();
}

Image* R_FindImageFile(const char* requested, ImageParams& params) {
    if (!requested) {
        return nullptr;
    }
    char name[1024];
    std::snprintf(name, sizeof(name), "%s", requested);
    if (Image* image = R_LookupImage(name)) {
        // Length 7 covers the terminator, so only the exact name _white escapes the mismatch
        // warnings.
        if (!EqualsNoCase(name, "_white", 7)) {
            if ((params.bits & IMG_NOPICMIP) != (image->bits & IMG_NOPICMIP)) {
                Log::Warn("reused image '%s' with mixed allowPicmip parm for shader", name);
            }
            if (params.wrapType.s != image->wrapType.s || params.wrapType.t != image->wrapType.t) {
                Log::Warn("reused image '%s' with mixed glWrapType parm for shader", name);
            }
        }
        return image;
    }
    byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
    int width = 0, height = 0, numLayers = 0, numMips = 0;
    const char* cursor = name;
    R_LoadImage(&cursor, pic, &width, &height, &numLayers, &numMips, &params.bits);
    // Takes ownership at once, so each return below frees the pixels, which must last until
    // R_CreateImage has uploaded them.
    PixelBlock block(pic[0]);
    if (!pic[0]) {
        return nullptr;
    }
    // Layered data, such as a cube map, is refused here because the result is a plain 2D image.
    if (numLayers > 0) {
        return nullptr;
    }
    int shift = LightShift();
    if ((params.bits & IMG_LIGHTMAP) && shift) {
        // Partial blocks count as whole ones: a width of 10 takes 3 blocks.
        size_t blocks = static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4);
        if (params.bits & IMG_BC1) {
            for (size_t i = 0; i < blocks; i++) {
                ShiftDXTEndpoints(pic[0] + i * 8, shift);
            }
        } else if (params.bits & (IMG_BC2 | IMG_BC3)) {
            for (size_t i = 0; i < blocks; i++) {
                // The first 8 bytes of these 16-byte blocks hold alpha; the colour endpoints
                // follow.
                ShiftDXTEndpoints(pic[0] + i * 16 + 8, shift);
            }
        } else if (!(params.bits & IMG_COMPRESSED_BITS)) {
            for (size_t i = 0; i < static_cast<size_t>(width) * height; i++) {
                ShiftLightingColor(pic[0] + i * 4, shift);
            }
        }
    }
    return R_CreateImage(name, const_cast<const byte**>(pic), width, height, numMips, params);
}

const std::vector<Image*>& R_ImageList() {
    return Reg().list;
}

void R_InitImages() {
    Log::Debug("------- R_InitImages -------");
    Registry& r = Reg();
    std::fill(std::begin(r.hash), std::end(r.hash), nullptr);
    r.list.reserve(4096);
    R_SetLightmapColorShift(r_overbrightDefaultExponent.Get(), r_overbrightDefaultClamp.Get());
    // The GL limits must be read before the reader limit is derived from them, and both before the
    // built-in images are made. The cap of 65535 matches the 16-bit image sizes.
    R_ReadImageConfigFromGL();
    R_SetImageSideLimit(std::min(65535, R_ImageConfig().maxTextureSize));
    R_CreateBuiltinImages();
}

void R_SetLightmapColorShift(int overbrightBits, bool clamp) {
    Registry& r = Reg();
    r.lightShiftExponent = std::clamp(overbrightBits, 0, 3);
    r.lightShiftClamp = clamp;
}

void R_ShutdownImages() {
    Log::Debug("------- R_ShutdownImages -------");
    // Shaders hold image pointers; they never outlive the images.
    R_ShutdownShaders();
    Registry& r = Reg();
    // The GL textures are released while the list still reaches them; clearing the deques first
    // would leave its pointers dangling.
    for (Image* image : r.list) {
        if (image->texture->resident) {
            GL_Bindless().makeNonResident(image->texture->bindlessHandle);
            image->texture->resident = false;
        }
        image->texture->glTexture.Reset();
    }
    R_ResidentTextures().clear();
    GL_ResetTextureUnits();
    r.list.clear();
    r.images.clear();
    r.textures.clear();
    std::fill(std::begin(r.hash), std::end(r.hash), nullptr);
    R_Builtins() = BuiltinImageSlots{};
}
