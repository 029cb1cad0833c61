/*
 * Prints the image registry as a text table, one line per image that matches a pattern, followed
 * by totals. R_ImageList_f takes the pattern from the command line and passes it to R_ListImages,
 * which reads the images without changing them. Two tables translate GL formats and wrap kinds
 * into short names, and the format table also supplies the sizes for the memory estimate.
 */
#include "core/core.h"
#include "renderer/resources/Image.h"

namespace {

// bytes is the size of a texel, or of a 4x4 block when compressed is set.
struct FormatName {
    GLenum format;
    const char* name;
    int bytes;
    bool compressed;
};

const FormatName kFormats[] = {
    {GL_RGBA, "RGBA", 4, false},
    {GL_RGB8, "RGB8", 3, false},
    {GL_RGBA8, "RGBA8", 4, false},
    {GL_RGB16, "RGB16", 6, false},
    {GL_RGBA16, "RGBA16", 8, false},
    {GL_RGB16F, "RGB16F", 6, false},
    {GL_RGB32F, "RGB32F", 12, false},
    {GL_RGBA16F, "RGBA16F", 8, false},
    {GL_RGBA32F, "RGBA32F", 16, false},
    {GL_RGBA32UI, "RGBA32UI", 16, false},
    {GL_ALPHA16F_ARB, "A16F", 2, false},
    {GL_ALPHA32F_ARB, "A32F", 4, false},
    {GL_R16F, "R16F", 2, false},
    {GL_R32F, "R32F", 4, false},
    {GL_LUMINANCE_ALPHA16F_ARB, "LA16F", 4, false},
    {GL_LUMINANCE_ALPHA32F_ARB, "LA32F", 8, false},
    {GL_RG16F, "RG16F", 4, false},
    {GL_RG32F, "RG32F", 8, false},
    {GL_COMPRESSED_RGBA_ARB, "RGBAC", 8, true},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, "DXT1", 8, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, "DXT1a", 8, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, "DXT3", 16, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "DXT5", 16, true},
    {GL_COMPRESSED_RED_RGTC1, "RGTC1r", 8, true},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, "RGTC1Sr", 8, true},
    {GL_COMPRESSED_RG_RGTC2, "RGTC2rg", 16, true},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, "RGTC2Srg", 16, true},
    {GL_DEPTH_COMPONENT16, "D16", 2, false},
    {GL_DEPTH_COMPONENT24, "D24", 3, false},
    {GL_DEPTH_COMPONENT32, "D32", 4, false},
    {GL_DEPTH24_STENCIL8, "D24S8", 4, false},
};

// Indexed by WrapKind, so the order must follow that enumeration.
const char* const kWrapNames[] = {"rept", "clmp", "eclmp", "1clmp", "0clmp", "a0clmp"};

// Fills with spaces up to width; right puts them in front, so "64" at width 5 gets three leading
// spaces. Longer text is returned uncut and pushes the rest of its line along.
std::string Pad(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) {
        return text;
    }
    std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

