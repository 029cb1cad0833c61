/*
 * Turns an image name, with or without an extension, into pixels by picking one file among several
 * formats and places and handing it to that format's reader. R_LoadImage tries the exact file
 * named, then asks R_ChooseImageReader for a row of the reader table and a path prefix. With no
 * usable file the level pointer stays null, which callers test.
 */
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/Image.h"

namespace {

struct ReaderRow {
    const char* extension;
    ImageReaderFn reader;
};

// Row order breaks ties: of two formats in the same package, the earlier row wins.
const ReaderRow kReaders[] = {
    {"webp", R_ReadWebPImage}, {"png", R_ReadPNGImage}, {"tga", R_ReadTGAImage}, {"jpg", R_ReadJPEGImage},
    {"jpeg", R_ReadJPEGImage}, {"dds", R_ReadDDSImage}, {"crn", R_ReadCRNImage}, {"ktx", R_ReadKTXImage},
};
constexpr int kNumReaders = sizeof(kReaders) / sizeof(kReaders[0]);

// The position of a package in the loaded list; smaller stands earlier.
ptrdiff_t PakIndex(const FS::LoadedPakInfo* pak) {
    return pak - FS::PakPath::GetLoadedPaks().data();
}

}  // namespace

int R_ChooseImageReader(const char* base, std::string& prefix) {
    prefix.clear();
    int best = -1;
    const FS::LoadedPakInfo* bestPak = nullptr;
    bool fromDdsFolder = false;
    for (int row = 0; row < kNumReaders; row++) {
        std::string path = std::string(base) + "." + kReaders[row].extension;
        if (const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(path)) {
            // A strict comparison, so an equal package keeps the earlier row. A home-path hit
            // leaves bestPak alone, so a later package hit is weighed against package hits only.
            if (!bestPak || PakIndex(pak) < PakIndex(bestPak)) {
                best = row;
                bestPak = pak;
                fromDdsFolder = false;
            }
            continue;
        }
        if (FS::HomePath::FileExists(path)) {
            best = row;
            fromDdsFolder = false;
        }
        // The dds/ folder is tried only while no package holds the plain name.
        if (!bestPak && std::strcmp(kReaders[row].extension, "dds") == 0) {
            if (FS::PakPath::LocateFile("dds/" + std::string(base) + ".dds")) {
                best = row;
                fromDdsFolder = true;
            }
        }
    }
    if (best >= 0 && fromDdsFolder && std::strcmp(kReaders[best].extension, "dds") == 0) {
        prefix = "dds/";
    }
    return best;
}

void R_LoadImage(const char** buffer, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                 uint32_t* bits) {
    pic[0] = nullptr;
    *width = 0;
    *height = 0;
    // The name is read whole: names of animated frames ("+0lava") hold
    // characters that end a tokenizer word.
    const char* token = COM_ParseExtEscaped(buffer, false);
    if (!token || !token[0]) {
        Log::Warn("NULL parameter for R_LoadImage");
        return;
    }
    char name[64];
    Q_strncpyz(name, token, sizeof(name));
    const char* ext = "";
    // Stopping at index 1 keeps a leading dot from starting an extension; a slash ends the search,
    // so dots in folder names don't count.
    for (int i = static_cast<int>(std::strlen(name)) - 1; i >= 1; i--) {
        if (name[i] == '/') {
            break;
        }
        if (name[i] == '.') {
            ext = name + i + 1;
            break;
        }
    }
    if (ext[0]) {
        for (const ReaderRow& row : kReaders) {
            if (Str::EqualsIgnoreCase(ext, row.extension)) {
                if (FS::PakPath::FileExists(name)) {
                    row.reader(name, pic, width, height, numLayers, numMips, bits, 255);
                    if (pic[0]) {
                        return;
                    }
                }
                break;
            }
        }
    }
    std::string prefix;
    int row = R_ChooseImageReader(name, prefix);
    // The first search appends to the full name (a.tga gives a.tga.webp); only when that fails is
    // a.webp tried.
    if (ext[0] && row < 0) {
        Q_strncpyz(name, FS::Path::StripExtension(name).c_str(), sizeof(name));
        row = R_ChooseImageReader(name, prefix);
    }
    if (row >= 0) {
        std::string path = prefix + name + "." + kReaders[row].extension;
        kReaders[row].reader(path.c_str(), pic, width, height, numLayers, numMips, bits, 255);
    }
}
