/*
 * Gives the image readers their common parts: a shared limit on image sides, the allocators and
 * the release of pixel memory, and the reading of a file. The generated R_Read functions load a
 * whole file and pass its bytes to the decoder of the format; if the file can't be read they
 * return with the outputs untouched.
 */
#include <atomic>
#include <cstring>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/ImageReaders.h"

namespace {

// Set once at renderer start from the driver's limit; read by the readers.
std::atomic<int> sideLimit{65535};

}  // namespace

int R_ImageSideLimit() {
    return sideLimit.load(std::memory_order_relaxed);
}

// An out-of-range limit falls back to the maximum, not to the nearest bound: both 0 and 70000 give
// 65535.
void R_SetImageSideLimit(int limit) {
    if (limit < 1 || limit > 65535) {
        limit = 65535;
    }
    sideLimit.store(limit, std::memory_order_relaxed);
}

// The 64-bit parameters matter for the product: 65535 * 65535 would overflow a 32-bit int.
bool R_ImageSizeAcceptable(int64_t width, int64_t height) {
    int64_t limit = R_ImageSideLimit();
    return width >= 1 && height >= 1 && width <= limit && height <= limit &&
           width * height <= MAX_IMAGE_BYTES / 4;
}

byte* R_ZMalloc(size_t size) {
    // Asking for at least one byte makes a null result mean a failed allocation even for size 0.
    void* p = std::calloc(size ? size : 1, 1);
    if (!p) {
        Sys::Error("Z_Malloc: Out of memory");
    }
    return static_cast<byte*>(p);
}

byte* R_AllocUninit(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        Sys::Error("Z_AllocUninit: Out of memory");
    }
    return static_cast<byte*>(p);
}

// Only pic[0] is freed, so later entries must not own memory of their own; a count of 0 changes
// nothing.
void R_FreeImageLayers(byte** pic, int count) {
    for (int i = count - 1; i >= 0; i--) {
        if (i == 0) {
            std::free(pic[0]);
        }
        pic[i] = nullptr;
    }
}

bool R_ReadImageFile(const char* name, bool fromHomePath, std::string& out) {
    std::error_code err;
    if (fromHomePath) {
        FS::File f = FS::HomePath::OpenWithMode(name, FS::OpenMode::READ, err);
        if (err) {
            return false;
        }
        out = f.ReadAll();
        return true;
    }
    out = FS::PakPath::ReadFile(name, err);
    return !err;
}

// The && reads *bits only for formats declared with true. The file's bytes die when the function
// returns, so a decoder must not keep pointers into them.
#define KORVAN_DEFINE_READER(Format, homePath)                                                                  \
    void R_Read##Format##Image(const char* name, byte** pic, int* width, int* height, int* numLayers,          \
                               int* numMips, uint32_t* bits, byte alphaByte) {                                 \
        std::string file;                                                                                       \
        if (!R_ReadImageFile(name, (homePath) && (*bits & IMG_HOMEPATH), file)) {                               \
            return;                                                                                             \
        }                                                                                                       \
        R_Decode##Format##Image(name, reinterpret_cast<const byte*>(file.data()), file.size(), pic, width,      \
                                height, numLayers, numMips, bits, alphaByte);                                   \
    }

KORVAN_DEFINE_READER(WebP, true)
KORVAN_DEFINE_READER(PNG, true)
KORVAN_DEFINE_READER(TGA, false)
KORVAN_DEFINE_READER(JPEG, false)
KORVAN_DEFINE_READER(DDS, false)
KORVAN_DEFINE_READER(KTX, true)
KORVAN_DEFINE_READER(CRN, false)