void R_ListImages(const std::string& pattern) {
    struct Column {
        const char* heading;
        size_t width;
        bool right;
    };
    size_t formatWidth = 4, wrapWidth = 4;
    for (const FormatName& f : kFormats) {
        formatWidth = std::max(formatWidth, std::strlen(f.name));
    }
    for (const char* w : kWrapNames) {
        // The 2 makes room for the axis prefix, as in "s.a0clmp", which is 8 characters.
        wrapWidth = std::max(wrapWidth, std::strlen(w) + 2);
    }
    // The order must match cells below, which is paired with this array by position.
    Column cols[] = {{"num", 5, false},     {"width", 5, true},          {"height", 5, true},
                     {"layers", 5, true},   {"mm", 3, false},            {"type", 4, false},
                     {"format", formatWidth, false}, {"wrap.t", wrapWidth, false}, {"wrap.s", wrapWidth, false},
                     {"name", 0, false}};
    for (Column& c : cols) {
        // No column is narrower than its heading: "height" asks for 5 and gets 6.
        c.width = std::max(c.width, std::strlen(c.heading));
    }
    std::string heading;
    for (const Column& c : cols) {
        heading += Pad(c.heading, c.width, false) + " ";
    }
    std::string rule(heading.size(), '-');
    Log::LogPreformatted(rule);
    Log::LogPreformatted(heading);
    Log::LogPreformatted(rule);

    uint64_t texels = 0, memory = 0;
    const std::vector<Image*>& list = R_ImageList();
    for (size_t i = 0; i < list.size(); i++) {
        Image* image = list[i];
        // A skipped image adds nothing to the texel and memory sums. The index still advances, so
        // num is the position in the full list.
        if (!pattern.empty() && !Com_WildcardMatch(pattern.c_str(), image->name, true)) {
            continue;
        }
        std::string type;
        switch (image->type) {
        case GL_TEXTURE_2D:
            type = "2D";
            break;
        case GL_TEXTURE_3D:
            type = "3D";
            break;
        case GL_TEXTURE_CUBE_MAP:
            type = "CUBE";
            break;
        default:
            Log::Debug("Undocumented image type %i (%X) for image %s", image->type, image->type, image->name);
            type = fmt::sprintf("0x%4X", image->type);
        }
        const FormatName* format = nullptr;
        for (const FormatName& f : kFormats) {
            if (f.format == image->internalFormat) {
                format = &f;
            }
        }
        std::string formatName;
        // An unlisted format is estimated as uncompressed with 4 bytes per texel, and its number
        // is shown in place of a name.
        int bytes = 4;
        bool compressed = false;
        if (format) {
            formatName = format->name;
            bytes = format->bytes;
            compressed = format->compressed;
        } else {
            Log::Debug("Undocumented image format %i (%X) for image %s", image->internalFormat, image->internalFormat,
                       image->name);
            formatName = fmt::sprintf("0x%04X", image->internalFormat);
        }
        auto wrapName = [&](uint32_t w, const char* axis) {
            // Guards the six-entry name table; any other value is printed as a number.
            if (w < 6) {
                return std::string(axis) + "." + kWrapNames[w];
            }
            Log::Debug("Undocumented wrapType.%s %i for image %s", axis, w, image->name);
            return fmt::sprintf("%s.%4i", axis, w);
        };
        std::string cells[] = {std::to_string(i),
                               std::to_string(image->uploadedWidth),
                               std::to_string(image->uploadedHeight),
                               std::to_string(image->layers),
                               image->filter == FT_DEFAULT ? "yes" : "no",
                               type,
                               formatName,
                               wrapName(image->wrapType.t, "t"),
                               wrapName(image->wrapType.s, "s"),
                               image->name};
        std::string line;
        for (size_t c = 0; c < 10; c++) {
            line += Pad(cells[c], cols[c].width, cols[c].right) + " ";
        }
        Log::LogPreformatted(line);
        // Widened before multiplying, so that large layered images do not overflow 32 bits.
        uint64_t t = static_cast<uint64_t>(image->uploadedWidth) * image->uploadedHeight * image->layers;
        texels += t;
        if (compressed) {
            // Partial blocks count as whole ones: a 10x5 DXT5 image has 3 * 2 blocks of 16 bytes,
            // 96 in all.
            memory += static_cast<uint64_t>(bytes) * image->layers * ((image->uploadedWidth + 3) / 4) *
                      ((image->uploadedHeight + 3) / 4);
        } else {
            memory += bytes * t;
        }
    }
    Log::LogPreformatted(rule);
    Log::LogPreformatted(fmt::sprintf("%i total texels (not including mipmaps)", static_cast<int64_t>(texels)));
    // Two decimals by integer arithmetic: 1572864 bytes leave a remainder of 524288, which gives
    // 50 and prints as 1.50.
    Log::LogPreformatted(fmt::sprintf("%d.%02d MB total image memory (estimated)", memory / 1048576,
                                      (memory % 1048576) * 100 / 1048576));
    Log::LogPreformatted(fmt::sprintf("%i total images", list.size()));
    Log::LogPreformatted(rule);
}

// Without an argument the pattern is empty, which lists every image.
void R_ImageList_f() {
    R_ListImages(Cmd::LegacyArgCount() > 1 ? Cmd_GetArgument(1) : "");
}
